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
        <source>Acerca de Talmeno...</source>
        <translation>About Talmeno...</translation>
    </message>
    <message>
        <source>Soporte</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Soporte Técnico</source>
        <translation>Technical Support</translation>
    </message>
    <message>
        <source>Visítenos en:</source>
        <translation>Visit us at:</translation>
    </message>
    <message>
        <source>Informacion y Ventas:</source>
        <translation>Information and Sales:</translation>
    </message>
    <message>
        <source>Soporte Tecnico:</source>
        <translation>Technical Support:</translation>
    </message>
    <message>
        <source>Ingrese con el código de cliente y la clave que recibió al contratar el soporte.</source>
        <translation>Sign in with the customer code and the password you received with your support contract.</translation>
    </message>
    <message>
        <source>Base de Datos</source>
        <translation>Database</translation>
    </message>
    <message>
        <source>Sistema Operativo</source>
        <translation>Operating System</translation>
    </message>
    <message>
        <source>Plataforma:</source>
        <translation>Platform:</translation>
    </message>
    <message>
        <source>Versión:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>ID:</source>
        <translation>ID:</translation>
    </message>
    <message>
        <source>Usuario Actual:</source>
        <translation>Current User:</translation>
    </message>
    <message>
        <source>Máquina:</source>
        <translation>Machine:</translation>
    </message>
    <message>
        <source>Modulos</source>
        <translation>Modules</translation>
    </message>
    <message>
        <source>Base de Datos TALMENO: Version </source>
        <translation>TALMENO Database: Version </translation>
    </message>
    <message>
        <source>Empresas Registradas en Sistema: </source>
        <translation>Companies Registered in the System: </translation>
        <source>Enviado el</source>
        <translation>Sent on</translation>
    </message>
    <message>
        <source>por</source>
        <translation>by</translation>
    </message>
    <message>
        <source>Ingreso al Sistema</source>
        <translation>Sign-in</translation>
    </message>
    <message>
        <source>Logotipo de la empresa</source>
        <translation>Company logo</translation>
    </message>
    <message>
        <source>Foto del usuario</source>
        <translation>User's picture</translation>
    </message>
    <message>
        <source>Cerrar</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Mensaje</source>
        <translation>Message</translation>
    </message>
</context>
</TS>
