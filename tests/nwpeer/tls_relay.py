"""The server side of a TLS set-up played by 'openssl s_server': this relay
accepts the library's connection on 127.0.0.1, sends the start-TLS request
in plain and reads the response, then splices the connection to s_server,
which does the handshake. What the test writes to s_server goes in on its
standard input; what the library sends comes out on its standard output.

  tls_relay.py CERT KEY CHAIN [s_server options...]

Lines on standard output: 'port N' once listening, 'response HEX' with the
16 bytes the library answered, then 'got HEX' with the first 16 bytes that
came out of s_server (the library's first message after the handshake), or
'closed' when s_server ended first. Commands on standard input:
  ready    the set-up's ready event goes in on s_server's input

The client side for a server of the library, whose handshake 'openssl
s_client' plays:

  tls_relay.py --to-server PORT

connects to the library's server on 127.0.0.1:PORT, prints 'request HEX'
with the start-TLS request it read, answers it in plain, then prints
'port N' and splices the first connection to N (s_client's) to the server.
It ends when that connection ends.
"""
import socket
import subprocess
import sys
import threading


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def splice(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for s in (source, target):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    cert, key, chain = sys.argv[1:4]
    port = free_port()
    server = subprocess.Popen(
        ['openssl', 's_server', '-quiet', '-naccept', '1', '-accept', '127.0.0.1:%d' % port,
         '-cert', cert, '-key', key, '-cert_chain', chain] + sys.argv[4:],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    print('port %d' % listener.getsockname()[1], flush=True)
    client, _ = listener.accept()
    client.sendall(bytes.fromhex('04000000500000000900000000000000'))
    response = b''
    while len(response) < 16:
        piece = client.recv(16 - len(response))
        if not piece:
            break
        response += piece
    print('response ' + response.hex(), flush=True)
    for _ in range(100):
        try:
            upstream = socket.create_connection(('127.0.0.1', port))
            break
        except OSError:
            threading.Event().wait(0.1)
    threading.Thread(target=splice, args=(client, upstream), daemon=True).start()
    threading.Thread(target=splice, args=(upstream, client), daemon=True).start()

    def outputs():
        data = server.stdout.read(16)
        print(('got ' + data.hex()) if len(data) == 16 else 'closed', flush=True)

    threading.Thread(target=outputs, daemon=True).start()
    for line in sys.stdin:
        if line.strip() == 'ready':
            server.stdin.write(bytes.fromhex('03000000d00000000000000000000000'))
            server.stdin.flush()
    server.kill()


def read_exactly(sock, n):
    data = b''
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            break
        data += piece
    return data


def to_server(port):
    server = socket.create_connection(('127.0.0.1', port))
    request = read_exactly(server, 16)
    print('request ' + request.hex(), flush=True)
    # The response: command 4, type response, the request's id, no data.
    server.sendall(bytes.fromhex('0400000090000000') + request[8:12] + bytes(4))
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    print('port %d' % listener.getsockname()[1], flush=True)
    client, _ = listener.accept()
    back = threading.Thread(target=splice, args=(server, client))
    back.start()
    splice(client, server)
    back.join()


if __name__ == '__main__':
    if sys.argv[1] == '--to-server':
        to_server(int(sys.argv[2]))
    else:
        main()
