# Samples of one channel's segment as the instrument's block read gives
# them, from numbered device memory. Input per line: selector segment X
# half start length position pre sampleSize; output: the samples.
import sys

import numpy as np

for line in sys.stdin:
    if not line.strip():
        continue
    selector, segment, X, half, start, length, position, pre, size = map(int, line.split())
    index = np.arange(half, dtype=np.int64)
    memory = ((selector * 20011 + segment * 2999 + index * 7) % 65536).astype(np.uint16)
    length = min(length, half)
    j = X + start + half + position - pre
    j -= half
    while j > half:
        j -= half
    first = min(half - j, length)
    samples = np.concatenate([memory[j:j + first], memory[0:length - first]])
    if size == 1:
        samples = samples >> 8
    print(" ".join(str(int(v)) for v in samples))
