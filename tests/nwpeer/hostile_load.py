"""Hostile peers and well-behaved clients against a TLS server made with the
library, all on 127.0.0.1, written from the wire format alone (see
message_peer.py and load_client.py).

  hostile_load.py good PORT CAFILE SERVERNAME CLIENTS
      CLIENTS clients each send 64-byte requests one at a time and time
      every round trip. Once all are set up they measure ROUNDS round trips
      each and print 'unloaded MS' (the median, milliseconds); then, from a
      line 'go' on standard input to a line 'stop', they measure on and
      print 'loaded N P99 MEDIAN FAILURES' over every round trip between.

  hostile_load.py hostile PORT CAFILE SERVERNAME EACH BOMB_MIB
      EACH peers of every hostile kind; prints 'started' once every one is
      connected, then one line of JSON once every one has seen the server end
      its connection (or STALL_LIMIT passed): for each kind how many ended.

  bomb       sends an event flagged compressed whose data inflate to BOMB_MIB
             MiB of zeros, then one whose length prefix goes past what its
             stream can hold, which ends the connection
  flood      sends ping requests and never reads
  drip       sends a request one byte per second and never reads
  half-tls   answers the start-TLS request and sends half a ClientHello
"""
import asyncio
import json
import ssl
import statistics
import struct
import sys
import time
import zlib

HEADER = struct.Struct('<IBBhII')
REQUEST, RESPONSE, EVENT = 1, 2, 3
PING, READY, START_TLS = 2, 3, 4
ROUNDS = 20
STALL_LIMIT = 120


def wire(command, kind, request_id, data=b'', flags=0):
    return HEADER.pack(command, (kind << 6) | (1 << 4) | flags, 0, 0, request_id, len(data)) + data


async def read_message(reader):
    command, flags, _, _, request_id, length = HEADER.unpack(await reader.readexactly(16))
    data = await reader.readexactly(length)
    return command, flags >> 6, request_id, data


async def start_tls_answer(reader, writer):
    command, kind, request_id, _ = await read_message(reader)
    if (command, kind) != (START_TLS, REQUEST):
        raise ValueError('no start-TLS request')
    writer.write(wire(START_TLS, RESPONSE, request_id))
    await writer.drain()


async def set_up(port, tls, name):
    reader, writer = await asyncio.open_connection('127.0.0.1', port)
    await start_tls_answer(reader, writer)
    await writer.start_tls(tls, server_hostname=name)
    command, kind, _, _ = await read_message(reader)
    if (command, kind) != (READY, EVENT):
        raise ValueError('no ready event')
    return reader, writer


def bomb_stream(mebibytes):
    deflate = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_RLE)
    zeros = bytes(1 << 20)
    stream = b''.join([deflate.compress(zeros) for _ in range(mebibytes)] + [deflate.flush()])
    return struct.pack('<I', mebibytes << 20) + stream


async def ended(reader, writer, limit=STALL_LIMIT):
    """True once the server has closed the connection."""
    try:
        while True:
            if not await asyncio.wait_for(reader.read(65536), limit):
                return True
    except (ConnectionError, ssl.SSLError, OSError):
        return True
    except asyncio.TimeoutError:
        return False
    finally:
        writer.close()


class Hostile:
    def __init__(self, port, tls, name, bomb_mib):
        self.port, self.tls, self.name = port, tls, name
        self.bomb = bomb_stream(bomb_mib)
        # Past the limit of what one connection may hold: ends it at once.
        self.large = struct.pack('<I', 0x10000000) + self.bomb[4:]
        self.ended = {}
        self.connected = 0

    def count(self, kind, done):
        self.ended[kind] = self.ended.get(kind, 0) + (1 if done else 0)

    async def bomber(self):
        reader, writer = await set_up(self.port, self.tls, self.name)
        self.connected += 1
        try:
            writer.write(wire(256, EVENT, 0, self.bomb, 0x08))
            await writer.drain()
            writer.write(wire(256, EVENT, 0, self.large, 0x08))
            await writer.drain()
        except (ConnectionError, ssl.SSLError, OSError):
            pass
        self.count('bomb', await ended(reader, writer))

    async def flooder(self):
        reader, writer = await set_up(self.port, self.tls, self.name)
        self.connected += 1
        batch_id = 0
        try:
            while True:
                batch = b''.join(wire(PING, REQUEST, batch_id + i + 1) for i in range(256))
                batch_id += 256
                writer.write(batch)
                await asyncio.wait_for(writer.drain(), STALL_LIMIT)
        except (ConnectionError, ssl.SSLError, OSError):
            self.count('flood', True)
        except asyncio.TimeoutError:
            self.count('flood', False)
        writer.close()

    async def dripper(self):
        reader, writer = await set_up(self.port, self.tls, self.name)
        self.connected += 1
        message = wire(300, REQUEST, 1, b'd' * 100000)

        async def drip():
            try:
                for byte in message:
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(1)
            except (ConnectionError, ssl.SSLError, OSError):
                pass

        dripping = asyncio.create_task(drip())
        self.count('drip', await ended(reader, writer))
        dripping.cancel()

    async def half_tls(self):
        reader, writer = await asyncio.open_connection('127.0.0.1', self.port)
        await start_tls_answer(reader, writer)
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        engine = self.tls.wrap_bio(incoming, outgoing, server_hostname=self.name)
        try:
            engine.do_handshake()
        except ssl.SSLWantReadError:
            pass
        hello = outgoing.read()
        writer.write(hello[:len(hello) // 2])
        await writer.drain()
        self.connected += 1
        self.count('half-tls', await ended(reader, writer))

    async def run(self, each):
        kinds = [self.bomber, self.flooder, self.dripper, self.half_tls]
        tasks = [asyncio.create_task(kind()) for kind in kinds for _ in range(each)]
        while self.connected < len(tasks) and not any(t.done() for t in tasks):
            await asyncio.sleep(0.05)
        print('started', flush=True)
        results = await asyncio.gather(*tasks, return_exceptions=True)
        failures = [repr(r) for r in results if isinstance(r, Exception)]
        for failure in failures[:5]:
            print('hostile: ' + failure, file=sys.stderr, flush=True)
        print(json.dumps({'ended': self.ended, 'failures': len(failures)}), flush=True)


async def good(port, tls, name, clients):
    connections = [await set_up(port, tls, name) for _ in range(clients)]
    loop = asyncio.get_running_loop()
    # Every client goes on from set-up to 'stop', so that each always
    # answers the server's pings; what it measures goes to the phase's list.
    phase = {'times': [], 'stop': False}
    failures = 0

    async def round_trip(reader, writer, number):
        begin = time.perf_counter()
        writer.write(wire(300, REQUEST, number, b'g' * 64))
        await writer.drain()
        while True:
            command, kind, request_id, _ = await read_message(reader)
            if kind == REQUEST and command == PING:
                writer.write(wire(PING, RESPONSE, request_id))
            elif kind == RESPONSE and request_id == number:
                return (time.perf_counter() - begin) * 1000

    async def measure(reader, writer):
        nonlocal failures
        number = 0
        try:
            while not phase['stop']:
                number += 1
                phase['times'].append(await round_trip(reader, writer, number))
                await asyncio.sleep(0.02)
        except Exception as e:
            failures += 1
            print('good: %r' % e, file=sys.stderr, flush=True)

    measuring = [asyncio.create_task(measure(r, w)) for r, w in connections]
    unloaded = phase['times']
    while len(unloaded) < ROUNDS * clients and failures == 0:
        await asyncio.sleep(0.02)
    print('unloaded %.3f' % statistics.median(unloaded or [0]), flush=True)
    await loop.run_in_executor(None, sys.stdin.readline)
    loaded = phase['times'] = []
    await loop.run_in_executor(None, sys.stdin.readline)
    phase['stop'] = True
    await asyncio.gather(*measuring)
    loaded.sort()
    p99 = loaded[min(len(loaded) - 1, int(len(loaded) * 0.99))] if loaded else 0
    median = statistics.median(loaded) if loaded else 0
    print('loaded %d %.3f %.3f %d' % (len(loaded), p99, median, failures), flush=True)
    for _, writer in connections:
        writer.close()


def main():
    role, port, cafile, name = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    tls.load_verify_locations(cafile)
    if role == 'good':
        asyncio.run(good(port, tls, name, int(sys.argv[5])))
    else:
        hostile = Hostile(port, tls, name, int(sys.argv[6]))
        asyncio.run(hostile.run(int(sys.argv[5])))


if __name__ == '__main__':
    main()
