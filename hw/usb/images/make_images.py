#!/usr/bin/python3
"""Writes the instruments' embedded images as C++: images.h, images.cpp and
one binary file per image that images.cpp includes.

The build's own images are stand-ins with the exact sizes and containers of
the real ones, their bytes drawn from a SHA-256 counter stream seeded by the
image's name. Each is compressed with zlib at level 9; where a compressed
size is prescribed, the stand-in is shaped (length of its random part,
isolated bytes in its zero tail) until it compresses to exactly that size,
and the build fails when no shape does. With --raw-dir the images supplied
there (raw, named after the image) are embedded instead; only their
inflated sizes are checked.

Containers (all numbers little-endian unless said otherwise):
- Firmware identity block, 18 bytes: "ZVFW", u8 family, u8 variant,
  u16 major, minor, release, build, u32 CRC-32 of the 14 bytes before it.
- FX2 firmware: binary Intel HEX records (u8 count, u16 big-endian address,
  u8 type, data, u8 two's-complement checksum) with the identity block at
  0x0100, one record above 0x2FFF and an end record.
- FX3 firmware: a boot image of 32-bit words: header (0x43 0x59 0x00 0xB0),
  sections {u32 length in words, u32 address, data}, an end section
  {0, entry} and the wrapping 32-bit sum of all data words; the identity
  block opens the first section.
- FPGA bitstream: "ZVBS", u8 family, u8 role, u16 0, u32 payload length,
  u32 CRC-32 of the payload, then the payload.
- BusyBee firmware: binary Intel HEX records; the version bytes (major,
  minor, release, build) at flash address 0xF9F0; nothing at or above
  0xFA00.
"""
import argparse
import hashlib
import os
import struct
import sys
import zlib

FAMILY = {"PLA": 1, "KXA": 2, "KXB": 3, "KXC": 4, "KXF": 5, "KXP": 6}
FX2_IDENTITY_ADDRESS = 0x0100
FX2_INTERNAL_TOP = 0x2FFF
BUSYBEE_VERSION_ADDRESS = 0xF9F0
BUSYBEE_FREE_FROM = 0xFA00
RECORD_DATA = 16


class Image:
    def __init__(self, name, kind, inflated, compressed=None, family=None, role=0,
                 version=(0, 0, 0, 0), variant=0):
        self.name = name
        self.kind = kind
        self.inflated = inflated
        self.compressed = compressed
        self.family = family
        self.role = role
        self.version = version
        self.variant = variant


FX2_VERSION = (2, 2, 39, 0)
FX3_VERSION = (1, 1, 8, 0)

IMAGES = [
    Image("imageFpgaKXA8", "fpga", 59215, 17439, "KXA", role=8),
    Image("imageFpgaKXA12", "fpga", 59215, 19179, "KXA", role=12),
    Image("imageFpgaKXA14", "fpga", 59215, 19999, "KXA", role=14),
    Image("imageFpgaKXA16", "fpga", 59215, 20440, "KXA", role=16),
    Image("imageFx2FirmwareKXA", "fx2", 10766, 7927, "KXA", version=FX2_VERSION),
    Image("imageFpgaKXBClock0", "fpga", 65807, 42365, "KXB", role=0),
    Image("imageFpgaKXBClock1", "fpga", 65342, 41754, "KXB", role=1),
    Image("imageFx2FirmwareKXB", "fx2", 10504, 7601, "KXB", version=FX2_VERSION),
    Image("imageFpgaKXP", "fpga", 30831, 14902, "KXP"),
    Image("imageFx2FirmwareKXP", "fx2", 9564, 6789, "KXP", version=FX2_VERSION),
    Image("imageFpgaPLA", "fpga", 35987, 23998, "PLA"),
    Image("imageFx2FirmwarePLA", "fx2", 10292, 7267, "PLA", version=FX2_VERSION),
    Image("imageFpgaKXC", "fpga", 230913, 149353, "KXC"),
    Image("imageFx2FirmwareKXC", "fx2", 13987, 9531, "KXC", version=FX2_VERSION),
    Image("imageFx3FirmwareKXF", "fx3", 156140, None, "KXF", version=FX3_VERSION),
    Image("imageFx3FirmwareKXFAlternative", "fx3", 156140, None, "KXF", version=FX3_VERSION,
          variant=1),
    Image("imageFpgaKXF", "fpga", 455308, None, "KXF"),
    Image("imageBusyBeeKXFFrontEnd", "busybee", 2918, None, "KXF", version=(2, 0, 2, 0)),
    Image("imageBusyBeeKXFFifth", "busybee", 3399, None, "KXF", version=(1, 0, 1, 0)),
]

# Firmware of other versions, for tests of the version check and reloads;
# never shipped.
TEST_IMAGES = [
    Image("testImageFx2Firmware2_2_38", "fx2", 4096, None, "KXA", version=(2, 2, 38, 0)),
    Image("testImageFx2Firmware2_2_40", "fx2", 4096, None, "KXA", version=(2, 2, 40, 0)),
    Image("testImageFx2Firmware2_3_0", "fx2", 4096, None, "KXA", version=(2, 3, 0, 0)),
]


def counter_stream(seed, length):
    """SHA-256 of seed and a 64-bit counter, block after block."""
    out = bytearray()
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(seed.encode() + struct.pack("<Q", counter)).digest()
        counter += 1
    return bytes(out[:length])


def identity_block(family, variant, version):
    head = b"ZVFW" + struct.pack("<BB4H", family, variant, *version)
    return head + struct.pack("<I", zlib.crc32(head))


def filler(image, length, random_length, literals):
    """length bytes: random_length random ones, then zeros with isolated
    non-zero bytes at evenly spread places."""
    random_length = min(random_length, length)
    data = bytearray(counter_stream(image.name, random_length))
    data += bytes(length - random_length)
    tail = length - random_length
    for i in range(literals):
        position = random_length + (i + 1) * tail // (literals + 1)
        if position < length:
            data[position] = 0x5A ^ (i & 0xFF) or 1
    return bytes(data)


def hex_record(address, record_type, data):
    body = struct.pack(">BHB", len(data), address, record_type) + data
    return body + bytes([(-sum(body)) & 0xFF])


def records(chunks):
    """Binary Intel HEX records of (address, bytes) chunks, 16 data bytes a
    record."""
    out = bytearray()
    for address, data in chunks:
        for offset in range(0, len(data), RECORD_DATA):
            out += hex_record(address + offset, 0, data[offset:offset + RECORD_DATA])
    return bytes(out)


def record_lengths(room):
    """Data lengths of records that take exactly room bytes, headers and
    checksums included: 16 bytes each but the last, which takes 1 to 21."""
    count = -(-room // (RECORD_DATA + 5))
    data = room - 5 * count
    last = data - RECORD_DATA * (count - 1)
    if last <= 0:
        count -= 1
        last += RECORD_DATA + 5
    if count <= 0:
        raise ValueError(f"{room} bytes cannot be records")
    return [RECORD_DATA] * (count - 1) + [last]


def payload_records(payload, lengths, start, gap):
    """The payload as records from start on, stepping over the gap (a range
    of addresses that other records fill)."""
    out, address, position = bytearray(), start, 0
    for length in lengths:
        if gap and address < gap[1] and address + length > gap[0]:
            if address != gap[0]:
                raise ValueError("a record would cross the identity block")
            address = gap[1]
        out += hex_record(address, 0, payload[position:position + length])
        address += length
        position += length
    return bytes(out)


def fx2_contents(image, random_length, literals):
    identity = identity_block(FAMILY[image.family], image.variant, image.version)
    fixed = records([(FX2_IDENTITY_ADDRESS, identity), (0x3000, counter_stream(image.name, 32))])
    end = hex_record(0, 1, b"")
    lengths = record_lengths(image.inflated - len(fixed) - len(end))
    payload = filler(image, sum(lengths), random_length, literals)
    if FX2_IDENTITY_ADDRESS + len(identity) + sum(lengths) > FX2_INTERNAL_TOP + 1:
        raise ValueError(f"{image.name}: too large for the FX2's internal memory")
    body = payload_records(payload, lengths, 0,
                           (FX2_IDENTITY_ADDRESS, FX2_IDENTITY_ADDRESS + len(identity)))
    return checked_size(image, body + fixed + end)


def checked_size(image, data):
    if len(data) != image.inflated:
        raise ValueError(f"{image.name}: {len(data)} bytes, not {image.inflated}")
    return data


def fx3_contents(image, random_length, literals):
    words = image.inflated // 4
    if words * 4 != image.inflated:
        raise ValueError(f"{image.name}: not whole words")
    # header, {length, address, data}, {0, entry}, checksum
    data_words = words - 1 - 2 - 2 - 1
    identity = identity_block(FAMILY[image.family], image.variant, image.version)
    identity += bytes(-len(identity) % 4)
    data = identity + filler(image, data_words * 4 - len(identity), random_length, literals)
    values = struct.unpack(f"<{data_words}I", data)
    checksum = sum(values) & 0xFFFFFFFF
    address = 0x40003000
    return (bytes([0x43, 0x59, 0x00, 0xB0]) + struct.pack("<II", data_words, address) + data +
            struct.pack("<III", 0, address, checksum))


def fpga_contents(image, random_length, literals):
    payload = filler(image, image.inflated - 16, random_length, literals)
    return (b"ZVBS" + struct.pack("<BBHII", FAMILY[image.family], image.role, 0, len(payload),
                                  zlib.crc32(payload)) + payload)


def busybee_contents(image, random_length, literals):
    fixed = records([(BUSYBEE_VERSION_ADDRESS, bytes(image.version))])
    end = hex_record(0, 1, b"")
    lengths = record_lengths(image.inflated - len(fixed) - len(end))
    if sum(lengths) > BUSYBEE_VERSION_ADDRESS:
        raise ValueError(f"{image.name}: too large")
    payload = filler(image, sum(lengths), random_length, literals)
    return checked_size(image, payload_records(payload, lengths, 0, None) + fixed + end)


CONTENTS = {"fx2": fx2_contents, "fx3": fx3_contents, "fpga": fpga_contents,
            "busybee": busybee_contents}


def compress(data):
    return zlib.compress(data, 9)


def shaped(image):
    """The stand-in's bytes and their stream, compressed to the prescribed
    size when there is one."""
    contents = CONTENTS[image.kind]
    if image.compressed is None:
        data = contents(image, image.inflated * 3 // 4, 0)
        return data, compress(data)
    size = lambda length, literals: len(compress(contents(image, length, literals)))
    # The compressed size grows with the random part: find the longest one
    # that stays at or below the target, then add isolated bytes in the
    # zero tail, each a few bytes more, until it fits exactly.
    low, high = 0, image.inflated
    if size(low, 0) > image.compressed or size(high, 0) < image.compressed:
        raise ValueError(f"{image.name}: {image.compressed} bytes cannot be reached")
    while high - low > 1:
        middle = (low + high) // 2
        if size(middle, 0) <= image.compressed:
            low = middle
        else:
            high = middle
    for length in range(low, max(low - 64, 0), -1):
        for literals in range(0, 48):
            got = size(length, literals)
            if got == image.compressed:
                data = contents(image, length, literals)
                return data, compress(data)
            if got > image.compressed:
                break
    raise ValueError(f"{image.name}: no shape compresses to exactly {image.compressed} bytes")


def raw_image(image, raw_dir):
    path = os.path.join(raw_dir, image.name + ".bin")
    with open(path, "rb") as source:
        data = source.read()
    if len(data) != image.inflated:
        raise ValueError(f"{path}: {len(data)} bytes, not {image.inflated}")
    return data, compress(data)


def write_if_changed(path, content):
    mode = "rb" if isinstance(content, bytes) else "r"
    try:
        with open(path, mode) as existing:
            if existing.read() == content:
                return
    except FileNotFoundError:
        pass
    with open(path, "wb" if isinstance(content, bytes) else "w") as out:
        out.write(content)


def emit(images, out_dir, header_name, table_name, raw_dir, namespace_comment):
    os.makedirs(out_dir, exist_ok=True)
    declarations, definitions = [], []
    for image in images:
        data, stream = raw_image(image, raw_dir) if raw_dir else shaped(image)
        if zlib.decompress(stream) != data:
            raise ValueError(f"{image.name}: does not inflate back")
        blob = os.path.join(out_dir, image.name + ".z")
        write_if_changed(blob, stream)
        symbol = f"zorvan_{image.name}_bytes"
        declarations.append(f"extern const CompressedImage {image.name};")
        # The digest makes the source change whenever the bytes do, so that
        # no compiler cache keeps an old image.
        definitions.append(
            f'// sha256 {hashlib.sha256(stream).hexdigest()}\n'
            f'__asm__(".section .rodata\\n.balign 16\\n.local {symbol}\\n{symbol}:\\n'
            f'.incbin \\"{blob}\\"\\n.previous");\n'
            f'extern "C" const uint8_t {symbol}[];\n'
            f"const CompressedImage {image.name}{{{len(stream)}, {symbol}, {image.inflated}}};")
    header = (f"#pragma once\n\n// Generated by make_images.py: {namespace_comment}\n\n"
              '#include "usb/compressed_image.h"\n\nnamespace Zorvan {\n\n' +
              "\n".join(declarations) + "\n\n// Every image above, for checks that cover them all.\n"
              f"extern const NamedImage {table_name}[{len(images)}];\n\n"
              "}  // namespace Zorvan\n")
    table = ",\n".join(f'  {{"{image.name}", &{image.name}}}' for image in images)
    source = (f'// Generated by make_images.py.\n#include "{header_name}"\n\n#include <cstdint>\n\n'
              "namespace Zorvan {\n\n" + "\n\n".join(definitions) +
              f"\n\nconst NamedImage {table_name}[{len(images)}] = {{\n{table}\n}};\n\n"
              "}  // namespace Zorvan\n")
    write_if_changed(os.path.join(out_dir, os.path.basename(header_name)), header)
    write_if_changed(os.path.join(out_dir, os.path.basename(header_name)[:-2] + ".cpp"), source)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="folder for the generated files")
    parser.add_argument("--raw-dir", help="raw images to embed instead of the stand-ins")
    parser.add_argument("--test", action="store_true",
                        help="write the test-only firmware variants instead")
    parser.add_argument("--check-sizes", action="store_true",
                        help="only check the raw images' sizes")
    args = parser.parse_args()
    try:
        if args.check_sizes:
            for image in IMAGES:
                raw_image(image, args.raw_dir)
            return 0
        if args.test:
            emit(TEST_IMAGES, args.out, "usb/images/test_images.h", "allTestImages", None,
                 "firmware variants for tests")
        else:
            emit(IMAGES, args.out, "usb/images/images.h", "allImages", args.raw_dir,
                 "the instruments' embedded images")
    except (ValueError, OSError) as error:
        print(f"make_images.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
