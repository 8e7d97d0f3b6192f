#!/usr/bin/env python3
"""Writes db/demo.sql: two companies, users, the 19 modules, access rights and
gblpar rows, with small generated pictures. Run again after changing it."""
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, rgb, accent):
    """A small PNG: a filled square with a lighter diagonal band."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            band = abs(x - y) < max(2, width // 6)
            row += bytes(accent if band else rgb)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def encode_text(text):
    """The suite's encoded form (same rule as EncodeText in the base library)."""
    data = text.encode("utf-8")
    return ".".join("%03X" % (b + 0x35 + 17 * (i % 64)) for i, b in enumerate(data))


def q(value):
    if value is None:
        return "NULL"
    if isinstance(value, bytes):
        return "X'" + value.hex().upper() + "'"
    if isinstance(value, int):
        return str(value)
    return "'" + value.replace("\\", "\\\\").replace("'", "''") + "'"


MODULES = [
    ("00", "Administración del Sistema"), ("01", "Inventario y Facturacion"),
    ("02", "Cuentas por Pagar"), ("03", "Cuentas por Cobrar"), ("04", "Contabilidad General"),
    ("05", "Caja y Bancos"), ("06", "Roles y Nómina"), ("07", "Gestion de Activos Fijos"),
    ("08", "Contribuciones Fiscales e Impuestos"), ("09", "Importaciones y Aranceles"),
    ("10", "Gestor Documental General"), ("11", "Servicio de Gruas & Remolque"),
    ("12", "Gestion de Productos y Maquila"), ("13", "Gestion de Consultas Medicas"),
    ("14", "Gestion de Produccion"), ("15", "Gestion de IEC"), ("16", "Salud Ocupacional"),
    ("17", "Gestión de Unidad Educativa"), ("18", "Gestión de Laboratorio Químico"),
]
BASIC = {"00", "01", "02", "03", "04", "05"}
# 35 characters: installation-only patch rows name the installation in that many.
GUID = "8F2C6A1E-4B7D-4C93-9E05-1A6D3B7F20C"
COMPANIES = [
    ("01", "Comercial Andina S.A.", "COMERCIAL ANDINA", 1, GUID, (30, 90, 160)),
    ("02", "Servicios del Pacífico Cía. Ltda.", "SERVICIOS DEL PACIFICO", 1, GUID, (20, 130, 90)),
    ("03", "Distribuidora Cerrada (inactiva)", "DISTRIBUIDORA CERRADA", 0, GUID, (120, 120, 120)),
]
# userid, name, password, admin, notif, nivel1, nivel2, e-mail, colour
USERS = [
    ("ADMIN", "Administrador", "admin", 1, 1, 1, 1, "admin@demo.local", (150, 40, 40)),
    ("MORTE", "Marta Ortega", "marta2026", 0, 1, 1, 1, "marta@demo.local", (40, 40, 150)),
    ("LOBRI", "Luis O'Brien", "clave'1", 0, 1, 1, 0, "luis@demo.local", (40, 120, 40)),
    ("JNUNE", "José Núñez", "ñandú", 0, 0, 0, 0, "jose@demo.local", (120, 90, 20)),
]
ACCESS = {
    "ADMIN": {"01": [m for m, _ in MODULES], "02": [m for m, _ in MODULES]},
    "MORTE": {"01": ["01", "02", "03", "04", "05"]},
    "LOBRI": {"01": ["05", "06"], "02": ["01", "03", "08"]},
    "JNUNE": {"02": ["06", "07", "10"]},
}
PARAMS = [
    ("database", "7.01.05"), ("ciucli", "GYE"), ("mailserver", "127.0.0.1"),
    ("backgnd", "fondo01"), ("pathup", ""), ("ftpup", ""),
]


def main(out_path):
    lines = ["-- Demo data, written by db/tools/make_demo_sql.py: do not edit by hand.",
             "-- Passwords: ADMIN admin, MORTE marta2026, LOBRI clave'1, JNUNE ñandú.", ""]
    for name, value in PARAMS:
        lines.append("INSERT INTO gblpar (nompar, valpar) VALUES (%s, %s);" % (q(name), q(value)))
    for code, name, short, state, guid, colour in COMPANIES:
        lines.append("INSERT INTO empresa (codcia, nomcia, apocia, estado, guid, image) VALUES "
                     "(%s, %s, %s, %d, %s, %s);" % (q(code), q(name), q(short), state, q(guid),
                                                     q(png(48, 48, colour, (230, 230, 230)))))
    for uid, name, password, admin, notif, n1, n2, mail, colour in USERS:
        lines.append("INSERT INTO usuarios (userid, usrnom, passwr, usrhst, admin, admrol, notif, "
                     "nivel1, nivel2, estado, image, correo) VALUES (%s, %s, %s, %s, %d, %d, %d, "
                     "%d, %d, 1, %s, %s);" % (q(uid), q(name), q(encode_text(password)),
                                              q("Demo user"), admin, admin, notif, n1, n2,
                                              q(png(48, 48, colour, (240, 220, 180))), q(mail)))
    for position, (code, name) in enumerate(MODULES):
        hue = (40 + 11 * position % 200, 80 + 7 * position % 150, 160 - 5 * position % 120)
        lines.append("INSERT INTO modules (codigo, nombre, estado, posicion, basico, image) VALUES "
                     "(%s, %s, 1, %d, %d, %s);" % (q(code), q(name), position + 1,
                                                   1 if code in BASIC else 0,
                                                   q(png(16, 16, hue, (250, 250, 250)))))
    for user, companies in ACCESS.items():
        for company, modules in companies.items():
            for module in modules:
                lines.append("INSERT INTO accglb (codusr, codcia, codmod, estado) VALUES "
                             "(%s, %s, %s, 1);" % (q(user), q(company), q(module)))
    Path(out_path).write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else str(Path(__file__).resolve().parent.parent / "demo.sql"))
