"""A stand-in desktop notification service on the session bus, for tests.

Owns org.freedesktop.Notifications, answers Notify with increasing ids and
writes one JSON line per Notify call to standard output:
  {"app_name", "replaces_id", "app_icon", "summary", "body", "actions",
   "hints" (strings only), "expire_timeout", "id"}
A line "click ID" on standard input emits ActionInvoked(ID, "default") as if
the user clicked that notification. Prints "ready" once it owns the name."""

import json

from gi.repository import GLib
from standin import out, serve

XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""

PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"
last_id = 0


def on_call(conn, sender, path, iface, method, params, invocation):
    global last_id
    if method == "Notify":
        app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        last_id += 1
        out(json.dumps({"app_name": app_name, "replaces_id": replaces, "app_icon": icon,
                        "summary": summary, "body": body, "actions": actions,
                        "hints": {k: v for k, v in hints.items() if isinstance(v, str)},
                        "expire_timeout": timeout, "id": last_id}))
        invocation.return_value(GLib.Variant("(u)", (last_id,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tavo", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_line(service, line):
    words = line.split()
    if len(words) == 2 and words[0] == "click":
        service.emit("ActionInvoked", GLib.Variant("(us)", (int(words[1]), "default")))
        out(f"clicked {words[1]}")


serve(NAME, PATH, XML, on_call, on_line)
