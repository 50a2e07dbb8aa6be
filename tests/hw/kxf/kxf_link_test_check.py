# LinkTest verdicts from the record as the instrument served it: per channel
# a header line (raw zero, minimum, maximum, sample shift, differential,
# EarthLock, resistance kind, stepA, stepB) and a line of the served words;
# the output line is 1 (pass) or 2 (fail).
import sys

import numpy as np

WINDOWS = (18500, 30500, 50400, 62400)
lines = [line for line in sys.stdin.read().split("\n") if line.strip()]
for header, words in zip(lines[0::2], lines[1::2]):
    fields = header.split()
    zero, low, high, shift, differential, earth_lock, kind = (int(v) for v in fields[:7])
    step_a, step_b = (float(v) for v in fields[7:9])
    served = np.array(words.split(), dtype=np.int64)
    # The data path's shift to the resolution and clip to the raw range.
    raw = np.clip(served >> shift, low, high).astype(np.float64)
    scale = 160.0 / (high - low)
    m = [(raw[s:s + 1000].mean() - zero) * scale for s in WINDOWS]
    passed = (kind not in (1, 2) or abs((m[0] - m[1]) - step_a) <= 0.25
              or (differential and not earth_lock and abs((m[2] - m[3]) - step_b) <= 0.25))
    print(1 if passed else 2)
