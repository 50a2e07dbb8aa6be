"""Answers every discovery probe on UDP 5450 with one reply per server it
plays, each from a port of its own on 127.0.0.1, so that each names an
instrument server at 127.0.0.1:PORT. What is at that TCP port depends on
the kind of server:

  blackhole  a listener with a full backlog drops every connect attempt
             unanswered, as an address that drops SYNs would;
  silent     a listener accepts connections (the system does, it never
             calls accept) and never sends a byte;
  refusing   nothing listens: every connect is refused.

  discovery_replies.py COUNT [KIND] [--fresh]
      plays COUNT servers of KIND (default blackhole); with --fresh every
      probe is answered by COUNT servers not heard of before. Prints 'ready'
      once every socket is set up, then reads one control per line on
      standard input:
        stop              no more replies ('stopped')
        start             replies again ('started')
        answer PORT...    also replies for the servers at those TCP ports
                          (real ones of the test's own; 'ok')
        more              plays one more server of KIND ('ok')
        probes            how many probes were answered ('probes N')
      End of input ends the program.
"""
import select
import socket
import sys

REPLY = b'Zorvan#ZVISS'
PROBE = b'Zorvan#?'


def replier(port=0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(('127.0.0.1', port))
    return sock


def blackhole():
    """A listener on a fresh port whose one-place backlog is taken."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(('127.0.0.1', 0))
    listener.listen(0)
    filler = socket.create_connection(listener.getsockname())
    return [listener, filler, replier(listener.getsockname()[1])]


def silent():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)
    return [listener, replier(listener.getsockname()[1])]


def refusing():
    return [replier()]


KINDS = {'blackhole': blackhole, 'silent': silent, 'refusing': refusing}


def main():
    arguments = [word for word in sys.argv[1:] if word != '--fresh']
    fresh = '--fresh' in sys.argv[1:]
    count = int(arguments[0])
    make = KINDS[arguments[1] if len(arguments) > 1 else 'blackhole']
    probes = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probes.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    probes.bind(('0.0.0.0', 5450))
    # Those answering every probe; fresh ones answer one probe each.
    servers = [] if fresh else [make() for _ in range(count)]
    done = []
    print('ready', flush=True)
    replying = True
    answered = 0
    while True:
        ready, _, _ = select.select([probes, sys.stdin], [], [])
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                break
            words = line.split()
            if words == ['stop']:
                replying = False
                print('stopped', flush=True)
            elif words == ['start']:
                replying = True
                print('started', flush=True)
            elif words == ['more']:
                servers.append(make())
                print('ok', flush=True)
            elif words == ['probes']:
                print('probes', answered, flush=True)
            elif words and words[0] == 'answer':
                servers.extend([replier(int(port))] for port in words[1:])
                print('ok', flush=True)
        if probes in ready:
            data, prober = probes.recvfrom(64)
            if replying and data == PROBE:
                answering = [make() for _ in range(count)] if fresh else []
                for sockets in servers + answering:
                    sockets[-1].sendto(REPLY, prober)
                done.extend(answering)
                answered += 1
    del servers, done


if __name__ == '__main__':
    main()
