#!/usr/bin/python3
"""A relay before MariaDB on loopback that loses one answer, for tests.

    dropanswer.py BACKEND_PORT TEXT

Listens on 127.0.0.1 and a free port, prints that port on a line of its own,
and relays each connection to 127.0.0.1:BACKEND_PORT. The first statement
prepared (or sent as a query) whose text holds TEXT is let through, and so is
its first run; once the server starts to answer that run, the connection is
cut both ways and the answer goes nowhere: the server has done the statement,
the client only sees its connection lost. Later connections pass untouched.
Ends when its standard input closes or on SIGTERM.
"""
import socket
import sys
import threading

from relayserve import serve_forever

COM_QUERY = 0x03
COM_STMT_PREPARE = 0x16
COM_STMT_EXECUTE = 0x17

lock = threading.Lock()
state = {"armed": True}


def close(*sockets):
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def client_to_server(client, backend, text, cut):
    """Forwards whole packets; sets cut just before the run whose answer goes."""
    buffer = b""
    prepared = False
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            buffer += data
            while len(buffer) >= 4:
                length = int.from_bytes(buffer[:3], "little")
                if len(buffer) < 4 + length:
                    break
                packet, buffer = buffer[: 4 + length], buffer[4 + length :]
                command = packet[4] if length else None
                with lock:
                    armed = state["armed"]
                if armed and command in (COM_QUERY, COM_STMT_PREPARE) and text in packet:
                    if command == COM_QUERY:
                        with lock:
                            state["armed"] = False
                        cut.set()
                    else:
                        prepared = True
                elif armed and prepared and command == COM_STMT_EXECUTE:
                    with lock:
                        state["armed"] = False
                    cut.set()
                backend.sendall(packet)
    except OSError:
        pass
    finally:
        close(client, backend)


def server_to_client(backend, client, cut):
    try:
        while True:
            data = backend.recv(65536)
            if not data:
                break
            if cut.is_set():
                print("answer dropped", file=sys.stderr, flush=True)
                break
            client.sendall(data)
    except OSError:
        pass
    finally:
        close(client, backend)


def serve(client, backend_port, text):
    try:
        backend = socket.create_connection(("127.0.0.1", backend_port))
    except OSError as e:
        print(f"backend unreachable: {e}", file=sys.stderr, flush=True)
        client.close()
        return
    cut = threading.Event()
    back = threading.Thread(target=server_to_client, args=(backend, client, cut), daemon=True)
    back.start()
    client_to_server(client, backend, text, cut)
    back.join()
    client.close()
    backend.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    backend_port, text = int(sys.argv[1]), sys.argv[2].encode()
    serve_forever(lambda client: serve(client, backend_port, text))


if __name__ == "__main__":
    main()
