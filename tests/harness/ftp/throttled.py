"""The update server's slow twin: the same root and account as the plain
pyftpdlib server, but every download is held to a fixed rate, so that a
fetch of a few hundred kilobytes lasts seconds. For tests and benchmarks that
need something to happen while a fetch runs.

Usage: throttled.py ROOT PORT USER PASSWORD_FILE BYTES_PER_SECOND
(the password is read from a file so that it never shows in a process list).
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

root, port, user, password_file, rate = sys.argv[1:6]
with open(password_file, encoding="utf-8") as f:
    password = f.read().strip()


class SlowData(ThrottledDTPHandler):
    write_limit = int(rate)  # bytes per second sent to the client


class Handler(FTPHandler):
    authorizer = DummyAuthorizer()
    dtp_handler = SlowData


Handler.authorizer.add_user(user, password, root, perm="elradfmwMT")
FTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
