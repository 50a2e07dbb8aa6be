#!/usr/bin/env python3
"""Encodes the long demo pattern tables from the bus protocols' rules.

    generate_pattern_tables.py cpp     the C++ tables (demo_pattern_tables_generated.cpp)
    generate_pattern_tables.py frames  the frames each table carries, as JSON

The output is a pure function of this file: the frames are chosen here and
encoded bit by bit, never taken from a capture. The library carries exactly
the `cpp` output; a test compares the two.
"""

import json
import sys


# ---- Tables ----------------------------------------------------------------

class TickTable:
    """Records (tick, level) of one pattern period."""

    def __init__(self, name, total, ticks_per_second, idle=0):
        self.name = name
        self.total = total
        self.ticks_per_second = ticks_per_second
        self.records = []
        self.tick = 0
        self.idle = idle
        self.frames = []

    def level(self, level, ticks, merge=False):
        """Holds `level` for `ticks` ticks from the current tick."""
        if not (merge and self.records and self.records[-1][1] == level):
            self.records.append((self.tick, level))
        self.tick += ticks

    def idle_until(self, tick):
        assert tick >= self.tick, (self.name, tick, self.tick)
        if tick > self.tick:
            self.level(self.idle, tick - self.tick, merge=True)

    def finish(self):
        self.idle_until(self.total)
        assert self.tick == self.total
        ticks = [t for t, _ in self.records]
        assert ticks == sorted(ticks) and ticks[0] == 0 and ticks[-1] < self.total
        return self


def crc_bits(bits, width, poly, init=0):
    """Shift-register CRC over a bit sequence, most significant bit first."""
    reg = init
    top = 1 << (width - 1)
    mask = (1 << width) - 1
    for b in bits:
        feedback = b ^ (1 if reg & top else 0)
        reg = (reg << 1) & mask
        if feedback:
            reg ^= poly & mask
    return reg


def msb_bits(value, width):
    return [(value >> (width - 1 - i)) & 1 for i in range(width)]


def lsb_bits(value, width):
    return [(value >> i) & 1 for i in range(width)]


class Lcg:
    """A small deterministic generator for frame contents."""

    def __init__(self, seed):
        self.state = seed

    def next(self, bound):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) % bound


# ---- I2C: levels bit 0 clock, bit 1 data; 100 ns ticks ---------------------

I2C_HALF = 13  # clock half-period in ticks (1.3 us)
I2C_SETUP = 6  # data changes this long after the clock falls


def i2c_table():
    t = TickTable("twoWire", 100_000_000, 10_000_000, idle=3)
    transactions = [
        (0x50, False, [0x00, 0x10]),
        (0x50, True, [0xA5, 0x5A, 0x3C]),
        (0x3C, False, [0x80, 0xAF]),
        (0x68, False, [0x75]),
        (0x68, True, [0x71]),
        (0x20, False, [0x09, 0xFF]),
        (0x20, True, [0x0F]),
        (0x50, False, [0x01, 0x20, 0x44, 0x55]),
        (0x3C, False, [0x00, 0xB0, 0x00, 0x10]),
        (0x1D, True, [0x12, 0x34]),
    ]
    scl, sda = 1, 1

    def put(ticks):
        t.level(scl | (sda << 1), ticks, merge=True)

    start = 28
    for number, (address, read, data) in enumerate(transactions):
        t.idle_until(start)
        # Start condition: data falls while the clock is high.
        sda = 0
        put(I2C_SETUP)
        scl = 0
        bits = msb_bits((address << 1) | int(read), 8) + [0]  # the device acknowledges
        for i, byte in enumerate(data):
            ack = 1 if read and i == len(data) - 1 else 0  # a reader ends with NACK
            bits += msb_bits(byte, 8) + [ack]
        for b in bits:
            put(I2C_SETUP)
            sda = b
            put(I2C_HALF - I2C_SETUP)
            scl = 1
            put(I2C_HALF)
            scl = 0
        # Stop condition: data rises while the clock is high.
        put(I2C_SETUP)
        sda = 0
        put(I2C_HALF - I2C_SETUP)
        scl = 1
        put(I2C_SETUP)
        sda = 1
        put(1)
        t.frames.append({"address": address, "read": read, "data": data})
        # Pauses of up to about a second between transactions.
        start = t.tick + 2_000_000 + 9_000_000 * ((number * 7) % 10) // 9
    return t.finish()


# ---- Asynchronous serial: 0 idle, 1 mark, 2 space --------------------------

def uart_byte_levels(byte, stop_bits=1):
    return [2] + [1 if b else 2 for b in lsb_bits(byte, 8)] + [1] * stop_bits


def serial_table(name, bursts, empty_records=0):
    cell = 1041  # 9600 bit/s at 100 ns ticks
    t = TickTable(name, 2_000_000, 10_000_000)
    t.idle_until(11 * cell)
    starts = [11 * cell, 1_000_000]
    for start, text in zip(starts, bursts):
        t.idle_until(start)
        for i, ch in enumerate(text.encode("ascii")):
            for level in uart_byte_levels(ch):
                t.level(level, cell)
            if i < empty_records:
                t.level(0, 0)  # an idle record of no length
        t.frames.append(list(text.encode("ascii")))
    return t.finish()


# ---- DMX512: break 2, mark 1, idle 0; 40-tick cells ------------------------

def dmx_table():
    t = TickTable("break", 2_500_000, 10_000_000)
    for packet in range(5):
        t.idle_until(packet * 500_000 + 20_000)
        t.level(2, 1000)  # break
        t.level(1, 100)  # mark after break
        slots = [0] + [((packet * 37 + c * 11) & 0xFF) if c <= 24 else 0 for c in range(1, 513)]
        for value in slots:
            # Two stop bits, then one bit cell of mark between slots.
            for level in uart_byte_levels(value, stop_bits=3):
                t.level(level, 40, merge=True)
        t.level(0, 0, merge=True)
        t.frames.append(slots)
    return t.finish()


# ---- LIN 2.x: 1 recessive, 2 dominant, 0 idle; 520-tick cells -------------

def lin_pid(frame_id):
    b = lsb_bits(frame_id, 6)
    p0 = b[0] ^ b[1] ^ b[2] ^ b[4]
    p1 = 1 - (b[1] ^ b[3] ^ b[4] ^ b[5])
    return frame_id | (p0 << 6) | (p1 << 7)


def lin_checksum(pid, data):
    total = pid
    for d in data:
        total += d
        if total > 0xFF:
            total -= 0xFF
    return (~total) & 0xFF


def lin_table():
    cell = 520
    t = TickTable("singleWire", 2_000_000, 10_000_000)
    frames = [(0x10, [0x01, 0x02, 0x03, 0x04]), (0x21, [0x55, 0xAA]),
              (0x1B, [0x7F, 0x06, 0xB2, 0x00, 0xFF, 0xFF, 0xFF, 0xFF]), (0x05, [0x80, 0x40, 0x20])]
    for i, (frame_id, data) in enumerate(frames):
        t.idle_until(100_000 + i * 450_000)
        for _ in range(13):
            t.level(2, cell)  # break
        t.level(1, cell)  # break delimiter
        pid = lin_pid(frame_id)
        for byte in [0x55, pid] + data + [lin_checksum(pid, data)]:
            for level in uart_byte_levels(byte):
                t.level(level, cell)
        t.frames.append({"id": frame_id, "pid": pid, "data": data,
                         "checksum": lin_checksum(pid, data)})
    return t.finish()


# ---- CAN and CAN FD: 1 dominant, 0 recessive; 10 ns ticks ------------------

CAN_NOMINAL = 400  # 250 kbit/s
CAN_FAST = 50  # 2 Mbit/s
CAN_NOMINAL_SAMPLE = 280  # sample points at 70 % of a cell
CAN_FAST_SAMPLE = 35
FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]
GRAY = [0b000, 0b001, 0b011, 0b010, 0b110, 0b111, 0b101, 0b100]


def stuff(bits):
    """Dynamic stuffing: after five equal bits, one of the other value.
    Returns the stuffed bits, the number of stuff bits and whether the last
    bit is a stuff bit."""
    out, run, last, count, trailing = [], 0, None, 0, False
    for b in bits:
        out.append(b)
        run = run + 1 if b == last else 1
        last, trailing = b, False
        if run == 5:
            out.append(1 - b)
            last, run, count, trailing = 1 - b, 1, count + 1, True
    return out, count, trailing


def can_frame_bits(frame):
    """Bits (1 recessive) of one frame: the stuffed bits from SOF to the end of
    the CRC field, the bits after it, and the index of BRS among the first
    (None without a rate switch). None for a frame whose data gives a stuffing
    that the encoding leaves to other data."""
    ident, extended, data = frame["id"], frame["extended"], frame["data"]
    fd, brs = frame.get("fd", False), frame.get("brs", False)
    if fd:
        dlc = FD_LENGTHS.index(len(data))
    else:
        dlc = len(data)
    head = [0]
    if extended:
        head += msb_bits(ident >> 18, 11) + [1, 1] + msb_bits(ident & 0x3FFFF, 18)
    else:
        head += msb_bits(ident, 11)
    if fd:
        # RRS (and IDE for a base frame), FDF, res, BRS, ESI (error active).
        head += ([0] if extended else [0, 0]) + [1, 0, 1 if brs else 0, 0]
    else:
        head += [0] + ([0] if extended else [0, 0])  # RTR, (IDE), r0 (r1 r0 extended)
        if extended:
            head += [0]
    head += msb_bits(dlc, 4)
    for byte in data:
        head += msb_bits(byte, 8)
    if not fd:
        crc = crc_bits(head, 15, 0x4599)
        body, _, _ = stuff(head + msb_bits(crc, 15))
        fast = None
    else:
        stuffed, count, trailing = stuff(head)
        if trailing:
            return None  # a dynamic stuff bit before the stuff count is left to other data
        sc = msb_bits(GRAY[count % 8], 3)
        sc.append(sum(sc) % 2)  # even parity
        width, poly = (17, 0x3685B) if len(data) <= 16 else (21, 0x302899)
        crc = crc_bits(stuffed + sc, width, poly, init=1 << (width - 1))
        field = sc + msb_bits(crc, width)
        fixed = []
        previous = stuffed[-1]
        for i, b in enumerate(field):
            if i % 4 == 0:
                fixed.append(1 - previous)  # fixed stuff bit
            fixed.append(b)
            previous = b
        # A run of five equal bits in the fixed-stuffed field would read as
        # dynamic stuffing to a receiver that applies it there.
        for i in range(5, len(fixed) + 1):
            if len(set(fixed[i - 5:i])) == 1:
                return None
        body = stuffed + fixed
        frame["stuffCount"] = count % 8
        brs_index = 35 if extended else 16  # logical index of BRS
        fast = stuffed_index(head, brs_index) if brs else None
    frame["crc"] = crc
    tail = [1, 0, 1] + [1] * 7 + [1] * 3  # CRC delimiter, ACK slot, ACK delimiter, EOF, IFS
    return body, tail, fast


def stuffed_index(bits, logical_index):
    """Index in the stuffed stream of the bit at logical_index."""
    out, run, last = 0, 0, None
    for i, b in enumerate(bits):
        if i == logical_index:
            return out
        out += 1
        run = run + 1 if b == last else 1
        last = b
        if run == 5:
            out += 1
            last, run = 1 - b, 1
    raise ValueError("index beyond the frame")


def can_table(name, frames):
    t = TickTable(name, 2_000_000, 100_000_000)
    t.idle_until(20 * CAN_NOMINAL)
    for frame in frames:
        salt = 0
        while True:
            candidate = dict(frame)
            if salt:
                candidate["data"] = frame["data"][:-1] + [(frame["data"][-1] + salt) & 0xFF]
            encoded = can_frame_bits(candidate)
            if encoded is not None:
                break
            salt += 1
        body, tail, brs = encoded
        for i, b in enumerate(body):
            if brs is None or i < brs:
                width = CAN_NOMINAL
            elif i == brs:
                # The rate switches at the sample point of BRS...
                width = CAN_NOMINAL_SAMPLE + (CAN_FAST - CAN_FAST_SAMPLE)
            else:
                width = CAN_FAST
            t.level(1 - b, width)
        for i, b in enumerate(tail):
            # ...and back at the sample point of the CRC delimiter.
            width = CAN_FAST_SAMPLE + (CAN_NOMINAL - CAN_NOMINAL_SAMPLE) \
                if i == 0 and brs is not None else CAN_NOMINAL
            t.level(1 - b, width)
        t.frames.append(candidate)
        t.idle_until(t.tick + 40 * CAN_NOMINAL)
    return t.finish()


# ---- SENT: pulse starts; 56-tick sync, nibbles of 12 + value ticks ---------

def sent_crc(nibbles):
    """CRC-4 of SAE J2716 (x^4 + x^3 + x^2 + 1, seed 5), with the trailing
    zero nibble of its recommended form."""
    reg = 5
    for n in list(nibbles) + [0]:
        for _ in range(4):
            reg <<= 1
            if reg & 0x10:
                reg ^= 0x1D
        reg ^= n
    return reg & 0xF


def sent_table(name, total, ticks_per_second, pause, seed):
    rng = Lcg(seed)
    frames_count = 100
    fixed = frames_count * (56 + 8 * 12 + pause)
    budget = total - fixed  # sum of all nibble values
    starts, tick, frames = [], 0, []
    for f in range(frames_count):
        left = frames_count - f
        want = budget / left
        while True:
            status = f % 4
            data = [rng.next(16) for _ in range(6)]
            crc = sent_crc(data)
            value = status + sum(data) + crc
            if (left == 1 and value == budget) or (left > 1 and abs(value - want) <= 4):
                break
        budget -= value
        intervals = [56] + [12 + n for n in [status] + data + [crc]] + ([pause] if pause else [])
        for interval in intervals:
            starts.append(tick)
            tick += interval
        frames.append({"status": status, "data": data, "crc": crc})
    assert budget == 0 and tick == total
    starts.append(total)
    return {"name": name, "records": starts, "total": total,
            "ticks_per_second": ticks_per_second, "frames": frames, "pause": pause}


# ---- FlexRay: 2 idle, 1 Data_0, 0 Data_1; 100 ns ticks ---------------------

FLEXRAY_TSS = 9
FLEXRAY_SLOT = 400


def flexray_frame_bits(frame):
    header = [0, 0, 1, frame["sync"], frame["startup"]] + msb_bits(frame["id"], 11) \
        + msb_bits(len(frame["data"]) // 2, 7)
    header_crc = crc_bits(header[3:], 11, 0x385, init=0x01A)
    header += msb_bits(header_crc, 11) + msb_bits(frame["cycle"], 6)
    payload = []
    for byte in frame["data"]:
        payload += msb_bits(byte, 8)
    frame_crc = crc_bits(header + payload, 24, 0x5D6DCB, init=0xFEDCBA)
    frame["headerCrc"] = header_crc
    frame["frameCrc"] = frame_crc
    bits = header + payload + msb_bits(frame_crc, 24)
    out = [0] * FLEXRAY_TSS + [1]  # TSS, FSS
    for i in range(0, len(bits), 8):
        out += [1, 0] + bits[i:i + 8]  # byte start sequence, byte
    return out + [0, 1]  # FES


def flexray_table(name, cycle, seed):
    rng = Lcg(seed)
    t = TickTable(name, 21_384, 10_000_000, idle=2)
    for slot in range(50):
        t.idle_until(600 + slot * FLEXRAY_SLOT)
        words = 2 + rng.next(11)
        frame = {"id": slot + 1, "cycle": cycle, "sync": int(slot < 2), "startup": int(slot < 2),
                 "data": [rng.next(256) for _ in range(2 * words)]}
        for b in flexray_frame_bits(frame):
            t.level(0 if b else 1, 1, merge=True)
        t.level(2, 0, merge=True)
        t.frames.append(frame)
    return t.finish()


# ---- Output ----------------------------------------------------------------

def tables():
    can_classic = [
        {"id": 0x123, "extended": False, "data": [0x11, 0x22, 0x33, 0x44]},
        {"id": 0x0F0, "extended": False, "data": [0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x0F, 0xF0]},
        {"id": 0x18DAF110, "extended": True, "data": [0x02, 0x10, 0x03]},
        {"id": 0x7E8, "extended": False, "data": []},
        {"id": 0x0555, "extended": False, "data": [0xDE, 0xAD, 0xBE, 0xEF, 0x01]},
    ]
    can_fd = [
        {"id": 0x0A5, "extended": False, "fd": True, "brs": True,
         "data": [0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE]},
        {"id": 0x1ABCDE0, "extended": True, "fd": True, "brs": True,
         "data": [(i * 13 + 5) & 0xFF for i in range(20)]},
        {"id": 0x321, "extended": False, "fd": True, "brs": True,
         "data": [(i * 29 + 1) & 0xFF for i in range(12)]},
        {"id": 0x100, "extended": False, "data": [0x01, 0x02]},
    ]
    return {
        "twoWireTable": (i2c_table(), [100, 101]),
        "serialTable1": (serial_table("serial1", ["Zorvan demo\r\n", "9600 8N1 ok\r\n"]),
                         [200, 300, 400]),
        "serialTable2": (serial_table("serial2", ["ATI\r\n", "OK, 42 \x7e\r\n"]), [201]),
        "serialTable3": (serial_table("serial3", ["+12V line\r\n", "RS-232 test 0123\r\n"]),
                         [301]),
        "serialTable4": (serial_table("serial4", ["bus A->B\r\n", "differential\r\n"],
                                      empty_records=2), [401]),
        "breakTable": (dmx_table(), [700]),
        "singleWireTable": (lin_table(), [800]),
        "twoLevelTable1": (can_table("can", can_classic), [500, 501, 502]),
        "twoLevelTable2": (can_table("canFd", can_fd), [600, 601, 602]),
        "pulseTable1": (sent_table("pulse1", 20_646, 333_333, 0, 7), [1000]),
        "pulseTable2": (sent_table("pulse2", 24_646, 50_000, 42, 11), [1001]),
        "flexRayTable1": (flexray_table("flexRay1", 0, 3), [1100, 1101, 1102]),
        "flexRayTable2": (flexray_table("flexRay2", 1, 5), [1103, 1104, 1105]),
    }


def cpp(all_tables):
    out = ["// Generated by generate_pattern_tables.py from the bus protocols' rules; do not edit.",
           '#include "demo_pattern_tables.h"', "", "namespace Zorvan::DemoPatterns {", "",
           "namespace {", ""]
    trailers = []
    for name, (table, _) in all_tables.items():
        array = name.replace("Table", "Records")
        if isinstance(table, dict):
            kind, rows = "PulseRecord", ["{%d}" % t for t in table["records"]]
            total, rate = table["total"], table["ticks_per_second"]
        else:
            kind = "FlexRayRecord" if name.startswith("flexRay") else "TickRecord"
            rows = ["{%d, %d}" % r for r in table.records]
            total, rate = table.total, table.ticks_per_second
        out.append("constexpr %s %s[] = {" % (kind, array))
        line = " "
        for row in rows:
            if len(line) + len(row) + 2 > 100:
                out.append(line.rstrip())
                line = " "
            line += " " + row + ","
        out.append(line.rstrip())
        out.append("};")
        out.append("")
        trailers.append("const PatternTable<%s> %s{%s, %d, %d, %s};"
                        % (kind, name, array, len(rows), total, repr(total / rate)))
    out.append("}  // namespace")
    out.append("")
    out += trailers
    out += ["", "}  // namespace Zorvan::DemoPatterns", ""]
    return "\n".join(out)


def frames(all_tables):
    result = {}
    for name, (table, ids) in all_tables.items():
        if isinstance(table, dict):
            result[name] = {"ids": ids, "frames": table["frames"], "pause": table["pause"]}
        else:
            result[name] = {"ids": ids, "frames": table.frames}
    return json.dumps(result, indent=1, sort_keys=True)


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "cpp"
    all_tables = tables()
    if what == "cpp":
        sys.stdout.write(cpp(all_tables))
    elif what == "frames":
        sys.stdout.write(frames(all_tables) + "\n")
    else:
        sys.exit("usage: generate_pattern_tables.py cpp|frames")


if __name__ == "__main__":
    main()
