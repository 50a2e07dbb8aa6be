#!/usr/bin/python3
"""Oracles of the PLA's and the KXP's commands, written from their
descriptions: one JSON case per input line, the command's bytes in hex per
output line. Cases: {"kind": "front_end", "offset", "gain"},
{"kind": "pla_start", ...settings}, {"kind": "kxp_command", ...}."""
import json
import math
import struct
import sys


def rev(b):
    return int("{:08b}".format(b & 0xFF)[::-1], 2)


def hi(x):
    h = 1 if x < 256 else x >> 8
    return 254 if h == 255 else h


def front_end(c):
    o, g = c["offset"], c["gain"]
    groups = [(0x80, hi(o) + 1), (0xA0, hi(o) - 1), (0xC0, ~o & 0xFF),
              (0x00, hi(g) + 1), (0x20, hi(g) - 1), (0x40, g & 0xFF)]
    out = b"$"
    for selector, value in groups:
        out += bytes([4, 2, selector, rev(value & 0xFF)])
    return out


def half_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def samples_from_time(t, rate):
    """A time in samples, rounded half away from zero, within the 32-bit
    counter; nothing for a time that is not positive."""
    if not t > 0:
        return 0
    return min(2**32 - 1, half_away(min((2**32 - 1) / rate, t) * rate))


def pla_start(c):
    stream = c["stream"]
    rate = c["rate"]
    length = c["length"]
    t = c["timeout"]
    # Only a finite time-out can mean "wait for ever".
    endless = math.isfinite(t) and abs(t + 1) <= 2.220446049250313e-16 * max(1, abs(t))
    flag = (not stream) and abs(t) >= 1e-12
    divider = max(1, half_away(1e8 / rate))
    pre = half_away(length * c["ratio"])
    p = length - pre + 1 - (1 if divider == 1 else 0)
    sent = p if p < 5 else p - 4
    timeout_samples = 0 if stream or endless else samples_from_time(t, rate)
    level = lambda x: min(65535, max(0, half_away(x * 65535)))
    l0, l1, h = level(c["levels"][0]), level(c["levels"][1]), level(c["hysteresis"])
    kind = c["trigger_kind"]
    a, b = {0: (max(0, l0 - h), l0), 1: (min(65535, l0 + h), l0)}.get(
        kind, (min(l0, l1), max(l0, l1)))
    flags = (1 if stream else 0) | (2 if flag else 0) | (0 if endless else 8)
    return struct.pack("<BBIIIIHBBHHB", 5, flags, divider - 1,
                       4 + (pre if c["valid"] else 0), sent, timeout_samples,
                       c["packet"] // 2, 1 if flag else 3, kind, a, b,
                       22 if stream else (2 if endless else 34))


RANGES = [2, 4, 8, 20, 40, 80, 200, 400, 450]
GROUP = [0, 0, 0, 0, 0, 0, 1, 1, 1]
FULL = [80, 450]
CLOCK = [250000, 200000]


def clamp(x, lo, hi_):
    return min(hi_, max(lo, x))


def quotient(a, b):
    if b == 0:
        return math.copysign(math.inf, a) * math.copysign(1, b)
    return a / b


def clamp_rounded(x, lo, hi_):
    if math.isinf(x):
        return hi_ if x > 0 else lo
    return clamp(half_away(x), lo, hi_)


def kxp_command(c):
    clock = c["clock"]
    r = c["range"]
    g = GROUP[r]
    out = struct.pack("<BBHBIB", 5, 1, c["packet"], clock, c["divider"] - 1,
                      (g if c["enabled"] else 0))
    params = c.get("params")
    if params is None:
        return out + bytes(19)
    lo = c["data_min"][clock * 2 + g]
    hi_ = c["data_max"][clock * 2 + g]
    centre = int((lo + hi_) / 2)
    s = RANGES[r] / FULL[g]
    nl = half_away((centre - lo) * s)
    nh = half_away((hi_ - centre) * s)
    new_min, new_max = centre - nl, centre + nh
    k = (nl + nh) / (2 * RANGES[r])
    m = float(int((new_min + new_max) / 2))
    # The record's floats are single precision.
    f = lambda x: struct.unpack("<f", struct.pack("<f", x))[0]
    levels = [clamp(half_away(f(x) * k + m), new_min, new_max) for x in params["levels"]]
    ck = CLOCK[clock]
    pg = clamp(half_away(f(params["pg"]) * ck), 0, 65535)
    ph = clamp(half_away(f(params["ph"]) * ck), 1, 65535)
    pj = clamp_rounded(quotient(ck, 2 * f(params["pj"])), 1, 32767)
    pi = clamp_rounded(quotient(ck, 2 * f(params["pi"])), 1, 32767)
    return out + struct.pack("<B4hHHHHH", params["p16"], *levels, pg, params["p18"], ph, pj, pi)


for line in sys.stdin:
    case = json.loads(line)
    print({"front_end": front_end, "pla_start": pla_start,
           "kxp_command": kxp_command}[case["kind"]](case).hex())
