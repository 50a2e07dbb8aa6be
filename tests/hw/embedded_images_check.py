#!/usr/bin/python3
"""Reads every embedded instrument image the way an outside tool would and
prints one line per image: its name and what its container says.

Usage: embedded_images_check.py FOLDER NAME...; FOLDER holds NAME.z (the
zlib stream) and NAME.bin (what the library inflated). Exits non-zero on the
first image that breaks its container's rules.

Containers (little-endian unless said otherwise):
  identity block: "ZVFW", u8 family, u8 variant, u16 major, minor, release,
    build, u32 CRC-32 of the 14 bytes before it
  FX2 firmware: binary Intel HEX records, identity at 0x0100, one record
    above 0x2FFF, an end record
  FX3 firmware: words; header 0x43 0x59 .. 0xB0; sections {length, address,
    data}; {0, entry}; the wrapping sum of the data words; identity first
  FPGA bitstream: "ZVBS", u8 family, u8 role, u16 0, u32 length, u32 CRC-32
    of the payload, the payload
  BusyBee firmware: binary Intel HEX records, version bytes at 0xF9F0,
    nothing at or above 0xFA00
"""
import io
import struct
import sys
import zlib

from intelhex import IntelHex


def fail(name, why):
    sys.exit(f"{name}: {why}")


def identity(name, block):
    magic, family, variant, major, minor, release, build, crc = struct.unpack("<4sBB4HI",
                                                                               block[:18])
    if magic != b"ZVFW" or crc != zlib.crc32(block[:14]):
        fail(name, "no intact identity block")
    return f"family {family} variant {variant} version {major}.{minor}.{release}.{build}"


def hex_text(name, data):
    """The binary records as Intel HEX text, which IntelHex checks itself."""
    lines, position, ended = [], 0, False
    while position < len(data):
        count = data[position]
        record = data[position:position + count + 5]
        if len(record) != count + 5:
            fail(name, "a record runs past the end")
        lines.append(":" + record.hex().upper())
        position += count + 5
        if record[3] == 1:
            ended = True
            break
    if not ended or position != len(data):
        fail(name, "no end record at the end")
    return "\n".join(lines) + "\n"


def read_hex(name, data):
    image = IntelHex()
    image.loadhex(io.StringIO(hex_text(name, data)))
    return image


def fx2(name, data):
    image = read_hex(name, data)
    if image.maxaddr() <= 0x2FFF:
        fail(name, "no record above 0x2FFF")
    return "fx2 " + identity(name, image.tobinstr(start=0x0100, size=18))


def busybee(name, data):
    image = read_hex(name, data)
    if image.maxaddr() >= 0xFA00:
        fail(name, "writes at or above 0xFA00")
    version = image.tobinstr(start=0xF9F0, size=4)
    return "busybee version " + ".".join(str(b) for b in version)


def fx3(name, data):
    if len(data) % 4 or data[0:2] != b"\x43\x59" or data[3] != 0xB0:
        fail(name, "no boot image header")
    words = struct.unpack(f"<{len(data) // 4}I", data)
    position, total, first = 1, 0, None
    while True:
        length, address = words[position], words[position + 1]
        position += 2
        if length == 0:
            break
        section = words[position:position + length]
        if len(section) != length:
            fail(name, "a section runs past the end")
        first = first if first is not None else data[position * 4:position * 4 + 18]
        total = (total + sum(section)) & 0xFFFFFFFF
        position += length
    if position + 1 != len(words) or words[position] != total:
        fail(name, "checksum word wrong or not last")
    return "fx3 " + identity(name, first)


def fpga(name, data):
    magic, family, role, zero, length, crc = struct.unpack("<4sBBHII", data[:16])
    payload = data[16:]
    if magic != b"ZVBS" or zero != 0 or length != len(payload) or crc != zlib.crc32(payload):
        fail(name, "broken bitstream header")
    return f"fpga family {family} role {role} payload {length}"


def kind(name):
    for prefix, reader in (("Fx2Firmware", fx2), ("Fx3Firmware", fx3), ("Fpga", fpga),
                           ("BusyBee", busybee)):
        if prefix in name:
            return reader
    fail(name, "unknown kind")


def main():
    folder, names = sys.argv[1], sys.argv[2:]
    for name in names:
        with open(f"{folder}/{name}.z", "rb") as stream, open(f"{folder}/{name}.bin", "rb") as raw:
            inflated, expected = zlib.decompress(stream.read()), raw.read()
        if inflated != expected:
            fail(name, "Python inflates other bytes than the library")
        print(name, len(inflated), kind(name)(name, inflated))


if __name__ == "__main__":
    main()
