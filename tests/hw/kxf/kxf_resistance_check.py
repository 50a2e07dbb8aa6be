# Resistance measurement written from the rules alone. Each input line is a
# JSON channel: differential and EarthLock flags, the 68-byte record as hex,
# the volt and resistance range values, the resistance range index, raw zero
# and maximum, and resistances as fractions of the range. The output line is
# the current code, the range value, the raw value of the open-circuit pole
# (nan when there is none) and the raw value (unrounded) each resistance
# reads as.
import json
import math
import struct
import sys

import numpy as np


def rnd(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def record(data):
    f = lambda at: struct.unpack_from("<f", data, at)[0]
    u16 = lambda at: struct.unpack_from("<H", data, at)[0]
    return dict(a=f(0), b=[f(4), f(8)], codeLow=u16(12), atLow=f(16), codeHigh=u16(20),
                atHigh=f(24), c=f(32), d=[f(36), f(40)], e=f(44), codeLow2=u16(48),
                atLow2=f(52), codeHigh2=u16(56), atHigh2=f(60))


def current_code(r, circuit, V, R, k):
    a, b, c, d, e = r["a"], r["b"][k], r["c"], r["d"][k], r["e"]
    if circuit == "single":
        target = V * (a * R + b * a + R * b) / a / R
    elif circuit == "differential":
        target = V * (d * c * b + d * c * c + b * a * d + b * a * c + b * d * R + d * c * R +
                      R * c * c + R * c * b) / R / (c * c + a * c + d * a + b * c)
    else:
        target = V * (b * R + e * b + b * a + e * a + R * a) / a / R
    code = rnd(target / (r["atHigh"] / (r["codeHigh"] - r["codeLow"]))) + r["codeLow"]
    return min(max(code, r["codeLow"]), r["codeHigh"])


def level_current(low, at_low, high, at_high, n):
    # The trigger levels' current, in single precision.
    s = np.float32
    return float((s(high) * s(at_low) + s(at_high) * s(n) - s(at_low) * s(n) -
                  s(low) * s(at_high)) / s(high - low))


def sample_current(low, at_low, high, at_high, n):
    return at_low + (at_high - at_low) * (n - low) / (high - low)


def volts(r, circuit, k, n, ohms):
    a, b, c, d, e = r["a"], r["b"][k], r["c"], r["d"][k], r["e"]
    I = level_current(r["codeLow"], r["atLow"], r["codeHigh"], r["atHigh"], n)
    if circuit == "single":
        return a * ohms * I / (ohms * b + b * a + a * ohms)
    if circuit == "differential":
        I2 = level_current(r["codeLow2"], r["atLow2"], r["codeHigh2"], r["atHigh2"], n)
        return ohms * (I2 * c * b + c * c * I2 + I * a * c + d * a * I) / (
            ohms * b * d + ohms * c * d + ohms * c * c + ohms * c * b + a * c * b + b * a * d +
            c * c * d + b * c * d)
    return ohms * a * I / (ohms * b + b * a + ohms * a + e * a + b * e)


def pole(r, circuit, k, n):
    # Where the denominator of the resistance formula reaches zero.
    a, b, c, d, e = r["a"], r["b"][k], r["c"], r["d"][k], r["e"]
    I = sample_current(r["codeLow"], r["atLow"], r["codeHigh"], r["atHigh"], n)
    if circuit == "differential":
        I2 = sample_current(r["codeLow2"], r["atLow2"], r["codeHigh2"], r["atHigh2"], n)
        slope, base = b * d + c * d + c * c + c * b, -(a * I * d + a * I * c + I2 * c * c +
                                                       I2 * c * b)
    else:
        slope, base = b + a, -a * I
    return -base / slope if slope != 0 else None


# Resistance range index to (volt range index, current source).
SINGLE = ([0, 0, 0, 2, 2, 3, 0, 1, 2, 2, 2], [0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1])
DIFFERENTIAL = ([0, 0, 0, 0, 0, 0, 2, 2, 3, 0, 1, 2, 2, 2],
                [0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1])

for line in sys.stdin:
    if not line.strip():
        continue
    q = json.loads(line)
    r = record(bytes.fromhex(q["record"]))
    table = DIFFERENTIAL if q["differential"] else SINGLE
    index = q["range"]
    V, k = q["volt_ranges"][table[0][index]], table[1][index]
    R = q["ohm_ranges"][index]
    circuit = ("single" if not q["differential"] else
               "earthlock" if q["earth_lock"] else "differential")
    zero, top = q["zero"], q["max"]
    n = current_code(r, circuit, V, R, k)
    to_raw = lambda x: zero + x / V * (top - zero)
    x_pole = pole(r, circuit, k, n)
    raws = [to_raw(volts(r, circuit, k, n, f * R)) for f in q["fractions"]]
    print(n, repr(R), "nan" if x_pole is None else repr(to_raw(x_pole)),
          " ".join(repr(v) for v in raws))
