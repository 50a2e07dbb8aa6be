"""The KXC start's trigger records and acquisition block, computed on their
own from the instrument's rules, for the driver tests to compare with.

Input (stdin): one JSON request per line. Output: one line per request.

  {"record": {...channel..., "mode": m, "rate": r}}
      -> "<17 bytes hex> <qualifier hex>" or "error <message>"
  {"block": {...}} -> "<63 bytes hex>"
  {"timeout": {"armed": a, "timeout": t, "rate": r, "spc": s}}
      -> the trigger time-out register, decimal
"""
import json
import math
import struct
import sys


def word(part):
    if part != part:
        return 0
    return min(max(int(math.floor(part * 65535 + 0.5)), 0), 65535)


def clamp16(v):
    return min(max(v, 0), 0xFFFF)


def record(ch, mode, rate):
    kind, cond = ch["kind"], ch["condition"]
    if kind > 8:
        raise ValueError("Trigger kind not supported!")
    l0, l1 = word(ch["levels"][0]), word(ch["levels"][1])
    h0, h1 = word(ch["hysteresis"][0]), word(ch["hysteresis"][1])
    lo, hi = min(l0, l1), max(l0, l1)

    def by(table, default=None):
        if cond in table:
            return table[cond]
        if default is None:
            raise ValueError("Should not happen!")
        return default

    d = e = q = 0
    if kind == 0:
        a, b, c, w = 0x0D, 0x21, 0xF0, [l0 - h0, l0 - h0, l0, l0]
    elif kind == 1:
        a, b, c, w = 0x0D, 0x21, 0x0F, [l0 + h0, l0 + h0, l0, l0]
    elif kind == 2:
        a, b, c, w = 0x09, 0, 0x30, [lo, hi, lo, hi]
        e, q = (0x22, 0x83) if cond == 2 else (0, 0)
    elif kind == 3:
        a, b, c, w = 0x05, 0, 0xC0, [lo, hi, lo, hi]
        e, q = (0x88, 0x85) if cond == 2 else (0, 0)
    elif kind == 4:
        a, b, c, w = 0x0D, 0x21, 0x3C, [l0 - h1, l0 + h0, l0, l0]
    elif kind == 5:
        a = by({0: 0x0D, 2: 0x0D, 1: 0x09})
        b = by({0: 0x21, 2: 0x21, 1: 0})
        c, w = 0x24, [lo - h1, hi + h0, lo, hi]
        e = by({1: 0x88, 2: 0x88, 0: 0})
        q = by({1: 0x45, 2: 0x05, 0: 0})
    elif kind == 6:
        by({0: 0, 1: 0, 2: 0})
        a, b, c, w = 0x0D, 0x21, 0x81, [lo + h1, hi - h0, lo, hi]
        e = by({1: 0x22, 2: 0x22, 0: 0})
        q = by({1: 0x43, 2: 0x03, 0: 0})
    elif kind == 7:
        a, b, c, w = 0x01, 1, 1, [l0 + h0, l0, l0, l0 + h0]
        d = by({1: 2, 2: 0x22})
        e = 0xA0
        q = by({1: 0x41, 2: 0x01})
    else:
        a, c, w = 0x01, 0x20, [l0 - h0, l0, l0, l0 - h0]
        b = by({1: 1, 2: 0x11})
        d, e = 0x22, 4
        q = by({1: 0x41, 2: 0x01})
    if mode == 0:
        a += 2
    t = 0
    if kind in (2, 3, 5, 6, 7, 8) and 1 <= cond <= 4:
        x = ch["time"] * rate
        t = 8 if x != x else min(max(int(math.floor(x + 0.5)), 8), 0x3FFFFFF)
        if cond == 1:
            t -= 1
    return struct.pack("<BBB4HBBI", a, b, c, *[clamp16(v) for v in w], d, e, t), q


EMPTY = struct.pack("<BBB4HBBI", 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0)

INPUT_BITS = [0x01, 0x02, 0x04, 0x20, 0x40, 0x80]


def block(r):
    """r: mode, rate, recordLength, preRatio, presamplesValid, delay,
    timeout, segments, inputs (enabled indices), channels (list of records
    or null), enabled (per channel), resolution, combineMode."""
    mode = r["mode"]
    spc = {0: 8, 1: 4, 3: 1}[mode]
    n = r["recordLength"]
    pre = int(math.floor(n * r["preRatio"] + 0.5))
    valid = pre if r["presamplesValid"] else 0
    delay = int(math.floor(r["rate"] * r["delay"] + 0.5))
    if delay and r["presamplesValid"]:
        valid = max(valid - delay, 0)
    armed = abs(r["timeout"]) >= 1e-12
    flags = 0x02 if (r["segments"] == 1 and armed) else 0
    combine = r.get("combineMode", 0)
    if combine == 1:
        flags |= 0x10
    inputs = 0
    for i in r["inputs"]:
        inputs |= INPUT_BITS[i]
    pre_clocks = (valid + 24) // spc + (120 if combine == 1 else 0)
    post = -(-(n - pre + delay) // spc) + 20
    if inputs:
        post += 4
    if inputs & 0xE0:
        post += 5
    base = {0: 5e8, 1: 2e8, 3: 1e8}[mode]
    divider = min(max(int(math.floor(base / r["rate"] + 0.5)), 1), 2**32 - 1)
    enabled = r["enabled"]
    two = sum(1 for x in enabled if x) == 2
    lanes, phase, field = 0xFF, 0, divider - 1
    if mode == 3:
        lanes = 0xFF
    if mode == 1 and divider == 5:
        lanes, phase, field = 0x88442211, 3, 0
    in_flags = (0x20 if inputs & 0x07 else 0) | (0x40 if inputs & 0xE0 else 0)
    if combine == 1:
        in_flags |= 0x10
    recs = [EMPTY, EMPTY]
    quals = [0, 0]
    for c, ch in enumerate(r["channels"]):
        if c >= 2 and not enabled[c]:
            continue
        slot = 0 if c == 0 else 1
        if ch is not None and armed:
            recs[slot], quals[slot] = record(ch, mode, r["rate"])
        else:
            recs[slot], quals[slot] = EMPTY, 0
    if mode == 0:
        recs[1], quals[1] = recs[0], quals[0]
    mask = sum(1 << i for i, x in enumerate(enabled) if x)
    mode_byte = (mode & 3) | ((mask & 3) << 2) | (0x10 if r["resolution"] == 8 else 0)
    out = struct.pack("<BBIIIHHB", 5, flags, field, pre_clocks, post, 0, 0, in_flags)
    out += recs[0] + recs[1] + bytes([phase]) + struct.pack("<I", lanes & 0xFFFFFFFF)
    out += bytes([0x10, 0x32, 0x54, 0x76, mode_byte])
    assert len(out) == 63
    return out, quals


def timeout_register(r):
    """2: no waiting; 0x80000000: wait for ever (a time-out of -1 and
    nothing else, infinities included); else the time-out in clocks, kept
    within [2, 0x7FFFFFFF] rather than wrapped."""
    t = r["timeout"]
    if not r["armed"] or not math.isfinite(t):
        return 2
    if abs(t + 1) <= 2.220446049250313e-16 * max(1.0, abs(t)):
        return 0x80000000
    if not t > 0:
        return 2
    clocks = t * r["rate"] / r["spc"]
    return min(max(int(math.floor(clocks + 0.5)), 2), 0x7FFFFFFF)


for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    request = json.loads(line)
    try:
        if "timeout" in request:
            print(timeout_register(request["timeout"]))
        elif "record" in request:
            r = request["record"]
            data, q = record(r, r["mode"], r["rate"])
            print(data.hex(), "%02x" % q)
        else:
            data, quals = block(request["block"])
            print(data.hex(), "%02x%02x" % tuple(quals))
    except ValueError as error:
        print("error", error)
