# The KXC's measurement records, computed from the instrument's rules on
# their own. Input: one case per line, whitespace-separated integers:
#   mode divider resolution armed ch0 ch1 two pre valid delay X combine rate
#   address sync c e g t
# Output per case: position validPreSamples syncPosition ch0 ch1 ch2
#   in0..in5 timeout forced origin latency
import math
import sys

GENERATOR = [195, 97, 0, 4]
EXTERNAL = [184, 95, 0, 4]
M32 = 1 << 32


def lround(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def samples_per_clock(mode):
    return {0: 8, 1: 4}.get(mode, 1)


def latency_of(mode, rate):
    if mode == 0:
        return int(44 + rate * 3.9e-7)
    if mode == 1:
        return int(28 + rate * 4.83e-7)
    if mode == 3:
        return int(7 + rate * 2.5e-7)
    return 0


def record(v):
    (mode, divider, resolution, armed, ch0, ch1, two, pre, valid, delay, X, combine, rate,
     a, s, c, e, g, t) = v
    spc = samples_per_clock(mode)
    channel = [0, 0, 0]
    inputs = [0] * 6
    if not armed:
        o = 0
    elif c == 0 and g & 0x38:
        for i in range(3):
            inputs[3 + i] = (g >> (3 + i)) & 1
        o = GENERATOR[mode]
        if mode == 1 and divider == 5:
            o -= 71
        elif mode == 3:
            o += lround(22 / divider)
            if resolution == 16 and divider in (16, 48):
                o += 1
    elif c == 0 and e & 0x38:
        for i in range(3):
            inputs[i] = (e >> (3 + i)) & 1
        o = EXTERNAL[mode]
        if mode == 1 and divider == 5:
            o -= 73
        elif mode == 3:
            o += lround(20 / divider)
    elif c == 0:
        o = spc if t & 3 else 0
    else:
        i0 = None
        for bit in range(spc):
            if (c >> bit) & 1:
                i0 = bit
                break
        if i0 is not None:
            channel[0 if ch0 else 1] = 1
        if ch1:
            for i, bit in enumerate([4, 5, 6, 7, 8][:spc]):
                if (c >> bit) & 1:
                    if i0 is None or i < i0:
                        channel[0] = 0
                        i0 = i
                    channel[1] = 1
                    break
        o = 0 if i0 is None else i0
    latency = (o + latency_of(mode, rate)) % M32
    sync = (s + o) % 65536
    p = (delay + (X if a & (1 << 26) else 0) + (spc - 8 * spc)
         + ((X - (a & 0x3FFFFFF) * spc) % M32) + o) % M32
    # Nothing before a trigger inside the margin of 24 after the start.
    counted = (armed and pre != 0) or (not armed and valid != 0)
    vp = max(p - 24, 0) if counted else 0
    period = X // 2 if two else X
    position = p % period if period else p
    timeout = 1 if t & 2 else 0
    forced = 1 if t & 1 else 0
    origin = 1 if (t & 4 and combine == 1) else 0
    return [position, vp, sync] + channel + inputs + [timeout, forced, origin, latency]


for line in sys.stdin:
    if line.strip():
        words = [float(w) if "." in w or "e" in w else int(w) for w in line.split()]
        print(" ".join(str(x) for x in record(words)))
