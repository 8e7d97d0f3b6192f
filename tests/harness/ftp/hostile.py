"""The update server's hostile twin: the same root and account as the plain
pyftpdlib server, but a download named in the rules file misbehaves as a
broken or hostile server would. For tests of the limits of a transfer.

Usage: hostile.py ROOT PORT USER PASSWORD_FILE RULES_FILE

RULES_FILE holds one rule a line, "REMOTE MODE [ARG]", REMOTE as the client
names it ("v7/system.ver"). It is read at every download; without it every
file is served as the plain server serves it.
  endless         bytes without end; the file need not exist, and SIZE is
                  not answered (502), so the client cannot know a size
  drip RATE       the file at RATE bytes a second
  half-silent     the first half of the file, then nothing: both connections
                  stay open and no reply comes
  half-abort      the first half of the file, then the data connection is
                  closed and the transfer reported aborted (426)
"""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

root, port, user, password_file, rules_file = sys.argv[1:6]
with open(password_file, encoding="utf-8") as f:
    password = f.read().strip()


def rule_for(remote):
    try:
        with open(rules_file, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    for line in lines:
        words = line.split()
        if len(words) >= 2 and words[0] == remote.lstrip("/"):
            return words[1:]
    return None


class Endless:
    """A producer that never runs dry."""

    chunk = b"7.06.0006\r\n" * 1000

    def more(self):
        return self.chunk


class HostileData(DTPHandler):
    """Sends as the control connection's rule says: at a rate, or half the
    file and then nothing."""

    _wake = None

    def _rule(self):
        return getattr(self.cmd_channel, "hostile", None)

    def _hold(self, seconds):
        def wake():
            self._wake = None
            if not self._closed:
                self.add_channel(events=self.ioloop.WRITE)

        self.del_channel()
        self._wake = self.ioloop.call_later(seconds, wake, _errback=self.handle_error)

    def send(self, data):
        rule = self._rule()
        if not rule or rule[0] == "endless":
            return super().send(data)
        if rule[0] == "drip":
            rate = max(1, int(rule[1]))
            sent = super().send(data[:rate])
            self._hold(sent / rate)
            return sent
        left = self.cmd_channel.hostile_left
        sent = super().send(data[:left]) if left > 0 else 0
        self.cmd_channel.hostile_left = left - sent
        if self.cmd_channel.hostile_left <= 0:
            self.del_channel()
            if rule[0] == "half-abort":
                self.ioloop.call_later(0.05, self.handle_close, _errback=self.handle_error)
        return sent

    def close(self):
        if self._wake is not None:
            self._wake.cancel()
            self._wake = None
        super().close()


class Handler(FTPHandler):
    authorizer = DummyAuthorizer()
    dtp_handler = HostileData
    use_sendfile = False  # every byte goes through HostileData.send
    hostile = None
    hostile_left = 0

    def ftp_SIZE(self, path):
        rule = rule_for(self.fs.fs2ftp(path))
        if rule and rule[0] == "endless":
            self.respond("502 Command not implemented.")
            return None
        return super().ftp_SIZE(path)

    def ftp_RETR(self, file):
        self.hostile = rule_for(self.fs.fs2ftp(file))
        if self.hostile and self.hostile[0] == "endless":
            self.push_dtp_data(Endless(), isproducer=True, cmd="RETR")
            return file
        if self.hostile and self.hostile[0].startswith("half"):
            self.hostile_left = max(1, os.path.getsize(file) // 2)
        return super().ftp_RETR(file)


Handler.authorizer.add_user(user, password, root, perm="elradfmwMT")
FTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
