"""The other side of network discovery, written from the datagram rules alone.

Every line in and out is words separated by single spaces; bytes are hex,
the empty byte string is "-".

serve: plays discovery servers. It listens on 0.0.0.0:5450, prints
  "ready", then for every datagram it gets
    "datagram TIME HEX SOURCE-ADDRESS SOURCE-PORT DESTINATION-ADDRESS"
  (monotonic time in seconds, destination through IP_PKTINFO), and answers
  every exact probe with the names it was told, each from its own socket.
  Commands on standard input:
    "respond [HEX ADDRESS PORT]..." replaces the answers (port 0: the system
        picks one) and prints "responders PORT..."
    "quit"
probe: plays clients of one server. Standard input holds
    "PORT SENDERS EXPECT" and then lines "SENDER HEX";
  SENDERS sockets on 127.0.0.1 send the datagrams in order to
  127.0.0.1:PORT, then it collects EXPECT replies (10 s at most) and any that
  arrive in 0.2 s more, and prints "ports PORT..." and a line
  "reply SENDER HEX SOURCE-ADDRESS SOURCE-PORT" for each reply.
"""
import os
import select
import socket
import struct
import sys
import time

PROBE = b"Zorvan#?"
PORT = 5450
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def emit(*words):
    sys.stdout.write(" ".join(str(word) for word in words) + "\n")
    sys.stdout.flush()


def hex_of(data):
    return data.hex() if data else "-"


def bytes_of(text):
    return b"" if text == "-" else bytes.fromhex(text)


def receive_with_destination(sock):
    data, ancillary, _, source = sock.recvmsg(70000, socket.CMSG_SPACE(12))
    destination = None
    for level, kind, payload in ancillary:
        if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
            _, _, address = struct.unpack("=i4s4s", payload[:12])
            destination = socket.inet_ntoa(address)
    return data, source, destination


def serve():
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    listener.bind(("0.0.0.0", PORT))
    responders = []
    emit("ready")
    pending = b""
    while True:
        readable, _, _ = select.select([0, listener], [], [])
        if listener in readable:
            data, source, destination = receive_with_destination(listener)
            emit("datagram", repr(time.monotonic()), hex_of(data), source[0], source[1],
                 destination)
            if data == PROBE:
                for sock, answer in responders:
                    sock.sendto(answer, source)
        if 0 in readable:
            chunk = os.read(0, 65536)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split()
                if words[0] == "quit":
                    return
                if words[0] == "respond":
                    for sock, _ in responders:
                        sock.close()
                    responders = []
                    for at in range(1, len(words), 3):
                        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                        sock.bind((words[at + 1], int(words[at + 2])))
                        responders.append((sock, bytes_of(words[at])))
                    emit("responders", *[sock.getsockname()[1] for sock, _ in responders])


def probe():
    lines = sys.stdin.read().splitlines()
    port, count, expect = (int(word) for word in lines[0].split())
    senders = []
    for _ in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        senders.append(sock)
    for line in lines[1:]:
        index, data = line.split()
        senders[int(index)].sendto(bytes_of(data), ("127.0.0.1", port))
    replies = []
    deadline = time.monotonic() + 10
    extra_until = None
    while True:
        now = time.monotonic()
        if len(replies) >= expect and extra_until is None:
            extra_until = now + 0.2
        limit = extra_until if extra_until is not None else deadline
        if now >= limit:
            break
        readable, _, _ = select.select(senders, [], [], limit - now)
        for sock in readable:
            data, source = sock.recvfrom(70000)
            replies.append((senders.index(sock), hex_of(data), source[0], source[1]))
    emit("ports", *[sock.getsockname()[1] for sock in senders])
    for reply in replies:
        emit("reply", *reply)


if __name__ == "__main__":
    {"serve": serve, "probe": probe}[sys.argv[1]]()
