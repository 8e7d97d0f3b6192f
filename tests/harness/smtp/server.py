"""The test mail server: aiosmtpd on 127.0.0.1, with misbehaving companions
on ports of their own.

  smtp.port         stores every message it accepts; a recipient whose local
                    part begins with "forward" gets "251" (taken, forwarded)
  smtp-reject.port  answers "550" to every RCPT
  smtp-silent.port  takes the connection and never answers; keeps what arrives
  smtp-hangup.port  sends its greeting and closes the connection

With the certificates of harness/certs.sh in STATE/smtp/certs, servers that
take mail only over TLS and after a login (user and password in
STATE/smtp.user and STATE/smtp.password), storing as smtp.port does:
  smtp-starttls.port        STARTTLS required (server.pem), then AUTH PLAIN or LOGIN
  smtp-starttls-login.port  the same, offering AUTH LOGIN only
  smtp-tls.port             TLS from the first byte (the port 465 kind)
  smtp-starttls-other.port, -expired.port, -wronghost.port
                            STARTTLS with a certificate that must not verify:
                            from an unrelated CA, expired, for another name
  smtp-tls-other.port       TLS from the first byte, unrelated CA

Under STATE/smtp, kept apart by channel (the local part of the first
recipient, else the name given with HELO or EHLO; on the silent server the
name given with HELO):
  mail/CHANNEL/N.eml       the message's bytes as received, dot-stuffing undone
  mail/CHANNEL/N.json      its envelope: helo, mail_from, rcpt_tos
  sessions/CHANNEL.jsonl   one line per connection: server, helo and the
                           commands with the replies given, e.g. ["RCPT", "<a>", "550 ..."];
                           on the TLS servers each command also says whether it came
                           encrypted (["EHLO", "name", "250", true]), an "auth" entry
                           records each login tried ([mechanism, user, accepted]) and
                           "clear" holds every byte the server received unencrypted
  raw/CHANNEL.bin          the bytes that reached the silent server

Usage: server.py STATE_DIR (writes the port files when it listens).
"""
import asyncio
import json
import os
import re
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

STATE = os.path.abspath(sys.argv[1])
ROOT = os.path.join(STATE, "smtp")
CERTS = os.path.join(ROOT, "certs")
USER = "aviso@talmeno.test"
PASSWORD = "Clave-ñandú 2026"


def channel_of(text):
    name = re.sub(r"[^A-Za-z0-9_-]", "_", (text or "").split("@")[0].strip("<> "))
    return name or "unknown"


def append_line(path, record):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record, ensure_ascii=False) + "\n")


class Recorder:
    """Hooks of the storing server; refuse_rcpt makes it answer 550 to RCPT.
    Records are kept per connection: aiosmtpd starts a new session after
    STARTTLS."""

    def __init__(self, name, refuse_rcpt=False):
        self.name = name
        self.refuse_rcpt = refuse_rcpt
        self.records = {}

    def record(self, server):
        return self.records.setdefault(
            id(server), {"server": self.name, "helo": None, "commands": [], "channel": None})

    def note(self, server, *entry):
        record = self.record(server)
        if server.secure:
            entry = entry + (server.implicit_tls or server._tls_protocol is not None,)
        record["commands"].append(list(entry))
        return record

    def received_in_clear(self, server, data):
        record = self.record(server)
        record["clear"] = record.get("clear", "") + data.decode("utf-8", "replace")

    def authenticated(self, server, mechanism, login, accepted):
        self.record(server).setdefault("auth", []).append([mechanism, login, accepted])

    def finish(self, server):
        record = self.records.pop(id(server), None)
        if record is not None:
            channel = record["channel"] or channel_of(record["helo"])
            append_line(os.path.join(ROOT, "sessions", channel + ".jsonl"), record)

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        reply = "250 " + server.hostname
        self.note(server, "HELO", hostname, reply)["helo"] = hostname
        return reply

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.note(server, "EHLO", hostname, "250")["helo"] = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        envelope.mail_from = address
        reply = "250 OK"
        self.note(server, "MAIL", address, reply)
        return reply

    async def handle_RCPT(self, server, session, envelope, address, options):
        if self.refuse_rcpt:
            reply = "550 5.1.1 Mailbox unavailable"
        elif address.startswith("forward"):
            reply = "251 User not local; will forward"
        else:
            reply = "250 OK"
        record = self.note(server, "RCPT", address, reply)
        if record["channel"] is None:
            record["channel"] = channel_of(address)
        if not self.refuse_rcpt:
            envelope.rcpt_tos.append(address)
        return reply

    async def handle_DATA(self, server, session, envelope):
        channel = channel_of(envelope.rcpt_tos[0] if envelope.rcpt_tos else "")
        folder = os.path.join(ROOT, "mail", channel)
        os.makedirs(folder, exist_ok=True)
        number = len([n for n in os.listdir(folder) if n.endswith(".eml")]) + 1
        base = os.path.join(folder, "%d" % number)
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump({"helo": session.host_name, "mail_from": envelope.mail_from,
                       "rcpt_tos": envelope.rcpt_tos}, f, ensure_ascii=False)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        # The envelope appears last: a reader that sees it finds the message whole.
        os.replace(base + ".json.tmp", base + ".json")
        reply = "250 Message accepted for delivery"
        self.note(server, "DATA", "", reply)
        return reply

    async def handle_QUIT(self, server, session, envelope):
        reply = "221 Bye"
        self.note(server, "QUIT", "", reply)
        self.finish(server)
        return reply


class RecordingSMTP(SMTP):
    implicit_tls = False

    def __init__(self, handler, secure=False, implicit_tls=False, **kwargs):
        self.secure = secure
        self.implicit_tls = implicit_tls
        super().__init__(handler, **kwargs)

    def data_received(self, data):
        # Before STARTTLS this is what crossed the network as it is.
        if self.secure and not self.implicit_tls and self._tls_protocol is None:
            self.event_handler.received_in_clear(self, data)
        super().data_received(data)

    def connection_lost(self, error):
        self.event_handler.finish(self)
        super().connection_lost(error)


def authenticator(server, session, envelope, mechanism, auth_data):
    """Takes USER with PASSWORD; a refusal must leave the answer to the
    server (handled=False), or it never answers."""
    login = auth_data.login.decode("utf-8", "replace")
    accepted = auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode()
    server.event_handler.authenticated(server, mechanism, login, accepted)
    if accepted:
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False)


def tls_context(name):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(CERTS, name + ".pem"), os.path.join(CERTS, name + ".key"))
    return context


async def silent(reader, writer):
    """Never answers; keeps what arrives, filed by the HELO name."""
    received = b""
    try:
        while True:
            chunk = await reader.read(4096)
            if not chunk:
                break
            received += chunk
            first, sep, _ = received.partition(b"\r\n")
            if sep:
                hello = first.decode("utf-8", "replace")
                channel = channel_of(hello.split(" ", 1)[1] if " " in hello else "")
                path = os.path.join(ROOT, "raw", channel + ".bin")
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(received)
    finally:
        writer.close()


async def hangup(reader, writer):
    writer.write(b"220 talmeno.test ESMTP closing at once\r\n")
    await writer.drain()
    writer.close()


def write_port(name, server):
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(STATE, name + ".port.tmp"), "w") as f:
        f.write("%d\n" % port)
    os.replace(os.path.join(STATE, name + ".port.tmp"), os.path.join(STATE, name + ".port"))


async def main():
    loop = asyncio.get_running_loop()
    normal = Recorder("normal")
    reject = Recorder("reject", refuse_rcpt=True)
    servers = {
        "smtp": await loop.create_server(
            lambda: RecordingSMTP(normal, hostname="talmeno.test", loop=loop), "127.0.0.1", 0),
        "smtp-reject": await loop.create_server(
            lambda: RecordingSMTP(reject, hostname="talmeno.test", loop=loop), "127.0.0.1", 0),
        "smtp-silent": await asyncio.start_server(silent, "127.0.0.1", 0),
        "smtp-hangup": await asyncio.start_server(hangup, "127.0.0.1", 0),
    }
    if os.path.exists(os.path.join(CERTS, "ca.pem")):
        secure = Recorder("secure")

        def starttls(cert, **extra):
            context = tls_context(cert)
            return lambda: RecordingSMTP(
                secure, secure=True, hostname="talmeno.test", loop=loop, tls_context=context,
                require_starttls=True, auth_required=True, authenticator=authenticator, **extra)

        def implicit(cert):
            # AUTH is offered on a connection that is TLS from the start only
            # when the server is told not to wait for STARTTLS.
            return loop.create_server(
                lambda: RecordingSMTP(
                    secure, secure=True, implicit_tls=True, hostname="talmeno.test", loop=loop,
                    auth_require_tls=False, auth_required=True, authenticator=authenticator),
                "127.0.0.1", 0, ssl=tls_context(cert))

        for name, cert, extra in (
                ("smtp-starttls", "server", {}),
                ("smtp-starttls-login", "server", {"auth_exclude_mechanism": ["PLAIN"]}),
                ("smtp-starttls-other", "other", {}),
                ("smtp-starttls-expired", "expired", {}),
                ("smtp-starttls-wronghost", "wronghost", {})):
            servers[name] = await loop.create_server(starttls(cert, **extra), "127.0.0.1", 0)
        servers["smtp-tls"] = await implicit("server")
        servers["smtp-tls-other"] = await implicit("other")
        for name, value in (("smtp.user", USER), ("smtp.password", PASSWORD)):
            with open(os.path.join(STATE, name), "w", encoding="utf-8") as f:
                f.write(value + "\n")
    # The plain port last: the harness waits for it.
    for name in [n for n in servers if n != "smtp"] + ["smtp"]:
        write_port(name, servers[name])
    print("listening", flush=True)
    await asyncio.Event().wait()


asyncio.run(main())
