"""Helpers of the demo tests: running demo/demo.sh and reading what it left."""

from __future__ import annotations

import os
import re
import sys
import unittest
from pathlib import Path

from gemeinsam import BUILD, konfiguration, require_built

APP_ID = "test.tavo.dashboard"


def require_demo_build() -> None:
    conf = konfiguration()
    if conf["SERVICE_DOMAIN"] != "tavo.test" or conf["APP_ID"] != APP_ID:
        raise unittest.SkipTest("the demo needs a build for the default service domain")
    header = BUILD / "generated" / "tavo" / "konfiguration.h"
    if "DEMO_SCHLUESSEL = true" not in header.read_text(encoding="utf-8"):
        raise unittest.SkipTest("the demo needs a build that trusts the demo key")


def marked_processes(mark: str) -> list[str]:
    """Processes whose environment carries mark: whatever a run started and
    left behind. Needs root to read other processes' environments."""
    needle = mark.encode()
    found = []
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit() or int(proc.name) == os.getpid():
            continue
        try:
            if needle in (proc / "environ").read_bytes():
                cmdline = (proc / "cmdline").read_bytes().replace(b"\0", b" ")
                cmdline = cmdline.decode(errors="replace")
                found.append(f"{proc.name} {cmdline}")
        except OSError:
            pass  # gone meanwhile, or a kernel thread
    return found


def screenshots(stdout: str) -> list[Path]:
    """The screenshots the demo says it saved, in order; each must exist."""
    paths = [Path(p) for p in re.findall(r"^screenshot: (.+)$", stdout, re.M)]
    for p in paths:
        if not p.is_file():
            raise AssertionError(f"the demo names {p}, which does not exist")
    return paths


def navigation_log(home: Path) -> list[str]:
    """The messages of the app's navigation log in home, without the times."""
    text = (home / ".local" / "state" / APP_ID / "navigation.log").read_text(encoding="utf-8")
    return [line.split(" ", 1)[1] for line in text.splitlines()]


def next_version(version: str) -> str:
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def in_order(items: list[str], wanted: list[str]) -> bool:
    """True when wanted appears in items as a subsequence."""
    it = iter(items)
    return all(any(x == w for x in it) for w in wanted)


def main() -> None:
    require_built()
    if os.geteuid() != 0:
        print("skipped: the demo needs root (namespaces, port 443)")
        raise SystemExit(77)
    unittest.main(verbosity=2, argv=sys.argv[:1])
