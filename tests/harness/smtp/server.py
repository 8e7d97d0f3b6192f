"""The test mail server: aiosmtpd on 127.0.0.1, with misbehaving companions
on ports of their own.

  smtp.port         stores every message it accepts; a recipient whose local
                    part begins with "forward" gets "251" (taken, forwarded)
  smtp-reject.port  answers "550" to every RCPT
  smtp-silent.port  takes the connection and never answers; keeps what arrives
  smtp-hangup.port  sends its greeting and closes the connection

Under STATE/smtp, kept apart by channel (the local part of the first
recipient; on the silent server the name given with HELO):
  mail/CHANNEL/N.eml       the message's bytes as received, dot-stuffing undone
  mail/CHANNEL/N.json      its envelope: helo, mail_from, rcpt_tos
  sessions/CHANNEL.jsonl   one line per connection: server, helo and the
                           commands with the replies given, e.g. ["RCPT", "<a>", "550 ..."]
  raw/CHANNEL.bin          the bytes that reached the silent server

Usage: server.py STATE_DIR (writes the port files when it listens).
"""
import asyncio
import json
import os
import re
import sys

from aiosmtpd.smtp import SMTP

STATE = os.path.abspath(sys.argv[1])
ROOT = os.path.join(STATE, "smtp")


def channel_of(text):
    name = re.sub(r"[^A-Za-z0-9_-]", "_", (text or "").split("@")[0].strip("<> "))
    return name or "unknown"


def append_line(path, record):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record, ensure_ascii=False) + "\n")


class Recorder:
    """Hooks of the storing server; refuse_rcpt makes it answer 550 to RCPT."""

    def __init__(self, name, refuse_rcpt=False):
        self.name = name
        self.refuse_rcpt = refuse_rcpt
        self.sessions = {}

    def note(self, session, *entry):
        record = self.sessions.setdefault(
            id(session), {"server": self.name, "helo": None, "commands": [], "channel": None})
        record["commands"].append(list(entry))
        return record

    def finish(self, session):
        record = self.sessions.pop(id(session), None)
        if record is not None:
            append_line(os.path.join(ROOT, "sessions", (record["channel"] or "unknown") + ".jsonl"),
                        record)

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        reply = "250 " + server.hostname
        self.note(session, "HELO", hostname, reply)["helo"] = hostname
        return reply

    async def handle_MAIL(self, server, session, envelope, address, options):
        envelope.mail_from = address
        reply = "250 OK"
        self.note(session, "MAIL", address, reply)
        return reply

    async def handle_RCPT(self, server, session, envelope, address, options):
        if self.refuse_rcpt:
            reply = "550 5.1.1 Mailbox unavailable"
        elif address.startswith("forward"):
            reply = "251 User not local; will forward"
        else:
            reply = "250 OK"
        record = self.note(session, "RCPT", address, reply)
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
        self.note(session, "DATA", "", reply)
        return reply

    async def handle_QUIT(self, server, session, envelope):
        reply = "221 Bye"
        self.note(session, "QUIT", "", reply)
        self.finish(session)
        return reply


class RecordingSMTP(SMTP):
    def connection_lost(self, error):
        self.event_handler.finish(self.session)
        super().connection_lost(error)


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
    # The plain port last: the harness waits for it.
    for name in ("smtp-reject", "smtp-silent", "smtp-hangup", "smtp"):
        write_port(name, servers[name])
    print("listening", flush=True)
    await asyncio.Event().wait()


asyncio.run(main())
