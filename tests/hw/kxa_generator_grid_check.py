# Checks KXA generator frequencies against the exact clock grid.
# Input lines: mode data-length answer code (answer in hex).
import sys
from fractions import Fraction as F

D = [1, 2, 4, 5, 10, 20, 40, 80, 160, 640, 2560, 10240, 40960, 163840, 2621440, 41943040]
STEPS = 2**23


def decode(mode, code):
    byte = (code >> 24) & 0xFF
    counter = (code >> 32) & 0xFFFF
    if 0x10 <= byte < 0x20:
        clock = F(10**8, D[byte - 0x10])
    else:
        k = byte - 0x20
        count = counter if k == 3 else counter + 1
        clock = F(5 * 10**7, D[k] * count)
    if mode == 0:
        return clock * (code & 0xFFFFFF) / STEPS
    return clock


def on_grid(mode, answer):
    a = F(answer)
    tol = a * F(1, 2**51)
    if mode == 0:
        for k in range(1, 15):
            c = F(10**8, D[k])
            x = round(a * STEPS / c)
            if 1 <= x < 2**24 and abs(c * x / STEPS - a) <= tol:
                return True
        return False
    if any(abs(F(10**8, d) - a) <= tol for d in D[1:]):
        return True
    for k in range(1, 16):
        base = F(10**7) if k == 3 else F(5 * 10**7, D[k])
        n = round(base / a)
        if 1 <= n <= 65536 and abs(base / n - a) <= tol:
            return True
    return False


failures = 0
count = 0
for line in sys.stdin:
    mode, length, answer, code = line.split()
    mode, code = int(mode), int(code)
    answer = float.fromhex(answer)
    count += 1
    value = decode(mode, code)
    if not on_grid(mode, answer) or abs(value - F(answer)) > value * F(1, 2**51):
        failures += 1
        if failures < 20:
            print(f"mode {mode} answer {answer!r} code {code:#x} decodes to {float(value)!r}")
print(f"checked {count} failures {failures}")
