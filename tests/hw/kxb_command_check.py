#!/usr/bin/python3
"""Oracle of the KXB front-end SPI commands and the 50-byte measurement
command, written from the instrument's description. Reads one JSON case a
line and prints one line of hex for each."""
import json
import math
import struct
import sys

EPSILON = sys.float_info.epsilon


def lround(x):
    """Halves away from zero, as C rounds (Python's round goes to even)."""
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def reverse(byte):
    return int(f"{byte:08b}"[::-1], 2)


def word(w):
    return [reverse(w >> 8), reverse(w & 0xFF)]


def spi(case):
    c, v = case["channel"], case["value"]
    if case["what"] == "relay":
        return [0x24, 0x80 >> c, 1, v]
    if case["kind"] == 1:
        return [0x24, 0x08, 2] + word((v & 0xFF) | (c << 8))
    s = 0x08 if c < 2 else 0x04
    h, low, p = v >> 8, v & 0xFF, (c & 1) << 8
    out = [0x24]
    for w in ((max(h, 1) - 1) | p, (min(h, 254) + 1) | (0x400 + p), low | (0x200 + p)):
        out += [s, 2] + word(w)
    return out


def divider(rate, resolution):
    m = 1 if resolution <= 12 else 1 << (2 * resolution - 24)
    d = lround(1e8 / (m * 2 * rate))
    big = 2 * d if d else 2
    return big - 1, 1e8 / (m * big)


def level_code(x, gain):
    value = ((x - 0.5) * (gain / 32768) + 0.5) * 65536
    if math.isnan(value):
        return 0
    return min(max(lround(value), 0), 65535)


def network_level(n, r):
    if r <= 0:
        return 0.0
    r0, r1, r2, r3 = n
    return r0 * r3 * (r + 2 * r2) / ((r1 + r3) * r + 2 * (r1 * r2 + r1 * r3 + r2 * r3))


def command(case):
    s = case["settings"]
    lt = case.get("linkTest", False)
    combine = case.get("combineMode", 0)
    b = bytearray(50)
    b[0] = 5
    stream = s["mode"] == 0 and not lt
    t = s["timeout"]
    mode = 1 if stream else 0
    if not stream:
        wait_for_ever = abs(t + 1) <= EPSILON * max(1, abs(t))
        if lt or not wait_for_ever:
            mode |= 8
    if not lt and combine == 1:
        mode |= 0x10
    res = 12 if lt else s["resolution"]
    b[3] = {12: 0, 14: 1}.get(res, 2)
    rate = 5e7 if lt else s["rate"]
    length = 1000 if lt else s["recordLength"]
    pre = 0 if lt else lround(length * s["preSampleRatio"])
    limit = pre if (s["presamplesValid"] and not lt) else 0
    code, rate = divider(rate, res)
    struct.pack_into("<I", b, 4, code)
    if combine == 1 and limit:
        limit += 20
    struct.pack_into("<I", b, 8, length - pre)
    struct.pack_into("<I", b, 12, limit + 7)
    shift = 0
    if lt:
        b[22] = 2
    elif not stream:
        if abs(t) < 1e-12:
            b[22] = 2
        else:
            mode |= 2
            if mode & 8:
                samples = 0 if t <= 0 else lround(min(t, 4294967295 / s["rate"]) * s["rate"])
                struct.pack_into("<I", b, 16, min(samples, 4294967295))
                b[2] |= 0x20
            mask = 0
            for c, ch in enumerate(s["channels"]):
                if not (ch["enabled"] and ch["triggerEnabled"]):
                    continue
                mask |= 1 << c
                l0, l1, h = ch["levels"][0], ch["levels"][1], ch["hysteresis"]
                kind = ch["kind"]
                if kind == 0:
                    a, bb = min(max(l0 - h, 0), 1), l0
                elif kind == 1:
                    a, bb = min(max(l0 + h, 0), 1), l0
                else:
                    a, bb = min(l0, l1), max(l0, l1)
                r = ch["range"]
                if ch["coupling"] == 4:
                    ohms = case["ohmRanges"][r]
                    volts = case["voltRanges"][[0, 0, 1, 1, 3, 3, 4, 4, 4][r]]
                    n = case["networks"][c]
                    a, bb = [network_level(n, x * ohms) / volts * 0.5 + 0.5 for x in (a, bb)]
                g = case["gains"][c][r]
                struct.pack_into("<HHB", b, 24 + 5 * c, level_code(a, g), level_code(bb, g), kind)
            ext = s.get("ext")
            if ext and ext["enabled"]:
                mask |= 0x10
                b[44] = 1 if ext["kind"] == 1 else 0
            b[22] = 0
            b[23] = mask
            if combine == 1:
                shift = -lround(rate * 10 / 5e7)
    b[1] = mode
    if stream:
        n = 0
        for c, ch in enumerate(s["channels"]):
            if ch["enabled"]:
                b[45 + n] = 0x10 + 0x22 * c
                n += 1
        b[49] = (2 * n - 1) & 0xFF
        struct.pack_into("<H", b, 20, case["packetSize"])
        b[2] |= 7
    else:
        b[2] |= 1
    return bytes(b).hex() + f" {shift}"


for line in sys.stdin:
    case = json.loads(line)
    print(bytes(spi(case)).hex() if case.get("what") else command(case))
