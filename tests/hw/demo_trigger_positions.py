"""Where a demo oscilloscope's software trigger must fire on its channel's own
signal, and where a block record says it fired.

Reads one measurement per line on standard input, as words NAME=VALUE:

    type        u8, u16 or f32: the channel's raw sample type
    signal      2 (triangle) or 3 (square); amplitude, offset, symmetry,
                phase, frequency: the channel's demo signal
    coupling    the channel's coupling index; range its range
    raw_min, raw_zero, raw_max   the channel's raw codes (integer types)
    rate        the sample rate
    kind        the trigger kind; condition, time1, time2 (seconds) its
                time condition; levels (1 or 2), level1, level2, hysteresis1,
                hysteresis2 (fractions of full scale) as the channel stores them
    pre         the record's pre-samples; budget the time-out in samples
    record      the record's samples, hex of their little-endian bytes

and prints one line for each:

    timeout                 no search start lets the condition hold before the
                            time-out
    trigger OFFSET AT PLACE ...
                            every start finds it first within the time-out, at
                            one of the places PLACE ... (sample positions of
                            the measurement); the record's sample at pre is
                            sample AT of the measurement, OFFSET samples from
                            the nearest place; OFFSET 0 is right
    mixed                   some starts find it, some time out
    nomatch ERROR           the record is no stretch of the signal

The signal is that of the generator (demo_signal_statistics.py): sample n of a
measurement lies n / S + phase cycles into it, S = rate / frequency samples to
a period; quantised to the channel's codes, or float32 samples in volts. A
measurement starts the signal at a whole sample s, 0 <= s < S, drawn at
random; the trigger search starts pre samples later with no history, so the
places where the condition first holds are those found from each such start.
The record that triggered at position A holds the signal from A - pre on.

The trigger: the levels the demo scope derives from the channel's settings,
the kind's search with those levels in the kind's order, and the search itself
as a state machine that scans for the first sample meeting each state's
condition.
"""

import math
import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_signal_statistics import record as volts_at  # noqa: E402

DTYPES = {"u8": "<u1", "u16": "<u2", "f32": "<f4"}
RESISTANCE = 4
AC_COUPLINGS = (1, 3)
NEVER = None


def round_half_away(value):
    return math.floor(abs(value) + 0.5) * (1 if value >= 0 else -1)


class Channel:
    """The channel's settings and the samples its generator produces."""

    def __init__(self, words):
        self.words = words
        self.type = words["type"]
        self.integer = self.type != "f32"
        self.rate = float(words["rate"])
        self.period = self.rate / float(words["frequency"])
        self.coupling = int(words["coupling"])
        rng = float(words["range"])
        resistance = self.coupling == RESISTANCE
        self.range_min, self.range_max = (0.0, rng) if resistance else (-rng, rng)
        self.raw_min = int(words["raw_min"])
        self.raw_zero = int(words["raw_zero"])
        self.raw_max = int(words["raw_max"])

    def samples(self, count):
        """Samples 0 to count - 1 of the measurement, in the sample type."""
        w = self.words
        signal = int(w["signal"])
        amplitude, offset = float(w["amplitude"]), float(w["offset"])
        symmetry, phase = float(w["symmetry"]), float(w["phase"])
        ac = self.coupling in AC_COUPLINGS
        centre = 0.0 if ac else offset
        if signal == 3 and ac:
            # An AC-coupled square loses its mean.
            centre = -amplitude * (2 * symmetry - 1)
        cycles = numpy.arange(count) / self.period
        volts = volts_at(signal, amplitude, centre, symmetry, phase, cycles)
        if not self.integer:
            return numpy.clip(volts, self.range_min, self.range_max).astype(numpy.float32)
        lsb = (self.range_max - self.range_min) / (self.raw_max - self.raw_min + 1)
        codes = numpy.clip(self.raw_zero + volts / lsb, self.raw_min, self.raw_max)
        return numpy.floor(codes + 0.5).astype(numpy.int64)

    def levels(self):
        """The demo scope's trigger levels: U, U + hU, U - hU, L, L + hL,
        L - hL, in the sample type."""
        w = self.words
        kind = int(w["kind"])
        if self.integer:
            base, span = self.raw_min, self.raw_max - self.raw_min + 1
            bottom, top = self.raw_min, self.raw_max
            whole = round_half_away
        else:
            base, span = self.range_min, self.range_max - self.range_min
            bottom, top = self.range_min, self.range_max
            whole = float
        a = whole(float(w["level1"]) * span + base)
        one_level = kind == 4 or int(w["levels"]) == 1
        b = a if one_level else whole(float(w["level2"]) * span + base)
        ha = whole(float(w["hysteresis1"]) * span)
        hb = whole(float(w["hysteresis2"]) * span)
        upper, hu, lower, hl = (b, hb, a, ha) if b > a else (a, ha, b, hb)

        def clamp(v):
            return min(max(v, bottom), top)

        values = [upper, clamp(upper + hu), clamp(upper - hu),
                  lower, clamp(lower + hl), clamp(lower - hl)]
        if self.integer:
            return [int(clamp(v)) for v in values]
        return [numpy.float32(v) for v in values]

    def times(self):
        """Time 1 and time 2 in whole samples."""
        return [min(max(round_half_away(self.rate * float(self.words[name])), 0), 2**32 - 1)
                for name in ("time1", "time2")]


class Scan:
    """The first index at or after i whose sample meets a condition."""

    def __init__(self, x):
        self.x = x
        self.end = len(x)
        self.cache = {}

    def first(self, test, i):
        if i >= self.end:
            return self.end
        if test not in self.cache:
            op, level = test
            met = {"<": self.x < level, "<=": self.x <= level,
                   ">": self.x > level, ">=": self.x >= level}[op]
            index = numpy.where(met, numpy.arange(self.end), self.end)
            self.cache[test] = numpy.minimum.accumulate(index[::-1])[::-1]
        return int(self.cache[test][i])

    def first_outside(self, low, high, i):
        return min(self.first(("<", low), i), self.first((">", high), i))


def passes(d, condition, t1, t2):
    if condition == 0:
        return True
    if condition == 1:
        return d < t1
    if condition == 2:
        return d > t1
    if condition == 3:
        return t1 <= d <= t2
    if condition == 4:
        return d < t1 or d > t2
    return False


# Each machine: step(scan, state, i) -> (state, i, fired). A state is a tuple
# whose first item is the state number; steps that do not fire either move to
# another state at the same index or scan forward.

def edge(arm, trigger, rising):
    above = ">=" if rising else "<="
    beyond = "<" if rising else ">"

    def step(scan, state, i):
        s = state[0]
        if s == 0:
            return (1,), scan.first((beyond, arm), i), False
        if s == 1:
            return (2,), scan.first((above, arm), i), False
        return (0,), scan.first((above, trigger), i), True
    return step


def window_inside(high, low):
    def step(scan, state, i):
        s = state[0]
        if s == 0:
            x = scan.x[i]
            if x > high:
                return (1,), i, False
            if x < low:
                return (2,), i, False
            return (0,), i, True
        if s == 1:
            return (0,), scan.first(("<=", high), i), True
        return (0,), scan.first((">=", low), i), True
    return step


def window_outside(high, low):
    def step(scan, state, i):
        return (0,), scan.first_outside(low, high, i), True
    return step


def window_enter(upper_arm, upper, lower_arm, lower):
    def step(scan, state, i):
        s = state[0]
        if s == 0:
            j = scan.first_outside(lower_arm, upper_arm, i)
            return ((1,) if j < scan.end and scan.x[j] > upper_arm else (3,)), j, False
        if s == 1:
            return (2,), scan.first(("<=", upper_arm), i), False
        if s == 2:
            return (0,), scan.first(("<=", upper), i), True
        if s == 3:
            return (4,), scan.first((">=", lower_arm), i), False
        return (0,), scan.first((">=", lower), i), True
    return step


def window_exit(upper_arm, upper, lower_arm, lower):
    def step(scan, state, i):
        s = state[0]
        if s == 0:
            if lower_arm <= scan.x[i] <= upper_arm:
                return (3,), i, False
            j = scan.first_outside(lower, upper, i)
            return ((1,) if j < scan.end and scan.x[j] > upper else (2,)), j, False
        if s == 1:
            return (3,), scan.first(("<=", upper_arm), i), False
        if s == 2:
            return (3,), scan.first((">=", lower_arm), i), False
        return (0,), scan.first_outside(lower, upper, i), True
    return step


def pulse_width(upper, lower, positive, condition, t1, t2):
    start_test = (">=", upper) if positive else ("<=", lower)
    end_test = ("<=", lower) if positive else (">=", upper)

    def step(scan, state, i):
        s = state[0]
        if s == 0:
            return (1,), scan.first(end_test, i), False
        if s == 1:
            j = scan.first(start_test, i)
            return (2, j), j, False
        j = scan.first(end_test, i)
        return (1,), j, j < scan.end and passes(j - state[1], condition, t1, t2)
    return step


def interval(upper, lower, positive, condition, t1, t2):
    # The edges: rising ones armed below the lower level and found at the
    # upper one, or falling ones armed above the upper level and found at
    # the lower one. State: (edge state, previous edge or None).
    find = edge(lower, upper, True) if positive else edge(upper, lower, False)

    def step(scan, state, i):
        edge_state, previous = state[0], state[1] if len(state) > 1 else None
        (next_edge,), j, found = find(scan, (edge_state,), i)
        if not found or j >= scan.end:
            return (next_edge, previous), j, False
        fired = previous is not None and passes(j - previous, condition, t1, t2)
        return (0, j), j, fired
    return step


def runt(upper, lower, polarities, condition, t1, t2):
    # State: (state, origin, start). Above the band: x > upper; below it:
    # x < lower. From above or below, the wait for the signal to come back
    # ends at the first sample at or below upper, or at or above lower.
    def step(scan, state, i):
        s = state[0]
        origin, start = (state[1], state[2]) if len(state) > 1 else (0, 0)
        if s in (0, 1):
            j = scan.first_outside(lower, upper, i)
            if j >= scan.end:
                return state, j, False
            below = scan.x[j] < lower
            if s == 0:
                return ((3 if below else 2), 0, start), j, False
            came_from = 3 if below else 2
            runt_of = "positive" if below else "negative"
            if origin == came_from and passes(j - start, condition, t1, t2):
                return (came_from, 1, start), j, runt_of in polarities
            return (came_from, origin, start), j, False
        if s == 2:
            j = scan.first(("<=", upper), i)
            if j >= scan.end:
                return state, j, False
            if scan.x[j] >= lower:
                return (1, 2, j), j, False
            return (3, 2, start), j, False
        j = scan.first((">=", lower), i)
        if j >= scan.end:
            return state, j, False
        if scan.x[j] <= upper:
            return (1, 3, j), j, False
        return (2, 3, start), j, False
    return step


def machine(channel):
    """The search of the channel's trigger kind with the demo's levels."""
    kind = int(channel.words["kind"])
    u, u_plus, u_minus, lo, lo_plus, lo_minus = channel.levels()
    condition = int(channel.words["condition"])
    t1, t2 = channel.times()
    timed = (condition, t1, t2)
    machines = {
        0: lambda: edge(u_minus, u, True),
        1: lambda: edge(u_plus, u, False),
        2: lambda: window_inside(u, lo),
        3: lambda: window_outside(u, lo),
        4: lambda: window_enter(u_plus, u, lo_minus, lo),
        5: lambda: window_enter(u_plus, u, lo_minus, lo),
        6: lambda: window_exit(u_minus, u, lo_plus, lo),
        7: lambda: pulse_width(u_plus, u, True, *timed),
        8: lambda: pulse_width(u, u_minus, False, *timed),
        10: lambda: runt(u, lo, ("positive",), *timed),
        11: lambda: runt(u, lo, ("negative",), *timed),
        12: lambda: runt(u, lo, ("positive", "negative"), *timed),
        13: lambda: interval(u, u_minus, True, *timed),
        14: lambda: interval(u_plus, u, False, *timed),
    }
    return machines[kind]()


def first_fires(step, scan, starts):
    """For each start, the first position at which the search fires, or NEVER
    before the end of the samples. Searches from different starts that reach
    the same state at the same index go on alike: each such pair is searched
    once."""
    known = {}
    found = []
    for start in starts:
        state, i, path, result = (0,), start, [], NEVER
        while i < scan.end:
            key = (state, i)
            if key in known:
                result = known[key]
                break
            path.append(key)
            state, i, fired = step(scan, state, i)
            if fired and i < scan.end:
                result = i
                break
        for key in path:
            known[key] = result
        found.append(result)
    return found


def judge(words):
    channel = Channel(words)
    pre, budget = int(words["pre"]), int(words["budget"])
    starts = [s + pre for s in range(int(math.ceil(channel.period)))]
    step = machine(channel)
    # Enough signal for every search up to its time-out; first a few periods,
    # which a condition that holds at all meets.
    for length in (starts[-1] + int(8 * channel.period), starts[-1] + budget + 1):
        fires = first_fires(step, Scan(channel.samples(length)), starts)
        within = [a for a, q in zip(fires, starts) if a is not NEVER and a - q <= budget]
        if len(within) == len(starts):
            break
    if not within:
        return "timeout"
    if len(within) < len(starts):
        return "mixed"
    return where_recorded(channel, pre, sorted(set(within)), words["record"])


def where_recorded(channel, pre, places, record_hex):
    """Where the record put the trigger among the places it may lie."""
    recorded = numpy.frombuffer(bytes.fromhex(record_hex), dtype=DTYPES[channel.type])
    recorded = recorded.astype(numpy.float64)
    n = len(recorded)
    signal = channel.samples(places[-1] + int(math.ceil(2 * channel.period)) + n)
    signal = signal.astype(numpy.float64)
    # The stretch of the signal that the record's first periods fit best,
    # then the whole record against it.
    head = min(n, int(math.ceil(2 * channel.period)))
    windows = numpy.lib.stride_tricks.sliding_window_view(signal[:len(signal) - n + head], head)
    best = int(numpy.argmin(numpy.abs(windows - recorded[None, :head]).sum(axis=1)))
    worst = float(numpy.abs(signal[best:best + n] - recorded).max())
    # A code of rounding, or float32's precision over the span.
    tolerance = 1 if channel.integer else 1e-5 * (channel.range_max - channel.range_min)
    if worst > tolerance:
        return "nomatch %g" % worst
    at = best + pre
    nearest = min(places, key=lambda a: abs(at - a))
    return "trigger %d %d %s" % (at - nearest, at, " ".join(str(a) for a in places))


def main():
    for line in sys.stdin:
        if line.strip():
            words = dict(word.split("=", 1) for word in line.split())
            print(judge(words), flush=True)


if __name__ == "__main__":
    main()
