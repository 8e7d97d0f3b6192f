<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="es">
<context>
    <name>Talmeno</name>
    <message>
        <source>Salida del Sistema</source>
        <translation>System Exit</translation>
    </message>
    <message>
        <source>Empresa:</source>
        <translation>Company:</translation>
    </message>
    <message>
        <source>Usuario:</source>
        <translation>User:</translation>
    </message>
    <message>
        <source>Contraseña:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>Aceptar</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Contraseña incorrecta</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <source>Mensaje del Sistema</source>
        <translation>System Message</translation>
    </message>
    <message>
        <source>Esta seguro?</source>
        <translation>Are you sure?</translation>
    </message>
    <message>
        <source>Enviado el</source>
        <translation>Sent on</translation>
    </message>
    <message>
        <source>por</source>
        <translation>by</translation>
    </message>
</context>
</TS>
