# Checks the KXC generator's frequency synthesis against a brute-force search
# in exact integer arithmetic.
# Input lines: mode type length-in length-out frequency clock divider result
# (floats in hex; divider is the chosen N, 0 when nothing was realised).
import math
import sys
from fractions import Fraction as F

CLOCK_MAX = 240_000_000
CLOCK_MIN = 120_000_000
STEPS = 2**30
DIVIDER_MAX = 2**32
WIDTH = 10_000
COMPUTED_MAX = 262_144
LONG_BLOCK = 131_072
DATA_LENGTH_MAX = 67_108_864


def period_samples(kind, length, f):
    """The waveform length of the signal-frequency mode, in the rule's own
    double arithmetic (Python floats are the same IEEE doubles)."""
    n_max = math.floor(CLOCK_MAX / f)
    if kind == 5:
        if float(length) * f > CLOCK_MAX:
            length = min(n_max, length)
        length = min(max(length, 1), DATA_LENGTH_MAX)
        return length // 4 * 4 if length > LONG_BLOCK else length
    if kind == 6:
        return length
    n = min(n_max, COMPUTED_MAX)
    return 6 if n in (6, 7) else n // 4 * 4


def tuned(n, num, den):
    """Tuning word of divider n for the rate num/den: the clock n*r kept
    within the converter's range, floored to its steps (in integers)."""
    clock_num = n * num
    if clock_num <= CLOCK_MIN * den:
        return CLOCK_MIN * STEPS // CLOCK_MAX
    if clock_num >= CLOCK_MAX * den:
        return STEPS
    return clock_num * STEPS // (CLOCK_MAX * den)


def error(n, q, num, den):
    """Exact |c/n - r| for tuning word q."""
    return abs(F(q * CLOCK_MAX, STEPS * n) - F(num, den))


def search(rate):
    """The first divider with the least exact error, over the rule's window."""
    r = F(rate)
    num, den = r.numerator, r.denominator
    low = min(max(math.ceil(F(CLOCK_MIN) / r), 1), DIVIDER_MAX)
    high = min(max(min(low + WIDTH, math.floor(F(CLOCK_MAX) / r)), 1), DIVIDER_MAX)
    best_n, best_e, best_d = 0, None, None
    for n in range(low, high + 1):
        q = tuned(n, num, den)
        # Errors compared as e/(STEPS*den*n) by cross-multiplication.
        e = abs(q * CLOCK_MAX * den - num * STEPS * n)
        if best_e is None or e * best_d < best_e * n:
            best_n, best_e, best_d = n, e, n
    return best_n, (low, high)


def eight_digits(x):
    """x rounded to 8 significant digits, halves away from zero."""
    k = 0
    while F(10) ** k < x:
        k += 1
    while F(10) ** (k - 1) >= x:
        k -= 1
    p = F(10) ** (8 - k)
    return F(math.floor(x * p + F(1, 2))) / p


def near(a, b, ulps=2):
    return abs(F(a) - b) <= abs(b) * F(ulps, 2**52)


failures = 0
count = 0
for line in sys.stdin:
    mode, kind, length_in, length_out, f, clock, divider, result = line.split()
    mode, kind = int(mode), int(kind)
    length_in, length_out, divider = int(length_in), int(length_out), int(divider)
    f, clock, result = (float.fromhex(v) for v in (f, clock, result))
    count += 1
    problems = []
    length = length_in if mode == 1 else period_samples(kind, length_in, f)
    if length != length_out:
        problems.append(f"length {length_out} expected {length}")
    rate = f if mode == 1 else float(length) * f
    n, window = search(rate)
    r = F(rate)
    if divider == 0 or not window[0] <= divider <= window[1]:
        problems.append(f"divider {divider} outside {window}")
    else:
        q = tuned(divider, r.numerator, r.denominator)
        c = F(q * CLOCK_MAX, STEPS)
        if not near(clock, c):
            problems.append(f"clock {clock!r} expected {float(c)!r}")
        if divider != n:
            mine = error(divider, q, r.numerator, r.denominator)
            best = error(n, tuned(n, r.numerator, r.denominator), r.numerator, r.denominator)
            # The same least error, but for the roundings of double arithmetic.
            if mine - best > r * F(4, 2**52):
                problems.append(f"divider {divider} error {float(mine)!r} "
                                f"but {n} reaches {float(best)!r}")
        x = c / divider if mode == 1 else c / (length * divider)
        expected = eight_digits(x)
        if not near(result, expected, 4):
            problems.append(f"result {result!r} expected {float(expected)!r}")
        if float(f"{result:.8g}") != result:
            problems.append(f"result {result!r} has more than 8 significant digits")
    if problems:
        failures += 1
        if failures < 20:
            print(f"mode {mode} type {kind} length {length_in} f {f!r}: " + "; ".join(problems))
print(f"checked {count} failures {failures}")
