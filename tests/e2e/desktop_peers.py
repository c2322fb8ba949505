#!/usr/bin/python3
"""Stand-ins for the desktop's own D-Bus peers on the test session bus: a notification
server (org.freedesktop.Notifications) and a tray host's StatusNotifierWatcher. Each call
they receive is written to the log as one JSON line."""
import json
import sys

from gi.repository import Gio, GLib

NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
 <method name="GetCapabilities"><arg type="as" direction="out"/></method>
 <method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
 </method>
 <method name="CloseNotification"><arg type="u" direction="in"/></method>
 <method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
 </method>
 <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def main():
    log = open(sys.argv[1], "a", buffering=1)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    state = {"next_id": 1, "items": []}

    def write(record):
        log.write(json.dumps(record) + "\n")

    def notifications_call(conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            nid = state["next_id"]
            state["next_id"] += 1
            hint_view = {k: (v if isinstance(v, (str, int, bool)) else "<%s>" % type(v).__name__) for k, v in hints.items()}
            write({"kind": "notify", "id": nid, "app": app, "icon": icon, "summary": summary, "body": body,
                   "hints": hint_view, "timeout": timeout})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            (nid,) = params.unpack()
            write({"kind": "close", "id": nid})
            invocation.return_value(None)
            conn.emit_signal(None, path, iface, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "sound"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "test", "1", "1.2")))

    def watcher_call(conn, sender, path, iface, method, params, invocation):
        (name,) = params.unpack()
        if method == "RegisterStatusNotifierItem":
            state["items"].append(name)
            write({"kind": "tray", "service": name, "sender": sender})
        invocation.return_value(None)

    def watcher_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", state["items"])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    n_info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
    w_info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/org/freedesktop/Notifications", n_info.interfaces[0], notifications_call, None, None)
    bus.register_object("/StatusNotifierWatcher", w_info.interfaces[0], watcher_call, watcher_get, None)
    loop = GLib.MainLoop()
    pending = {"n": 2}

    def acquired(conn, name):
        pending["n"] -= 1
        if pending["n"] == 0:
            write({"kind": "ready"})

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, acquired, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired, None)
    loop.run()


if __name__ == "__main__":
    main()
