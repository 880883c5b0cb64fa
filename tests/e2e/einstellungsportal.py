"""A stand-in settings portal on the session bus, for tests.

Owns org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings
at /org/freedesktop/portal/desktop with one setting, "color-scheme" of
"org.freedesktop.appearance" (0 no preference, 1 dark, 2 light; the first
argument, default 0). With --old it is a version 1 portal: no ReadOne, and
Read wraps the value in a second variant as those portals do. A line with a
number on standard input sets the value and emits SettingChanged. Writes
"ready" once it owns the name, "read <method>" for every read, "set <n>"
after each change."""

import sys

from gi.repository import GLib
from standin import out, serve

OLD = "--old" in sys.argv
ARGS = [a for a in sys.argv[1:] if a != "--old"]
value = int(ARGS[0]) if ARGS else 0

METHODS = """
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <method name="ReadAll"><arg type="as" direction="in"/>
    <arg type="a{sa{sv}}" direction="out"/></method>"""
if not OLD:
    METHODS += """
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>"""
XML = f"""<node><interface name="org.freedesktop.portal.Settings">{METHODS}
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"


def on_call(conn, sender, path, iface, method, params, invocation):
    out(f"read {method}")
    if method in ("Read", "ReadOne"):
        ns, key = params.unpack()
        if (ns, key) != ("org.freedesktop.appearance", "color-scheme"):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                         "Requested setting not found")
            return
        inner = GLib.Variant("u", value)
        if method == "Read" and OLD:
            inner = GLib.Variant("v", inner)
        invocation.return_value(GLib.Variant("(v)", (inner,)))
    elif method == "ReadAll":
        invocation.return_value(GLib.Variant(
            "(a{sa{sv}})", ({"org.freedesktop.appearance": {"color-scheme": GLib.Variant("u", value)}},)))


def on_property(conn, sender, path, iface, prop):
    return GLib.Variant("u", 1 if OLD else 2)


def on_line(service, line):
    global value
    if line.strip().isdigit():
        value = int(line)
        service.emit("SettingChanged", GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                              GLib.Variant("u", value))))
        out(f"set {value}")


serve(NAME, PATH, XML, on_call, on_line, on_property)
