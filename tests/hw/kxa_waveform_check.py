#!/usr/bin/python3
"""The KXA generator's waveforms, computed with numpy from their definitions
(offset binary, round half away from zero). Input lines: "type symmetry
count hexdata" with the samples as little-endian 16-bit words; output one
line per input: "ok" or the first sample that differs."""
import sys

import numpy as np


def round_half_away(x):
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def offset_binary(unit):
    return (round_half_away(unit * 32767).astype(np.int64) & 0xFFFF) ^ 0x8000


def expected(kind, sym, n):
    i = np.arange(n, dtype=np.float64)
    if kind == 0:
        if abs(sym - 0.5) <= np.finfo(float).eps * max(abs(sym), 0.5):
            return offset_binary(np.sin(2 * np.pi * i / n))
        a = 1 - sym
        phase = 1 - 0.5 * sym
        k1 = 0 if abs(a) < 1e-12 else np.pi / a
        k0 = 0 if abs(sym) < 1e-12 else np.pi / sym
        x = i / n + phase
        x = x - np.floor(x)
        angle = np.where(x < a, x * k1, x * k0 + (np.pi - a * k0))
        return offset_binary(np.cos(angle))
    if kind == 1:
        up = 65534 / sym if sym > 0 else 0
        down = 65534 / (1 - sym) if sym < 1 else 0
        x = i / n + 0.5 * sym
        x = x - np.floor(x)
        return round_half_away(np.where(x < sym, 1 + x * up, 65535 + sym * down - x * down)).astype(np.int64)
    if kind == 2:
        k = int(round_half_away(n * sym))
        return np.where(np.arange(n) < k, 0xFFFF, 0x0001)
    raise ValueError(kind)


for line in sys.stdin:
    if not line.strip():
        continue
    kind, sym, n, data = line.split()
    got = np.frombuffer(bytes.fromhex(data), dtype="<u2").astype(np.int64)
    want = expected(int(kind), float(sym), int(n))
    if got.shape != want.shape:
        print(f"length {got.size} instead of {want.size}")
        continue
    diff = np.nonzero(got != want)[0]
    print("ok" if diff.size == 0 else f"sample {diff[0]}: {got[diff[0]]} instead of {want[diff[0]]}")
