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
    TAVO_DESKTOP=build/src/lib/tavo-desktop tests/e2e/sandbox.sh python3 tests/e2e/erster_start.py
    TAVO_E2E_KEEP=1 tests/e2e/sandbox.sh bash
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path
from typing import Callable, Iterable, TypeVar

sys.path.insert(0, str(Path(__file__).resolve().parent))

import dienst  # noqa: E402
from webdriver import WebDriver, WebDriverError, png_size  # noqa: E402,F401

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
                if entry in keep or (folder == self.runtime_dir and entry.name.startswith("dbus-")):
                    continue
                if entry.is_dir() and not entry.is_symlink():
                    shutil.rmtree(entry, ignore_errors=True)
                else:
                    entry.unlink(missing_ok=True)
        self.opened_file.write_text("")

    def opened(self) -> list[str]:
        """Addresses handed to the desktop's default handlers, in order."""
        return self.opened_file.read_text(encoding="utf-8").splitlines()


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
                 start: int = 0) -> int:
        """Waits for a line whose message equals message (or fully matches the
        pattern) at index start or later; returns its index."""
        def find() -> int | None:
            for i, m in enumerate(self.messages()[start:], start):
                if (m == message) if isinstance(message, str) else message.fullmatch(m):
                    return i + 1  # truthy even for line 0
            return None
        return wait_until(find, timeout, what=f"navigation.log line {message!r}") - 1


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


# --- X: screenshots, keys, windows ----------------------------------------------

def screenshot(path: str | os.PathLike) -> Path:
    """PNG of the whole X screen."""
    subprocess.run(["import", "-window", "root", str(path)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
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


# --- test cases -----------------------------------------------------------------

class E2ETestCase(unittest.TestCase):
    """Per test: a reset sandbox, a running service, cleanup of every process."""

    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.sandbox.reset()
        self.navlog = NavigationLog(self.sandbox.nav_log)
        name = self.id().rsplit(".", 1)[-1]
        self.service = dienst.Service(self.sandbox.logs / f"{name}.requests.jsonl").start()
        self.addCleanup(self.service.stop)
        self._processes: list[AppProcess] = []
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
                            browser_name: str = BROWSER_NAME) -> WebDriver:
        """A WebDriver session whose driver starts the app (or binary)."""
        binary = binary or self.app_binary()
        wd = WebDriver.start(binary, list(args), browser_name,
                             log_path=self.sandbox.logs / f"webdriver-{time.monotonic_ns()}.log")
        self.addCleanup(wd.quit)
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
            sys.stderr.write(f"--- navigation.log:\n{self.navlog.text()[-4000:]}\n")
            for r in self.service.requests()[-40:]:
                sys.stderr.write(f"--- request: {r['scheme']} {r['method']} {r['host']}"
                                 f" {r['target']}\n")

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
        sys.stderr.write("run this through tests/e2e/sandbox.sh\n")
        raise SystemExit(2)
    app = os.environ.get("TAVO_DESKTOP")
    if needs_app and not app:
        print("skipped: the build has no tavo-desktop target (TAVO_DESKTOP is empty)")
        raise SystemExit(77)
    if needs_app and not os.access(app, os.X_OK):
        sys.stderr.write(f"{app} is missing: build the tavo-desktop target first\n")
        raise SystemExit(1)
    unittest.main(verbosity=2)
