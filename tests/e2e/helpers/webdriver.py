"""A minimal WebDriver client for WebKitWebDriver (Debian's webkit2gtk-driver).

Standard library only: plain HTTP/JSON to the driver on 127.0.0.1. The driver
starts the browser program itself, with the capabilities

    browserName: <name the program gives its automation session>
    webkitgtk:browserOptions: {binary: <path>, args: [...]}

The program must switch WebKit automation on when given those args; otherwise
session creation hangs, which the request time-out turns into an error here.

    with WebDriver.start(binary, ["--automation"], browser_name="tavo-desktop") as wd:
        wd.find("#eingabe").send_keys("werkhof")
        wd.find("#weiter").click()
        wd.current_url()
"""

from __future__ import annotations

import base64
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request
from typing import Any

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    """An error answer of the driver: its code ("no such element", ...) and message."""

    def __init__(self, error: str, message: str):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Element:
    def __init__(self, wd: "WebDriver", element_id: str):
        self._wd = wd
        self.id = element_id

    def _url(self, suffix: str = "") -> str:
        return f"/element/{self.id}{suffix}"

    def click(self) -> None:
        self._wd._session_call("POST", self._url("/click"), {})

    def send_keys(self, text: str) -> None:
        self._wd._session_call("POST", self._url("/value"), {"text": text})

    def clear(self) -> None:
        self._wd._session_call("POST", self._url("/clear"), {})

    @property
    def text(self) -> str:
        return self._wd._session_call("GET", self._url("/text"))

    def attribute(self, name: str) -> str | None:
        return self._wd._session_call("GET", self._url(f"/attribute/{name}"))

    def property(self, name: str) -> Any:
        return self._wd._session_call("GET", self._url(f"/property/{name}"))

    def is_displayed(self) -> bool:
        return bool(self._wd._session_call("GET", self._url("/displayed")))

    def is_enabled(self) -> bool:
        return bool(self._wd._session_call("GET", self._url("/enabled")))

    def as_json(self) -> dict:
        return {ELEMENT_KEY: self.id}


class WebDriver:
    """One WebKitWebDriver process with one session."""

    def __init__(self, driver: subprocess.Popen, base_url: str, request_timeout: float):
        self._driver = driver
        self._base = base_url
        self._timeout = request_timeout
        self.session_id: str | None = None
        self.capabilities: dict = {}

    @classmethod
    def start(cls, binary: str, args: list[str], browser_name: str, *,
              env: dict[str, str] | None = None, log_path: str | os.PathLike | None = None,
              driver: str = "WebKitWebDriver", request_timeout: float = 60) -> "WebDriver":
        """Starts the driver and a session, which starts binary with args."""
        port = free_port()
        log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        try:
            proc = subprocess.Popen([driver, f"--port={port}", "--host=local"], env=env,
                                    stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        finally:
            if log_path:
                log.close()
        wd = cls(proc, f"http://127.0.0.1:{port}", request_timeout)
        try:
            wd._wait_ready()
            wd._new_session(binary, args, browser_name)
        except BaseException:
            wd.quit()
            raise
        return wd

    def __enter__(self) -> "WebDriver":
        return self

    def __exit__(self, *exc) -> None:
        self.quit()

    # --- session --------------------------------------------------------------

    def _new_session(self, binary: str, args: list[str], browser_name: str) -> None:
        caps = {"browserName": browser_name,
                "webkitgtk:browserOptions": {"binary": str(binary), "args": list(args)}}
        value = self._call("POST", "/session", {"capabilities": {"alwaysMatch": caps}})
        self.session_id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})

    def quit(self) -> None:
        """Ends the session (the driver then closes the browser) and the driver."""
        if self.session_id is not None:
            try:
                self._call("DELETE", f"/session/{self.session_id}", timeout=20)
            except (WebDriverError, OSError):
                pass
            self.session_id = None
        if self._driver.poll() is None:
            self._driver.terminate()
            try:
                self._driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._driver.kill()
                self._driver.wait()
        # The browser was started by the driver, in the driver's process group.
        try:
            os.killpg(self._driver.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    # --- commands -------------------------------------------------------------

    def navigate(self, url: str) -> None:
        self._session_call("POST", "/url", {"url": url})

    def current_url(self) -> str:
        return self._session_call("GET", "/url")

    def title(self) -> str:
        return self._session_call("GET", "/title")

    def back(self) -> None:
        self._session_call("POST", "/back", {})

    def refresh(self) -> None:
        self._session_call("POST", "/refresh", {})

    def find(self, selector: str, using: str = "css selector") -> Element:
        value = self._session_call("POST", "/element", {"using": using, "value": selector})
        return Element(self, value[ELEMENT_KEY])

    def find_all(self, selector: str, using: str = "css selector") -> list[Element]:
        values = self._session_call("POST", "/elements", {"using": using, "value": selector})
        return [Element(self, v[ELEMENT_KEY]) for v in values]

    def execute(self, script: str, *args: Any) -> Any:
        """Runs script as a function body; return gives the value."""
        return self._session_call("POST", "/execute/sync",
                                  {"script": script, "args": [_arg(a) for a in args]})

    def execute_async(self, script: str, *args: Any) -> Any:
        """Runs script as a function body; the last argument is the callback
        that gives the value."""
        return self._session_call("POST", "/execute/async",
                                  {"script": script, "args": [_arg(a) for a in args]})

    def set_script_timeout(self, milliseconds: int) -> None:
        self._session_call("POST", "/timeouts", {"script": milliseconds})

    def screenshot(self) -> bytes:
        """PNG of the page's viewport."""
        return base64.b64decode(self._session_call("GET", "/screenshot"))

    def window_rect(self) -> dict:
        return self._session_call("GET", "/window/rect")

    def set_window_rect(self, **rect: int) -> dict:
        return self._session_call("POST", "/window/rect", rect)

    def wait_for(self, selector: str, timeout: float = 20, displayed: bool = True) -> Element:
        """Waits until selector finds an element (that is displayed)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                el = self.find(selector)
                if not displayed or el.is_displayed():
                    return el
            except WebDriverError as e:
                if e.error not in ("no such element", "stale element reference"):
                    raise
            if time.monotonic() > deadline:
                # AssertionError: in a unittest this is the test's failure, not a crash.
                raise AssertionError(f"no {'visible ' if displayed else ''}element {selector!r}"
                                     f" within {timeout:g} s")
            time.sleep(0.1)

    # --- transport ------------------------------------------------------------

    def _session_call(self, method: str, path: str, body: Any = None) -> Any:
        if self.session_id is None:
            raise WebDriverError("invalid session id", "no session")
        return self._call(method, f"/session/{self.session_id}{path}", body)

    def _call(self, method: str, path: str, body: Any = None, timeout: float | None = None) -> Any:
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self._base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout or self._timeout) as resp:
                payload = resp.read()
        except urllib.error.HTTPError as e:
            payload = e.read()
            try:
                value = json.loads(payload)["value"]
                raise WebDriverError(value.get("error", str(e.code)), value.get("message", "")) from None
            except (ValueError, KeyError, TypeError, AttributeError):
                raise WebDriverError(str(e.code), payload.decode("utf-8", "replace")) from None
        return json.loads(payload)["value"] if payload else None

    def _wait_ready(self, timeout: float = 20) -> None:
        deadline = time.monotonic() + timeout
        while True:
            if self._driver.poll() is not None:
                raise RuntimeError(f"WebKitWebDriver ended with status {self._driver.returncode}")
            try:
                self._call("GET", "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    raise TimeoutError("WebKitWebDriver did not answer") from None
                time.sleep(0.05)


def _arg(a: Any) -> Any:
    return a.as_json() if isinstance(a, Element) else a


def png_size(data: bytes) -> tuple[int, int]:
    """Width and height from a PNG's header."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


__all__ = ["WebDriver", "WebDriverError", "Element", "free_port", "png_size"]
