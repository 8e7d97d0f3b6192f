#!/usr/bin/python3
"""A desktop panel's side of the StatusNotifier tray, on the session bus.

  snihost.py watcher       owns org.kde.StatusNotifierWatcher with a host
                           registered; prints "ready" once it has the name
  snihost.py item          prints the registered item as JSON: its bus name,
                           path, properties and menu layout
  snihost.py click LABEL   sends the menu entry labelled LABEL a "clicked"
                           event without waiting for the answer, as hosts do
                           (the entry may be one the menu exports hidden)
  snihost.py flood N       asks the menu N times what a host asks before it
                           shows it (AboutToShow, then GetLayout) and prints
                           as JSON how many signals the menu sent meanwhile
  snihost.py hung-watcher  owns org.kde.StatusNotifierWatcher and never
                           answers a call, as a panel that hangs; prints
                           "ready" once it has the name
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
TIMEOUT_MS = 5000

# Qt reads IsStatusNotifierHostRegistered only when the introspection data
# declares it.
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def run_watcher():
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def forget(item):
        if item in items:
            items.remove(item)

    def method_call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # A path alone means the item lives under the caller's own name.
            if service.startswith("/"):
                item = sender + service
            else:
                item = service + "/StatusNotifierItem"
            if item not in items:
                items.append(item)
                # A panel forgets the item once its owner leaves the bus.
                Gio.bus_watch_name_on_connection(connection, item.partition("/")[0],
                                                 Gio.BusNameWatcherFlags.NONE, None,
                                                 lambda _c, _n, item=item: forget(item))
            connection.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def get_property(connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def bus_acquired(connection, name):
        connection.register_object(WATCHER_PATH, node.interfaces[0], method_call, get_property,
                                   None)

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, bus_acquired,
                     lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()
    return 1  # the name was lost or never came


def run_hung_watcher():
    loop = GLib.MainLoop()

    def swallow(connection, message, incoming):
        # Every call to the watcher is dropped unanswered; the bus's own
        # messages (the name, its signals) still pass.
        if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
            return None
        return message

    def bus_acquired(connection, name):
        connection.add_filter(swallow)

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, bus_acquired,
                     lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()
    return 1


def call(bus, name, path, interface, method, args, reply):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, TIMEOUT_MS, None).unpack()


def registered_item(bus):
    (items,) = call(bus, WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), "(v)")
    if not items:
        return None, None
    name, _, path = items[0].partition("/")
    return name, "/" + path


def entries(node):
    """The menu layout as a flat list of entries, in order."""
    ident, properties, children = node
    out = []
    for child in children:
        child_id, child_props, _ = child
        out.append({
            "id": child_id,
            "label": child_props.get("label", ""),
            "type": child_props.get("type", "standard"),
            "visible": child_props.get("visible", True),
            "enabled": child_props.get("enabled", True),
            "icon": len(child_props.get("icon-data", b"")) > 0,
        })
    return out


def describe_item(bus):
    name, path = registered_item(bus)
    if name is None:
        return {}
    (props,) = call(bus, name, path, "org.freedesktop.DBus.Properties", "GetAll",
                    GLib.Variant("(s)", (ITEM,)), "(a{sv})")
    icon_name, pixmaps, title, text = props.get("ToolTip", ("", [], "", ""))
    (pid,) = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")
    out = {
        "service": name,
        "pid": pid,
        "path": path,
        "status": props.get("Status"),
        "title": props.get("Title"),
        "tooltip": title,
        "icon_pixmaps": [[w, h] for w, h, _ in props.get("IconPixmap", [])],
        "menu": props.get("Menu"),
        "item_is_menu": props.get("ItemIsMenu"),
    }
    if out["menu"] and out["menu"] != "/NO_DBUSMENU":
        _, layout = call(bus, name, out["menu"], MENU, "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        out["entries"] = entries(layout)
    return out


def click(bus, label):
    item = describe_item(bus)
    for entry in item.get("entries", []):
        if entry["label"] == label:
            message = Gio.DBusMessage.new_method_call(item["service"], item["menu"], MENU, "Event")
            message.set_body(GLib.Variant("(isvu)", (entry["id"], "clicked",
                                                    GLib.Variant("i", 0), 0)))
            # The program may ask a question before it answers: do not wait.
            message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
            bus.send_message(message, Gio.DBusSendMessageFlags.NONE)
            bus.flush_sync(None)
            return 0
    print("no entry labelled", label, file=sys.stderr)
    return 1


def flood(bus, count):
    item = describe_item(bus)
    if not item.get("entries"):
        print("no menu", file=sys.stderr)
        return 1
    signals = []
    bus.signal_subscribe(item["service"], MENU, None, item["menu"], None,
                         Gio.DBusSignalFlags.NONE,
                         lambda *args: signals.append(args[4]))
    for _ in range(count):
        call(bus, item["service"], item["menu"], MENU, "AboutToShow", GLib.Variant("(i)", (0,)),
             "(b)")
        call(bus, item["service"], item["menu"], MENU, "GetLayout",
             GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    # The menu's signals go out before the answer to the call that caused
    # them; a last call and a short wait deliver everything sent.
    call(bus, item["service"], item["menu"], MENU, "GetLayout",
         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    loop = GLib.MainLoop()
    GLib.timeout_add(500, loop.quit)
    loop.run()
    print(json.dumps({"calls": count, "signals": len(signals),
                      "names": sorted(set(signals))}))
    return 0


def main(argv):
    if argv[1:2] == ["watcher"]:
        return run_watcher()
    if argv[1:2] == ["hung-watcher"]:
        return run_hung_watcher()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if argv[1:2] == ["item"]:
        print(json.dumps(describe_item(bus)))
        return 0
    if argv[1:2] == ["click"] and len(argv) == 3:
        return click(bus, argv[2])
    if argv[1:2] == ["flood"] and len(argv) == 3:
        return flood(bus, int(argv[2]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
