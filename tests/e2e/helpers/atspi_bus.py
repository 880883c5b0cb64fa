"""The accessibility bus inside the sandbox, read as a screen reader reads it.

sandbox.sh keeps programs off the accessibility bus (NO_AT_BRIDGE=1). A test
that wants it starts the bus launcher on the sandbox's session bus and lets
the programs it starts afterwards join; the launcher and the variable are set
back when the test ends. Events are collected while the test waits."""

from __future__ import annotations

import os
import subprocess
import unittest
from dataclasses import dataclass

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from harness import program_processes, wait_until  # noqa: E402

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


@dataclass
class Event:
    type: str
    detail1: int
    role: str
    name: str


class AccessibilityBus:
    def __init__(self, test: unittest.TestCase, logs) -> None:
        if not os.path.exists(LAUNCHER):
            raise unittest.SkipTest("at-spi2-core is not installed")
        before = os.environ.pop("NO_AT_BRIDGE", None)
        if before is not None:
            test.addCleanup(os.environ.__setitem__, "NO_AT_BRIDGE", before)
        self._log = open(logs / "at-spi-bus.log", "ab")
        test.addCleanup(self._log.close)
        self._launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], stdout=self._log,
                                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                          start_new_session=True)
        test.addCleanup(self._stop)
        session = Gio.bus_get_sync(Gio.BusType.SESSION)
        wait_until(lambda: session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "NameHasOwner",
                                             GLib.Variant("(s)", ("org.a11y.Bus",)), None,
                                             Gio.DBusCallFlags.NONE, 5000, None).unpack()[0],
                   what="the accessibility bus")
        Atspi.init()
        self.events: list[Event] = []
        self._listener = Atspi.EventListener.new(self._heard)
        for kind in ("object:state-changed:showing", "object:state-changed:focused"):
            self._listener.register(kind)
            test.addCleanup(self._listener.deregister, kind)

    def _stop(self) -> None:
        self._launcher.terminate()
        try:
            self._launcher.wait(10)
        except subprocess.TimeoutExpired:
            self._launcher.kill()
            self._launcher.wait()

    def _heard(self, event) -> None:
        try:
            role, name = event.source.get_role_name(), event.source.get_name()
        except GLib.Error:
            role = name = ""
        self.events.append(Event(event.type, event.detail1, role, name))

    def pump(self) -> None:
        """Delivers what has arrived."""
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def application(self, binary: str) -> Atspi.Accessible:
        """The accessible application of the running program binary."""
        def find():
            self.pump()
            pids = set(program_processes(binary))
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app and app.get_process_id() in pids:
                        return app
                except GLib.Error:
                    continue
            return None
        return wait_until(find, what="the app on the accessibility bus")

    def mark(self) -> int:
        """Where the events heard from now on begin."""
        self.pump()
        return len(self.events)

    def wait_for_event(self, match, what: str, start: int = 0) -> Event:
        def find():
            self.pump()
            return next((e for e in self.events[start:] if match(e)), None)
        try:
            return wait_until(find, what=what)
        except AssertionError as e:
            heard = "\n  ".join(map(str, self.events[start:])) or "nothing"
            raise AssertionError(f"{e}; heard instead:\n  {heard}") from None
