#!/usr/bin/python3
"""The KXC clock chip's programming as its procedure describes it, over a
simulated chip, printed as the I2C transactions the chip sees ("w <hex>"
for a write, "r <hex>" for a read). Reads a JSON list of cases on stdin,
each {"mode", "source", "sourceFrequencyIndex", "outputFrequencyIndex",
"offset", "offsetValid", "fineAdjust"}, and prints one JSON list of
transcripts. The status register reads 0 (valid and locked); registers
235..237 hold 0xA5, 0x5A, 0xC3."""
import json
import math
import sys

CRYSTAL = [(28, 0x15, 0xFF), (29, 0x90, 0xFF), (30, 0xA0, 0xFF), (48, 0x56, 0x7F),
           (49, 0x10, 0x7F), (50, 0xC6, 0x3F)] + [
    (97 + i, v, 0xFF) for i, v in enumerate([0x17, 0x3B, 0x64, 0x51, 0, 0, 0xF1, 0x3F, 0, 0x80])]
EXT10 = [(28, 0x0A, 0xFF), (29, 0x08, 0xFF), (30, 0xA0, 0xFF), (48, 0x3C, 0x7F),
         (49, 0x15, 0x7F), (50, 0xC7, 0x3F)] + [
    (97 + i, v, 0xFF) for i, v in enumerate([0, 0x62, 0, 0, 0, 0, 0x01, 0, 0, 0x80])]
EXT16 = EXT10[:6] + CRYSTAL[6:]
ADC = {m: [(51, b51, 0x10), (53, 0, 0xFF), (54, r54, 0xFF)] +
       [(r, 0, 0xFF) for r in range(55, 59)] + [(59, 1, 0xFF)] + [(r, 0, 0xFF) for r in range(60, 63)]
       for m, b51, r54 in [(0, 0x10, 0), (1, 0, 3), (3, 0, 8)]}
DIV1 = [(64 + i, v, 0xFF) for i, v in enumerate([0x2A, 2, 8, 0, 0, 0, 3, 0, 0, 0])]
DIV2 = [(75 + i, v, 0xFF) for i, v in enumerate([0, 8, 0, 0, 0, 0, 1, 0, 0, 0])]
DIV3_10 = [(86 + i, v, 0xFF) for i, v in enumerate([0, 0x62, 0, 0, 0, 0, 1, 0, 0, 0])]
DIV3_16 = [(86 + i, v, 0xFF) for i, v in enumerate([0x17, 0x3B, 0x64, 0x51, 0, 0, 0xF1, 0x3F, 0, 0])]


class Chip:
    def __init__(self):
        self.mem = [0] * 512
        self.mem[235:238] = [0xA5, 0x5A, 0xC3]
        self.log = []

    def write(self, reg, *values):
        self.log.append("w " + " ".join("%02x" % b for b in (reg,) + values))
        for i, v in enumerate(values):
            r = reg + i
            self.mem[r if r == 255 else (self.mem[255] & 1) * 256 + r] = v

    def read(self, reg):
        self.log.append("w %02x" % reg)
        value = 0 if reg == 218 else self.mem[reg if reg == 255 else (self.mem[255] & 1) * 256 + reg]
        self.log.append("r %02x" % value)
        return value


def write_list(chip, entries):
    chip.write(255, 0)
    page = 0
    for address, value, mask in entries:
        if (address >> 8) & 1 != page:
            page = (address >> 8) & 1
            chip.write(255, page)
        if mask == 0:
            continue
        if mask == 0xFF:
            chip.write(address & 0xFF, value)
        current = chip.read(address & 0xFF)
        chip.write(address & 0xFF, (value & mask) | (current & ~mask & 0xFF))


def continued_fraction(n):
    h1, h2, k1, k2 = 1, 0, 0, 1
    x = abs(n)
    while True:
        a = math.trunc(x)
        k = a * k1 + k2
        if k >= 1 << 30:
            break
        h1, h2, k1, k2 = a * h1 + h2, h1, k, k1
        if (abs(x) < 1e-12 and abs(a) < 1e-12) or abs(x - a) <= sys.float_info.epsilon * max(abs(x), abs(a)):
            break
        nxt = 1.0 / (x - a)
        if nxt > 2147483647:
            break
        x = nxt
    return h1, k1


def loop_entries(offset):
    a, b = continued_fraction((offset * 2000 + 2e9) / 16369000.0)
    p1 = (128 * a) // b - 512
    p2 = (128 * (a % b)) % b
    p3 = b
    values = [p1 & 0xFF, (p1 >> 8) & 0xFF, ((p1 >> 16) & 3) | ((p2 & 0x3F) << 2), (p2 >> 6) & 0xFF,
              (p2 >> 14) & 0xFF, (p2 >> 22) & 0xFF, p3 & 0xFF, (p3 >> 8) & 0xFF, (p3 >> 16) & 0xFF,
              (p3 >> 24) & 0x3F]
    return [(97 + i, v, 0xFF) for i, v in enumerate(values)]


def program(case):
    chip = Chip()
    mode = case["mode"]
    chip.write(255, 0)
    chip.write(230, 0x10)
    chip.write(241, 0xE5)
    if case["source"] == 0:
        write_list(chip, EXT16 if case["sourceFrequencyIndex"] == 1 else EXT10)
    elif not case["offsetValid"] or abs(case["offset"]) < 1e-12:
        write_list(chip, CRYSTAL)
    else:
        write_list(chip, CRYSTAL[:6] + loop_entries(case["offset"]))
    write_list(chip, ADC[mode])
    write_list(chip, DIV1)
    write_list(chip, DIV2)
    write_list(chip, DIV3_16 if case["outputFrequencyIndex"] == 1 else DIV3_10)
    chip.write(255, 0)
    chip.read(218)
    chip.write(49, chip.read(49) & 0x7F)
    chip.write(246, 2)
    chip.write(241, 0x65)
    chip.read(218)
    chip.write(45, chip.read(235))
    chip.write(46, chip.read(236))
    low = chip.read(237) & 3
    chip.write(47, low | (chip.read(47) & 0xFC))
    chip.write(49, chip.read(49) | 0x80)
    fine = case["fineAdjust"]
    if mode == 3 and abs(fine) >= 1e-12:
        s = min(math.floor(1e8 / abs(fine * 100)), (1 << 56) - 1)
        t = s * 20
        body = list(s.to_bytes(7, "little")) + [0] * 6 + [1] + list(t.to_bytes(8, "little"))
        body[-1] &= 0x7F
        chip.write(123, *body)
        chip.write(52, 0x10)
        chip.write(52, 0)
        chip.write(52, 0x40 | (0x20 if fine < 0 else 0))
    else:
        chip.write(52, 0x10)
    chip.write(230, 0)
    return chip.log


print(json.dumps([program(case) for case in json.load(sys.stdin)]))
