"""Reads a stored mail with Python's email package and prints, as JSON, what
a mail program would show: each header decoded, the addresses, the body."""
import email
import json
import sys
from email import policy
from email.header import decode_header, make_header

raw = open(sys.argv[1], "rb").read()
plain = email.message_from_bytes(raw, policy=policy.compat32)
modern = email.message_from_bytes(raw, policy=policy.default)


def decoded(value):
    return str(make_header(decode_header(value)))


def address(header):
    value = modern[header]
    if value is None or not value.addresses:
        return None
    first = value.addresses[0]
    return {"display_name": first.display_name, "addr_spec": first.addr_spec}


print(json.dumps({
    "names": plain.keys(),
    "raw_headers": {k.lower(): v for k, v in plain.items()},
    "headers": {k.lower(): decoded(v) for k, v in plain.items()},
    "from": address("from"),
    "to": address("to"),
    "content_type": modern.get_content_type(),
    "charset": modern.get_content_charset(),
    "body": modern.get_content(),
    "defects": [type(d).__name__ for d in modern.defects],
}, ensure_ascii=False))
