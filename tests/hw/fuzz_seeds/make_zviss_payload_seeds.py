"""Writes the payload fuzzer's seed inputs for a hostile server that changes
the sample format between a read's sizing and its answer: the first byte
selects that mode (0xE0), the next starts a block measurement of channel 1
with records of 1000 samples; then an 8-bit format is sent, a 64-bit float
format is held back, and a block read of one channel is answered with
float-sized samples, the held format going out just before the answer.
Run from this folder: python3 make_zviss_payload_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CHANNELS = 4  # the remote KXF the fuzzer opens
INT8_BIT = 1
FLOAT64_BIT = 512


def data_format(type_bit):
    payload = struct.pack('<I', 8) + bytes(8)
    for _ in range(CHANNELS):
        block = struct.pack('<IqqqB', type_bit, -1, 0, 1, 1)
        payload += struct.pack('<I', len(block)) + block
    return payload


def message(kind, payload):
    return bytes([kind]) + struct.pack('<H', len(payload)) + payload


def block_answer(samples, width):
    return (struct.pack('<IHH', samples, 1, 0) + struct.pack('<II', 0, samples * width) +
            b'\x11' * (samples * width))


def main():
    out = os.path.join(HERE, 'zviss_payload')
    os.makedirs(out, exist_ok=True)
    # The fuzzer reads (length % 2049) samples: 1754 float samples make an
    # answer of exactly that length.
    samples = 1754
    answer = block_answer(samples, 8)
    assert len(answer) % 2049 == samples
    data = (bytes([0xE0, 0xC3]) + message(0x00, data_format(INT8_BIT)) +
            message(0x80, data_format(FLOAT64_BIT)) + message(0x0E, answer))
    with open(os.path.join(out, 'format_change_before_answer.bin'), 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
