#!/usr/bin/python3
"""A TLS front for a plain TCP service on loopback, for tests.

    tlsfront.py CERT KEY BACKEND_PORT

Listens on 127.0.0.1 and a free port, prints that port on a line of its own,
and relays each connection, once its TLS handshake succeeded, to
127.0.0.1:BACKEND_PORT. A failed handshake closes the connection: nothing of
it reaches the service. Ends when its standard input closes (the test that
started it has ended) or on SIGTERM.
"""
import socket
import ssl
import sys
import threading

from relayserve import serve_forever


def relay(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(context, client, backend_port):
    try:
        client.settimeout(30)
        tls = context.wrap_socket(client, server_side=True)
    except (ssl.SSLError, OSError) as e:
        print(f"handshake refused: {e}", file=sys.stderr, flush=True)
        client.close()
        return
    tls.settimeout(None)
    try:
        backend = socket.create_connection(("127.0.0.1", backend_port))
    except OSError as e:
        print(f"backend unreachable: {e}", file=sys.stderr, flush=True)
        tls.close()
        return
    back = threading.Thread(target=relay, args=(backend, tls), daemon=True)
    back.start()
    relay(tls, backend)
    back.join()
    tls.close()
    backend.close()


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    cert, key, backend_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    serve_forever(lambda client: serve(context, client, backend_port))


if __name__ == "__main__":
    main()
