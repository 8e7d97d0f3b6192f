"""What the loopback relays of the tests share: a listener on a free port,
told on stdout, a thread per connection, and an end when stdin closes (the
test process went)."""

import os
import socket
import sys
import threading


def watch_stdin():
    sys.stdin.buffer.read()
    os._exit(0)


def serve_forever(serve):
    """serve(client) runs on a thread of its own for each connection."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()
