"""A meeting point on 127.0.0.1 for two programs that both connect out: each
introduces itself with a preamble of bytes; the relay takes the preamble off
and splices the two connections together, so that what follows flows from
one program to the other unchanged.

  cloud_relay.py PREAMBLE_HEX PREAMBLE_HEX

Lines on standard output: 'port N' once listening; 'met' when both
preambles have arrived whole, or 'stray HEX' for a connection whose first
bytes are neither (it is closed); 'ended' when the spliced pair is gone.
"""
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tls_relay import splice  # noqa: E402


def preamble_of(sock, preambles):
    """Which preamble the connection sent, reading not a byte past it."""
    seen = b''
    while True:
        for index, preamble in enumerate(preambles):
            if seen == preamble:
                return index, seen
        if not any(p.startswith(seen) for p in preambles):
            return None, seen
        piece = sock.recv(1)
        if not piece:
            return None, seen
        seen += piece


def main():
    preambles = [bytes.fromhex(a) for a in sys.argv[1:3]]
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(4)
    print('port %d' % listener.getsockname()[1], flush=True)
    arrived = [None, None]
    while None in arrived:
        sock, _ = listener.accept()
        index, seen = preamble_of(sock, preambles)
        if index is None or arrived[index] is not None:
            print('stray ' + (seen.hex() or '-'), flush=True)
            sock.close()
            continue
        arrived[index] = sock
    print('met', flush=True)
    back = threading.Thread(target=splice, args=(arrived[1], arrived[0]))
    back.start()
    splice(arrived[0], arrived[1])
    back.join()
    print('ended', flush=True)


if __name__ == '__main__':
    main()
