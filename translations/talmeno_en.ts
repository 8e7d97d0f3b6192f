<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="es">
<context>
    <name>Talmeno</name>
    <message>
        <source>Salida del Sistema</source>
        <translation>System Exit</translation>
    </message>
</context>
</TS>
