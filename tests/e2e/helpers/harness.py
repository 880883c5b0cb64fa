"""Helpers for the end-to-end tests.

Every test file runs inside sandbox.sh (ctest does that) and ends with
harness.main(). A test case derives from E2ETestCase, which gives each test a
clean home, a running HTTPS service (self.service, see dienst.py), the app's
navigation log (self.navlog) and ways to start the app:

    class Beispiel(harness.E2ETestCase):
        def test_dashboard(self):
            self.write_company_file("https://werkhof.tavo.test")
            self.start_app()
            self.navlog.wait_for("seite fertig https://werkhof.tavo.test/")

    if __name__ == "__main__":
        harness.main(needs_app=True)

Every process a test starts is stopped when the test ends; whatever is left
ends with the sandbox's PID namespace.

By hand (as root), one file or a shell to look around in:
    TAVO_DESKTOP=build/src/lib/tavo-desktop tests/e2e/helpers/sandbox.sh python3 tests/e2e/erster_start.py
    TAVO_E2E_KEEP=1 tests/e2e/helpers/sandbox.sh bash
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import time
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterable, TypeVar

sys.path.insert(0, str(Path(__file__).resolve().parent))

import dienst  # noqa: E402
from webdriver import Element, WebDriver, WebDriverError, free_port, png_size  # noqa: E402,F401

APP_ID = "test.tavo.dashboard"
BROWSER_NAME = "tavo-desktop"  # the app's automation session name
AUTOMATION_ARGS = ("--automation",)
START_PAGE = "tavo://localhost/index.html"
WINDOW_TITLE = "TaVo Dashboard"
VERSION = "1.0.1"
PLATFORM = "linux"
DEFAULT_TIMEOUT = 30.0  # seconds for any single wait; a safety net, not a measurement

T = TypeVar("T")


# --- the sandbox ----------------------------------------------------------------

class Sandbox:
    """Paths of the throwaway desktop that sandbox.sh set up."""

    def __init__(self, env: dict[str, str] | None = None):
        env = dict(os.environ if env is None else env)
        if "TAVO_E2E_DIR" not in env:
            raise RuntimeError("not inside sandbox.sh")
        self.work = Path(env["TAVO_E2E_DIR"])
        self.home = Path(env["HOME"])
        self.config_home = Path(env["XDG_CONFIG_HOME"])
        self.state_home = Path(env["XDG_STATE_HOME"])
        self.data_home = Path(env["XDG_DATA_HOME"])
        self.cache_home = Path(env["XDG_CACHE_HOME"])
        self.runtime_dir = Path(env["XDG_RUNTIME_DIR"])
        self.downloads = Path(env["TAVO_E2E_DOWNLOADS"])
        self.opened_file = Path(env["TAVO_E2E_OPENED"])
        self.ca = Path(env["TAVO_E2E_CA"])
        self.hosts = env["TAVO_E2E_HOSTS"].split()
        self.logs = self.work / "logs"
        # What the desktop keeps in XDG_RUNTIME_DIR (its display socket, ...).
        self.runtime_keep = set(env.get("TAVO_E2E_RUNTIME_KEEP", "").split())
        # The app's own files.
        self.app_config = self.config_home / APP_ID
        self.company_file = self.app_config / "firma.json"
        self.switch_marker = self.app_config / "wechsel"
        self.app_state = self.state_home / APP_ID
        self.nav_log = self.app_state / "navigation.log"

    def reset(self) -> None:
        """Forgets what earlier tests left: the app's files, WebKit's data and
        caches (whatever their names), downloads, runtime files, opened links.
        Keeps what sandbox.sh set up."""
        folders = [self.home, self.config_home, self.state_home, self.data_home,
                   self.cache_home, self.downloads, self.runtime_dir]
        keep = set(folders) | {self.state_home.parent, self.config_home / "user-dirs.dirs",
                               self.config_home / "mimeapps.list", self.data_home / "applications"}
        for folder in folders:
            for entry in folder.iterdir():
                if entry in keep or (folder == self.runtime_dir and (
                        entry.name.startswith("dbus-") or entry.name in self.runtime_keep)):
                    continue
                if entry.is_dir() and not entry.is_symlink():
                    shutil.rmtree(entry, ignore_errors=True)
                else:
                    entry.unlink(missing_ok=True)
        self.opened_file.write_text("")

    def opened(self) -> list[str]:
        """Addresses handed to the desktop's default handlers, in order."""
        return self.opened_file.read_text(encoding="utf-8").splitlines()

    def add_names(self, names: Iterable[str]) -> tuple[Path, Path]:
        """Lets names resolve to 127.0.0.1 like the sandbox's own test names and
        issues a server certificate from the sandbox's CA for those and the
        sandbox's names; returns its certificate and key (for dienst.Service).
        The names stay for the rest of the sandbox's life."""
        names = list(dict.fromkeys(names))
        # sandbox.sh bind-mounted this file over /etc/hosts: appending to it
        # changes what every resolver in the sandbox sees.
        hosts_file = self.work / "etc" / "hosts"
        if not os.path.samefile(hosts_file, "/etc/hosts"):
            raise RuntimeError(f"{hosts_file} is not the hosts file in use")
        listed = {field for line in hosts_file.read_text().splitlines()
                  for field in line.split()[1:]}
        with hosts_file.open("a", encoding="ascii") as f:
            for name in names:
                if name not in listed:
                    f.write(f"127.0.0.1 {name}\n")
        everything = list(dict.fromkeys([*self.hosts, *names]))
        stamp = hashlib.sha256(" ".join(everything).encode()).hexdigest()[:16]
        folder = self.work / "tls"
        cert, key = folder / f"names-{stamp}.pem", folder / f"names-{stamp}.key"
        if cert.exists() and key.exists():
            return cert, key
        csr, ext = folder / f"names-{stamp}.csr", folder / f"names-{stamp}.ext"
        ext.write_text("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:*.tavo.test,IP:127.0.0.1,"
                       + ",".join(f"DNS:{n}" for n in everything) + "\n")
        for argv in (
            ["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", str(key), "-out", str(csr), "-subj", "/CN=tavo.test"],
            ["openssl", "x509", "-req", "-in", str(csr), "-CA", str(self.ca),
             "-CAkey", str(folder / "ca.key"), "-set_serial", "0x" + secrets.token_hex(8),
             "-days", "2", "-extfile", str(ext), "-out", str(cert)],
        ):
            subprocess.run(argv, check=True, capture_output=True, timeout=60)
        return cert, key


# --- waiting --------------------------------------------------------------------

def wait_until(probe: Callable[[], T], timeout: float = DEFAULT_TIMEOUT, interval: float = 0.1,
               what: str = "") -> T:
    """Calls probe until it gives a true value and returns that value; fails
    the test when timeout seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up after {timeout:g} s waiting for {what or probe}")
        time.sleep(interval)


# --- the navigation log ---------------------------------------------------------

_LINE = re.compile(r"(0|[1-9][0-9]*) (.*)")


class NavigationLog:
    """navigation.log as the app writes it: "<epoch seconds> <message>" lines."""

    def __init__(self, path: Path):
        self.path = path

    def text(self) -> str:
        try:
            return self.path.read_text(encoding="utf-8")
        except FileNotFoundError:
            return ""

    def entries(self) -> list[tuple[int, str]]:
        """(seconds, message) per finished line; a line of another form fails
        the test. A last line without its line feed is still being written."""
        out = []
        for line in self.text().split("\n")[:-1]:
            m = _LINE.fullmatch(line)
            if not m:
                raise AssertionError(f"navigation.log: malformed line {line!r}")
            out.append((int(m.group(1)), m.group(2)))
        return out

    def messages(self) -> list[str]:
        return [message for _, message in self.entries()]

    def wait_for(self, message: str | re.Pattern, timeout: float = DEFAULT_TIMEOUT,
                 start: int = 0, interval: float = 0.1) -> int:
        """Waits for a line whose message equals message (or fully matches the
        pattern) at index start or later; returns its index."""
        def find() -> int | None:
            for i, m in enumerate(self.messages()[start:], start):
                if (m == message) if isinstance(message, str) else message.fullmatch(m):
                    return i + 1  # truthy even for line 0
            return None
        return wait_until(find, timeout, interval,
                          what=f"navigation.log line {message!r}") - 1


# A critical GLib reports (GLib-GObject-CRITICAL, Gtk-CRITICAL, or the
# program's own g_critical): a fault in the program, such as a handler on an
# object already gone. The engine's processes (WebKitWebProcess, ...) speak
# for themselves and are left out.
_CRITICAL = re.compile(r"\bCRITICAL \*\*")
_ENGINE = re.compile(r"^(?:\*\* )?\(WebKit")


def critical_lines(text: str) -> list[str]:
    """The lines of a program's output that report a GLib critical."""
    return [line for line in text.splitlines() if _CRITICAL.search(line) and not _ENGINE.match(line)]


def in_order(items: list[str], wanted: Iterable[str]) -> bool:
    """True when wanted appears in items as a subsequence (in this order)."""
    it = iter(items)
    return all(any(x == w for x in it) for w in wanted)


# --- processes ------------------------------------------------------------------

class AppProcess:
    """A started program, in its own process group, output captured to files."""

    def __init__(self, name: str, argv: list[str], env: dict[str, str], logs: Path):
        self.name = name
        self.argv = argv
        logs.mkdir(parents=True, exist_ok=True)
        stamp = f"{name}-{time.monotonic_ns()}"
        self.stdout_path = logs / f"{stamp}.out"
        self.stderr_path = logs / f"{stamp}.err"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(argv, env=env, stdout=out, stderr=err,
                                          stdin=subprocess.DEVNULL, start_new_session=True)

    @property
    def pid(self) -> int:
        return self.popen.pid

    def running(self) -> bool:
        return self.popen.poll() is None

    def wait(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} did not end within {timeout:g} s") from None

    def stdout(self) -> str:
        return self.stdout_path.read_text(encoding="utf-8", errors="replace")

    def stderr(self) -> str:
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")

    def stop(self) -> None:
        """SIGTERM to the process, then SIGKILL to what is left of its group
        (WebKit's helper processes, or the program itself if it hangs)."""
        if self.popen.poll() is None:
            _signal_group(self.popen.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        _signal_group(self.popen.pid, signal.SIGKILL)
        try:
            self.popen.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass


def _signal_group(pgid: int, sig: int) -> None:
    try:
        os.killpg(pgid, sig)
    except ProcessLookupError:
        pass  # nobody left in the group


def program_processes(binary: str | os.PathLike) -> list[int]:
    """The pids of every running process of the program at binary, from
    /proc/<pid>/exe (which survives a restart in place)."""
    target = os.path.realpath(binary)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == target:
                    found.append(int(entry))
            except OSError:
                pass  # gone meanwhile, or not ours to read
    return sorted(found)


# --- X: screenshots, keys, windows ----------------------------------------------

def screenshot(path: str | os.PathLike) -> Path:
    """PNG of the whole X screen."""
    subprocess.run(["import", "-window", "root", str(path)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    return Path(path)


def screenshot_rect(path: str | os.PathLike, rect: tuple[int, int, int, int]) -> Path:
    """PNG of the part of the X screen at rect (x, y, width, height)."""
    x, y, width, height = rect
    subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                    str(path)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   timeout=30)
    return Path(path)


def xdotool(*args: str) -> str:
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    # "search" exits with 1 when nothing matches; that is an answer, not an error.
    if done.returncode not in (0, 1) or (done.returncode == 1 and args[:1] != ("search",)):
        raise RuntimeError(f"xdotool {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


def windows(title: str = WINDOW_TITLE, visible_only: bool = True) -> list[str]:
    """X ids of the windows whose title is exactly title."""
    args = ["search"] + (["--onlyvisible"] if visible_only else []) + ["--name",
                                                                        f"^{re.escape(title)}$"]
    return xdotool(*args).split()


def window_state(window: str) -> set[str]:
    """The window manager's state atoms of a window (_NET_WM_STATE_HIDDEN, ...)."""
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True,
                         text=True, timeout=30).stdout
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))


def active_window() -> str:
    """The X id of the active window, or "" when there is none."""
    done = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True,
                          timeout=30)
    return done.stdout.strip() if done.returncode == 0 else ""


def activate(window: str) -> None:
    xdotool("windowactivate", "--sync", window)


def key(*keys: str, window: str | None = None) -> None:
    """Key presses as xdotool names them (ctrl+r, Return, ...), to the focused
    window or after activating window."""
    if window:
        activate(window)
    xdotool("key", "--clearmodifiers", *keys)


def type_text(text: str, window: str | None = None) -> None:
    if window:
        activate(window)
    xdotool("type", "--clearmodifiers", "--delay", "20", text)


def window_rect(window: str) -> tuple[int, int, int, int]:
    """x, y, width and height of a window's inside on the screen. (xdotool's
    getwindowgeometry is off by the frame under a reparenting window manager.)"""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    field = {name: int(m) for name, m in re.findall(
        r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s*(-?\d+)$", out, re.M)}
    return (field["Absolute upper-left X"], field["Absolute upper-left Y"], field["Width"],
            field["Height"])


class Pixels:
    """The RGB pixels of a picture file (PNG or anything ImageMagick reads),
    for tests that look at what was drawn."""

    def __init__(self, path: str | os.PathLike):
        self.path = Path(path)
        self.width, self.height = png_size(self.path.read_bytes())
        # ImageMagick's stream writes the raw samples, 8 bits each, row by row.
        done = subprocess.run(["stream", "-map", "rgb", "-storage-type", "char", str(path), "-"],
                              capture_output=True, timeout=60, check=True)
        self._data = done.stdout
        if len(self._data) != 3 * self.width * self.height:
            raise ValueError(f"{path}: {len(self._data)} bytes of pixels for "
                             f"{self.width}x{self.height}")

    def at(self, x: int, y: int) -> tuple[int, int, int]:
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"({x}, {y}) is outside {self.width}x{self.height}")
        i = 3 * (y * self.width + x)
        return (self._data[i], self._data[i + 1], self._data[i + 2])


def colour(hex_rgb: str) -> tuple[int, int, int]:
    """(r, g, b) of "#rrggbb"."""
    value = hex_rgb.lstrip("#")
    return (int(value[0:2], 16), int(value[2:4], 16), int(value[4:6], 16))


def close_colour(a: tuple[int, int, int], b: tuple[int, int, int], tolerance: int = 3) -> bool:
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def picture_path(name: str) -> Path:
    """Where a test puts a screenshot meant for people to look at: the folder
    TAVO_E2E_BILDER names, else the sandbox's work folder."""
    folder = Path(os.environ.get("TAVO_E2E_BILDER") or Path(os.environ["TAVO_E2E_DIR"]) / "bilder")
    folder.mkdir(parents=True, exist_ok=True)
    return folder / name


# --- the page's side, through WebDriver -----------------------------------------

# The bridge's answer to a page outside the grant.
REFUSED = "Diese Seite darf keine Befehle der App aufrufen."


@dataclass
class IpcAnswer:
    """How a command invoked through the page's bridge ended."""
    resolved: bool
    value: Any = None   # resolved: the value
    json: str = ""      # resolved: the value as the page's JSON.stringify writes it
    reason: Any = None  # rejected: the rejection value as it came (commands reject with a text)


_INVOKE = """
var done = arguments[arguments.length - 1];
var ipc = window.__TAVO_IPC__;
if (!ipc || typeof ipc.invoke !== 'function') { done(null); return; }
ipc.invoke(arguments[0], arguments[1]).then(
  function (value) { done({resolved: true, value: value, json: JSON.stringify(value)}); },
  function (reason) { done({resolved: false, reason: reason}); });
"""


def invoke(wd: WebDriver, command: str, args: dict | None = None) -> IpcAnswer | None:
    """Invokes command with args through window.__TAVO_IPC__ in the document
    WebDriver points at and waits for the answer; None when that document has
    no bridge."""
    answer = wd.execute_async(_INVOKE, command, {} if args is None else args)
    return None if answer is None else IpcAnswer(**answer)


def switch_to_frame(wd: WebDriver, frame: Element | None) -> None:
    """Points later WebDriver commands into the document of an <iframe>
    element, or back to the top-level document with None."""
    wd._session_call("POST", "/frame", {"id": None if frame is None else frame.as_json()})


# --- test cases -----------------------------------------------------------------

class E2ETestCase(unittest.TestCase):
    """Per test: a reset sandbox, a running service, cleanup of every process."""

    # Names a test class needs besides the sandbox's own: they resolve to
    # 127.0.0.1 and the service's certificate covers them.
    extra_hosts: tuple[str, ...] = ()

    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.sandbox.reset()
        self.navlog = NavigationLog(self.sandbox.nav_log)
        name = self.id().rsplit(".", 1)[-1]
        cert = key = None
        if self.extra_hosts:
            cert, key = self.sandbox.add_names(self.extra_hosts)
        self.service = dienst.Service(self.sandbox.logs / f"{name}.requests.jsonl",
                                      cert=str(cert) if cert else None,
                                      key=str(key) if key else None).start()
        self.addCleanup(self.service.stop)
        if os.environ.get("TAVO_SANITIZER"):
            # Registered before the processes' cleanup, so it runs after it.
            self.addCleanup(self._check_sanitizer_reports, self._collect_sanitizer_reports(name))
        self._processes: list[AppProcess] = []
        self._earlier_driver_logs = set(self.sandbox.logs.glob("webdriver-*.log"))
        # Registered before the processes' cleanup, so it reads their whole output.
        self.addCleanup(self._check_criticals)
        self.addCleanup(self._stop_processes)

    # Programs ---------------------------------------------------------------

    @staticmethod
    def app_binary() -> str:
        binary = os.environ.get("TAVO_DESKTOP")
        if not binary:
            raise unittest.SkipTest("tavo-desktop is not built")
        return binary

    def environment(self, display: bool = True, **extra: str) -> dict[str, str]:
        env = dict(os.environ)
        if not display:
            for name in ("DISPLAY", "WAYLAND_DISPLAY"):
                env.pop(name, None)
        env.update(extra)
        return env

    def start(self, name: str, argv: list[str], display: bool = True,
              env: dict[str, str] | None = None) -> AppProcess:
        proc = AppProcess(name, argv, self.environment(display, **(env or {})), self.sandbox.logs)
        self._processes.append(proc)
        return proc

    def start_app(self, *args: str, display: bool = True,
                  env: dict[str, str] | None = None) -> AppProcess:
        """The app as a user starts it."""
        return self.start("tavo-desktop", [self.app_binary(), *args], display, env)

    def run_app(self, *args: str, display: bool = True, env: dict[str, str] | None = None,
                timeout: float = DEFAULT_TIMEOUT) -> AppProcess:
        """Starts the app and waits for it to end."""
        proc = self.start_app(*args, display=display, env=env)
        proc.wait(timeout)
        return proc

    @staticmethod
    def bare_window_binary() -> str:
        binary = os.environ.get("TAVO_BARE_WINDOW")
        if not binary:
            raise unittest.SkipTest("bare_window is not built")
        return binary

    def start_bare_window(self, url: str, *args: str) -> AppProcess:
        return self.start("bare_window", [self.bare_window_binary(), *args, url])

    def app_under_webdriver(self, args: Iterable[str] = AUTOMATION_ARGS, binary: str | None = None,
                            browser_name: str = BROWSER_NAME,
                            env: dict[str, str] | None = None) -> WebDriver:
        """A WebDriver session whose driver starts the app (or binary); env
        adds to the environment the driver and the app see."""
        binary = binary or self.app_binary()
        wd = WebDriver.start(binary, list(args), browser_name,
                             env=self.environment(**env) if env else None,
                             log_path=self.sandbox.logs / f"webdriver-{time.monotonic_ns()}.log")
        self.addCleanup(wd.quit)
        return wd

    def start_app_for_webdriver(self, *args: str) -> tuple[AppProcess, int]:
        """The app started by the test itself, with the automation switch and
        WebKit's inspector server on a free port, for attach_webdriver: the
        app may then restart in place and be attached to again."""
        port = free_port()
        app = self.start_app(*AUTOMATION_ARGS, *args,
                             env={"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{port}"})
        return app, port

    def attach_webdriver(self, port: int, browser_name: str = BROWSER_NAME) -> WebDriver:
        """A WebDriver session on the running app of start_app_for_webdriver.
        The driver does not own the app; a session ends with the app's image."""
        driver_port = free_port()
        log_path = self.sandbox.logs / f"webdriver-{time.monotonic_ns()}.log"
        with open(log_path, "ab") as log:
            driver = subprocess.Popen(
                ["WebKitWebDriver", f"--port={driver_port}", f"--target=127.0.0.1:{port}"],
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                start_new_session=True)
        wd = WebDriver(driver, f"http://127.0.0.1:{driver_port}", request_timeout=60)
        self.addCleanup(wd.quit)
        wd._wait_ready()
        value = wd._call("POST", "/session",
                         {"capabilities": {"alwaysMatch": {"browserName": browser_name}}})
        wd.session_id = value["sessionId"]
        return wd

    def _failed(self) -> bool:
        """Whether this test (or one of its subtests) has failed so far."""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return True  # cannot tell: rather say too much
        return any(test is self or getattr(test, "test_case", None) is self
                   for test, _ in result.failures + result.errors)

    def _stop_processes(self) -> None:
        failed = self._failed()
        for proc in reversed(self._processes):
            proc.stop()
            err = proc.stderr().strip()
            if failed and err:
                sys.stderr.write(f"--- stderr of {proc.name} ({proc.pid}):\n{err[-4000:]}\n")
        if failed:
            # An app WebDriver starts writes its output into the driver's log.
            for log in sorted(set(self.sandbox.logs.glob("webdriver-*.log")) - self._earlier_driver_logs):
                text = log.read_text(encoding="utf-8", errors="replace").strip()
                if text:
                    sys.stderr.write(f"--- {log.name} (the driver and the app it started):\n{text[-4000:]}\n")
            sys.stderr.write(f"--- navigation.log:\n{self.navlog.text()[-4000:]}\n")
            for r in self.service.requests()[-40:]:
                sys.stderr.write(f"--- request: {r['scheme']} {r['method']} {r['host']}"
                                 f" {r['target']}\n")

    def _outputs(self) -> list[tuple[str, str]]:
        """(name, text) of what this test's programs wrote: their error
        streams, and the logs of the drivers it started (an app WebDriver
        starts writes there)."""
        outputs = [(f"{proc.name} ({proc.pid})", proc.stderr()) for proc in self._processes]
        for log in sorted(set(self.sandbox.logs.glob("webdriver-*.log")) - self._earlier_driver_logs):
            outputs.append((log.name, log.read_text(encoding="utf-8", errors="replace")))
        return outputs

    def criticals(self) -> list[str]:
        """Every GLib or GTK critical this test's programs have printed so far."""
        return [f"{name}: {line}" for name, text in self._outputs() for line in critical_lines(text)]

    def _check_criticals(self) -> None:
        found = self.criticals()
        if found:
            self.fail("GLib or GTK criticals:\n" + "\n".join(found[:20]))

    def _collect_sanitizer_reports(self, name: str) -> Path:
        """In a sanitizer build: every program this test starts (directly or
        through WebDriver) writes its sanitizer reports into a folder of the
        test's own instead of to a stream nobody reads. Leaks are not looked
        for here: GTK and WebKit keep their one-time allocations to the end."""
        folder = self.sandbox.work / "sanitizer" / name
        folder.mkdir(parents=True, exist_ok=True)
        os.environ["ASAN_OPTIONS"] = f"detect_leaks=0:log_path={folder}/asan"
        os.environ["UBSAN_OPTIONS"] = f"print_stacktrace=1:log_path={folder}/ubsan"
        return folder

    def _check_sanitizer_reports(self, folder: Path) -> None:
        reports = sorted(folder.iterdir())
        if reports:
            text = "\n".join(f"--- {r.name}:\n{r.read_text(errors='replace')[-6000:]}" for r in reports)
            self.fail(f"sanitizer reports:\n{text}")

    # The app's files ----------------------------------------------------------

    def write_company_file(self, url: str) -> None:
        """firma.json exactly as the app writes it."""
        self.sandbox.app_config.mkdir(parents=True, exist_ok=True)
        self.sandbox.company_file.write_bytes(
            b'{\n  "url": ' + json.dumps(url).encode() + b"\n}")

    # Assertions ---------------------------------------------------------------

    def assert_no_plain_http(self) -> None:
        sent = [f"{r['method']} http://{r['host']}{r['target']}"
                for r in self.service.requests(scheme="http")]
        self.assertEqual(sent, [], "requests over plain HTTP")

    def wait_for_report(self, host: str, event: str = "load",
                        timeout: float = DEFAULT_TIMEOUT) -> dict:
        """The first report of that event from a page on host."""
        return wait_until(lambda: self.service.reports(host=host, event=event), timeout,
                          what=f"{event!r} report from {host}")[0]


def main(needs_app: bool = False) -> None:
    """Entry of every test file. Exits with 77 (skipped in ctest) when the
    program under test was not built."""
    if "TAVO_E2E_DIR" not in os.environ:
        sys.stderr.write("run this through tests/e2e/helpers/sandbox.sh\n")
        raise SystemExit(2)
    app = os.environ.get("TAVO_DESKTOP")
    if needs_app and not app:
        print("skipped: the build has no tavo-desktop target (TAVO_DESKTOP is empty)")
        raise SystemExit(77)
    if needs_app and not os.access(app, os.X_OK):
        sys.stderr.write(f"{app} is missing: build the tavo-desktop target first\n")
        raise SystemExit(1)
    unittest.main(verbosity=2)
