"""The generator half of the instrument-sharing protocol for zviss_peer.py,
written from the protocol's description alone: 0x500 descriptions built from
the generator tables, and the generator requests read by their layouts.

Builder (answers 'hex HEX'):
  gendescription KEY=VALUE...  serial pid inputs outputs lists (length of
                           every per-signal-type list) connector (wire value)
                           raw (wire bit form of the raw type) datamax
                           verify (TYPE:VERSION:DATA, DATA a byte count)
                           truncate (cut N bytes off the end)
Parsed requests (for 'parse CMD HEX'): 0x103 'open SERIAL ONE ZERO', 0x507
'start BLOCKSIZE N BURST MODE ENABLE TYPE AMPLITUDE AUTO RANGE FREQUENCY FMODE
OFFSET PHASE SYMMETRY LENGTH WIDTH LEADING TRAILING SAMPLES SEGMENTS CRC32
[in:E:K|out:E:K]...', 0x510 'data BYTES CRC32', the other settings requests
their one or two fields, 0x501 to 0x520 verifications their fields in order,
none values as 'none'.
"""
import struct
import zlib


def _u32(value):
    return struct.pack('<I', value)


def _text(value):
    data = value.encode()
    return _u32(len(data)) + data


def _block(data):
    return _u32(len(data)) + data


def _f64s(values):
    return _u32(len(values)) + b''.join(struct.pack('<d', v) for v in values)


def description(options):
    o = dict(serial='7', pid='22', inputs='0', outputs='0', lists='7', connector='1', raw='0x20',
             datamax='65536', verify='8193:8:0', truncate='0')
    for option in options:
        key, value = option.split('=', 1)
        o[key] = value
    inputs, outputs, n = int(o['inputs']), int(o['outputs']), int(o['lists'])
    info = (struct.pack('<III', int(o['serial'], 0), int(o['pid'], 0), 0) + _text('Remote') +
            _text('RG') + _text('-G') + struct.pack('<HHHH', 0, 0, 0, 1) +
            struct.pack('<HHHH', 5, 4, 3, 2) + _u32(0x07E90101))
    # Per signal type t: frequency modes 3, frequency maxima 1e6 * (t + 1).
    gen = (struct.pack('<HHII', inputs, outputs, int(o['connector'], 0), int(o['raw'], 0)) +
           struct.pack('<BdB', 0, 50.0, 14) + struct.pack('<QQI', 0xFFF, 1000, 0x3F) +
           struct.pack('<dd', 0.0, 12.0) + _f64s([0.2, 2.0, 12.0]) +
           struct.pack('<QQ', 1, int(o['datamax'], 0)) +
           _u32(n) + b''.join(_u32(3) for _ in range(n)) +
           struct.pack('<d', 1e-3) + _f64s([1e6 * (t + 1) for t in range(n)]) +
           struct.pack('<d', 1.0) + _f64s([2e8 + t for t in range(n)]) +
           struct.pack('<dddddddd', -12.0, 12.0, -360.0, 360.0, 0.0, 1.0, -12.0, 12.0) +
           struct.pack('<BdBdI', 1, 1e-8, 1, 5e-9, 0x18) + struct.pack('<QQI', 1, 1 << 20, 0x1F))
    blocks = b''
    for i in range(inputs):
        blocks += _block(_u32(0x300100 + i) + _text('GIN %d' % (i + 1)) +
                         struct.pack('<Q', 0x3 + i))
    for i in range(outputs):
        blocks += _block(_u32(0x400100 + i) + _text('GOUT %d' % (i + 1)) +
                         struct.pack('<Q', 0x5 + i))
    kind, version, size = (int(p, 0) for p in o['verify'].split(':'))
    record = struct.pack('<II', kind, version) + _u32(size) + bytes(size)
    data = _block(info) + _block(gen) + blocks + _block(record)
    cut = int(o['truncate'])
    return data[:len(data) - cut] if cut else data


def _enum(value):
    return 'none' if value == 255 else str(value)


def _start(r, take):
    size = take('I')
    end = r.at + size
    burst, mode, enable, kind = take('Q'), take('B'), take('B'), take('B')
    amplitude, auto, rng = take('d'), take('B'), take('I')
    frequency, fmode = take('d'), take('B')
    offset, phase, symmetry, length = take('d'), take('d'), take('d'), take('Q')
    n = take('I')
    if n != size - 109:
        raise ValueError('block of %d bytes with a waveform of %d' % (size, n))
    waveform = r.take(n)
    width, leading, trailing, samples, segments = (take('d'), take('d'), take('d'), take('Q'),
                                                   take('Q'))
    if r.at != end:
        raise ValueError('settings block does not end at its size')
    words = ['start', str(size), str(n), str(burst), _enum(mode), str(enable), _enum(kind),
             repr(amplitude), str(auto), str(rng), repr(frequency), _enum(fmode), repr(offset),
             repr(phase), repr(symmetry), str(length), repr(width), repr(leading),
             repr(trailing), str(samples), str(segments), '%08x' % zlib.crc32(waveform)]
    # Trigger settings follow, each a u32 2, enabled and kind bytes; an
    # input or output is not named on the wire, only counted.
    while r.at < len(r.data):
        if take('I') != 2:
            raise ValueError('a trigger setting is 2 bytes')
        words.append('t:%d:%s' % (take('B'), _enum(take('B'))))
    return ' '.join(words)


def parse(command, r, take):
    """A generator request payload; None for a command this is not for."""
    f = lambda: repr(take('d'))  # noqa: E731
    if command == 0x103:
        return 'open %d %d %d' % (take('I'), take('B'), take('I'))
    if command in (0x500, 0x508, 0x521):
        return {0x500: 'describe', 0x508: 'stop', 0x521: 'status'}[command]
    if command == 0x507:
        return _start(r, take)
    if command == 0x510:
        waveform = r.take(len(r.data) - r.at)
        return 'data %d %08x' % (len(waveform), zlib.crc32(waveform))
    if command in (0x509, 0x511):
        return '%s %d' % ('enable' if command == 0x509 else 'invert', take('B'))
    if command == 0x50A:
        return 'type %s' % _enum(take('B'))
    if command == 0x50C:
        return 'frequency %s %r' % (_enum(take('B')), take('d'))
    names = {0x50B: 'amplitude', 0x50D: 'offset', 0x50E: 'phase', 0x50F: 'symmetry',
             0x512: 'width', 0x517: 'leading', 0x518: 'trailing'}
    if command in names:
        return '%s %s' % (names[command], f())
    if command == 0x501:
        return 'vamplitude %s %s %d %d %s %d' % (f(), _enum(take('B')), take('B'), take('I'), f(),
                                                take('B'))
    if command == 0x502:
        return 'vfrequency %s %s %s %d %s' % (f(), _enum(take('B')), _enum(take('B')), take('Q'),
                                              f())
    if command == 0x503:
        return 'voffset %s %s %s %d' % (f(), _enum(take('B')), f(), take('B'))
    if command in (0x504, 0x505):
        return '%s %s %s' % ('vphase' if command == 0x504 else 'vsymmetry', f(),
                             _enum(take('B')))
    if command == 0x513:
        return 'vwidth %s %s %s' % (f(), _enum(take('B')), f())
    if command in (0x519, 0x520):
        return '%s %s %s %s %s %s %s' % ('vleading' if command == 0x519 else 'vtrailing', f(),
                                         _enum(take('B')), f(), f(), f(), f())
    if command == 0x506:
        return 'vlength %d %s' % (take('Q'), _enum(take('B')))
    if command == 0x514:
        return 'vsegments %d %d %s %s %s %d' % (take('Q'), take('B'), _enum(take('B')),
                                               _enum(take('B')), f(), take('Q'))
    return None
