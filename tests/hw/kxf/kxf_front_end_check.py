# The KXF front-end words, offset codes and raw spans of a start, written
# from the rules and the calibration tables' geometry alone. The fixture's
# offsets hold byte i = (31 i + 4) mod 256; its spans are half-ranges a
# converter's codes can reach: byte i = 64 + (31 i + 2) mod 64 below byte
# 864, and from there 16-bit word j = 4096 + (31 j + 2) mod 4096. Each
# input line "mode resolution mask channel range bandwidth" (DC coupling)
# gives "word offset span".
import sys

RANGE_BITS = [0x8200, 0x8000, 0x8400, 0x4200, 0x4000, 0x4400, 0x2200, 0x2000, 0x2400]
BANDWIDTH_BITS = [0x80000, 0, 0x100000, 0x180000]


def table(seed):
    return lambda i: (i * 31 + seed) & 0xFF


def EDRA(i):
    if i < 864:
        return 64 + (31 * i + 2) % 64
    word = 4096 + (31 * ((i - 864) // 2) + 2) % 4096
    return word >> 8 if (i - 864) % 2 else word & 0xFF


EOFF = table(4)


def u16(t, at):
    return t(at) | t(at + 1) << 8


def s16(t, at):
    v = u16(t, at)
    return v - 0x10000 if v >= 0x8000 else v


def row(a, bw, r):
    return (a * 4 + bw) * 9 + r


def lookup(mode, bits, on, ch, r, bw):
    if mode == 0:
        return s16(EOFF, 2 * (ch * 9 + r)), EDRA(row(ch, bw, r))
    if mode == 2:
        return s16(EOFF, 198 + 2 * (ch * 9 + r)), EDRA(720 + row(ch, bw, r))
    if mode == 3:
        return s16(EOFF, 270 + 2 * row(ch, bw, r)), u16(EDRA, 864 + 2 * row(ch, bw, r))
    if mode == 5:
        span = u16(EDRA, 2304 + 2 * row(ch, bw, r))
        if bits == 12:
            span //= 4
        elif bits == 16:
            span *= 4
        return s16(EOFF, 1062 + 2 * row(ch, bw, r)), span
    wide = mode == 4

    def offset(slot):
        if wide:
            return s16(EOFF, 558 + 2 * row(slot, bw, r))
        return s16(EOFF, 72 + 2 * (slot * 9 + r))

    def span(index):
        return u16(EDRA, 2 * index) if wide else EDRA(index)

    if len(on) < 2:
        return offset(ch), span((576 if wide else 144) + row(ch, bw, r))
    first, second = on[0], on[1]
    pair = second - 1 if first == 0 else first + second
    base = 720 if wide else 288
    if ch == first:
        return offset(ch), span(base + row(pair * 2, bw, r))
    if ch == second:
        return offset(ch + 3), span(base + row(pair * 2 + 1, bw, r))
    return 0x800, 0


for line in sys.stdin:
    mode, bits, mask, ch, r, bw = (int(v) for v in line.split())
    on = [c for c in range(4) if mask >> c & 1]
    if ch not in on:
        print(0x82400, 0x800, 0)
        continue
    off, span = lookup(mode, bits, on, ch, r, bw)
    print(BANDWIDTH_BITS[bw] | RANGE_BITS[r] | 0x800, off & 0xFFF, span)
