"""The KXC converter's set-up message, from its register table: one line
"MODE MASK" per message on stdin, the 30 wire bytes (each bit-reversed) in
hex per line on stdout."""
import sys

A = [0x0001, 0x0002, 0x0004, 0x0008]
B = [0x1010, 0x1010, 0x1010, 0x0810]
C = [0x1010, 0x0202, 0x0202, 0x0402]
C3 = [0x1010, 0x0404, 0x0404, 0x0404]
D = [0x0001, 0x0001, 0x0001, 0x0004]


def rev(b):
    return int("{:08b}".format(b)[::-1], 2)


for line in sys.stdin:
    if not line.strip():
        continue
    m, mask = map(int, line.split())
    c = C3[m] if mask & 4 else C[m]
    triples = [(0x00, 1), (0x31, A[m]), (0x3A, B[m]), (0x3B, c), (0x46, 0), (0x53, D[m]),
               (0x25, 0), (0x33, 2), (0x0F, 0x200), (0x0F, 0)]
    print(bytes(rev(x) for r, v in triples for x in (r, v >> 8, v & 0xFF)).hex())
