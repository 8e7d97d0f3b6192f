"""The update server's slow twin: the same root and account as the plain
pyftpdlib server, but every download crawls at a steady rate, so that a fetch
of a few hundred kilobytes lasts seconds. For tests and benchmarks that need
something to happen while a fetch runs.

Usage: throttled.py ROOT PORT USER PASSWORD_FILE BYTES_PER_SECOND
(the password is read from a file so that it never shows in a process list).
"""
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

root, port, user, password_file, rate = sys.argv[1:6]
with open(password_file, encoding="utf-8") as f:
    password = f.read().strip()


class SlowData(ThrottledDTPHandler):
    """pyftpdlib's own throttle lets the first two seconds' worth through at
    once; this one holds every chunk to the rate from the first byte."""

    write_limit = int(rate)  # bytes per second sent to the client
    ac_out_buffer_size = 16384  # small chunks: a smooth crawl

    def _throttle_bandwidth(self, len_chunk, max_speed):
        now = time.monotonic()
        if not self._timenext:
            self._timenext = now  # here: when the transfer began
        self._datacount += len_chunk
        ahead = self._timenext + self._datacount / max_speed - now
        if ahead <= 0:
            return

        def wake():
            self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

        self.del_channel()
        self._cancel_throttler()
        self._throttler = self.ioloop.call_later(ahead, wake, _errback=self.handle_error)


class Handler(FTPHandler):
    authorizer = DummyAuthorizer()
    dtp_handler = SlowData


Handler.authorizer.add_user(user, password, root, perm="elradfmwMT")
FTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
