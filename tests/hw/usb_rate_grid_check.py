# Checks verified sample rates against each model's exact rate grid.
# Input lines: model resolution clamped-request answer code (floats in hex).
# A grid is explicit points plus families base/n for whole n in [lo, hi].
import sys
from fractions import Fraction as F
from math import ceil, floor

KXA_DIVIDERS = [1, 2, 4, 5, 10, 20, 40, 80, 160, 640, 2560, 10240, 40960, 163840, 2621440, 41943040]


def kxa_factor(bits):
    return {8: F(1, 2), 14: F(16), 16: F(256)}.get(bits, F(1))


def grid(model, bits):
    if model == "KXB":
        m = 1 if bits <= 12 else 4 ** (bits - 12)
        return [], [(F(10**8, 2 * m), 1, 2**31)]
    if model == "KXP":
        return [], [(F(250000), 1, 4294967294), (F(200000), 1, 4294967294)]
    if model == "PLA":
        return [], [(F(10**8), 1, 4294967295)]
    if model == "KXF":
        if bits == 8:
            return [F(10**9), F(5 * 10**8)], [(F(2 * 10**8), 1, 10**12)]
        if bits in (12, 14):
            return [F(5 * 10**8), F(2 * 10**8)], [(F(10**8), 1, 10**12)]
        return [], [(F(6250000), 1, 10**12)]
    if model.startswith("KXC"):
        if bits <= 12:
            points = [F(2 * 10**8), F(4 * 10**7)]
            if model == "KXC":
                points.append(F(5 * 10**8))
            return points, [(F(10**8), 1, 2**32 - 1)]
        if bits == 14:
            return [], [(F(10**8), 1, 2**32 - 1)]
        return [], [(F(6250000), 1, 2**28 - 1)]
    if model == "KXA":
        m = kxa_factor(bits)
        families = [(F(5 * 10**7) / m, 1, 1)]
        for k, d in enumerate(KXA_DIVIDERS[1:], start=1):
            if k == 3:
                families.append((F(10**7) / m, 1, 65535))
            else:
                families.append((F(5 * 10**7, d) / m, 1, 65536))
        return [], families
    raise ValueError(model)


def brackets(points, families, c):
    below = [p for p in points if p <= c]
    above = [p for p in points if p >= c]
    for base, lo, hi in families:
        n = max(lo, ceil(base / c))
        if n <= hi:
            below.append(base / n)
        n = min(hi, floor(base / c))
        if n >= lo:
            above.append(base / n)
    return (max(below) if below else None), (min(above) if above else None)


def near(answer, point):
    return point is not None and abs(F(answer) - point) <= point * F(1, 2**51)


def kxa_decode(code, bits):
    m = kxa_factor(bits)
    low = code & 0xFF
    if low == 0:
        return F(5 * 10**7) / m
    k = (low & 0x1F) >> 1
    if low & 0x20:
        return F(5 * 10**7, KXA_DIVIDERS[k]) / m
    counter = code >> 16
    if k == 3:
        return F(10**7, counter) / m
    return F(5 * 10**7, KXA_DIVIDERS[k] * (counter + 1)) / m


failures = 0
count = 0
for line in sys.stdin:
    model, bits, clamped, answer, code = line.split()
    bits = int(bits)
    clamped = F(float.fromhex(clamped))
    answer = float.fromhex(answer)
    points, families = grid(model, bits)
    lower, upper = brackets(points, families, clamped)
    ok = near(answer, lower) or near(answer, upper)
    if ok and model == "KXA":
        ok = near(answer, kxa_decode(int(code), bits))
    count += 1
    if not ok:
        failures += 1
        if failures < 20:
            print(f"{model} {bits} request {float(clamped)!r} answer {answer!r} "
                  f"brackets {float(lower) if lower else None} {float(upper) if upper else None}")
print(f"checked {count} failures {failures}")
