"""Answers every discovery probe on UDP 5450 with COUNT replies, each from a
port of its own on 127.0.0.1, so that each names another instrument server
at 127.0.0.1:PORT. At each of those ports a TCP listener with a full
backlog drops every connect attempt unanswered, as an address that drops
SYNs would.

  spoofed_discovery.py COUNT
      prints 'ready' once every socket is set up; a line 'stop' on standard
      input ends the replies ('stopped'), end of input ends the program.
"""
import select
import socket
import sys

REPLY = b'Zorvan#ZVISS'
PROBE = b'Zorvan#?'


def blackhole():
    """A listener on a fresh port whose one-place backlog is taken."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(('127.0.0.1', 0))
    listener.listen(0)
    filler = socket.create_connection(listener.getsockname())
    replier = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    replier.bind(listener.getsockname())
    return listener, filler, replier


def main():
    count = int(sys.argv[1])
    probes = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probes.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    probes.bind(('0.0.0.0', 5450))
    servers = [blackhole() for _ in range(count)]
    print('ready', flush=True)
    replying = True
    while True:
        ready, _, _ = select.select([probes, sys.stdin], [], [])
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                break
            if line.strip() == 'stop':
                replying = False
                print('stopped', flush=True)
        if probes in ready:
            data, prober = probes.recvfrom(64)
            if replying and data == PROBE:
                for _, _, replier in servers:
                    replier.sendto(REPLY, prober)
    del servers


if __name__ == '__main__':
    main()
