#!/usr/bin/env python3
"""Checks the demo bus patterns from outside the library.

    demo_bus_check.py catalogue                  CRC check values of "123456789"
    demo_bus_check.py sigrok TABLE FILE RATE     decodes a rendered logic file with sigrok-cli
    demo_bus_check.py can TABLE RECORDS          destuffs CAN and CAN FD frames, checks CRCs
    demo_bus_check.py sent TABLE RECORDS         checks SENT intervals and CRC-4

RECORDS holds the table's records, "tick level" per line (SENT: "tick").
Each check compares what it decodes with the frames that the table
generator lists, prints "ok" and exits with 0, or prints what differs and
exits with 1. The CRCs here are computed by polynomial long division over
bit lists, independently of the generator's shift registers.
"""

import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "hw", "demo", "generate_pattern_tables.py")


class Mismatch(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Mismatch(message)


def generated_frames(table):
    out = subprocess.run([sys.executable, GENERATOR, "frames"], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)[table]["frames"]


# ---- CRCs by long division --------------------------------------------------

def bits_of(value, width):
    return [(value >> (width - 1 - i)) & 1 for i in range(width)]


def remainder(bits, generator):
    """Remainder of the bit polynomial `bits` (first bit highest) divided by
    `generator` (a bit list, leading 1 first)."""
    work = list(bits)
    for i in range(len(work) - len(generator) + 1):
        if work[i]:
            for j, g in enumerate(generator):
                work[i + j] ^= g
    value = 0
    for b in work[len(work) - len(generator) + 1:]:
        value = (value << 1) | b
    return value


def crc(bits, width, poly, init=0):
    """CRC with the register preset to `init`: the message with init added
    to its first bits, shifted up by the width, modulo the generator."""
    message = list(bits) + [0] * width
    for i, b in enumerate(bits_of(init, width)):
        message[i] ^= b
    return remainder(message, [1] + bits_of(poly, width))


CRC15 = (15, 0x4599)
CRC17 = (17, 0x1685B)
CRC21 = (21, 0x102899)


def catalogue():
    data = []
    for byte in b"123456789":
        data += bits_of(byte, 8)
    values = [crc(data, *CRC15), crc(data, *CRC17), crc(data, *CRC21)]
    print("0x%04x 0x%05x 0x%06x" % tuple(values))


# ---- sigrok -----------------------------------------------------------------

DECODERS = {
    "twoWireTable": ("2", ["-P", "i2c:scl=0:sda=1", "-A", "i2c=addr-data:warnings"]),
    "uart": ("1", ["-P", "uart:baudrate=9600{invert}", "-A", "uart=rx-data:rx-warnings"]),
    "breakTable": ("1", ["-P", "dmx512", "-A", "dmx512=data:name:errors"]),
    "singleWireTable": ("1", ["-P", "uart:baudrate=19200,lin:version=2", "-A", "lin"]),
    "can": ("1", ["-P", "can:nominal_bitrate=250000:fast_bitrate=2000000",
                  "-A", "can=fields:warnings"]),
    "flexray": ("1", ["-P", "flexray:bitrate=10000000", "-A", "flexray=fields:warnings"]),
}


def sigrok(table, path, rate, invert):
    if table.startswith("serial"):
        kind = "uart"
    elif table.startswith("twoLevel"):
        kind = "can"
    elif table.startswith("flexRay"):
        kind = "flexray"
    else:
        kind = table
    channels, args = DECODERS[kind]
    args = [a.replace("{invert}", ":invert_rx=yes" if invert else "") for a in args]
    command = ["sigrok-cli", "-I", "binary:numchannels=%s:samplerate=%d" % (channels, rate),
               "-i", path] + args
    result = subprocess.run(command, capture_output=True, text=True)
    expect(result.returncode == 0, "sigrok-cli failed: " + result.stderr)
    lines = [l.split(": ", 1)[1] for l in result.stdout.splitlines() if ": " in l]
    expect(lines, "sigrok-cli decoded nothing")
    frames = comparable(table, generated_frames(table))
    decoded = comparable(table, globals()["parse_" + kind](lines))
    if kind == "uart":
        frames = [b for text in frames for b in text]
    expect(decoded == frames, "decoded %r\nexpected %r" % (decoded, frames))


def parse_twoWireTable(lines):
    out = []
    for line in lines:
        m = re.fullmatch(r"Address (read|write): ([0-9A-F]{2})", line)
        d = re.fullmatch(r"Data (read|write): ([0-9A-F]{2})", line)
        if line == "Start":
            out.append({"data": []})
        elif m:
            out[-1]["address"] = int(m.group(2), 16)
            out[-1]["read"] = m.group(1) == "read"
        elif d:
            out[-1]["data"].append(int(d.group(2), 16))
        else:
            expect(line in ("Read", "Write", "ACK", "NACK", "Stop"), "i2c: " + line)
    return out


def parse_uart(lines):
    out = []
    for line in lines:
        if re.fullmatch(r"[0-9A-F]{2}", line):
            out.append(int(line, 16))
        else:
            expect(line in ("Start bit", "Stop bit"), "uart: " + line)
    return out


def parse_breakTable(lines):
    packets = []
    for line in lines:
        value = re.fullmatch(r"(\d+) / 0x[0-9a-f]+", line)
        if line == "Break":
            packets.append([])
        elif value:
            packets[-1].append(int(value.group(1)))
        else:
            expect(line in ("MAB", "Start code", "Interframe", "Interpacket")
                   or re.fullmatch(r"Channel \d+", line), "dmx512: " + line)
    return packets


def parse_singleWireTable(lines):
    frames = []
    for line in lines:
        ident = re.fullmatch(r"ID: ([0-9A-F]{2}) Parity: \d \(ok\)", line)
        data = re.fullmatch(r"Data: 0x([0-9A-F]{2})", line)
        checksum = re.fullmatch(r"Checksum: 0x([0-9A-F]{2})", line)
        if line == "Break condition":
            frames.append({"data": []})
        elif ident:
            frames[-1]["id"] = int(ident.group(1), 16)
        elif data:
            frames[-1]["data"].append(int(data.group(1), 16))
        elif checksum:
            frames[-1]["checksum"] = int(checksum.group(1), 16)
        else:
            expect(line == "Sync", "lin: " + line)
    return frames


def parse_can(lines):
    frames = []
    fields = {
        r"Identifier: (\d+) \(0x[0-9a-f]+\)": "id",
        r"Full Identifier: (\d+) \(0x[0-9a-f]+\)": "id",
        r"Data byte \d+: 0x([0-9a-f]{2})": "data",
    }
    for line in lines:
        if line == "Start of frame":
            frames.append({"extended": False, "data": []})
            continue
        f = frames[-1]
        matched = False
        for pattern, key in fields.items():
            m = re.fullmatch(pattern, line)
            if m:
                matched = True
                if key == "data":
                    f["data"].append(int(m.group(1), 16))
                else:
                    f["id"] = int(m.group(1))
        if matched:
            continue
        if line == "Identifier extension bit: extended frame":
            f["extended"] = True
        elif line == "Flexible data format: 1":
            f["fd"] = True
        elif line.startswith("Bit rate switch: "):
            f["brs"] = line.endswith("1")
        else:
            ok = ("Identifier extension bit: standard frame", "Reserved bit 0: 0",
                  "Reserved bit 1: 0", "Reserved: 0", "Remote transmission request: data frame",
                  "Substitute remote request", "Substitute remote request: 1",
                  "Error state indicator: 0", "CRC delimiter: 1", "ACK slot: ACK",
                  "ACK delimiter: 1", "End of frame")
            expect(line in ok or re.fullmatch(r"(Extended Identifier|Data length code|"
                                              r"CRC-(15|17|21) sequence): .*", line),
                   "can: " + line)
    return frames


def parse_flexray(lines):
    frames = []
    for line in lines:
        ident = re.fullmatch(r"Frame ID: (\d+)", line)
        cycle = re.fullmatch(r"Cycle: (\d+)", line)
        data = re.fullmatch(r"Data byte \d+: 0x([0-9a-f]{2})", line)
        crc_line = re.fullmatch(r"(Header|Frame) CRC: 0x[0-9A-F]+ \((OK|bad)\)", line)
        sync = re.fullmatch(r"Sync frame indicator: (\d)", line)
        startup = re.fullmatch(r"Startup frame indicator: (\d)", line)
        if line == "Transmission start sequence":
            frames.append({"data": []})
        elif ident:
            frames[-1]["id"] = int(ident.group(1))
        elif cycle:
            frames[-1]["cycle"] = int(cycle.group(1))
        elif data:
            frames[-1]["data"].append(int(data.group(1), 16))
        elif sync:
            frames[-1]["sync"] = int(sync.group(1))
        elif startup:
            frames[-1]["startup"] = int(startup.group(1))
        elif crc_line:
            expect(crc_line.group(2) == "OK", "flexray: " + line)
        else:
            expect(line in ("FSS", "Reserved bit: 0", "Payload preamble indicator: 0",
                            "Null frame indicator: data frame", "Frame end sequence",
                            "Channel idle delimiter")
                   or line.startswith("Payload length: "), "flexray: " + line)
    return frames


def comparable(table, frames):
    """The fields a decoder reports, for comparison with the generator's list."""
    if table.startswith("twoLevel"):
        return [{"id": f["id"], "extended": f["extended"], "fd": f.get("fd", False),
                 "brs": f.get("brs", False), "data": f["data"]} for f in frames]
    if table.startswith("flexRay"):
        return [{k: f[k] for k in ("id", "cycle", "data", "sync", "startup")} for f in frames]
    if table == "singleWireTable":
        return [{"id": f["id"], "data": f["data"], "checksum": f["checksum"]} for f in frames]
    return frames


# ---- CAN and CAN FD from the table records ----------------------------------

NOMINAL, FAST = 400, 50
NOMINAL_SAMPLE, FAST_SAMPLE = 280, 35
GRAY = {0b000: 0, 0b001: 1, 0b011: 2, 0b010: 3, 0b110: 4, 0b111: 5, 0b101: 6, 0b100: 7}
FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]


def value(bits):
    v = 0
    for b in bits:
        v = (v << 1) | b
    return v


def can_frames(records, total):
    """Frames as lists of (bit, ticks), 1 recessive: a frame starts with a
    dominant cell after idle and ends where the bus idles again."""
    cells = []
    for i, (tick, level) in enumerate(records):
        end = records[i + 1][0] if i + 1 < len(records) else total
        cells.append((0 if level else 1, end - tick))
    frames, current = [], None
    for bit, ticks in cells:
        if current is None:
            if bit == 0:
                current = [(bit, ticks)]
        elif bit == 1 and ticks > NOMINAL:
            frames.append(current)
            current = None
        else:
            current.append((bit, ticks))
    expect(current is None, "the period ends inside a frame")
    return frames


def check_can_frame(cells):
    bits = [b for b, _ in cells]
    widths = [w for _, w in cells]
    raw = 0  # index into the stuffed stream
    logical = []
    run, last, stuff_count = 0, None, 0
    stuffed_prefix = []
    stuffed_last = False

    def take():
        nonlocal raw, run, last, stuff_count, stuffed_last
        b = bits[raw]
        stuffed_prefix.append(b)
        raw += 1
        run = run + 1 if b == last else 1
        last = b
        logical.append(b)
        stuffed_last = run == 5
        if run == 5:
            s = bits[raw]
            expect(s != b, "stuff bit missing at cell %d" % raw)
            stuffed_prefix.append(s)
            raw += 1
            stuff_count += 1
            last, run = s, 1
        return b

    for _ in range(14):  # SOF, identifier, RTR/SRR/RRS, IDE
        take()
    expect(logical[0] == 0, "SOF")
    extended = logical[13] == 1
    if extended:
        for _ in range(19):  # identifier B, RTR/RRS
            take()
    fdf = take()
    fd = fdf == 1
    if fd:
        take()  # res
        brs_raw = raw
        brs = take()
        take()  # ESI
    else:
        brs = 0
        if extended:
            take()  # r0
    dlc = value([take() for _ in range(4)])
    length = FD_LENGTHS[dlc] if fd else min(dlc, 8)
    data = [value([take() for _ in range(8)]) for _ in range(length)]
    ident = value(logical[1:12])
    if extended:
        ident = (ident << 18) | value(logical[14:32])
    frame = {"id": ident, "extended": extended, "fd": fd, "brs": bool(brs), "data": data}
    if not fd:
        received = value([take() for _ in range(15)])
        expect(received == crc(logical[:len(logical) - 15], *CRC15),
               "CRC-15 of %r" % frame)
    else:
        expect(not stuffed_last, "a dynamic stuff bit before the stuff count")
        prefix = list(stuffed_prefix)
        width, poly = CRC17 if length <= 16 else CRC21
        field = []
        previous = bits[raw - 1]
        for i in range(4 + width):
            if i % 4 == 0:
                expect(bits[raw] == 1 - previous, "fixed stuff bit at cell %d" % raw)
                raw += 1
            field.append(bits[raw])
            previous = bits[raw]
            raw += 1
        sc = field[:4]
        expect(sum(sc) % 2 == 0, "stuff count parity")
        expect(GRAY[value(sc[:3])] == stuff_count % 8,
               "stuff count %d, counted %d" % (GRAY[value(sc[:3])], stuff_count % 8))
        expect(value(field[4:]) == crc(prefix + sc, width, poly, init=1 << (width - 1)),
               "CRC-%d of %r" % (width, frame))
        if brs:
            expect(widths[brs_raw] == NOMINAL_SAMPLE + FAST - FAST_SAMPLE, "BRS cell")
            expect(all(w == FAST for w in widths[brs_raw + 1:raw]), "data phase cells")
            expect(widths[raw] == FAST_SAMPLE + NOMINAL - NOMINAL_SAMPLE, "CRC delimiter cell")
    # The end of frame and the intermission run on into the idle bus.
    tail = bits[raw:]
    expect(tail[:3] == [1, 0, 1] and len(tail) >= 10 and all(tail[3:]),
           "delimiters, ACK, end of frame: %r" % tail)
    return frame


def check_can(table, path):
    rows = [tuple(int(x) for x in line.split()) for line in open(path) if line.strip()]
    total = rows[0][0]
    records = rows[1:]
    frames = [check_can_frame(f) for f in can_frames(records, total)]
    expect(frames == comparable(table, generated_frames(table)),
           "decoded %r\nexpected %r" % (frames, generated_frames(table)))


# ---- SENT -------------------------------------------------------------------

def sent_crc(nibbles):
    """SAE J2716 CRC-4 (x^4 + x^3 + x^2 + 1, seed 0101) of the data nibbles
    with the recommended trailing zero nibble."""
    message = []
    for n in [5] + list(nibbles) + [0]:
        message += bits_of(n, 4)
    return remainder(message, [1, 1, 1, 0, 1])


def check_sent(table, path):
    rows = [int(line) for line in open(path) if line.strip()]
    total, ticks = rows[0], rows[1:]
    expect(ticks[0] == 0 and ticks[-1] == total, "first and last pulse")
    intervals = [b - a for a, b in zip(ticks, ticks[1:])]
    expect(sum(intervals) == total, "the intervals fill the period")
    pause = table == "pulseTable2"
    size = 10 if pause else 9
    expect(len(intervals) % size == 0, "whole frames")
    frames = []
    for i in range(0, len(intervals), size):
        frame = intervals[i:i + size]
        expect(frame[0] == 56, "sync interval %d" % frame[0])
        nibbles = [t - 12 for t in frame[1:9]]
        expect(all(0 <= n <= 15 for n in nibbles), "nibble intervals %r" % frame)
        if pause:
            expect(frame[9] == 42, "pause interval %d" % frame[9])
        expect(sent_crc(nibbles[1:7]) == nibbles[7], "CRC-4 of %r" % nibbles)
        frames.append({"status": nibbles[0], "data": nibbles[1:7], "crc": nibbles[7]})
    expect(frames == generated_frames(table), "SENT frames differ from the generator's")


def main():
    command = sys.argv[1]
    try:
        if command == "catalogue":
            catalogue()
            return 0
        if command == "sigrok":
            table, path, rate = sys.argv[2], sys.argv[3], int(sys.argv[4])
            invert = len(sys.argv) > 5 and sys.argv[5] == "invert"
            sigrok(table, path, rate, invert)
        elif command == "can":
            check_can(sys.argv[2], sys.argv[3])
        elif command == "sent":
            check_sent(sys.argv[2], sys.argv[3])
        else:
            raise Mismatch("unknown command " + command)
    except Mismatch as e:
        print(str(e))
        return 1
    print("ok")
    return 0



if __name__ == "__main__":
    sys.exit(main())
