"""Writes the description fuzzer's seed inputs from the Python peer's
description builders: a selector byte (the product choice for a scope, 0x80
for a generator), then the bytes the remote instrument reads after its
device information. Run from this folder: python3 make_zviss_description_seeds.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'nwpeer'))
import zviss_generator_peer  # noqa: E402
import zviss_peer  # noqa: E402

SCOPES = [(0, 'channels=1'), (1, 'channels=4 inputs=2 outputs=1 verify=kxc:3e8'),
          (2, 'channels=0 verify=4105:8:52'),
          (3, 'channels=2 conditions=20 presamples1=0 verify=4100:7:0'),
          (0, 'channels=2 verify=4102:9:28')]
GENERATORS = ['lists=7', 'lists=3 inputs=1 outputs=2', 'lists=9 verify=8194:8:0',
              'verify=8195:5:0 raw=0x10 connector=4', 'verify=4100:7:0 datamax=4096']


def u32(data, at):
    return struct.unpack_from('<I', data, at)[0]


def main():
    out = os.path.join(HERE, 'zviss_description')
    os.makedirs(out, exist_ok=True)
    for i, (selector, options) in enumerate(SCOPES):
        data = zviss_peer.description(options.split())
        info = u32(data, 0)
        inner = u32(data, 4 + info)
        with open(os.path.join(out, 'scope_%d.bin' % i), 'wb') as f:
            f.write(bytes([selector]) + data[8 + info:8 + info + inner])
    for i, options in enumerate(GENERATORS):
        data = zviss_generator_peer.description(options.split())
        info = u32(data, 0)
        with open(os.path.join(out, 'generator_%d.bin' % i), 'wb') as f:
            f.write(bytes([0x80]) + data[4 + info:])


if __name__ == '__main__':
    main()
