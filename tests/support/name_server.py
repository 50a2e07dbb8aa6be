"""A name server for one private network namespace, on 127.0.0.1:53 (UDP
and TCP). It knows no name: every query is answered "no such name", or,
after 'swallow', read and never answered. Each query is told on standard
output as 'query NAME'; commands on standard input:

  swallow | answer     stop or resume answering; 'ok'
"""
import select
import socket
import struct
import sys


def question_name(packet):
    labels, i = [], 12
    while i < len(packet) and packet[i] != 0:
        n = packet[i]
        labels.append(packet[i + 1:i + 1 + n].decode('ascii', 'replace'))
        i += 1 + n
    return '.'.join(labels) or '.', i + 5


def refusal(packet):
    """The query with its header turned into an NXDOMAIN answer."""
    _, end = question_name(packet)
    ident, flags = struct.unpack('>HH', packet[:4])
    flags = 0x8000 | (flags & 0x0100) | 0x0080 | 3  # response, RD copied, RA, NXDOMAIN
    return struct.pack('>HHHHHH', ident, flags, 1, 0, 0, 0) + packet[12:end]


def main():
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(('127.0.0.1', 53))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(('127.0.0.1', 53))
    tcp.listen(8)
    swallowing = False
    print('ready', flush=True)
    while True:
        ready, _, _ = select.select([sys.stdin, udp, tcp], [], [])
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return
            swallowing = line.strip() == 'swallow'
            print('ok', flush=True)
        if udp in ready:
            packet, sender = udp.recvfrom(4096)
            print('query ' + question_name(packet)[0], flush=True)
            if not swallowing:
                udp.sendto(refusal(packet), sender)
        if tcp in ready:
            conn, _ = tcp.accept()
            data = conn.recv(4096)
            if len(data) > 2:
                packet = data[2:]
                print('query ' + question_name(packet)[0], flush=True)
                if not swallowing:
                    answer = refusal(packet)
                    conn.sendall(struct.pack('>H', len(answer)) + answer)
            if not swallowing:
                conn.close()


if __name__ == '__main__':
    main()
