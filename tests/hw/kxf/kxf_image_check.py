# The acquisition register image (registers 20 to 131), written from the
# rules alone: each input line is one JSON request; the output line is the
# image as hex, or "error" for a request the instrument cannot take.
import json
import math
import sys

EPS = sys.float_info.epsilon


def rnd(x):
    # Round half away from zero, as the C library does.
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def level_code(x, span, zero):
    if math.isnan(x):
        return 0x8000
    v = ((x - 0.5) * span / zero + 0.5) * 65536.0
    if math.isnan(v):
        return 0x8000
    if v == math.inf:
        return 0xFFFF
    if v == -math.inf:
        return 0
    return clamp(rnd(v), 0, 0xFFFF)


def samples(seconds, rate):
    v = seconds * rate
    if math.isnan(v):
        return 40
    if math.isinf(v):
        return 0x3FFFFFF if v > 0 else 40
    return clamp(rnd(v), 40, 0x3FFFFFF)


class Fail(Exception):
    pass


def layout(mode, rate, on):
    base = [1e9, 5e8, 2e8, 5e8, 2e8, 2e8][mode]
    D = clamp(rnd(base / rate), 1, 0xFFFFFFFF)
    largest = [3, 2, 1, 3, 2, 1][mode]
    factors = [1, 2, 4, 8, 16]
    fi = largest
    for i in range(largest + 1):
        if factors[i] >= D:
            fi = i
            break
    f = factors[fi]
    q = [0] + [(k * D) // f for k in range(1, 5)]
    d = [q[1], q[2] - q[1], q[3] - q[2], q[4] - q[3]]
    m = min(d)
    bits = sum(1 << k for k in range(4) if m < d[k])
    g = [8, 4, 2, 8, 4, 2][mode]
    n = len(on)
    r9 = ([8, 8, 4, 2, 2][n] // g) * f
    if n < [1, 2, 4, 1, 2, 4][mode]:
        if mode == 4:
            bits = bits | bits << 4
        else:
            bits = ((bits & 3) | (bits & 3) << 2 | (bits & 3) << 4 | bits << 6) & 0xFF
    ph = [(k * D) % g for k in range(8)]
    r = {2: 1, 4: 2, 8: 3}.get(r9, 0)
    one_rows = [[0xFF, 0, 0, 0, 0, 0, 0, 0], [0x33, 0xCC, 0, 0, 0, 0, 0, 0],
                [0x11, 0x22, 0x44, 0x88, 0, 0, 0, 0], [1, 2, 4, 8, 16, 32, 64, 128]]
    if mode in (0, 3):
        pattern = one_rows[fi]
        order_regs = [0x10, 0x32, 0x54, 0x76]
        phases = ph
    elif mode in (1, 4):
        order_regs = [0x20, 0x64, 0x20, 0x64]
        if n == 1:
            rows = {1: [0x0F, 0xF0, 0, 0, 0, 0, 0, 0], 2: [0x03, 0x0C, 0x30, 0xC0, 0, 0, 0, 0],
                    3: [1, 2, 4, 8, 16, 32, 64, 128]}
            if r not in rows:
                raise Fail()
            pattern = rows[r]
            phases = [ph[0], ph[1], ph[2], ph[3], 0, ph[1], ph[2], ph[3]]
        else:
            pattern = [[0xFF, 0, 0, 0], [0x33, 0xCC, 0, 0], [0x11, 0x22, 0x44, 0x88]][fi] + [0] * 4
            phases = [ph[0], ph[1], ph[2], ph[3], 4, ph[1] + 4, ph[2] + 4, ph[3] + 4]
    else:
        def pair(c):
            return (2 * c, 2 * c + 1) if mode == 2 else (2 * c, 2 * c)
        if n == 1:
            rows = {2: [0x03, 0x0C, 0x30, 0xC0, 0, 0, 0, 0], 3: [1, 2, 4, 8, 16, 32, 64, 128]}
            if r not in rows:
                raise Fail()
            pattern = rows[r]
            a, b = pair(on[0])
            phases = [a, b] * 4
            order_regs = [0x40] * 4
        elif n == 2:
            rows = {1: [0x33, 0xCC, 0, 0], 2: [0x11, 0x22, 0x44, 0x88]}
            if r not in rows:
                raise Fail()
            pattern = rows[r] + [0] * 4
            a1, b1 = pair(on[0])
            a2, b2 = pair(on[1])
            phases = [a1, b1, a1, b1, a2, b2, a2, b2]
            order_regs = [0x40] * 4
        else:
            pattern = [[0xFF, 0], [0x55, 0xAA]][fi] + [0] * 6
            o = [0] + [0 if ph[k] == 0 else 4 for k in range(1, 8)]
            order_regs = [o[1] << 4, o[3] << 4 | o[2], o[5] << 4 | o[4], o[7] << 4 | o[6]]
            phases = [0, ph[1], 2, ph[1] + 2, 4, ph[1] + 4, 6, ph[1] + 6]
    return pattern, phases, order_regs, m, r9, bits


def remap(pattern, phases, on):
    n = len(on)
    if n == 2:
        S = [0, 4, 1, 5, 2, 6, 3, 7]
    elif n == 4:
        S = [0, 2, 4, 6, 1, 3, 5, 7]
    elif n == 3:
        S = [0] * 8
        for j, c in enumerate(on):
            S[j] = 2 * c
            S[j + 3] = 2 * c + 1
        off = [c for c in range(4) if c not in on][0]
        S[6], S[7] = 2 * off, 2 * off + 1
    else:
        return pattern, phases
    new_phases = [phases[S[i]] for i in range(8)]
    new_pattern = []
    for byte in pattern:
        new_pattern.append(sum(((byte >> S[i]) & 1) << i for i in range(8)))
    return new_pattern, new_phases


def encode(q):
    chs = q["channels"]
    on = [c for c in range(4) if chs[c]["enabled"]]
    n = len(on)
    stream = q["mode"] == 0
    if q["linkTest"]:
        record, pre, target, delay = 75000, 0, 0, 0
    else:
        record = q["record"]
        pre = clamp(rnd(record * q["ratio"]), 0, record)
        target = pre if q["valid"] else 0
        delay = clamp(rnd(q["rate"] * q["delay"]), 0, 0xFFFFFFFF)
        if delay and q["valid"]:
            target = target - delay if target > delay else 0
    rate = q["effective"]
    pattern, phases, order_regs, m, r9, bits = layout(q["adc"], rate, on)
    if stream and n >= 2:
        pattern, phases = remap(pattern, phases, on)
    spc = 8 if n < 2 else (4 if n == 2 else 2)
    post = math.ceil((record - pre + delay) / spc) + 26
    pre_clocks = math.ceil(target / spc) + (6 if n < 2 else 12 if n == 2 else 24) + 9
    tmode = 0
    tclocks = 0
    if not stream:
        normal = {8: 0x09, 4: 0x0A, 2: 0x0B}[spc]
        T = q["timeout"]
        if q["linkTest"]:
            tmode = normal + 4
        elif math.isfinite(T) and abs(T + 1.0) <= EPS * max(1.0, abs(T)):
            tmode = normal
        else:
            tmode = normal + 4
            if T > 0:
                v = T * rate / spc
                tclocks = 0xFFFFFFFF if v >= 0xFFFFFFFF else max(math.trunc(v), 1)
    bitsA = bitsB = codeA = codeB = t1 = t2 = 0
    records = [[0] * 11 for _ in range(4)]
    armed = q["armed"]
    for c in range(4):
        ch = chs[c]
        if not (armed and ch["enabled"] and ch["trigger"]):
            continue
        L0, L1 = ch["levels"]
        H0, H1 = ch["hyst"]
        lo, hi = min(L0, L1), max(L0, L1)
        kind, cond = ch["kind"], ch["cond"]
        first = c == 0
        timed = both = False
        if kind == 0:
            vals, flags = [L0 - H0, L0 - H0, L0, L0], [0x0D, 0xA0, 0x21]
        elif kind == 1:
            vals, flags = [L0 + H0, L0 + H0, L0, L0], [0x0D, 0x05, 0x21]
        elif kind in (2, 3):
            vals = [lo, hi, lo, hi]
            flags = [0x09, 0x20, 0] if kind == 2 else [0x05, 0x80, 0]
            if first and cond != 0:
                if cond != 2:
                    raise Fail()
                codeA = 0x0022 if kind == 2 else 0x0088
                bitsA |= 0x28 if kind == 2 else 0x48
                tmode = (tmode & 0xD7) | 0x20
                timed = True
        elif kind == 4:
            vals, flags = [L0 - H0, L0 + H0, L0, L0], [0x0D, 0x24, 0x21]
        elif kind in (5, 6):
            if kind == 5:
                vals, flags, codeA = [lo - H1, hi + H0, lo, hi], [0x0D, 0x24, 0x21], 0x0089
                b1, b2 = 0x40, 0x48
            else:
                vals, flags, codeA = [lo + H1, hi - H0, lo, hi], [0x0D, 0x81, 0x33], 0x0022
                b1, b2 = 0x20, 0x28
            if first and cond != 0:
                if cond not in (1, 2):
                    raise Fail()
                bitsA |= b1 if cond == 1 else b2
                tmode = (tmode & 0xD7) | 0x20
                timed = True
        elif kind in (7, 8):
            if kind == 7:
                vals, flags = [L0 + H0, L0, L0, L0 + H0], [0x01, 0x01, 0x01]
                codeA = codeB = 0x0288
            else:
                vals, flags = [L0 - H0, L0, L0, L0 - H0], [0x01, 0x20, 0x01]
                codeA = codeB = 0x0204
            if cond == 1:
                tmode = (tmode & 0xD7) | 0x20
            elif cond == 2:
                bitsA |= 0x08
                tmode = (tmode & 0xD7) | 0x20
            elif cond == 3:
                bitsA |= 0x08
                tmode |= 0x28
                both = True
            elif cond == 4:
                bitsB |= 0x08
                tmode = (tmode & 0xD7) | 0x20
                both = True
            else:
                raise Fail()
            timed = True
        elif kind in (13, 14):
            if kind == 13:
                vals, flags = [L0 - H0, L0 - H0, L0, L0], [0x01, 0x22, 0x01]
                codeA = codeB = 0x0288
            else:
                vals, flags = [L0 + H0, L0 + H0, L0, L0], [0x01, 0x01, 0x01]
                codeA = codeB = 0x0204
            if cond == 1:
                bitsA = 0x10
            elif cond == 2:
                bitsA = 0x18
            elif cond == 3:
                bitsA, bitsB = 0x18, 0x10
                tmode |= 0x28
                both = True
            elif cond == 4:
                bitsA, bitsB = 0x10, 0x18
                both = True
            else:
                raise Fail()
            if cond in (1, 2, 4):
                tmode = (tmode & 0xD7) | 0x20
            timed = True
        else:
            raise Fail()
        if timed:
            bit = {8: 1, 4: 2, 2: 4}[spc]
            bitsA |= bit
            if both:
                bitsB |= bit
        if kind in (2, 3, 5, 6, 7, 8, 13, 14) and 1 <= cond <= 4:
            t1 = samples(ch["times"][0], rate)
            t2 = samples(ch["times"][1], rate)
        rec = flags[:]
        for v in vals:
            code = level_code(v, ch["span"], ch["zero"])
            rec += [code & 0xFF, code >> 8]
        records[c] = rec
    if n == 1:
        slots = [records[on[0]]] * 4
    elif n == 2:
        slots = [records[on[0]], records[on[0]], records[on[1]], records[on[1]]]
    else:
        slots = records
    inputs = 0
    for i, inp in enumerate(q["inputs"][:2]):
        if inp["enabled"]:
            inputs |= 1 << i
            if inp["kind"] == 0:
                inputs |= 1 << (4 + i)
    outputs = 0
    for i, out in enumerate(q["outputs"][:2]):
        if out["enabled"]:
            outputs |= 1 << i
            if out["event"] == 4:
                outputs |= 1 << (4 + i)
    if stream:
        acq = 4 if n else 0
        unit = q["unit"]
    else:
        acq = 1
        if armed and record * (1 - q["ratio"]) / rate + q["delay"] > 0.0001:
            acq = 3
        unit = 0
    img = bytearray(112)

    def put(reg, value, width):
        for i in range(width):
            img[reg - 20 + i] = (value >> (8 * i)) & 0xFF

    put(20, unit, 4)
    put(29, 14 if q["bits"] == 16 else [0, 0, 0, 3, 3, 6][q["adc"]], 1)
    put(30, n, 1)
    put(31, acq, 1)
    put(33, outputs, 1)
    put(34, spc, 1)
    put(35, 1, 1)
    put(36, m - 1 if m else 0, 4)
    put(40, (r9 - 1) & 0xFF, 1)
    put(41, bits, 1)
    for i in range(4):
        put(42 + i, (phases[2 * i + 1] << 4 | phases[2 * i]) & 0xFF, 1)
        put(54 + i, order_regs[i], 1)
    for i in range(8):
        put(46 + i, pattern[i], 1)
    put(58, min(int(post), 0xFFFFFFFF), 4)
    put(62, min(int(pre_clocks), 0xFFFFFFFF), 4)
    put(67, tclocks, 4)
    put(71, tmode, 1)
    for s in range(4):
        for i in range(11):
            put(72 + 11 * s + i, slots[s][i], 1)
    put(116, bitsA, 1)
    put(117, codeA, 2)
    put(119, t1, 4)
    put(123, bitsB, 1)
    put(124, codeB, 2)
    put(126, t2, 4)
    put(130, inputs, 1)
    put(131, 1 if q["sync"] else 0, 1)
    return img.hex()


if __name__ == "__main__":
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            print(encode(json.loads(line)))
        except Fail:
            print("error")
