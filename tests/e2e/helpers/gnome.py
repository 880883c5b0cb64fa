"""The headless GNOME Shell of sandbox.sh (TAVO_E2E_DESKTOP=gnome), seen
through its D-Bus interfaces on the sandbox's session bus.

The shell answers GetWindows only to callers that own one of the bus names
it trusts (or in its unsafe mode); on the private test bus this process owns
one of them, the desktop portal's, and asks from that connection. Eval (to
mint an activation token or to resize a window as a user would) answers only
when sandbox.sh started the shell in its unsafe mode (TAVO_E2E_GNOME_UNSAFE=1).
"""

from __future__ import annotations

import json
import os
import unittest
from dataclasses import dataclass

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

# A name the shell's introspection interface trusts.
TRUSTED_NAME = "org.freedesktop.impl.portal.desktop.gnome"
SHELL = "org.gnome.Shell"
CLIENT_WAYLAND, CLIENT_X11 = 0, 1


def active() -> bool:
    """Whether the sandbox's desktop is GNOME Shell."""
    return os.environ.get("TAVO_E2E_DESKTOP") == "gnome"


def shell_for(test: unittest.TestCase) -> "Shell":
    """The shell, for a test that only makes sense on GNOME Shell: skipped
    elsewhere; the connection closes with the test."""
    if not active():
        test.skipTest("GNOME Shell only")
    shell = Shell()
    test.addCleanup(shell.close)
    return shell


@dataclass
class Window:
    id: int
    title: str
    app_id: str
    client_type: int  # CLIENT_WAYLAND or CLIENT_X11
    has_focus: bool
    hidden: bool
    width: int
    height: int


class Shell:
    def __init__(self) -> None:
        # A connection of its own, so the trusted name is this one's only.
        self.bus = Gio.DBusConnection.new_for_address_sync(
            os.environ["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        owner = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", GLib.Variant("(su)", (TRUSTED_NAME, 4)))  # DO_NOT_QUEUE
        if owner[0] not in (1, 4):  # primary owner, or already it
            raise RuntimeError(f"cannot own {TRUSTED_NAME} (answer {owner[0]})")

    def close(self) -> None:
        self.bus.close_sync(None)

    def _call(self, name: str, path: str, interface: str, method: str,
              args: GLib.Variant | None = None, timeout_ms: int = 10_000):
        reply = self.bus.call_sync(name, path, interface, method, args, None,
                                   Gio.DBusCallFlags.NONE, timeout_ms, None)
        return reply.unpack()

    def windows(self, title: str | None = None) -> list[Window]:
        """The shell's windows (those with title, if given)."""
        (found,) = self._call(SHELL, "/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect",
                              "GetWindows")
        out = []
        for wid, props in sorted(found.items()):
            w = Window(wid, props.get("title", ""), props.get("app-id", ""),
                       props.get("client-type", -1), bool(props.get("has-focus")),
                       bool(props.get("is-hidden")), props.get("width", 0), props.get("height", 0))
            if title is None or w.title == title:
                out.append(w)
        return out

    def focused(self) -> Window | None:
        return next((w for w in self.windows() if w.has_focus), None)

    def eval(self, script: str):
        """The value of a JavaScript expression in the shell (unsafe mode
        only); fails when the shell refuses or the script throws."""
        ok, result = self._call(SHELL, "/org/gnome/Shell", SHELL, "Eval",
                                GLib.Variant("(s)", (script,)))
        if not ok:
            raise RuntimeError(f"the shell did not evaluate {script!r}: {result!r} "
                               "(is it in its unsafe mode?)")
        return json.loads(result) if result else None

    def mint_activation_token(self) -> str:
        """A token as the shell gives a program it launches for a click, with
        the current time (a token of time 0 is refused)."""
        return self.eval(
            "global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1)"
            ".get_startup_notify_id(imports.gi.Gio.AppInfo.create_from_commandline("
            "'true', 'launcher', 0), [])")

    def _meta_window(self, title: str) -> str:
        return ("global.get_window_actors().map(a => a.meta_window)"
                f".find(w => w.title === {json.dumps(title)})")

    def focus(self, title: str) -> None:
        """Gives the window the focus as a click on it would."""
        self.eval(f"{self._meta_window(title)}.activate(global.display.get_current_time_roundtrip())")

    def resize(self, title: str, width: int, height: int) -> None:
        """Resizes the window's frame as a user's drag would."""
        self.eval(f"(w => {{ const r = w.get_frame_rect(); "
                  f"w.move_resize_frame(true, r.x, r.y, {width}, {height}); }})"
                  f"({self._meta_window(title)})")

    def watch(self) -> None:
        """From now on the shell notes, in order, each window that takes the
        focus ("focus <title>") and each that asks for attention instead
        ("attention <title>"); seen() gives the notes (unsafe mode only)."""
        self.eval("(() => { if (globalThis.__tavoSeen) return 0; globalThis.__tavoSeen = []; "
                  "const note = line => globalThis.__tavoSeen.push(line); "
                  "global.display.connect('notify::focus-window', () => "
                  "note('focus ' + (global.display.focus_window ? global.display.focus_window.title : ''))); "
                  "global.display.connect('window-demands-attention', (d, w) => note('attention ' + w.title)); "
                  "return 0; })()")

    def seen(self) -> list[str]:
        return self.eval("globalThis.__tavoSeen")

    def forget_attention(self, title: str) -> None:
        """The window no longer asks for attention, so its next request shows."""
        self.eval(f"{self._meta_window(title)}.unset_demands_attention()")

    def maximised(self, title: str) -> bool:
        return self.eval(f"{self._meta_window(title)}.get_maximized() === 3")

    def set_maximised(self, title: str, on: bool) -> None:
        self.eval(f"{self._meta_window(title)}.{'maximize' if on else 'unmaximize'}(3)")


class Keyboard:
    """A virtual keyboard through mutter's remote desktop interface (open to
    any caller): the headless seat has none, so without it no window ever
    becomes active. Keys go to the window that has the focus."""

    # X keysyms of the keys the tests press.
    KEYSYMS = {"ctrl": 0xFFE3, "shift": 0xFFE1, "alt": 0xFFE9, "Escape": 0xFF1B,
               "Return": 0xFF0D, "F11": 0xFFC8}

    def __init__(self, shell: Shell):
        # The seat gains its keyboard here, and a Wayland client gets keys
        # only once it has bound it: a window already up can hold the focus
        # before that and lose the first keys. So the keyboard comes first.
        if shell.windows():
            raise RuntimeError("make the keyboard before any window is up")
        self.shell = shell
        (self.session,) = shell._call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                      "org.gnome.Mutter.RemoteDesktop", "CreateSession")
        self._session_call("Start")
        # The first key can be lost while the keyboard appears; a lone
        # Shift does nothing.
        self.press("shift")

    def _session_call(self, method: str, args: GLib.Variant | None = None):
        return self.shell._call("org.gnome.Mutter.RemoteDesktop", self.session,
                                "org.gnome.Mutter.RemoteDesktop.Session", method, args)

    def _key(self, keysym: int, pressed: bool) -> None:
        self._session_call("NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)))

    def press(self, combination: str) -> None:
        """A combination as xdotool names it ("ctrl+shift+f")."""
        syms = [self.KEYSYMS.get(k) or ord(k) for k in combination.split("+")]
        for sym in syms:
            self._key(sym, True)
        for sym in reversed(syms):
            self._key(sym, False)

    def close(self) -> None:
        try:
            self._session_call("Stop")
        except GLib.Error:
            pass  # gone with the shell
