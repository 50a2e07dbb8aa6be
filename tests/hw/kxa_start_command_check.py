#!/usr/bin/python3
"""The KXA's 34-byte start command, from its field table (not from the
driver). Input lines of "key=value" words: mode, linktest, resolution,
clocksource, length, rate, ratio, timeout, combine, packet, inputs (four
enabled:kind pairs joined by ","), ch0 and ch1 (enabled:trigger:kind:
level0:level1:hysteresis). Output per line: the bytes as hex."""
import math
import struct
import sys

D = [1, 2, 4, 5, 10, 20, 40, 80, 160, 640, 2560, 10240, 40960, 163840, 2621440, 41943040]
EPS = 2.220446049250313e-16


def equal(a, b):
    if math.isnan(a) or math.isnan(b):
        return False
    if abs(a) < 1e-12 and abs(b) < 1e-12:
        return True
    return abs(a - b) <= EPS * max(abs(a), abs(b))


def round_half_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def snap(f, b):
    m = {8: 0.5, 14: 16, 16: 256}.get(b, 1)
    r = f * m
    if r >= 5e7:
        return 5e7 / m, 0
    if math.isfinite(r):
        for k in range(16):
            if equal(5e7 / D[k], r):
                return r / m, 0x20 | 2 * k
    big = [k for k in range(1, 16) if 5e7 / D[k] > r]
    K = max(big) if big else 1
    best_error, best = 5e7, None
    for k in range(1, K + 1):
        base = 5e7 / D[k]
        n = round_half_away(base / r)
        count = (n & 0xFFFF) or 1
        q = base / count
        if abs(q - r) < best_error:
            best_error = abs(q - r)
            best = (q, k, count if k == 3 else count - 1)
    q, k, counter = best
    return q / m, (0x40 | 2 * k) | counter << 16


def level_code(level):
    return max(0, min(65535, round_half_away(((level - 0.5) + 0.5) * 65536)))


def command(p):
    b = bytearray(34)
    b[0] = 5
    mode, link = int(p["mode"]), p.get("linktest", "0") == "1"
    res = int(p["resolution"])
    stream = mode == 0 and not link
    timeout = float(p["timeout"])
    timeout_bit = not stream and not (equal(timeout, -1) and not link)
    b[1] = (1 if stream else 0) | (8 if timeout_bit else 0)
    rate, length = (5e7, 1000) if link else (float(p["rate"]), int(p["length"]))
    _, code = snap(rate, res)
    b[9] = (code & 0xFF) + (1 if int(p.get("clocksource", "0")) == 0 else 0)
    struct.pack_into("<H", b, 10, code >> 16)
    pre = 0 if link else round_half_away(length * float(p.get("ratio", "0")))
    post = length - pre
    struct.pack_into("<I", b, 4, post if post else 1)
    combine = int(p.get("combine", "0"))
    if mode == 1 and not link:
        b[1] |= 2
        b[14] = 2
        mask = 0
        if timeout_bit:
            n = 0 if not timeout > 0 else round_half_away(min(timeout, 655.35) / 0.01)
            struct.pack_into(">H", b, 32, n)
            if n == 0:
                mask |= 0x80
        inputs = [tuple(int(v) for v in x.split(":")) for x in p.get("inputs", "0:0,0:0,0:0,0:0").split(",")]
        if inputs[0][0] and combine != 1:
            mask |= 4
            b[27] = 2 + (1 if inputs[0][1] == 1 else 0)
        for k in (1, 2, 3):
            if inputs[k][0]:
                mask |= 8 << (k - 1)
        if combine == 1:
            mask |= 0x40
            b[14] = 3
        for ch in (0, 1):
            en, trig, kind, l0, l1, h = p.get(f"ch{ch}", "0:0:0:0:0:0").split(":")
            if not (int(en) and int(trig)):
                continue
            mask |= 1 << ch
            l0, l1, h = float(l0), float(l1), float(h)
            kind = int(kind)
            if kind == 0:
                L1, L2, c = min(max(l0 - h, 0), 1), l0, 1
            elif kind == 1:
                L1, L2, c = min(max(l0 + h, 0), 1), l0, 2
            elif kind == 2:
                L1, L2, c = l0, l1, 9
            elif kind == 3:
                L1, L2, c = min(l0, l1), max(l0, l1), 5
            else:
                return None
            struct.pack_into("<HHB", b, 17 + 5 * ch, level_code(L1), level_code(L2), c)
        b[15] = mask
    if link:
        b[15] = 0x80
    struct.pack_into("<H", b, 2, 1)
    struct.pack_into("<H", b, 12, 2)
    struct.pack_into("<H", b, 28, 0x01FF)
    b[30], b[31] = 1, 22
    if mode != 1:
        b[8] = (7 if int(p.get("packet", "512")) == 512 else 4) + (1 if res == 8 else 0)
        struct.pack_into("<I", b, 4, 0)
        b[14], b[15] = 2, 0x80
        b[16:28] = bytes(12)
        struct.pack_into("<H", b, 28, 0x00FF)
        b[31] = 43
    return b


for line in sys.stdin:
    if not line.strip():
        continue
    params = dict(word.split("=", 1) for word in line.split())
    out = command(params)
    print("refused" if out is None else out.hex())
