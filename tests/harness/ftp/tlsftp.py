"""An update server for one test: the plain server's root and account, over
FTPS (AUTH TLS required before the login, PROT P before any transfer) or,
for the refusal cases, plain FTP that knows no AUTH. Every command it gets
goes to COMMAND_LOG as "tls NAME" or "clear NAME", so a test sees what
crossed in clear.

Usage: tlsftp.py ROOT USER PASSWORD_FILE COMMAND_LOG tls|plain [CERT KEY]
Prints the port it took on 127.0.0.1, then serves until it is killed.
With TLSFTP_WRITABLE=1 in the environment the account may write too (for
a publish), and TLSFTP_REFUSE_RNTO=NAME answers 550 to the first rename
onto a path ending in NAME: a server that fails a publish at that step once.
"""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password_file, command_log, mode = sys.argv[1:6]
refuse_rnto = os.environ.get("TLSFTP_REFUSE_RNTO")
with open(password_file, encoding="utf-8") as f:
    password = f.read().strip()


class PatientData(TLS_DTPHandler):
    """libcurl starts the data channel's handshake as soon as it connects,
    before RETR; the stock handler takes that early read, with no transfer
    under way, for a hang-up and closes the channel."""

    def readable(self):
        return self._ssl_accepting or super().readable()


class Recording:
    def pre_process_command(self, line, cmd, arg):
        secure = getattr(self, "_ssl_established", False)
        with open(command_log, "a", encoding="utf-8") as log:
            log.write(("tls " if secure else "clear ") + cmd + "\n")
        global refuse_rnto
        if cmd == "RNTO" and refuse_rnto and arg.endswith(refuse_rnto):
            refuse_rnto = None
            self.respond("550 Rename refused by the test server.")
            return
        super().pre_process_command(line, cmd, arg)


if mode == "tls":
    class Handler(Recording, TLS_FTPHandler):
        certfile = sys.argv[6]
        keyfile = sys.argv[7]
        tls_control_required = True
        tls_data_required = True
        dtp_handler = PatientData
else:
    class Handler(Recording, FTPHandler):
        pass

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root,
                    perm="elradfmw" if os.environ.get("TLSFTP_WRITABLE") == "1" else "elr")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
