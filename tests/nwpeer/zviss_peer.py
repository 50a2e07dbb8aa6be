"""Both ends of the instrument-sharing protocol for the network-instrument
tests, written from the protocol's description alone on message_peer.py's
framing. Every payload is built and parsed here with struct.

As a scripted server (after 'listen' and 'accept' of message_peer.py):
  reset                    closes the accepted connection and any still
                           waiting in the backlog, ready for the next test
  setup                    reads the host-name announcement, then exactly the
                           five set-up requests; 'setup ID105 ID109 ID10E
                           ID101 ID207' (each a request without data and
                           without compression)
  next [SECONDS]           the next application message, pings answered on
                           the way; 'msg CMD FLAGS ERR ID HEX', or 'none'
                           when nothing came within SECONDS
  respond CMD ID HEX       a response ('-' for no data); 'sent N'
  error CMD ID CODE        an error response without data; 'sent N'
  event CMD HEX            an event; 'sent N'
Payload builders, each answering 'hex HEX':
  record KEY=VALUE...      a device record: serial pid word name short suffix
                           version (a.b.c.d) cal types canopen members (a
                           comma list of member serials, each optionally
                           SERIAL/PID/NAME/SHORT/SHORTEST/CAL/CHANNELS with
                           '-' for an empty text) texts (comma list of user
                           texts) truncate (cut N bytes off the end)
  blocks HEX...            each payload wrapped as a block, one after another
  info VERSION EXTRA VERSION2 EXTRA2 NAME DESC FLAGA [FLAGB]
  availability SERIAL MASK FLAG [TEXT]
  entry TEXT1 TEXT2 N1 N2 N3 V1 V2
  entry84 TEXT1 TEXT2 N1 N2 N3 V1 V2   the fixed 84-byte record object io
                           writes for that entry (texts cut to 32 bytes)
  u32 VALUE
  description KEY=VALUE... a 0x400 answer built from the description
                           tables: serial pid channels inputs outputs
                           conditions (list length per channel) connectors
                           (comma list of wire values, one per channel)
                           presamples8 presamples1 (the optional byte, left
                           out when not given) verify (TYPE:VERSION:DATA with
                           DATA a byte count, or kxc:RATE for a KXC record)
                           count (a count of 0xFFFFFFFF in the resolutions)
                           combi (a combination block: a comma list of
                           members CHANNELS/VERIFY, each behind a leading
                           block of lead=N zero bytes, default 4, and cut
                           by combitruncate=N bytes)
                           truncate (cut N bytes off the end)
  boundaries KEY=VALUE...  'cuts N...': the offset after every field of that
                           description (lengths, counts, values, each list's
                           values as one), read back by the layout
As an instrument server on a second connection:
  gendescription KEY=...   a 0x500 answer (zviss_generator_peer.py)
  instrument               accepts the instrument connection (the server
                           connection is kept open) and reads its
                           announcement; 'accepted'
  parse CMD HEX            a request payload read by the protocol's layout,
                           insisting every byte is used: 0x102 'open SERIAL
                           ONE ZERO', 0x301 'call CODE INHEX CAPACITY', 0x402
                           to 0x410 their fields in order, none as 'none';
                           0x40A/0x421 'start SCOPE | ch CHANNEL... | pairs
                           EN:KIND,...' (trigger inputs, then outputs) (each block checked for
                           its size: 73, 69, 2, 2), 0x417 'linktest FLAGS',
                           0x40D 'data START COUNT C FLAGS', 0x40B, 0x40C,
                           0x411, 0x412 'empty', 0x413 'channel N', 0x414
                           'input ID', 0x41B 'earthlock CH ON', 0x41C
                           'threshold CH VALUE'
Measurement payloads (builders, 'hex HEX'):
  samples S HEX...         a data answer or stream message: S, the block
                           count, two zero bytes, then one channel data block
                           per HEX ('-' for none: L = 0)
  format PRE T:MIN:ZERO:MAX:R...  a data format event, one item per channel
                           (T the wire's type bit)
  triggered TIMEOUT FORCE CH,CH.. IN,IN..  a trigger event ('-' for none)
  bytelist HEX             a u32 count and the bytes
Floods, each written until done, until the client has read nothing for
SECONDS, or until it ends the connection ('events N open' or 'events N
ended', N the events written; progress lines meanwhile):
  announce FIRST COUNT SECONDS      COUNT device-added events (0x205), serial
                                    numbers from FIRST on
  repeat CMD COUNT PAD SECONDS HEX...  COUNT events CMD, each of the next
                                    payload in turn and PAD zero bytes
  churn SERIAL COUNT SECONDS        COUNT pairs of a device-added event
                                    (0x205) of that serial number and its
                                    device-removed event (0x206)
As a client of a server under test (after 'connect PORT'):
  ask CMD                  sends the request and parses the response by the
                           protocol's layout, insisting every byte is used:
                           0x105 'info NAME VERSION FLAGA FLAGB', 0x207
                           'devices SERIAL:PID:NAME:TYPES:CANOPEN ...'
"""
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import message_peer  # noqa: E402
import zviss_generator_peer  # noqa: E402

REQUEST, RESPONSE, EVENT = 0x40, 0x80, 0xC0
TYPE_MASK, ERROR, COMPRESSED = 0xC0, 0x01, 0x08
PING, HOST_NAME = 2, 5
FIRST_APPLICATION = 256
SETUP = (0x105, 0x109, 0x10E, 0x101, 0x207)


def u32(value):
    return struct.pack('<I', value)


def text(value):
    data = value.encode()
    return u32(len(data)) + data


def block(data):
    return u32(len(data)) + data


def version(dotted, extra=None):
    major, minor, release, build = (int(part) for part in dotted.split('.'))
    data = struct.pack('<HHHH', build, release, minor, major)
    return data if extra is None else data + text(extra)


def member(spec):
    """One contained-device record; a bare serial gets the default fields."""
    fields = spec.split('/')
    serial = int(fields[0], 0)
    if len(fields) == 1:
        fields += ['1', 'M%d' % serial, 'm', '-', '0x07E80101', '2']
    pid, cal, channels = int(fields[1], 0), int(fields[5], 0), int(fields[6], 0)
    name, short, shortest = ('' if f == '-' else f for f in fields[2:5])
    return (struct.pack('<III', serial, pid, 0x11) + text(name) + text(short) + text(shortest) +
            version('1.0.0.0') + version('1.2.3.4') + u32(cal) + struct.pack('<H', channels))


def record(options):
    o = dict(serial='1', pid='1', word='0', name='Scope', short='S', suffix='', version='1.2.3.4',
             cal='0', types='1', canopen='1', members='', texts='', truncate='0')
    for option in options:
        key, value = option.split('=', 1)
        o[key] = value
    serial, pid = int(o['serial'], 0), int(o['pid'], 0)
    members = [m for m in o['members'].split(',') if m]
    inner = u32(len(members)) + b''.join(block(member(m)) for m in members) if members else b''
    data = (struct.pack('<III', serial, pid, int(o['word'], 0)) + text(o['name']) +
            text(o['short']) + text(o['suffix']) + version('9.9.9.9') + version('8.8.8.8') +
            version(o['version']) + u32(int(o['cal'], 0)) + u32(int(o['types'], 0)) +
            struct.pack('<Q', 0xFFFFFFFFFFFFFFFF) + u32(int(o['canopen'], 0)) + block(inner) +
            b''.join(text(t) for t in o['texts'].split(',') if t))
    cut = int(o['truncate'])
    return data[:len(data) - cut] if cut else data


def info(args):
    data = (version(args[0], args[1]) + version(args[2], args[3]) + text(args[4]) +
            text(args[5]) + u32(0) + bytes(range(16)) + block(b'x') + block(b'') +
            bytes([int(args[6])]))
    if len(args) > 7:
        data += bytes([int(args[7])])
    return data


def entry(args):
    return (text(args[0]) + text(args[1]) + struct.pack('<III', *(int(a) for a in args[2:5])) +
            struct.pack('<ff', float(args[5]), float(args[6])))


def f64s(values):
    return u32(len(values)) + b''.join(struct.pack('<d', v) for v in values)


def flag_set(flags):
    data = bytearray((len(flags) + 7) // 8)
    for i, flag in enumerate(flags):
        if flag:
            data[i // 8] |= 0x80 >> (i % 8)
    return u32(len(flags)) + bytes(data)


def description(options):
    o = dict(serial='7', pid='24', channels='1', inputs='0', outputs='0', conditions='15',
             connectors='', presamples8='1', verify='4100:7:0', count='', truncate='0',
             combi='', lead='4', combitruncate='0')
    for option in options:
        key, value = option.split('=', 1)
        o[key] = value
    info = (struct.pack('<III', int(o['serial'], 0), int(o['pid'], 0), 0) + text('Remote') +
            text('RS') + text('-X') + version('1.0.0.0') + version('2.3.4.5') + u32(0x07E90101))
    combination = b''
    for spec in (m for m in o['combi'].split(',') if m):
        member_channels, member_verify = spec.split('/')
        member = dict(o, channels=member_channels, inputs='0', outputs='0', connectors='')
        combination += block(bytes(int(o['lead'], 0))) + block(
            block(scope_description(member)) + block(verify_record(member_verify)))
    combi_cut = int(o['combitruncate'])
    if combi_cut:
        combination = combination[:len(combination) - combi_cut]
    data = (block(info) + block(block(scope_description(o)) + block(verify_record(o['verify']))) +
            block(combination))
    cut = int(o['truncate'])
    return data[:len(data) - cut] if cut else data


def scope_description(o):
    """The scope field block, then the channel and trigger descriptor blocks."""
    channels, inputs, outputs = int(o['channels']), int(o['inputs']), int(o['outputs'])
    resolutions = u32(0xFFFFFFFF) + bytes([8, 12]) if o['count'] else u32(2) + bytes([8, 12])
    fields = (struct.pack('<HHHI', channels, inputs, outputs, 3) + resolutions +
              flag_set([False, True]) + struct.pack('<II', 3, 7) +
              struct.pack('<QQ', 1000000, 2000000) + f64s([1e9, 5e8]) + f64s([1e8, 5e7]) +
              f64s([1e3, 1e3]) + f64s([1e2, 1e2]) + u32(64) +
              struct.pack('<Qd', int(o['presamples8'], 0), 4e8) + f64s([1e7]) + f64s([1e7, 2e7]))
    if 'presamples1' in o:
        fields += bytes([int(o['presamples1'], 0)])
    connectors = [int(c, 0) for c in o['connectors'].split(',') if c]
    scope = block(fields)
    for ch in range(channels):
        conditions = [0x10 + k for k in range(int(o['conditions']))]
        scope += block(struct.pack('<QB', 0x3, 0) + f64s([0.2, 2.0, 20.0]) + f64s([0.2, 2.0]) +
                       f64s([]) + f64s([]) + f64s([]) + struct.pack('<Q', 0x3 << ch) +
                       u32(len(conditions)) + b''.join(u32(c) for c in conditions) +
                       struct.pack('<d', 1e6) + f64s([2e8, 2e7]) +
                       u32(connectors[ch] if ch < len(connectors) else 1) + bytes([1, 0]) +
                       struct.pack('<dd', -1.0, 1.0))
    for i in range(inputs):
        scope += block(u32(0x300100 * (i + 1)) + text('EXT %d' % (i + 1)) +
                       struct.pack('<Q', 0x3 + i))
    for i in range(outputs):
        scope += block(u32(0x400100 + i) + text('OUT %d' % (i + 1)) + struct.pack('<Q', 0x5 + i))
    return scope


def verify_record(spec):
    """TYPE:VERSION:SIZE with SIZE zero bytes of data, or kxc:RATE."""
    parts = spec.split(':')
    if parts[0] == 'kxc':
        return struct.pack('<II', 4102, 9) + u32(28) + struct.pack('<dddI', float(parts[1]),
                                                                  2e8, 1e8, 1024)
    size = int(parts[2], 0)
    return struct.pack('<II', int(parts[0], 0), int(parts[1], 0)) + u32(size) + bytes(size)


def parse_request(command, data):
    """A request payload by the twin's and the opener's layouts."""
    r = Reader(data)

    def take(fmt):
        return struct.unpack('<' + fmt, r.take(struct.calcsize('<' + fmt)))[0]

    def enum(value):
        return 'none' if value == 255 else str(value)

    def flags():
        count = r.u32()
        raw = r.take((count + 7) // 8)
        on = [str(i) for i in range(count) if raw[i // 8] >> (7 - i % 8) & 1]
        return '%d[%s]' % (count, ','.join(on))

    if command == 0x102:
        out = 'open %d %d %d' % (take('I'), take('B'), take('I'))
    elif command == 0x301:
        code = take('I')
        data_in = r.take(take('I'))
        out = 'call %#x %s %d' % (code, data_in.hex() or '-', take('I'))
    elif command == 0x402:
        out = 'record %d %s %d %s' % (take('Q'), enum(take('B')), take('B'), flags())
    elif command == 0x403:
        out = 'rate %r %s %d %s' % (take('d'), enum(take('B')), take('B'), flags())
    elif command == 0x404:
        out = 'segments %d %d %s %s' % (take('I'), take('Q'), flags(), enum(take('B')))
    elif command in (0x405, 0x406):
        out = 'time %r %s %r' % (take('d'), enum(take('B')), take('d'))
    elif command == 0x407:
        out = 'available %d %s %r %d %s' % (take('H'), enum(take('B')), take('d'), take('B'),
                                             flags())
    elif command == 0x408:
        out = 'trigger %d %s %r %d %s %s' % (take('H'), enum(take('B')), take('d'), take('B'),
                                              flags(), flags())
    elif command == 0x409:
        out = 'triggertime %d %d %r %s %r %s %s' % (take('H'), take('I'), take('d'),
                                                     enum(take('B')), take('d'), enum(take('B')),
                                                     enum(take('B')))
    elif command == 0x410:
        rates = [repr(take('d')) for _ in range(take('I'))]
        out = 'rates %s %s %s %d %s' % (','.join(rates) or '-', enum(take('B')),
                                        enum(take('B')), take('B'), flags())
    elif command in (0x40A, 0x421):
        out = parse_start(r)
    elif command == 0x417:
        out = 'linktest ' + flags()
    elif command == 0x40D:
        out = 'data %d %d %d %s' % (take('I'), take('I'), take('H'), flags())
    elif command in (0x40B, 0x40C, 0x411, 0x412):
        out = 'empty'
    elif command == 0x413:
        out = 'channel %d' % take('H')
    elif command == 0x414:
        out = 'input %d' % take('I')
    elif command == 0x41B:
        out = 'earthlock %d %d' % (take('H'), take('B'))
    elif command == 0x41C:
        out = 'threshold %d %r' % (take('H'), take('d'))
    else:
        out = zviss_generator_peer.parse(command, r, take)
        if out is None:
            raise ValueError('no layout for %#x' % command)
    r.done()
    return out


def enum_text(value):
    return 'none' if value == 255 else str(value)


def sized_block(r, size):
    inner = r.block()
    if len(inner.data) != size:
        raise ValueError('block of %d bytes, wanted %d' % (len(inner.data), size))
    return inner.data


def parse_start(r):
    """A start payload: the scope settings, then channel, trigger input and
    trigger output blocks until the payload ends, each by its size."""
    raw = sized_block(r, 73)
    scope = struct.unpack('<BBBBdQIdQdddd', raw[:72])
    pv8, pv1 = raw[32:40], raw[72]
    if pv8 not in (bytes(8), b'\xff' * 8):
        raise ValueError('presamples valid bytes %s' % pv8.hex())
    words_ = [enum_text(scope[0]), enum_text(scope[1]), enum_text(scope[2]), str(scope[3]),
              repr(scope[4]), str(scope[5]), str(scope[6]), repr(scope[7]), pv8.hex(),
              repr(scope[9]), repr(scope[10]), repr(scope[11]), repr(scope[12]), str(pv1)]
    out = ['start ' + ' '.join(words_)]
    channels, pairs = [], []
    while r.at < len(r.data):
        size = struct.unpack('<I', r.data[r.at:r.at + 4])[0]
        if size == 69 and not pairs:
            c = struct.unpack('<BBdBBddddBddd', sized_block(r, 69))
            channels.append('ch %d %s %r %d %s %r %r %r %r %s %r %r %r' % (
                c[0], enum_text(c[1]), c[2], c[3], enum_text(c[4]), c[5], c[6], c[7], c[8],
                enum_text(c[9]), c[10], c[11], c[12]))
        else:
            pairs.append(sized_block(r, 2))
    out.extend(channels)
    out.append('pairs ' + (','.join('%d:%s' % (p[0], enum_text(p[1])) for p in pairs) or '-'))
    return ' | '.join(out)


def samples(args):
    blocks = [message_peer.hexbytes(a) for a in args[1:]]
    data = struct.pack('<IHH', int(args[0], 0), len(blocks), 0)
    for i, chunk in enumerate(blocks):
        data += struct.pack('<II', 0x51 + i, len(chunk)) + chunk
    return data


def data_format(args):
    data = block(struct.pack('<Q', int(args[0], 0)) + b'pad')
    for item in args[1:]:
        t, low, zero, high, reach = (int(v, 0) for v in item.split(':'))
        data += block(struct.pack('<IqqqB', t, low, zero, high, reach) + b'x')
    return data


def triggered(args):
    def flags_of(text_):
        return [] if text_ == '-' else [int(v, 0) for v in text_.split(',')]
    data = block(bytes([int(args[0], 0), int(args[1], 0), 0]))
    for value in flags_of(args[2]) + flags_of(args[3]):
        data += block(bytes([value]))
    return data


class Reader:
    """Reads a payload and fails on every short read, as a strict client."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError('payload ends at %d, wanted %d more' % (self.at, n))
        chunk = self.data[self.at:self.at + n]
        self.at += n
        return chunk

    def u32(self):
        return struct.unpack('<I', self.take(4))[0]

    def text(self):
        return self.take(self.u32()).decode()

    def block(self):
        return Reader(self.take(self.u32()))

    def version(self, extra):
        build, release, minor, major = struct.unpack('<HHHH', self.take(8))
        dotted = '%d.%d.%d.%d' % (major, minor, release, build)
        return dotted + self.text() if extra else dotted

    def done(self):
        if self.at != len(self.data):
            raise ValueError('%d bytes left over' % (len(self.data) - self.at))


class MarkingReader(Reader):
    """Reads like Reader and notes the absolute offset after every take."""

    def __init__(self, data, base=0, marks=None):
        super().__init__(data)
        self.base = base
        self.marks = marks if marks is not None else set()

    def take(self, n):
        chunk = super().take(n)
        self.marks.add(self.base + self.at)
        return chunk

    def block(self):
        size = self.u32()
        start = self.at
        self.take(size)
        return MarkingReader(self.data[start:start + size], self.base + start, self.marks)

    def values(self, width):
        self.take(self.u32() * width)


def description_boundaries(options):
    """Every field boundary of a description, read by the 0x400 layout."""
    data = description(options)
    r = MarkingReader(data)
    info = r.block()
    info.take(12)
    for _ in range(3):
        info.text()
    info.take(16)
    info.take(4)
    both = r.block()
    scope = both.block()
    fields = scope.block()
    channels, inputs, outputs = struct.unpack('<HHH', fields.take(6))
    fields.take(4)
    fields.values(1)
    count = fields.u32()
    fields.take((count + 7) // 8)
    fields.take(8)
    fields.take(16)
    for _ in range(4):
        fields.values(8)
    fields.take(4)
    fields.take(16)
    fields.values(8)
    fields.values(8)
    if fields.at < len(fields.data):
        fields.take(1)
    for _ in range(channels):
        ch = scope.block()
        ch.take(9)
        for _ in range(5):
            ch.values(8)
        ch.take(8)
        ch.values(4)
        ch.take(8)
        ch.values(8)
        ch.take(4)
        ch.take(2)
        ch.take(16)
    for _ in range(inputs + outputs):
        io = scope.block()
        io.take(4)
        io.text()
        io.take(8)
    record = both.block()
    record.take(8)
    record.values(1)
    r.block()
    return sorted(m for m in r.marks if 0 < m < len(data))


def parse_info(data):
    r = Reader(data)
    first = r.version(True)
    r.version(True)
    name = r.text()
    r.text()
    r.take(20)
    r.block()
    r.block()
    flag_a = r.take(1)[0]
    flag_b = r.take(1)[0] if r.at < len(data) else '-'
    r.done()
    return 'info %s %s %s %s' % (name.replace(' ', '_'), first, flag_a, flag_b)


def parse_device(r):
    serial, pid, _ = struct.unpack('<III', r.take(12))
    name = r.text()
    r.text()
    r.text()
    for _ in range(3):
        r.version(False)
    r.u32()
    types = r.u32()
    r.take(8)
    can_open = r.u32()
    members = r.block()
    if pid == 2:
        for _ in range(members.u32()):
            members.block()
        members.done()
    for bit in range(32):
        if types >> bit & 1 and not can_open >> bit & 1 and r.at < len(r.data):
            r.text()
    r.done()
    return '%d:%d:%s:%d:%d' % (serial, pid, name.replace(' ', '_'), types, can_open)


def parse_devices(data):
    r = Reader(data)
    devices = []
    while r.at < len(data):
        devices.append(parse_device(r.block()))
    return 'devices ' + (' '.join(devices) or '-')


class ZvissPeer(message_peer.Peer):
    def __init__(self):
        super().__init__()
        self.request_id = 1000
        self.kept = []

    def send(self, command, flags, error, request_id, data):
        return self.write(self.message(command, flags, error, request_id, data))

    def next_message(self, seconds=None):
        """The next message that is not a ping, answering pings."""
        while True:
            if seconds is not None:
                ready, _, _ = select.select([self.sock], [], [], seconds)
                if not ready:
                    return None
            command, flags, _, error, request_id, _, data, _ = self.read_message()
            if command == PING:
                if flags & TYPE_MASK == REQUEST:
                    self.send(PING, RESPONSE, 0, request_id, b'')
                continue
            return command, flags, error, request_id, data

    def instrument(self):
        self.kept.append(self.sock)
        self.accept()
        command, flags, _, _, _ = self.next_message()
        if command != HOST_NAME:
            raise ValueError('expected the announcement, got %#x' % command)
        return 'accepted'

    def reset(self):
        for kept in self.kept:
            if kept is not None:
                kept.close()
        self.kept = []
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        self.listener.setblocking(False)
        try:
            while True:
                self.listener.accept()[0].close()
        except BlockingIOError:
            pass
        finally:
            self.listener.setblocking(True)
        return 'ok'

    def setup(self):
        command, flags, _, _, data = self.next_message()
        if command != HOST_NAME or flags & TYPE_MASK != EVENT:
            raise ValueError('expected the announcement, got %#x flags %#x' % (command, flags))
        ids = []
        for expected in SETUP:
            command, flags, error, request_id, data = self.next_message()
            if command != expected:
                raise ValueError('expected %#x, got %#x' % (expected, command))
            if flags & TYPE_MASK != REQUEST or flags & (COMPRESSED | ERROR) or error or data:
                raise ValueError('%#x: flags %#x error %d data %s' % (command, flags, error,
                                                                    data.hex()))
            ids.append(str(request_id))
        return 'setup ' + ' '.join(ids)

    def events(self, batches, seconds):
        """Writes batches of (count, wire bytes) until all are out, the
        client has read nothing for SECONDS, or it ends the connection;
        'events N open' or 'events N ended' with N the events written."""
        sent = 0
        self.sock.settimeout(seconds)
        try:
            for count, wire in batches:
                self.sock.sendall(wire)
                sent += count
                message_peer.progress(sent)
        except socket.timeout:
            return 'events %d open' % sent
        except OSError:
            return 'events %d ended' % sent
        finally:
            self.sock.settimeout(None)
        return 'events %d open' % sent

    def repeated(self, command, count, payloads, batch=256):
        """COUNT events, their payloads taken in turn."""
        cycle = b''.join(self.message(command, EVENT, 0, 0, data) for data in payloads)
        # Batches of at most a few MiB, however large the events.
        rounds = max(1, min(batch // len(payloads), (4 << 20) // len(cycle)))
        per_batch = rounds * len(payloads)
        wire = cycle * (per_batch // len(payloads))
        sent = 0
        while count - sent >= per_batch:
            yield per_batch, wire
            sent += per_batch
        for i in range(count - sent):
            yield 1, self.message(command, EVENT, 0, 0, payloads[i % len(payloads)])

    def announcements(self, first, count, batch=256):
        for start in range(first, first + count, batch):
            serials = range(start, min(start + batch, first + count))
            yield len(serials), b''.join(
                self.message(0x205, EVENT, 0, 0, record(['serial=%d' % s])) for s in serials)

    def churn(self, serial, count, batch=256):
        pair = (self.message(0x205, EVENT, 0, 0, record(['serial=%d' % serial])) +
                self.message(0x206, EVENT, 0, 0, u32(serial)))
        for start in range(0, count, batch):
            pairs = min(batch, count - start)
            yield 2 * pairs, pair * pairs

    def ask(self, command):
        self.request_id += 1
        self.send(command, REQUEST, 0, self.request_id, b'')
        deadline = time.time() + 30
        while time.time() < deadline:
            got, flags, error, request_id, data = self.next_message()
            if got < FIRST_APPLICATION:
                continue  # the server's own announcements
            if got != command or flags & TYPE_MASK != RESPONSE or request_id != self.request_id:
                continue
            if flags & COMPRESSED:
                raise ValueError('compressed response to a legacy client')
            if flags & ERROR:
                return 'refused %d' % error
            return parse_info(data) if command == 0x105 else parse_devices(data)
        raise ValueError('no response')


def run(peer, words):
    op, args = words[0], words[1:]
    if op == 'setup':
        return peer.setup()
    if op == 'reset':
        return peer.reset()
    if op == 'next':
        got = peer.next_message(float(args[0]) if args else None)
        if got is None:
            return 'none'
        command, flags, error, request_id, data = got
        return 'msg %d %d %d %d %s' % (command, flags, error, request_id, data.hex() or '-')
    if op == 'respond':
        data = message_peer.hexbytes(args[2])
        return 'sent %d' % peer.send(int(args[0], 0), RESPONSE, 0, int(args[1]), data)
    if op == 'error':
        return 'sent %d' % peer.send(int(args[0], 0), RESPONSE | ERROR, int(args[2]),
                                     int(args[1]), b'')
    if op == 'event':
        return 'sent %d' % peer.send(int(args[0], 0), EVENT, 0, 0,
                                     message_peer.hexbytes(args[1]))
    if op == 'announce':
        return peer.events(peer.announcements(int(args[0], 0), int(args[1])), float(args[2]))
    if op == 'churn':
        return peer.events(peer.churn(int(args[0], 0), int(args[1])), float(args[2]))
    if op == 'repeat':
        payloads = [message_peer.hexbytes(a) + bytes(int(args[2])) for a in args[4:]]
        return peer.events(peer.repeated(int(args[0], 0), int(args[1]), payloads),
                           float(args[3]))
    if op == 'record':
        return 'hex ' + (record(args).hex() or '-')
    if op == 'blocks':
        return 'hex ' + (b''.join(block(message_peer.hexbytes(a)) for a in args).hex() or '-')
    if op == 'info':
        return 'hex ' + info(args).hex()
    if op == 'availability':
        data = struct.pack('<IIB', int(args[0], 0), int(args[1], 0), int(args[2], 0))
        if len(args) > 3:
            data += text(args[3])
        return 'hex ' + data.hex()
    if op == 'entry':
        return 'hex ' + entry(args).hex()
    if op == 'entry84':
        return 'hex ' + struct.pack('<32s32sIIIff', args[0].encode()[:32], args[1].encode()[:32],
                                    *(int(a) for a in args[2:5]),
                                    *(float(a) for a in args[5:7])).hex()
    if op == 'description':
        return 'hex ' + description(args).hex()
    if op == 'boundaries':
        return 'cuts ' + ' '.join(str(m) for m in description_boundaries(args))
    if op == 'gendescription':
        return 'hex ' + zviss_generator_peer.description(args).hex()
    if op == 'instrument':
        return peer.instrument()
    if op == 'parse':
        return 'parsed ' + parse_request(int(args[0], 0), message_peer.hexbytes(args[1]))
    if op == 'samples':
        return 'hex ' + samples(args).hex()
    if op == 'format':
        return 'hex ' + data_format(args).hex()
    if op == 'triggered':
        return 'hex ' + triggered(args).hex()
    if op == 'bytelist':
        data = message_peer.hexbytes(args[0])
        return 'hex ' + (u32(len(data)) + data).hex()
    if op == 'u32':
        return 'hex ' + u32(int(args[0], 0)).hex()
    if op == 'ask':
        return peer.ask(int(args[0], 0))
    return message_peer.run(peer, words)


def main():
    message_peer.serve(ZvissPeer(), run)


if __name__ == '__main__':
    main()
