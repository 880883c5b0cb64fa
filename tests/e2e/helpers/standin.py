"""Stand-in D-Bus services on the sandbox's session bus, and their control
from a test.

A stand-in is a small script run as its own process (so that the app talks
to it over a real bus): `serve` owns a name, registers one object, writes
"ready" once the name is its own ("lost" if it goes) and hands each line of
its standard input to the script. The test drives it with `StandIn`, which
starts it, collects what it writes and stops it with the test."""

from __future__ import annotations

import subprocess
import sys
import threading
from pathlib import Path
from typing import Callable

from gi.repository import Gio, GLib


def out(line: str) -> None:
    """A line to the test."""
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Service:
    """The service side as a stand-in's input handler sees it."""

    def __init__(self, path: str, iface: str):
        self.path = path
        self.iface = iface
        self.connection: Gio.DBusConnection | None = None

    def emit(self, signal: str, args: GLib.Variant) -> None:
        self.connection.emit_signal(None, self.path, self.iface, signal, args)
        self.connection.flush_sync(None)


def serve(name: str, path: str, xml: str, on_call: Callable,
          on_line: Callable[[Service, str], None], on_property: Callable | None = None) -> None:
    """Runs the stand-in until its standard input ends or the name is lost.
    on_call and on_property are GDBus's method and property handlers for the
    one interface in xml; on_line gets each line of standard input."""
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
    service = Service(path, info.name)
    loop = GLib.MainLoop()

    def on_bus(conn, _name):
        service.connection = conn
        conn.register_object(path, info, on_call, on_property, None)

    def on_stdin(channel, _condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        on_line(service, line)
        return True

    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *a: out("ready"), lambda *a: (out("lost"), loop.quit()))
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    loop.run()


class StandIn:
    """A stand-in script of tests/e2e started for one test: its lines as they
    come, and commands to it. Returns once it owns its name."""

    def __init__(self, test, script: str, args: list[str], what: str):
        # wait_until is the harness's; imported here so that a stand-in
        # script, which imports this module too, does not load the harness.
        from harness import wait_until
        self._wait_until = wait_until
        path = Path(__file__).resolve().parent.parent / script
        self.proc = subprocess.Popen([sys.executable, str(path), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.lines: list[str] = []
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: "ready" in self.lines, what=what)

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def send(self, command: str, answer: str, what: str) -> None:
        """Writes a command line and waits for the stand-in's answer line."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self._wait_until(lambda: answer in self.lines, what=what)

    def stop(self) -> None:
        self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
