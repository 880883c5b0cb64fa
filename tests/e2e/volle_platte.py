"""A full disk under the home folder: a small tmpfs over HOME (with the
configuration, state, cache and download folders in it), filled to the last
page while the app runs. A download fails with the page's failure notice,
the navigation log stops without a word, firma_setzen answers with the
system's text for ENOSPC and leaves the old firma.json whole, and the app
keeps running and answering; with space again, saving works again."""

from __future__ import annotations

import errno
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import dienst
import harness
from harness import E2ETestCase, invoke, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"
COMPANY = "werkhof.tavo.test"
NO_SPACE = os.strerror(errno.ENOSPC)  # what the app passes on: the system's text

LISTEN_TO_FEED = """
window.__feeds = [];
addEventListener('km:feed', function (e) { window.__feeds.push(e.detail); });
"""


def fill(folder: Path) -> None:
    """Appends to a filler file in folder until the file system refuses
    another byte. Called again before each step: WebKit's processes free
    and take space of their own in between."""
    fd = os.open(folder / ".fueller", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        for size in (1 << 20, 1 << 12, 1):
            block = b"\0" * size
            while True:
                try:
                    if os.write(fd, block) < size:
                        break
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
    finally:
        os.close(fd)


class VollePlatte(E2ETestCase):
    def setUp(self) -> None:
        # Registered first, so it runs last: after every process of the
        # test has ended and let go of the mount.
        self.addCleanup(self._unmount)
        self._mounted: Path | None = None
        super().setUp()
        home = self.sandbox.home
        # What sandbox.sh put into HOME (desktop settings, handlers, the
        # download folder) goes onto the small file system too.
        saved = Path(tempfile.mkdtemp(dir=self.sandbox.work))
        shutil.copytree(home, saved / "home", symlinks=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48m,mode=0755", "tavo-volle-platte", str(home)],
                       check=True)
        self._mounted = home
        shutil.copytree(saved / "home", home, symlinks=True, dirs_exist_ok=True)
        shutil.rmtree(saved)

    def _unmount(self) -> None:
        if self._mounted is not None:
            subprocess.run(["umount", "-l", str(self._mounted)], check=False)

    def app_windows(self) -> set[str]:
        """The app's visible top-level windows."""
        found = set()
        for pid in harness.program_processes(self.app_binary()):
            found |= set(harness.xdotool("search", "--onlyvisible", "--pid", str(pid)).split())
        return found

    def feeds(self, wd, count: int) -> list[dict]:
        return wait_until(lambda: (f := wd.execute("return window.__feeds")) and len(f) >= count and f,
                          what=f"{count} side notice(s) in the page")

    def open_page(self, wd, url: str) -> None:
        """Navigates the window and waits until the service saw the page load."""
        before = len(self.service.reports(host=COMPANY, event="load"))
        wd.execute("location.href = arguments[0]", url)
        wait_until(lambda: len(self.service.reports(host=COMPANY, event="load")) > before
                   and wd.current_url() == url, what=f"{url[:80]} loaded")

    def test_full_disk(self):
        big = os.urandom(1 << 20)
        self.service.route(COMPANY, "/download/gross.bin", dienst.Response(
            200, big, "application/octet-stream", {"Content-Disposition": 'attachment; filename="gross.bin"'}))
        self.write_company_file(ORIGIN)
        company_file = self.sandbox.company_file.read_bytes()
        wd = self.app_under_webdriver()
        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        wd.execute(LISTEN_TO_FEED)
        windows = wait_until(self.app_windows, what="the app's window")
        home = self.sandbox.home

        fill(home)
        # A line longer than a page takes whatever room the log's last page
        # still had; from here on every line finds the disk full. (The part
        # of that line that fit stays: the log allows an incomplete line.)
        self.open_page(wd, ORIGIN + "/seite/lang?" + "x" * 6000)
        wd.execute(LISTEN_TO_FEED)
        log_before = self.navlog.text()
        self.assertTrue(log_before, "the log had lines before the disk was full")

        with self.subTest("a download fails with the page's notice"):
            fill(home)
            wd.execute("location.href = '/download/gross.bin'")
            self.assertEqual(self.feeds(wd, 1), [{"title": "Download abgebrochen", "detail": "gross.bin",
                                                  "hint": "Bitte erneut versuchen", "tone": "ok"}])
            self.assertEqual(list(self.sandbox.downloads.iterdir()), [], "nothing is left of it")

        with self.subTest("the navigation log stops without a word"):
            fill(home)
            self.open_page(wd, ORIGIN + "/seite/zwei")
            self.assertEqual(self.navlog.text(), log_before)
            self.assertEqual(self.app_windows(), windows, "no window or dialog came up")

        with self.subTest("firma_setzen says the disk is full and keeps the old file"):
            fill(home)
            answer = invoke(wd, "firma_setzen", {"eingabe": "muster"})
            self.assertEqual((answer.resolved, answer.reason), (False, NO_SPACE))
            self.assertEqual(self.sandbox.company_file.read_bytes(), company_file)
            self.assertEqual(os.listdir(self.sandbox.app_config), ["firma.json"])

        with self.subTest("the app keeps running and answering"):
            answer = invoke(wd, "start_modus")
            self.assertEqual((answer.resolved, answer.value["url"]), (True, ORIGIN))
            self.open_page(wd, DASHBOARD)
            self.assertTrue(harness.program_processes(self.app_binary()), "the app is running")
            self.assertEqual(self.app_windows(), windows)

        with self.subTest("with space again, saving works again"):
            (home / ".fueller").unlink()
            answer = invoke(wd, "firma_setzen", {"eingabe": "muster"})
            self.assertEqual((answer.resolved, answer.value), (True, "https://muster.tavo.test"))
            self.assertEqual(self.sandbox.company_file.read_bytes(),
                             b'{\n  "url": "https://muster.tavo.test"\n}')


if __name__ == "__main__":
    harness.main(needs_app=True)
