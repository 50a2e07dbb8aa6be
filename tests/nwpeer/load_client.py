"""Many clients at once against an echo server made with the library, all on
127.0.0.1, written from the wire format alone (see message_peer.py): each
good client plays the client side of the set-up (answering the start-TLS
request and shaking hands when the server asks for TLS), then sends requests
of varied sizes, some of them compressed, with a few outstanding at a time,
and checks that every response carries its request's id, command and data.
Faulty peers run beside them:

  vanish-header   sends part of a header, then closes
  vanish-data     sends a header and part of its data, then closes
  silent          plain only: never sends a byte, must still see the ready
                  event, and closes when the good clients are done
  stall-before    TLS only: never answers the start-TLS request
  stall-during    TLS only: answers, sends part of its ClientHello, stalls
  vanish-hello    TLS only: answers, sends part of its ClientHello, closes

A stalling peer waits for the server to close its connection and reports
how long that took.

  load_client.py PORT CLIENTS REQUESTS FAULTS [CAFILE SERVERNAME]

With CAFILE the server is expected to offer TLS, whose certificate must be
trusted by CAFILE for SERVERNAME. FAULTS peers of each kind are started.
One line of JSON goes to standard output at the end.
"""
import asyncio
import json
import random
import ssl
import struct
import sys
import time
import zlib

HEADER = struct.Struct('<IBBhII')
REQUEST, RESPONSE, EVENT = 1, 2, 3
PING, READY, START_TLS = 2, 3, 4
WINDOW = 4
# A stalled set-up the server does not end within this many seconds counts
# as not ended at all.
STALL_LIMIT = 120


def flags_of(kind, compressed=False, error=False):
    return (kind << 6) | (1 << 4) | (0x08 if compressed else 0) | (0x01 if error else 0)


def wire(command, kind, request_id, data=b'', compress=False):
    flags = flags_of(kind)
    if compress:
        data = struct.pack('<I', len(data)) + zlib.compress(data, 1)
        flags |= 0x08
    return HEADER.pack(command, flags, 0, 0, request_id, len(data)) + data


async def read_message(reader):
    command, flags, _, _, request_id, length = HEADER.unpack(await reader.readexactly(16))
    data = await reader.readexactly(length)
    if flags & 0x08:
        (size,) = struct.unpack('<I', data[:4])
        data = zlib.decompress(data[4:])
        if len(data) != size:
            raise ValueError('length prefix %d for %d bytes' % (size, len(data)))
    return command, flags >> 6, request_id, data


class Totals:
    def __init__(self):
        self.served = 0
        self.responses = 0
        self.mismatches = 0
        self.failures = []
        self.silent_ready = 0
        self.stalls_ended = 0
        # The shortest time from connecting to the server's end of a stalled
        # set-up, in milliseconds.
        self.stall_min_ms = None

    def fail(self, what):
        self.failures.append(what)
        if len(self.failures) <= 5:
            print('load client: ' + what, file=sys.stderr, flush=True)


class Load:
    def __init__(self, port, tls_context, server_name, totals):
        self.port = port
        self.tls = tls_context
        self.server_name = server_name
        self.totals = totals
        self.good_done = asyncio.Event()

    async def connect(self):
        reader, writer = await asyncio.open_connection('127.0.0.1', self.port)
        if self.tls is None:
            return reader, writer
        command, kind, request_id, _ = await read_message(reader)
        if (command, kind) != (START_TLS, REQUEST):
            raise ValueError('first message %d of type %d, not the start-TLS request'
                             % (command, kind))
        writer.write(wire(START_TLS, RESPONSE, request_id))
        await writer.drain()
        await writer.start_tls(self.tls, server_hostname=self.server_name)
        return reader, writer

    async def set_up(self):
        reader, writer = await self.connect()
        command, kind, _, _ = await read_message(reader)
        if (command, kind) != (READY, EVENT):
            raise ValueError('message %d of type %d instead of the ready event' % (command, kind))
        return reader, writer

    async def good_client(self, index, count):
        rng = random.Random(index)
        # Clients arrive over a second or two rather than all at once.
        await asyncio.sleep(index * 0.005)
        try:
            reader, writer = await self.set_up()
        except Exception as e:
            self.totals.fail('client %d set-up: %r' % (index, e))
            return
        expected = {}
        window = asyncio.Semaphore(WINDOW)
        answered = 0

        async def receive():
            nonlocal answered
            while answered < count:
                command, kind, request_id, data = await read_message(reader)
                if kind == REQUEST and command == PING:
                    writer.write(wire(PING, RESPONSE, request_id))
                    continue
                if kind != RESPONSE:
                    continue  # the server's host-name event
                want = expected.pop(request_id, None)
                if want != (command, data):
                    self.totals.mismatches += 1
                    self.totals.fail('client %d: response %d (command %d, %d bytes) matches no '
                                     'request' % (index, request_id, command, len(data)))
                answered += 1
                self.totals.responses += 1
                window.release()

        receiver = asyncio.create_task(receive())
        try:
            for number in range(1, count + 1):
                await window.acquire()
                if receiver.done():
                    break
                data = self.payload(rng)
                command = 256 + rng.randrange(4096)
                expected[number] = (command, data)
                writer.write(wire(command, REQUEST, number, data,
                                  compress=len(data) > 64 and rng.random() < 0.2))
                await writer.drain()
            await receiver
            if not expected:
                self.totals.served += 1
        except Exception as e:
            self.totals.fail('client %d: %r' % (index, e))
        finally:
            receiver.cancel()
            writer.close()

    @staticmethod
    def payload(rng):
        roll = rng.random()
        if roll < 0.1:
            return b''
        if roll < 0.8:
            size = rng.randrange(1, 512)
        elif roll < 0.995:
            size = rng.randrange(512, 8192)
        else:
            size = rng.randrange(8192, 100000)
        if rng.random() < 0.5:
            return rng.randbytes(size)
        # Compressible: the library may send these compressed.
        pattern = bytes([rng.randrange(256)]) * 97 + b'zorvan'
        return (pattern * (size // len(pattern) + 1))[:size]

    async def vanish(self, kind):
        try:
            reader, writer = await self.set_up()
            if kind == 'vanish-header':
                writer.write(wire(300, REQUEST, 1, b'x' * 40)[:7])
            else:
                writer.write(wire(300, REQUEST, 1, b'y' * 5000)[:1016])
            await writer.drain()
            writer.close()
        except Exception as e:
            self.totals.fail('%s: %r' % (kind, e))

    async def silent(self):
        try:
            reader, writer = await self.set_up()
        except Exception as e:
            self.totals.fail('silent: %r' % e)
            return
        self.totals.silent_ready += 1
        await self.good_done.wait()
        writer.close()

    async def stall(self, kind):
        try:
            started = time.monotonic()
            reader, writer = await asyncio.open_connection('127.0.0.1', self.port)
            command, message_kind, request_id, _ = await read_message(reader)
            if (command, message_kind) != (START_TLS, REQUEST):
                raise ValueError('no start-TLS request')
            if kind != 'stall-before':
                writer.write(wire(START_TLS, RESPONSE, request_id))
                writer.write(self.half_client_hello())
                await writer.drain()
            if kind == 'vanish-hello':
                writer.close()
                return
            try:
                ended = await asyncio.wait_for(reader.read(1), STALL_LIMIT) == b''
            except ConnectionResetError:
                ended = True
            if ended:
                self.totals.stalls_ended += 1
                lasted = int((time.monotonic() - started) * 1000)
                if self.totals.stall_min_ms is None or lasted < self.totals.stall_min_ms:
                    self.totals.stall_min_ms = lasted
            else:
                self.totals.fail('%s: the server sent bytes to a stalled set-up' % kind)
            writer.close()
        except Exception as e:
            self.totals.fail('%s: %r' % (kind, e))

    def half_client_hello(self):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        engine = self.tls.wrap_bio(incoming, outgoing, server_hostname=self.server_name)
        try:
            engine.do_handshake()
        except ssl.SSLWantReadError:
            pass
        hello = outgoing.read()
        return hello[:len(hello) // 2]

    async def run(self, clients, requests, faults):
        kinds = ['vanish-header', 'vanish-data']
        kinds += ['stall-before', 'stall-during', 'vanish-hello'] if self.tls else ['silent']
        others = []
        for kind in kinds:
            for _ in range(faults):
                if kind == 'silent':
                    others.append(self.silent())
                elif kind.startswith('vanish'):
                    others.append(self.vanish(kind) if kind != 'vanish-hello' else self.stall(kind))
                else:
                    others.append(self.stall(kind))
        other_tasks = [asyncio.create_task(o) for o in others]
        good = [self.good_client(i, requests) for i in range(clients)]
        await asyncio.gather(*good)
        self.good_done.set()
        await asyncio.gather(*other_tasks)


def main():
    port, clients, requests, faults = (int(a) for a in sys.argv[1:5])
    context = server_name = None
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(sys.argv[5])
        server_name = sys.argv[6]
    totals = Totals()
    asyncio.run(Load(port, context, server_name, totals).run(clients, requests, faults))
    print(json.dumps({'served': totals.served, 'responses': totals.responses,
                      'mismatches': totals.mismatches, 'failures': len(totals.failures),
                      'silent_ready': totals.silent_ready,
                      'stalls_ended': totals.stalls_ended,
                      'stall_min_ms': totals.stall_min_ms or 0}), flush=True)


if __name__ == '__main__':
    main()
