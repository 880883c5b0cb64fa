"""demo/demo.sh with a display: the window opens on the user's display, and
Ctrl+C ends the demo with nothing left running.

The user's display is an Xvfb that stands in for a desktop session: with
its own cookie (so the demo must pass the user's Xauthority on), openbox
as window manager, and in another network namespace than the demo's
sandbox, so that the abstract X socket is out of reach and only the socket
file in /tmp/.X11-unix leads to it, as on a real desktop. The test runs in
private PID, mount and network namespaces of its own: nothing it starts
can outlive it."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path

import demo_lauf
import gemeinsam
from gemeinsam import BUILD, SOURCE, png_size, run

INSIDE = "TAVO_PACKAGING_STAND_IN_DISPLAY"
DISPLAY = ":7"  # free for sure: private network namespace and socket folder
READY = "Close the window or press Ctrl+C"


def wait_for(probe, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up after {timeout:g} s waiting for {what}")
        time.sleep(0.2)


class StandInDisplay:
    """Xvfb with a cookie and openbox, as a desktop session would have them."""

    def __init__(self, work: Path):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tavo-x11", "/tmp/.X11-unix"],
                       check=True)
        self.xauthority = work / "Xauthority"
        cookie = os.urandom(16).hex()
        subprocess.run(["xauth", "-f", str(self.xauthority), "add", DISPLAY, "MIT-MAGIC-COOKIE-1",
                        cookie], check=True, stderr=subprocess.DEVNULL)
        self.env = {**os.environ, "DISPLAY": DISPLAY, "XAUTHORITY": str(self.xauthority)}
        self.processes = [subprocess.Popen(
            ["Xvfb", DISPLAY, "-auth", str(self.xauthority), "-nolisten", "tcp", "-nolock",
             "-screen", "0", "1600x1000x24"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        wait_for(lambda: self.xdotool("getdisplaygeometry").returncode == 0, 30, "Xvfb")
        ready = work / "openbox-ready"
        self.processes.append(subprocess.Popen(
            ["openbox", "--sm-disable", "--startup", f"touch {ready}"], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(ready.exists, 30, "openbox")

    def xdotool(self, *args: str, env: dict | None = None) -> subprocess.CompletedProcess:
        return run(["xdotool", *args], env=env or self.env, timeout=30)

    def app_windows(self, app_id: str) -> list[str]:
        pattern = "^" + app_id.replace(".", "[.]") + "$"
        return self.xdotool("search", "--onlyvisible", "--class", pattern).stdout.split()

    def close(self) -> None:
        for p in reversed(self.processes):
            p.terminate()
            p.wait(10)
        subprocess.run(["umount", "-l", "/tmp/.X11-unix"], check=False)


class MitAnzeige(unittest.TestCase):
    def setUp(self):
        if os.environ.get(INSIDE) != "1":
            self.skipTest("runs only in its own namespaces")
        demo_lauf.require_demo_build()
        gemeinsam.require_program("Xvfb", "openbox", "xauth", "xdotool", "xprop")
        work = tempfile.TemporaryDirectory(prefix="tavo-demo-display-")
        self.addCleanup(work.cleanup)
        self.work = Path(work.name)
        self.display = StandInDisplay(self.work)
        self.addCleanup(self.display.close)

    def test_window_opens_on_the_users_display_and_ctrl_c_ends_everything(self):
        conf = gemeinsam.konfiguration()
        app_id = conf["APP_ID"]
        # The stand-in really wants the cookie; otherwise the test would not
        # show that the demo passes it on.
        refused = self.display.xdotool("getdisplaygeometry",
                                       env={**self.display.env, "XAUTHORITY": "/nonexistent"})
        self.assertNotEqual(refused.returncode, 0)

        mark = f"tavo-demo-test-{uuid.uuid4()}"
        shots = self.work / "bilder"
        output = self.work / "demo.out"
        with open(output, "w") as out:
            demo = subprocess.Popen(
                [str(SOURCE / "demo" / "demo.sh"), str(BUILD), "--screenshots", str(shots),
                 "--home", str(self.work / "home")],
                env={**self.display.env, "TAVO_DEMO_TEST_MARK": mark}, stdout=out,
                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: demo.poll() is None and os.killpg(demo.pid, signal.SIGKILL))

        def ready() -> bool:
            if demo.poll() is not None:
                raise AssertionError(f"the demo ended ({demo.returncode}):\n{output.read_text()}")
            return READY in output.read_text()

        wait_for(ready, 1100, "the demo to be ready")
        stdout = output.read_text()
        self.assertIn(f"in a window on {DISPLAY}", stdout)

        windows = self.display.app_windows(app_id)
        self.assertEqual(len(windows), 1, stdout)
        # The class that the desktop entry's StartupWMClass names.
        wm_class = run(["xprop", "-id", windows[0], "WM_CLASS"], env=self.display.env).stdout
        self.assertEqual(wm_class.strip(), f'WM_CLASS(STRING) = "{app_id}", "{app_id}"')
        entry = (BUILD / "packaging" / f"{app_id}.desktop").read_text(encoding="utf-8")
        self.assertIn(f"StartupWMClass={app_id}\n", entry)
        self.assertEqual(self.display.xdotool("getwindowname", windows[0]).stdout.strip(),
                         conf["PRODUKT_NAME"])

        # With --screenshots the demo took the first steps in this window.
        shown = demo_lauf.screenshots(stdout)
        self.assertEqual(shown, [shots / "startseite.png", shots / "dashboard.png"])
        geometry = self.display.xdotool("getwindowgeometry", "--shell", windows[0]).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        for shot in shown:
            self.assertEqual(png_size(shot), (int(size["WIDTH"]), int(size["HEIGHT"])))

        # Ctrl+C in the terminal: SIGINT to the demo's foreground process group.
        os.killpg(demo.pid, signal.SIGINT)
        try:
            code = demo.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("the demo did not end after Ctrl+C")
        self.assertEqual(code, 130, output.read_text())
        self.assertEqual(self.display.app_windows(app_id), [])
        self.assertEqual(demo_lauf.marked_processes(mark), [], "processes left behind")


if __name__ == "__main__":
    gemeinsam.require_built()
    if os.geteuid() != 0:
        print("skipped: the demo needs root (namespaces, port 443)")
        raise SystemExit(77)
    if os.environ.get(INSIDE) is None:
        os.environ[INSIDE] = "1"
        os.execvp("unshare", ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc",
                              "--mount", "--net", "--propagation", "private", "--",
                              sys.executable, *sys.argv])
    unittest.main(verbosity=2, argv=sys.argv[:1])
