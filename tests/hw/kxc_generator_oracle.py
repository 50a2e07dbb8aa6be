#!/usr/bin/python3
"""What the KXC generator must make, written from its description: the
amplitude and offset DAC codes for the calibration of the kxc.py fixture,
the periods it computes (numpy, rounding halves away from zero), the image
of a period in the waveform memory, and the clock chip's tuning value.

Reads one request per line on stdin, a JSON list [kind, arguments...], and
prints one line per request."""
import json
import math
import sys
from fractions import Fraction

import numpy as np

import kxc

RANGES = [0.12, 1.2, 12.0]
UNITS = [0.01, 0.1, 1.0]


def rnd(x):
    """Rounds halves away from zero."""
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def rnd_array(x):
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def calibration(form, drop=()):
    v = kxc.generator_values()
    if "EGAR" in drop:
        v["EGAR"] = [[u * p for p in kxc.DEFAULT_AMPLITUDE_POINTS] for u in UNITS]
    if form == "new" or "EGAO" in drop:
        v["EGAO"] = [[0.0] * 16 for _ in range(3)]
    return v


def amplitude_code(v, rng, auto, a, gain, signal_type, f, length):
    k = gain
    if signal_type == 2 and f > 1e4:
        if a <= 8.4:
            k *= 1.11
        elif a <= 10.8:
            k *= 1.1
    elif signal_type in (0, 1):
        c = v["CFRQ"][rng]
        if c > 0:
            k *= math.sqrt(1 + (f / c) * (f / c))
        for below, factor in ((7, 1.04), (9, 1.015664), (13, 1.005542), (17, 1.002767),
                              (21, 1.001844)):
            if length < below:
                k *= factor
    target = a * k
    if auto:
        rng = next((i for i, x in enumerate(RANGES) if x >= target), len(RANGES) - 1)
    p, c = v["EGAR"][rng], v["EGAI"][rng]
    if target > p[11]:
        coarse, fine = c[11], 2048
    elif target <= p[0]:
        coarse, fine, target = c[0], 2048, p[0]
    else:
        j = next(j for j in range(1, 12) if p[j] >= target)
        slope = (c[j] - c[j - 1]) / (p[j] - p[j - 1])
        x = (p[j] - target) * slope
        n = rnd(x)
        m = rnd((x - n) * 1000)
        coarse, fine = c[j] - n, 2048 - m
        target = p[j] if slope == 0 else p[j] - (m / 1000 + n) / slope
    step = UNITS[rng] / 1000
    return [coarse, fine, rng, round(target / k / step) * step]


def offset_codes(v, form, volts):
    o = v["EOFF"]
    f = v["EFOF_old"]
    if volts <= -12:
        j = 0
    else:
        j = next((j for j in range(1, 25) if volts <= -12 + j), 24)
    if j == 0:
        return [o[0], f[0] if form == "old" else 0]
    vj = -12 + j
    if form == "new":
        return [o[j] + rnd((vj - volts) * 1 * (o[j - 1] - o[j])), 0]
    kk = [o[i] * 2000 - f[i] for i in range(25)]
    total = rnd((vj - volts) * (kk[j - 1] - kk[j]) / 1) + kk[j] + 2048
    coarse = int(total / 2000)
    return [coarse, 2048 - (total - 2000 * coarse)]


def set_amplitude(v, form, rng, auto, a, gain, signal_type, f, length, offset):
    """The four DAC codes and the attenuator after an amplitude and then an
    offset are set: [amplitude coarse, amplitude fine, attenuator, offset
    coarse, offset fine]; offset fine None where the offset leaves it."""
    if signal_type == 3:
        a = 0.0
    if abs(a) < 1e-12 and form == "old":
        coarse, fine = offset_codes(v, form, offset)
        return [0, 0, 7, coarse, fine]
    coarse, fine, rng, _ = amplitude_code(v, rng, auto, a, gain, signal_type, f, length)
    i = coarse // 273
    t = (coarse - 273 * i) / 273
    if form == "new":
        e = v["EFOF_new"][rng]
        offset_fine = e[i] + rnd(t * (e[i + 1] - e[i])) if i <= 14 else 2048
        return [coarse, fine, 6 - rng, offset_codes(v, form, offset)[0], offset_fine]
    g = v["EGAO"][rng]
    correction = g[i] + t * (g[i + 1] - g[i]) if i <= 14 else 0.0
    return [coarse, fine, 6 - rng] + offset_codes(v, form, offset - correction)


def frac(x):
    return x - np.floor(x)


def offset_binary(unit):
    return (rnd_array(unit * 32767).astype(np.int64) & 0xFFFF) ^ 0x8000


def asymmetric_sine(n, s, p):
    i = np.arange(n, dtype=np.float64)
    if s == 0.5:
        return offset_binary(np.cos(2 * np.pi * i / n + p))
    a = 1 - s
    k1 = 0 if abs(a) < 1e-12 else np.pi / a
    k0 = 0 if abs(s) < 1e-12 else np.pi / s
    x = frac(i / n + p)
    angle = np.where(x < a, x * k1, x * k0 + (np.pi - a * k0))
    return offset_binary(np.cos(angle))


def sine(n, s):
    if n <= 7:
        return asymmetric_sine(n, s, 0.0)
    if s != 0.5:
        return asymmetric_sine(n, s, 1 - 0.5 * s)
    k = np.arange(n, dtype=np.float64)
    return offset_binary(np.sin(2 * np.pi * k / n))


def triangle(n, s):
    o = 0.25 if n < 8 else 0.0
    up = 0 if s == 0 else 65534 / s
    down = 0 if s == 1 else 65534 / (1 - s)
    x = frac(np.arange(n, dtype=np.float64) / n + 0.5 * s + o)
    return rnd_array(np.where(x < s, x * up + 1, 65535 + s * down - x * down)).astype(np.int64)


def square(n, k, s, a, b):
    h = rnd(n * s)
    out = np.ones(n, dtype=np.int64)
    if a <= 0 and b <= 0:
        out[:h] = 0xFFFF
        return out
    ra, rb = rnd(a * 65534), rnd(b * 65534)
    m = max(ra, rb)
    high, low = 65535 - m, m + 1
    out[:h] = high
    if h < n:
        out[:min(h, k)] = high + ra
    out[h:] = low
    if h != 0:
        out[h:min(n, h + k)] = low - rb
    return out


def pulse(n, c, e1, e2):
    out = np.zeros(n, dtype=np.int64)
    p = min(n, c)

    def edge(e, limit):
        if e == 0:
            return 0
        r = math.ceil(e)
        if r * 32767 / e + 32768 > 65535:
            r -= 1
        return min(r, limit)

    r1, r2 = edge(e1, n), edge(e2, p)
    out[r1:max(r1, p - r2)] = 0xFFFF
    for i in range(r1):
        out[i] = rnd((i + 1) * 32767 / e1) + 32768
    for j in range(1, r2 + 1):
        out[p - j] = int(j * 32767 / e2) + 32768
    out[c:] = 0x8000
    return out


def pulse_period(n, f, width, lead, trail, edge_min=8e-9):
    w = rnd(f * width * n)

    def samples(t):
        if t < 4e-8:
            t = t - (1 - t / 4e-8) * edge_min
        return t * n * f * 1.25

    e1, e2 = samples(lead), samples(trail)
    return pulse(n, w + rnd(0.5 * (e1 + e2)), e1, e2)


def resample(src, n):
    src = np.asarray(src, dtype=np.int64)
    if len(src) == n:
        return src.copy()
    x = np.arange(n, dtype=np.float64) * (len(src) / n)
    lo = np.minimum(np.floor(x).astype(np.int64), len(src) - 1)
    hi = np.minimum(np.ceil(x).astype(np.int64), len(src) - 1)
    between = src[lo] + rnd_array((x - np.floor(x)) * (src[hi] - src[lo])).astype(np.int64)
    return np.where(lo == hi, src[lo], between)


def period(spec):
    kind, n = spec["kind"], spec["n"]
    if kind == "sine":
        out = sine(n, spec["symmetry"])
    elif kind == "triangle":
        out = triangle(n, spec["symmetry"])
    elif kind == "square":
        out = square(n, spec.get("k", 1), spec["symmetry"], spec["a"], spec["b"])
    elif kind == "dc":
        out = np.full(n, 0x8000, dtype=np.int64)
    elif kind == "arbitrary":
        out = resample(spec["data"], n) if spec["data"] else np.full(n, 0x8000, dtype=np.int64)
    elif kind == "pulse":
        out = pulse_period(n, spec["f"], spec["width"], spec["lead"], spec["trail"])
    else:
        raise SystemExit("unknown kind " + kind)
    shift = rnd(n * spec.get("phase", 0.0)) % n
    out = np.roll(out, -shift)
    if spec.get("mask", True):
        out = out & 0xFFFC
    return out


def repeat_count(n):
    r = 1 if n % 4 == 0 else 2 if n % 2 == 0 else 4
    if r * n < 1024:
        r *= -(-1024 // (r * n))
    return r


def compare_memory(spec, memory_hex):
    want = period(spec)
    want = np.tile(want, repeat_count(len(want)))
    got = np.frombuffer(bytes.fromhex(memory_hex), dtype="<u2").astype(np.int64)
    if len(got) != len(want):
        return "length %d, want %d" % (len(got), len(want))
    bad = np.nonzero(got != want)[0]
    if len(bad):
        i = int(bad[0])
        return "sample %d of %d differs: %d, want %d" % (i, len(bad), got[i], want[i])
    return "ok"


def check_clock(clock_hex, w):
    clock = float.fromhex(clock_hex)
    value = abs(2.4e8 - clock) / 2.4e8 * 3221225469
    floated = math.floor(value + 0.5)
    exact = abs(Fraction(240000000) - Fraction(clock)) / 240000000 * 3221225469
    if w != floated:
        return "w %d, float formula %d" % (w, floated)
    if abs(Fraction(w) - exact) > Fraction(1, 2):
        return "w %d further than 1/2 from %s" % (w, float(exact))
    return "ok"


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        request = json.loads(line)
        kind = request[0]
        if kind == "amplitude":
            form, drop, rng, auto, a, gain, signal_type, f, length = request[1:]
            print(" ".join(repr(x) for x in amplitude_code(calibration(form, drop), rng, auto, a,
                                                           gain, signal_type, f, length)))
        elif kind == "levels":
            form, rng, auto, a, gain, signal_type, f, length, offset = request[1:]
            print(" ".join(str(x) for x in set_amplitude(calibration(form), form, rng, auto, a,
                                                         gain, signal_type, f, length, offset)))
        elif kind == "offset":
            form, volts = request[1:]
            print(" ".join(str(x) for x in offset_codes(calibration(form), form, volts)))
        elif kind == "memory":
            print(compare_memory(request[1], request[2]))
        elif kind == "clock":
            print(check_clock(request[1], request[2]))
        else:
            raise SystemExit("unknown request " + kind)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
