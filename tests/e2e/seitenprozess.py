"""The page's process: the web process that runs company pages and the frames
in them lives in WebKit's sandbox. Seen from outside, as root: it descends
from the app through bubblewrap, has a mount namespace of its own, and the
user's files are not in its view of the file system."""

from __future__ import annotations

import os
from pathlib import Path

import harness
from harness import E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"


def parent(pid: int) -> int:
    # The command name in /proc/<pid>/stat is in parentheses and may hold blanks.
    stat = Path(f"/proc/{pid}/stat").read_text()
    return int(stat[stat.rindex(")") + 2:].split()[1])


def name(pid: int) -> str:
    return Path(f"/proc/{pid}/comm").read_text().strip()


def ancestry(pid: int, up_to: int) -> list[str] | None:
    """The names of pid's ancestors below up_to, nearest first; None when
    up_to is not an ancestor."""
    names = []
    while pid > 1:
        pid = parent(pid)
        if pid == up_to:
            return names
        names.append(name(pid))
    return None


def web_processes(app: int) -> list[int]:
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if name(int(entry)).startswith("WebKitWebProces") and ancestry(int(entry), app) is not None:
                found.append(int(entry))
        except (OSError, ValueError):
            pass  # gone meanwhile
    return found


class Seitenprozess(E2ETestCase):
    def test_the_page_process_is_sandboxed(self):
        secret = self.sandbox.home / "geheim.txt"
        secret.write_text("nur f\u00fcr den Nutzer\n")
        self.write_company_file(ORIGIN)
        app = self.start_app()
        self.navlog.wait_for("seite fertig " + ORIGIN + "/")
        pids = wait_until(lambda: web_processes(app.pid), what="the app's web process")
        for pid in pids:
            with self.subTest(pid=pid):
                self.assertIn("bwrap", ancestry(pid, app.pid))
                self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"),
                                    os.readlink(f"/proc/{app.pid}/ns/mnt"))
                root = f"/proc/{pid}/root"
                self.assertTrue(os.path.isdir(root + "/usr/lib"))  # its view can be read at all
                self.assertFalse(os.path.exists(root + str(secret)))
                self.assertFalse(os.path.exists(root + str(self.sandbox.downloads)))
        self.assertTrue(secret.exists())


if __name__ == "__main__":
    harness.main(needs_app=True)
