"""The events file of test builds: the shell appends one line for what a test
cannot see from outside the window (the find bar's count, printing done,
notifications shown or clicked, the spelling guesses of a context menu).
The app gets it as TAVO_TEST_EREIGNISSE; printing goes to TAVO_TEST_DRUCK_PDF."""

from __future__ import annotations

from pathlib import Path

from harness import DEFAULT_TIMEOUT, wait_until


class Ereignisse:
    def __init__(self, path: Path):
        self.path = path
        path.unlink(missing_ok=True)

    def env(self) -> dict[str, str]:
        return {"TAVO_TEST_EREIGNISSE": str(self.path)}

    def lines(self) -> list[str]:
        try:
            return self.path.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []

    def mark(self) -> int:
        """Where the lines after this moment begin."""
        return len(self.lines())

    def wait_for(self, line: str, start: int = 0, timeout: float = DEFAULT_TIMEOUT) -> int:
        def find():
            for i, seen in enumerate(self.lines()[start:], start):
                if seen == line:
                    return i + 1
            return None
        return wait_until(find, timeout, what=f"event {line!r} (so far {self.lines()[start:]})") - 1

    def wait_for_prefix(self, prefix: str, start: int = 0, timeout: float = DEFAULT_TIMEOUT) -> str:
        def find():
            return next((seen for seen in self.lines()[start:] if seen.startswith(prefix)), None)
        return wait_until(find, timeout, what=f"an event starting {prefix!r} (so far {self.lines()[start:]})")

    def last(self, prefix: str) -> str | None:
        found = [seen for seen in self.lines() if seen.startswith(prefix)]
        return found[-1] if found else None
