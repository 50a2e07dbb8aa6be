# The trigger position of a measurement, written from the rules alone: each
# input line is one JSON measurement (ADC mode, rate, enabled channels, the
# trigger registers and the kinds of the trigger inputs); the output line is
# the trigger position in samples, or "error" for a layout the instrument
# cannot take.
# The clock division and branch layout come from the image encoder, which
# the caller puts on the module path.
import json
import math
import sys

import kxf_image_check as image

DELAYS = {0: [137.0] * 4, 1: [75.0, 68.0, 0.0, 0.0], 2: [36.0, 36.0, 34.0, 34.0],
          3: [141.0] * 4, 4: [71.0] * 4, 5: [18.0, 18.0, 17.0, 17.0]}


def lowest(v):
    return (v & -v).bit_length() - 1


def highest(v):
    return v.bit_length() - 1


def correction(q, spc):
    mode, on, t = q["mode"], q["on"], q["t"]
    n = len(on)
    if t:
        if n == 1:
            return lowest(t)
        width, groups = (4, 2) if n == 2 else (2, 4)
        values = [(t >> (width * g)) & ((1 << width) - 1) for g in range(groups)]
        return min(lowest(v) for v in values if v)
    if q["status"] & 0x02:
        return 5 * spc
    inputs = [bool(q["status"] & 0x08), bool(q["status"] & 0x10)]
    if not any(inputs):
        return 0
    i = 0 if inputs[0] else 1
    bits = q["bits"][i]
    divisor = 1
    if mode in (1, 4):
        bits &= 0xFF if n == 1 else 0x0F
        divisor = 2 if n == 1 else 1
    elif mode in (2, 5):
        if n == 1:
            divisor = 8 if mode == 5 else 4
        elif n == 2:
            bits &= 0x0F
            divisor = 4 if mode == 5 else 2
        else:
            bits &= 0x03
            divisor = 2 if mode == 5 else 1
    _, _, _, m, r9, _ = image.layout(mode, q["rate"], on)
    x = r9 / divisor * m
    delay = DELAYS[mode][n - 1]
    d = 0 if x <= 0 else (math.floor(delay / x) if x >= 10 else math.ceil(delay / x))
    k = int(9 * spc + d)
    if bits:
        k += highest(bits) if q["kinds"][i] == 0 else lowest(bits)
    return k


for line in sys.stdin:
    if not line.strip():
        continue
    q = json.loads(line)
    n = len(q["on"])
    spc = 8 if n < 2 else (4 if n == 2 else 2)
    try:
        image.layout(q["mode"], q["rate"], q["on"])
    except image.Fail:
        print("error")
        continue
    print((q["position"] - 14) * spc + correction(q, spc))
