# The clock chip's fraction bytes, written from the rules alone: for each
# input line "offset trim" (ppm) print the seven fraction registers 0x11 to
# 0x17 as decimal bytes. Reference 16.369 MHz, VCO 4 GHz, denominators below
# 2^20, 20-bit registers.
import math
import sys

EPS = sys.float_info.epsilon


def equal(a, b):
    if math.isinf(a) or math.isinf(b):
        return a == b
    if abs(a) < 1e-12 and abs(b) < 1e-12:
        return True
    return abs(a - b) <= EPS * max(abs(a), abs(b))


def expand(x):
    v = abs(x)
    a = math.trunc(v)
    p1, p2, q1, q2 = 1, 0, 0, 1
    while True:
        p = p1 * a + p2
        q = q1 * a + q2
        if equal(v, a):
            break
        v = 1.0 / (v - a)
        if v > 2147483647.0:
            break
        a = math.trunc(v)
        if q * a + q1 >= 0x100000:
            break
        p2, p1, q2, q1 = p1, p, q1, q
    if x < 0:
        p = -p
    whole = abs(p) // q * (1 if p >= 0 else -1)
    return whole, p - (whole & 0xFF) * q, q


for line in sys.stdin.read().split("\n"):
    if not line.strip():
        continue
    offset, trim = (float(v) for v in line.split())
    if abs(trim) < 1e-12:
        trim = 0.0
    whole, num, den = 244, 0x174C, 0x3FF1
    if offset != 0.0 or trim != 0.0:
        whole, num, den = expand(((trim + offset) * 4000.0 + 4e9) / 16369000.0)
    if num != 0:
        s = min(0xFFFFF // den, 0xFFFFF // abs(num))
        num, den = num * s, den * s
    values = [whole, den >> 12, den >> 4, (den << 4) | 8, num >> 12, num >> 4, num << 4]
    print(" ".join(str(v & 0xFF) for v in values))
