"""The far end of a libzorvan-nw connection, written from the wire format
alone: a 16-byte little-endian header (command u32, flags u8, reserved u8,
error code i16, request id u32, data length u32) and the data; flag 0x08
marks data that is a u32 uncompressed length followed by a zlib stream.

Driven line by line on standard input; every command answers one line on
standard output. Byte strings travel as hex ('-' for none). A command that
runs long says 'progress N' lines before its reply while it still moves, at
most one a second, so the test waits for progress instead of for a time the
whole command must fit in.

  listen [CERT KEY]        listen on 127.0.0.1 (TLS with CERT/KEY); 'port N'
  listenat ADDR PORT [BACKLOG]  listen on ADDR:PORT (plain); 'port N'
  clog N                   fill the listener's backlog with N idle connects; 'ok'
  recvraw N                N raw bytes; 'raw HEX'
  starttls CHAIN KEY [tls12]  TLS server handshake on the accepted plain
                           connection (TLS 1.2 at most with tls12); 'tls SNI'
                           with the server name the client sent, '-' for none
  accept                   wait for the library to connect; 'accepted'
  connect PORT [ADDR]      connect to a library server (127.0.0.1 by default);
                           'connected'
  tlsclient [CAFILE]       TLS 1.3 client handshake on the connection,
                           trusting CAFILE (nothing checked without); 'tls VERSION'
  send CMD FLAGS ERR ID HEX [RES]   one message as given; 'sent N'
  sendz CMD FLAGS ERR ID HEX [LEN]  the same compressed (flag 0x08 added),
                           LEN in the length prefix instead of the true one
  sendraw HEX [PIECE]      raw bytes, in pieces of PIECE bytes; 'sent N'
  sendfill CMD FLAGS ID SIZE PIECE  SIZE bytes i*7 mod 251 in pieces; 'sent N'
  recv                     'msg CMD FLAGS RES ERR ID LEN HEX [INFLATED]'
  recvhash [PIECE DELAY]   'msg CMD FLAGS LEN SHA256 HEAD' of the inflated data,
                           read PIECE bytes at a time with DELAY s between
  drain SECONDS [RATE]     read and count for SECONDS, at most RATE bytes a
                           second when given; 'drained N'
  serve SECONDS            read messages for SECONDS, answering each ping
                           request with its empty response, as a live peer
                           does; 'served N' (messages), or 'ended N' once
                           the connection breaks
  drainidle IDLE LIMIT     read and count until IDLE seconds pass with nothing
                           arriving, at most LIMIT seconds; 'drained N'
  flood CMD FLAGS COUNT SECONDS  up to COUNT empty messages (ids 1, 2, ...)
                           without reading; 'flood N ended' once the
                           connection breaks, 'flood N open' when COUNT went
                           out or a send blocked SECONDS; progress lines
  bomb PATH COUNT [MIB]    COUNT events (command 256) flagged compressed whose
                           data inflate to MIB (256) MiB of zeros, the stream kept
                           in PATH for the next peer; 'sent N' (bytes), or
                           'ended N' when the connection broke; progress lines
  closed SECONDS           'eof', 'reset' or 'open' after waiting for the end
  close | rst              FIN (TLS: no close_notify) | reset
  counts                   'counts RXMSG RXBYTES TXMSG TXBYTES'
  hostname                 'hostname HEX' of this machine's name
"""
import hashlib
import os
import select
import socket
import ssl
import struct
import sys
import time
import zlib

HEADER = struct.Struct('<IBBhII')
# The keep-alive's request, and the flags of a response of priority 1.
PING = 2
REQUEST = 0x40
RESPONSE_FLAGS = 0x90


class Peer:
    def __init__(self):
        self.listener = None
        self.tls = None
        self.sock = None
        self.rx_messages = self.rx_bytes = self.tx_messages = self.tx_bytes = 0

    def listen(self, cert=None, key=None):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(4)
        if cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(cert, key)
        return 'port %d' % self.listener.getsockname()[1]

    def listen_at(self, address, port, backlog=4):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        self.listener.listen(backlog)
        return 'port %d' % self.listener.getsockname()[1]

    def clog(self, n):
        self.clogs = []
        for _ in range(n):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(self.listener.getsockname())
            self.clogs.append(s)
        time.sleep(0.2)
        return 'ok'

    def start_tls(self, chain, key, tls12=False):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(chain, key)
        if tls12:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        seen = []
        context.sni_callback = lambda sock, name, ctx: seen.append(name)
        self.sock = context.wrap_socket(self.sock, server_side=True)
        return 'tls %s' % (seen[0] if seen and seen[0] else '-')

    def connect(self, port, address='127.0.0.1'):
        self.sock = socket.create_connection((address, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return 'connected'

    def tls_client(self, cafile=None):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        if cafile:
            context.load_verify_locations(cafile)
        else:
            context.verify_mode = ssl.CERT_NONE
        self.sock = context.wrap_socket(self.sock)
        return 'tls ' + self.sock.version()

    def accept(self):
        sock, _ = self.listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.tls:
            sock = self.tls.wrap_socket(sock, server_side=True)
        self.sock = sock
        return 'accepted'

    def write(self, data, piece=0):
        if piece <= 0:
            self.sock.sendall(data)
        else:
            for i in range(0, len(data), piece):
                self.sock.sendall(data[i:i + piece])
                time.sleep(0.001)
        return len(data)

    def message(self, command, flags, error, request_id, data, reserved=0, compress=False,
                prefix=None):
        if compress:
            size = len(data) if prefix is None else prefix
            data = struct.pack('<I', size) + zlib.compress(data, 1)
            flags |= 0x08
        wire = HEADER.pack(command, flags, reserved, error, request_id, len(data)) + data
        self.tx_messages += 1
        self.tx_bytes += len(wire)
        return wire

    def read_exact(self, n, piece=0, delay=0.0):
        chunks = []
        while n > 0:
            want = min(n, piece) if piece > 0 else n
            chunk = self.sock.recv(want)
            if not chunk:
                raise EOFError('peer closed')
            chunks.append(chunk)
            n -= len(chunk)
            if delay:
                time.sleep(delay)
        return b''.join(chunks)

    def read_message(self, piece=0, delay=0.0):
        command, flags, reserved, error, request_id, length = HEADER.unpack(self.read_exact(16))
        data = self.read_exact(length, piece, delay)
        self.rx_messages += 1
        self.rx_bytes += 16 + length
        inflated = None
        if flags & 0x08:
            (size,) = struct.unpack('<I', data[:4])
            inflated = zlib.decompress(data[4:])
            assert len(inflated) == size, 'length prefix disagrees'
        return command, flags, reserved, error, request_id, length, data, inflated

    def flood(self, command, flags, count, seconds):
        batch_size = 1024
        sent = 0
        self.sock.settimeout(seconds)
        try:
            while sent < count:
                batch = b''.join(HEADER.pack(command, flags, 0, 0, sent + i + 1, 0)
                                 for i in range(batch_size))
                self.sock.sendall(batch)
                sent += batch_size
                progress(sent)
        except socket.timeout:
            return 'flood %d open' % sent
        except OSError:
            return 'flood %d ended' % sent
        finally:
            self.sock.settimeout(None)
        return 'flood %d open' % sent

    def bomb(self, path, count, mebibytes=256):
        size = mebibytes << 20
        if os.path.exists(path):
            with open(path, 'rb') as f:
                stream = f.read()
        else:
            deflate = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_RLE)
            zeros = bytes(1 << 20)
            stream = b''.join([deflate.compress(zeros) for _ in range(size >> 20)] +
                              [deflate.flush()])
            with open(path + '.part', 'wb') as f:
                f.write(stream)
            os.rename(path + '.part', path)
        data = struct.pack('<I', size) + stream
        wire = HEADER.pack(256, 0xD8, 0, 0, 0, len(data)) + data
        sent = 0
        try:
            for _ in range(count):
                self.sock.sendall(wire)
                sent += len(wire)
                progress(sent)
        except OSError:
            return 'ended %d' % sent
        return 'sent %d' % sent

    def serve(self, seconds):
        end = time.time() + seconds
        served = 0
        try:
            while time.time() < end:
                # A TLS socket may hold records it has read already.
                pending = isinstance(self.sock, ssl.SSLSocket) and self.sock.pending()
                if not pending and not select.select([self.sock], [], [],
                                                     max(0, end - time.time()))[0]:
                    continue
                command, flags, _, _, request_id, _, _, _ = self.read_message()
                served += 1
                if command == PING and flags & 0xC0 == REQUEST:
                    self.write(self.message(PING, RESPONSE_FLAGS, 0, request_id, b''))
        except (OSError, EOFError, ssl.SSLError):
            return 'ended %d' % served
        return 'served %d' % served

    def wait_closed(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.sock], [], [], max(0, end - time.time()))
            if not ready:
                break
            try:
                if not self.sock.recv(65536):
                    return 'eof'
            except (ConnectionResetError, ssl.SSLError, ssl.SSLEOFError):
                return 'reset'
        return 'open'


_last_progress = [0.0]


def progress(done):
    """Tells the test a long command still moves: 'progress DONE', at most
    one line a second."""
    now = time.monotonic()
    if now - _last_progress[0] >= 1.0:
        _last_progress[0] = now
        sys.stdout.write('progress %d\n' % done)
        sys.stdout.flush()


def hexbytes(text):
    return b'' if text == '-' else bytes.fromhex(text)


def run(peer, words):
    op, args = words[0], words[1:]
    if op == 'listen':
        return peer.listen(*args)
    if op == 'listenat':
        return peer.listen_at(args[0], int(args[1]), int(args[2]) if len(args) > 2 else 4)
    if op == 'clog':
        return peer.clog(int(args[0]))
    if op == 'recvraw':
        return 'raw ' + (peer.read_exact(int(args[0])).hex() or '-')
    if op == 'starttls':
        return peer.start_tls(args[0], args[1], len(args) > 2 and args[2] == 'tls12')
    if op == 'accept':
        return peer.accept()
    if op == 'connect':
        return peer.connect(int(args[0]), *args[1:])
    if op == 'tlsclient':
        return peer.tls_client(*args)
    if op in ('send', 'sendz'):
        command, flags, error, request_id = (int(a, 0) for a in args[:4])
        extra = int(args[5], 0) if len(args) > 5 else None
        if op == 'send':
            wire = peer.message(command, flags, error, request_id, hexbytes(args[4]), extra or 0)
        else:
            wire = peer.message(command, flags, error, request_id, hexbytes(args[4]),
                                compress=True, prefix=extra)
        return 'sent %d' % peer.write(wire)
    if op == 'sendraw':
        return 'sent %d' % peer.write(hexbytes(args[0]), int(args[1]) if len(args) > 1 else 0)
    if op == 'sendfill':
        command, flags, request_id, size, piece = (int(a, 0) for a in args)
        data = bytes((i * 7) % 251 for i in range(size))
        return 'sent %d' % peer.write(peer.message(command, flags, 0, request_id, data), piece)
    if op == 'recv':
        command, flags, reserved, error, request_id, length, data, inflated = peer.read_message()
        line = 'msg %d %d %d %d %d %d %s' % (command, flags, reserved, error, request_id, length,
                                             data.hex() or '-')
        if inflated is not None:
            line += ' ' + (inflated.hex() or '-')
        return line
    if op == 'recvhash':
        piece = int(args[0]) if args else 0
        delay = float(args[1]) if len(args) > 1 else 0.0
        command, flags, _, _, _, length, data, inflated = peer.read_message(piece, delay)
        body = inflated if inflated is not None else data
        return 'msg %d %d %d %s %s' % (command, flags, length, hashlib.sha256(body).hexdigest(),
                                       body[:8].hex() or '-')
    if op == 'drain':
        end = time.time() + float(args[0])
        rate = float(args[1]) if len(args) > 1 else 0.0
        start, total = time.time(), 0
        while time.time() < end:
            # Paced: the next piece once the rate allows it.
            due = start + total / rate if rate else 0.0
            if due > time.time():
                time.sleep(max(0, min(due, end) - time.time()))
                continue
            ready, _, _ = select.select([peer.sock], [], [], max(0, end - time.time()))
            if ready:
                chunk = peer.sock.recv(1024 if rate else 65536)
                if not chunk:
                    break
                total += len(chunk)
        return 'drained %d' % total
    if op == 'serve':
        return peer.serve(float(args[0]))
    if op == 'drainidle':
        idle, end = float(args[0]), time.time() + float(args[1])
        total = 0
        while time.time() < end:
            ready, _, _ = select.select([peer.sock], [], [], min(idle, max(0, end - time.time())))
            if not ready:
                break
            chunk = peer.sock.recv(65536)
            if not chunk:
                break
            total += len(chunk)
        return 'drained %d' % total
    if op == 'bomb':
        return peer.bomb(args[0], *(int(a) for a in args[1:]))
    if op == 'flood':
        return peer.flood(int(args[0], 0), int(args[1], 0), int(args[2]), float(args[3]))
    if op == 'closed':
        return peer.wait_closed(float(args[0]))
    if op == 'close':
        peer.sock.close()
        return 'ok'
    if op == 'rst':
        peer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        peer.sock.close()
        return 'ok'
    if op == 'hostname':
        return 'hostname ' + (socket.gethostname().encode().hex() or '-')
    if op == 'counts':
        return 'counts %d %d %d %d' % (peer.rx_messages, peer.rx_bytes, peer.tx_messages,
                                       peer.tx_bytes)
    raise ValueError('unknown command ' + op)


def serve(peer, run):
    """Answers the test's command lines on standard input, one reply line
    each, until the input ends."""
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            reply = run(peer, words)
        except Exception as e:  # the test reads the failure as a reply
            reply = 'error %s: %s' % (type(e).__name__, e)
        sys.stdout.write(reply + '\n')
        sys.stdout.flush()


def main():
    serve(Peer(), run)


if __name__ == '__main__':
    main()
