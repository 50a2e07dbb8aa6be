#!/usr/bin/python3
"""The 0xF4 blocks a KXA generator sends for its first apply with the output
on, computed from the device data by the rules of the amplifier paths (not
from the driver). Input: the image's path on the first line, then lines
"type range amplitude offset". Output per line: the blocks as hex words.

A first apply programs amplitude and offset 0 for the unset signal type
(range 12 V) before the output goes on, then the requested levels; a DC
request coming from another type programs its levels a second time."""
import math
import struct
import sys


def calibration(image):
    offset_steps = [struct.unpack_from("<15H", image, 219 + 30 * r) for r in range(7)]
    gain_steps = [struct.unpack_from("<15H", image, 429 + 30 * r) for r in range(7)]
    k12, k1_2, k0_12, e12, e1_2, e0_12 = struct.unpack_from("<6h", image, 639)
    s0, s1, f1 = struct.unpack_from("<3H", image, 651)
    return dict(off=offset_steps, gain=gain_steps, K=(k12, k1_2, k0_12), E=(e12, e1_2, e0_12),
                S0=s0, S1=s1, F1=f1)


def round_half_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def clamp_code(x):
    if math.isnan(x):
        return 0
    return max(0, min(255, round_half_away(x)))


TRANSITION = [[0, 2, 1], [2, 6, 7], [1, 7, 5]]


def index(path):
    return {0: 0, 6: 1}.get(path, 2)


def levels(cal, t, r, a, o, old_path):
    dc = t == 3
    A, O = (abs(o), 0.0) if dc else (a, o)
    if (abs(o) < 0.12) if dc else r == 0:
        path, A, K, E = 0, min(max(A, 0), 0.12), cal["K"][2] / 30000 * 100, cal["E"][2]
    elif (abs(o) < 1.2) if dc else r == 1:
        path, A, K, E = 6, min(max(A, 0), 1.2), cal["K"][1] / 30000 * 10, cal["E"][1]
    else:
        path, A, K, E = 5, min(max(A, 0), 12.0), cal["K"][0] / 30000, cal["E"][0]
    T = A * K
    gain = cal["gain"]
    S, i = 0.0, 0
    while True:
        if i == 0:
            step = cal["S0"] / 400000
        else:
            row = 3 if i % 16 == 0 else 2 if (i + 1) % 16 == 0 else 1 if (i + 3) % 16 == 0 else 0
            step = gain[row][min((i - 1) // 16, 14)] / 400000
        S += step
        n = i + 1
        if T < S or n >= 254:
            break
        i += 1
    S -= step
    if n == 1:
        base, m, d = cal["F1"], (0 if cal["F1"] > 256 else 256 - cal["F1"]), max(cal["S1"] / 400000, 1e-5)
    else:
        c = 0 if n == 2 else min((n - 3) // 16, 14)
        row = 6 if n % 16 == 0 else 5 if (n + 1) % 16 == 0 else 4
        base, m, d = 0, 256, gain[row][c] / 400000
    level = clamp_code(base + (T - S) * m / d) if d else 0
    X = E / 10000 - min(max(O, -12), 12) + 12
    off = cal["off"]
    S2, j = 0.0, 0
    while True:
        row = 1 if (j + 2) % 16 == 0 else 2 if j % 16 == 0 else 3 if (j - 1) % 16 == 0 else 0
        col = 0 if j < 2 else min((j - 2) // 16, 14)
        step = off[row][col] / 100000
        S2 += step
        m2 = j + 1
        if X < S2 or m2 >= 254:
            break
        j += 1
    S2 -= step
    c = 0 if m2 < 3 else min((m2 - 3) // 16, 14)
    row = 4 if (m2 + 1) % 16 == 0 else 5 if m2 % 16 == 0 else 6
    d2 = off[row][c] / 100000
    v = clamp_code(255 - (X - S2) * 255 / d2) if d2 else 0
    g = min(max(n, 1), 254)
    g2 = min(max(m2, 1), 254)
    blocks = [(0, 0, old_path), (4, 0, old_path), (2, 0, TRANSITION[index(path)][index(old_path)]),
              (0, g + 1, path), (4, g - 1, path), (2, level, path),
              (3, g2 + 1, path), (1, g2 - 1, path), (5, v, path)]
    return blocks, path


def main():
    lines = sys.stdin.read().split("\n")
    with open(lines[0].strip(), "rb") as f:
        cal = calibration(f.read())
    for line in lines[1:]:
        if not line.strip():
            continue
        t, r, a, o = line.split()
        t, r, a, o = int(t), int(r), float(a), float(o)
        blocks, path = levels(cal, 7, 2, 0.0, 0.0, 8)
        more, path = levels(cal, t, r, a, o, path)
        blocks += more
        if t == 3:
            more, path = levels(cal, t, r, a, o, path)
            blocks += more
        print(" ".join("f4%02x%02x%02x" % b for b in blocks))


if __name__ == "__main__":
    main()
