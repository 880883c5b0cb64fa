"""The self-update, from the installed application folder: the update found
at start is offered in the bar, installed with progress and the app restarts
in place as the new version; a package signed with another key, a download
that breaks off and a second click while installing are refused and change
nothing; a copy without the marker is told that the package manager brings
the update; a manual search says whether it found the app up to date or
failed, and why; an unreachable service costs one line on stderr.

The newer copy is a second build of the same sources (TAVO_DESKTOP_NEXT,
see neue_version.cmake), packed and signed by tools/tavo-publish."""

from __future__ import annotations

import hashlib
import math
import os
import re
import shutil
import stat
import subprocess
import time
from pathlib import Path

import dienst
import harness
from harness import VERSION, E2ETestCase, WebDriver, wait_until

ROOT = Path(__file__).resolve().parents[2]
PUBLISH = ROOT / "tools" / "tavo-publish"
DEMO_KEY = ROOT / "demo" / "schluessel" / "demo.key"

NEXT_VERSION = os.environ.get("TAVO_DESKTOP_NEXT_VERSION", "")
EXE = "tavo-desktop"
MARKER = ".tavo-app"
ENDPOINT_HOST = "tavo.test"
ENDPOINT_PATH = "/desktop/latest.json"
PACKAGE_BASE = "https://tavo.test/desktop/pakete"
ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"

BAR = "#tavo-update-leiste"
LOADING = "Lädt …"
PROGRESS = re.compile(r"Lädt … (0|[1-9][0-9]*) %")
PACKAGE_MANAGER = ("Diese Installation wird über die Paketverwaltung des Systems aktualisiert. "
                   "Bitte das Update dort einspielen.")
STDERR_LINE = re.compile(r"^Update-Prüfung übersprungen: (.*)$", re.M)
# Where the package is cut into pieces: at shares whose percentage is not a
# whole number, so a figure rounded up instead of truncated shows.
SHARES = (0.299, 0.599, 0.899)


def offer(version: str) -> str:
    return (f"Neue Version {version} der Desktop-App ist da. Die Installation dauert etwa eine"
            " Minute, danach startet die App neu.")


def offer_by_package_manager(version: str) -> str:
    return (f"Neue Version {version} der Desktop-App ist da. Sie wird über die Paketverwaltung"
            " des Systems installiert.")


def percent(received: int, total: int) -> int:
    """The bar's figure: the share in double precision, capped, truncated."""
    return int(min(100.0, received / total * 100))


def failure(reason: str) -> str:
    return (f"Installation gerade nicht möglich ({reason}). Bitte später über das Menü"
            " „Dashboard → Nach Hüllen-Update suchen“ erneut.")


def failure_pattern(reason: str) -> re.Pattern:
    """The page's failure message around a reason given as a pattern."""
    before, after = failure("|").split("|")
    return re.compile(re.escape(before) + reason + re.escape(after))


# Records, in the page, every text the bar shows and every update_installieren
# the page sends over the bridge (its page half announces each call with an
# event on the document).
RECORD_SCRIPT = """
var text = document.querySelector('#tavo-update-leiste [data-text]');
window.__texte = [];
window.__installAufrufe = 0;
new MutationObserver(function (records) {
  records.forEach(function (r) {
    r.addedNodes.forEach(function (n) { window.__texte.push(n.textContent); });
  });
}).observe(text, {childList: true, characterData: true});
document.addEventListener('__tavo_ipc_anfrage', function (e) {
  try {
    if (JSON.parse(e.detail).cmd === 'update_installieren') window.__installAufrufe++;
  } catch (x) {}
}, true);
"""

INVOKE_SCRIPT = """
var done = arguments[arguments.length - 1];
window.__TAVO_IPC__.invoke(arguments[0], {}).then(
  function (value) { done({ok: true, value: value}); },
  function (error) { done({ok: false, error: String(error && error.message || error)}); });
"""


# --- application folders and packages ----------------------------------------------

def make_app_folder(folder: Path, binary: str | os.PathLike, marker: bool = True) -> Path:
    """An application folder as the per-user installation makes it: the
    program (0755) and, for a folder the app may replace, an empty marker."""
    folder.mkdir(parents=True)
    folder.chmod(0o755)
    shutil.copyfile(binary, folder / EXE)
    (folder / EXE).chmod(0o755)
    if marker:
        (folder / MARKER).write_bytes(b"")
        (folder / MARKER).chmod(0o644)
    return folder


def snapshot(folder: Path) -> dict[str, tuple]:
    """Every entry below folder (and folder itself, as "."): type, mode and
    content digest or link target."""
    out = {}
    for path in [folder, *sorted(folder.rglob("*"))]:
        st = path.lstat()
        name = str(path.relative_to(folder))
        if stat.S_ISREG(st.st_mode):
            digest = hashlib.sha256(path.read_bytes()).hexdigest()
            out[name] = ("file", stat.S_IMODE(st.st_mode), digest)
        elif stat.S_ISLNK(st.st_mode):
            out[name] = ("link", os.readlink(path))
        else:
            out[name] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode))
    return out


class Package:
    """What tools/tavo-publish wrote for one application folder and key."""

    def __init__(self, out: Path):
        packages = list(out.glob("*.tar.gz"))
        if len(packages) != 1:
            raise RuntimeError(f"expected one package in {out}, found {packages}")
        self.manifest = (out / "latest.json").read_bytes()
        self.name = packages[0].name
        self.data = packages[0].read_bytes()
        self.path = f"/desktop/pakete/{self.name}"


def publish(app_folder: Path, key: Path, out: Path) -> Package:
    done = subprocess.run(
        [str(PUBLISH), "--app-dir", str(app_folder), "--key", str(key), "--version", NEXT_VERSION,
         "--base-url", PACKAGE_BASE, "--out", str(out)],
        capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise RuntimeError(f"tavo-publish failed: {done.stderr}")
    return Package(out)


def processes_of(program: Path) -> list[int]:
    """Pids whose running program is the file at program (as it is now)."""
    want = os.stat(program)
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            st = os.stat(entry / "exe")
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (want.st_dev, want.st_ino):
            found.append(int(entry.name))
    return found


# --- the tests ------------------------------------------------------------------------

class Update(E2ETestCase):
    work: Path
    next_folder: Path
    signed: Package
    foreign: Package

    @classmethod
    def setUpClass(cls) -> None:
        cls.work = Path(os.environ["TAVO_E2E_DIR"]) / "update"
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.next_folder = make_app_folder(cls.work / "neu" / EXE, os.environ["TAVO_DESKTOP_NEXT"])
        cls.signed = publish(cls.next_folder, DEMO_KEY, cls.work / "demo")
        other = cls.work / "fremd"
        other.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-p", str(other / "fremd.pub"), "-s",
                        str(other / "fremd.key")], check=True, capture_output=True, timeout=60,
                       stdin=subprocess.DEVNULL)
        cls.foreign = publish(cls.next_folder, other / "fremd.key", cls.work / "fremd-paket")

    # Set-up -------------------------------------------------------------------------

    def installed_folder(self) -> Path:
        return self.sandbox.home / ".local" / "opt" / EXE

    def install_app(self) -> Path:
        """The app under test, installed per user; returns its program."""
        # The sandbox's reset keeps ~/.local, and with it ~/.local/opt.
        opt = self.installed_folder().parent
        shutil.rmtree(opt, ignore_errors=True)
        self.addCleanup(shutil.rmtree, opt, ignore_errors=True)
        return make_app_folder(self.installed_folder(), self.app_binary()) / EXE

    def offer_package(self, package: Package) -> dienst.Pacer:
        """The update service announces package and serves it in pieces
        that the test lets go one by one."""
        self.service.route(ENDPOINT_HOST, ENDPOINT_PATH,
                           dienst.Response(200, package.manifest, "application/json"))
        size = len(package.data)
        pacer = dienst.Pacer(package.data, [int(size * share) for share in SHARES])
        self.assertEqual(len(pacer.pieces()), len(SHARES) + 1)
        self.service.route(ENDPOINT_HOST, package.path, pacer.respond)
        self.addCleanup(pacer.close)
        return pacer

    def start_under_webdriver(self, program: Path | str) -> tuple[WebDriver, Path]:
        """The app started by WebDriver; its standard error ends up in the
        driver's log, which is returned too."""
        log = self.sandbox.logs / f"webdriver-{time.monotonic_ns()}.log"
        wd = WebDriver.start(str(program), list(harness.AUTOMATION_ARGS), harness.BROWSER_NAME,
                             log_path=log)
        self.addCleanup(wd.quit)
        return wd, log

    def on_dashboard(self, program: Path | str) -> WebDriver:
        self.write_company_file(ORIGIN)
        start = len(self.navlog.messages())
        wd, _ = self.start_under_webdriver(program)
        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        self.navlog.wait_for("seite fertig " + DASHBOARD, start=start)
        return wd

    def offered_on_dashboard(self, package: Package) -> tuple[Path, dienst.Pacer, WebDriver]:
        """The app installed per user, on its dashboard, the bar offering
        package (announced with NEXT_VERSION)."""
        program = self.install_app()
        pacer = self.offer_package(package)
        wd = self.on_dashboard(program)
        self.wait_for_offer(wd, NEXT_VERSION)
        return program, pacer, wd

    # The page -----------------------------------------------------------------------

    @staticmethod
    def bar_text(wd: WebDriver) -> str:
        return wd.execute("return document.querySelector('#tavo-update-leiste [data-text]')"
                          ".textContent")

    def wait_for_offer(self, wd: WebDriver, version: str) -> None:
        wd.wait_for(BAR, timeout=harness.DEFAULT_TIMEOUT)
        self.assertEqual(self.bar_text(wd), offer(version))
        self.assertTrue(wd.find(BAR + " [data-install]").is_enabled())

    @staticmethod
    def texts(wd: WebDriver) -> list[str]:
        return wd.execute("return window.__texte")

    def wait_for_text(self, wd: WebDriver, text: str | re.Pattern) -> list[str]:
        """Waits until the bar said text (or something matching it); returns
        all it said."""
        def said(t: str) -> bool:
            return t == text if isinstance(text, str) else bool(text.fullmatch(t))
        return wait_until(lambda: (lambda ts: ts if any(map(said, ts)) else None)(self.texts(wd)),
                          what=f"the bar to say {text!r}")

    def click_install(self, wd: WebDriver) -> None:
        wd.execute(RECORD_SCRIPT)
        wd.find(BAR + " [data-install]").click()

    def let_download_go(self, wd: WebDriver, pacer: dienst.Pacer, last: bool = True) -> list[int]:
        """Lets the paced package go piece by piece, each only after the bar
        showed the percentage for the bytes so far; with last=False the last
        piece is held back. Returns the percentages waited for."""
        shown = []
        for cut in pacer.cuts:
            shown.append(percent(cut, len(pacer.data)))
            self.wait_for_text(wd, f"Lädt … {shown[-1]} %")
            if last or cut != pacer.cuts[-1]:
                pacer.release()
        return shown

    def assert_progress(self, texts: list[str], waited_for: list[int]) -> list[int]:
        """The page's own "Lädt …" first, then only percentages, never
        falling, through every percentage waited for. Returns them."""
        self.assertGreater(len(texts), 1, texts)
        self.assertEqual(texts[0], LOADING, texts)
        numbers = []
        for text in texts[1:]:
            m = PROGRESS.fullmatch(text)
            self.assertIsNotNone(m, f"{text!r} in {texts}")
            numbers.append(int(m.group(1)))
        self.assertEqual(numbers, sorted(numbers), texts)
        self.assertTrue(harness.in_order([str(n) for n in numbers], [str(p) for p in waited_for]),
                        texts)
        return numbers

    def assert_app_folder(self, expected: dict[str, tuple]) -> None:
        """The installed folder has the expected snapshot, and beside it is
        nothing but the installations' lock file: no download, no unpacked
        or old folder."""
        self.assertEqual(snapshot(self.installed_folder()), expected)
        self.assertEqual(sorted(p.name for p in self.installed_folder().parent.iterdir()),
                         sorted([EXE, f".tavo-update.{EXE}.lock"]))

    # Requests -----------------------------------------------------------------------

    def checks(self) -> list[dict]:
        return self.service.requests(host=ENDPOINT_HOST, path=ENDPOINT_PATH)

    def downloads(self, package: Package) -> list[dict]:
        return self.service.requests(host=ENDPOINT_HOST, path=package.path)

    def assert_headers(self, requests: list[dict], accept: str) -> None:
        for r in requests:
            self.assertEqual((r["method"], r["headers"].get("accept")), ("GET", accept), r)

    # The tests ----------------------------------------------------------------------

    def test_update_found_at_start_installs_with_progress_and_restarts_in_place(self):
        program, pacer, wd = self.offered_on_dashboard(self.signed)
        self.assertEqual(len(self.checks()), 1)
        self.assert_headers(self.checks(), "application/json")

        # A reload loses the bar with the document; the app shows it again
        # from what it remembered, without asking the service again.
        wd.execute("window.__vorher = true")
        wd.refresh()
        self.wait_for_offer(wd, NEXT_VERSION)
        self.assertIsNone(wd.execute("return window.__vorher"))
        self.assertEqual(len(self.checks()), 1)
        self.assertEqual(self.downloads(self.signed), [])

        [pid] = processes_of(program)
        starts = len(self.navlog.messages())
        self.click_install(wd)
        waited_for = self.let_download_go(wd, pacer, last=False)
        # All but the last piece are through: what the page showed so far.
        self.assert_progress(self.texts(wd), waited_for)
        self.assertEqual(wd.execute("return window.__installAufrufe"), 1)
        self.assertEqual(len(self.checks()), 2)  # at start and at the click
        self.assert_headers(self.checks(), "application/json")
        self.assertEqual(len(self.downloads(self.signed)), 1)
        self.assert_headers(self.downloads(self.signed), "application/octet-stream")
        pacer.release()

        # Nothing waits for the page: the restart may come before the page
        # shows the last texts. The new version's first log line says it ran.
        restarted = self.navlog.wait_for("start version " + NEXT_VERSION, start=starts, timeout=60)
        self.assertEqual(processes_of(program), [pid])  # the same process, a new program
        self.navlog.wait_for("seite fertig " + DASHBOARD, start=restarted)
        self.assert_app_folder(snapshot(self.next_folder))
        self.assertEqual([self.navlog.messages().count("start version " + v)
                          for v in (VERSION, NEXT_VERSION)], [1, 1])
        self.assertEqual(len(self.downloads(self.signed)), 1)

        done = subprocess.run([str(program), "--version"], capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(done.stdout, f"{EXE} {NEXT_VERSION}\n")
        self.assert_no_plain_http()

    def test_package_signed_with_another_key_is_refused_and_nothing_changes(self):
        program, pacer, wd = self.offered_on_dashboard(self.foreign)
        before = snapshot(self.installed_folder())
        [pid] = processes_of(program)

        self.click_install(wd)
        waited_for = self.let_download_go(wd, pacer)
        refused = failure("The signature was created with a different key than the one provided")
        texts = self.wait_for_text(wd, refused)

        # Downloaded completely, then refused: the percentages end at 100.
        self.assertEqual(texts[-1], refused, texts)
        numbers = self.assert_progress(texts[:-1], waited_for)
        self.assertEqual(numbers[-1], 100, texts)
        self.assertEqual(self.bar_text(wd), refused)
        self.assertEqual(len(self.downloads(self.foreign)), 1)

        self.assert_app_folder(before)
        self.assertEqual(processes_of(program), [pid])
        self.assertEqual(wd.current_url(), DASHBOARD)  # still answering

        # A new start is the old version still.
        wd.quit()
        starts = len(self.navlog.messages())
        self.start("tavo-desktop", [str(program)])
        self.navlog.wait_for("start version " + VERSION, start=starts)
        self.assertNotIn("start version " + NEXT_VERSION, self.navlog.messages())

    def test_download_that_breaks_off_shows_how_far_it_got_and_changes_nothing(self):
        program = self.install_app()
        size = len(self.signed.data)
        cut = math.ceil(size * 0.299)
        self.assertEqual(percent(cut, size), 29)  # 29.9 %: truncated, not rounded up
        self.service.route(ENDPOINT_HOST, ENDPOINT_PATH,
                           dienst.Response(200, self.signed.manifest, "application/json"))
        self.service.route(ENDPOINT_HOST, self.signed.path,
                           dienst.Stream([self.signed.data[:cut]], length=size))
        wd = self.on_dashboard(program)
        self.wait_for_offer(wd, NEXT_VERSION)
        before = snapshot(self.installed_folder())
        [pid] = processes_of(program)

        self.click_install(wd)
        broken = failure_pattern(re.escape(f"request to {PACKAGE_BASE}/{self.signed.name} failed: ")
                                 + ".+")
        texts = self.wait_for_text(wd, broken)

        self.assertRegex(texts[-1], broken)
        numbers = self.assert_progress(texts[:-1], [29])
        self.assertEqual(numbers[-1], 29, texts)
        self.assert_app_folder(before)
        self.assertEqual(processes_of(program), [pid])
        self.assertEqual(len(self.downloads(self.signed)), 1)

    def test_copy_without_marker_offers_the_update_but_leaves_it_to_the_package_manager(self):
        # Installed like a system package: a program folder without the marker.
        folder = make_app_folder(self.sandbox.home / "usr" / "bin", self.app_binary(), marker=False)
        before = snapshot(folder.parent)
        self.offer_package(self.signed)
        wd = self.on_dashboard(folder / EXE)

        # The bar names the new version and where it comes from, with no
        # button that could not work; again after a reload.
        for reload in (False, True):
            if reload:
                start = len(self.navlog.messages())
                wd.refresh()
                self.navlog.wait_for("seite fertig " + DASHBOARD, start=start)
            wd.wait_for(BAR, timeout=harness.DEFAULT_TIMEOUT)
            wait_until(lambda: self.bar_text(wd) == offer_by_package_manager(NEXT_VERSION),
                       what="the bar to leave the update to the package manager")
            self.assertFalse(wd.find(BAR + " [data-install]").is_displayed())
            self.assertTrue(wd.find(BAR + " [data-close]").is_displayed())

        # Asked for directly, the installation is refused before any download.
        answer = wd.execute_async(INVOKE_SCRIPT, "update_installieren")
        self.assertEqual(answer, {"ok": False, "error": PACKAGE_MANAGER})
        self.assertEqual(self.downloads(self.signed), [])
        self.assertEqual(snapshot(folder.parent), before)
        self.assertEqual(wd.current_url(), DASHBOARD)

    def test_second_click_while_installing_is_refused_and_the_first_completes(self):
        _, pacer, wd = self.offered_on_dashboard(self.signed)
        starts = len(self.navlog.messages())

        self.click_install(wd)
        self.wait_for_text(wd, f"Lädt … {percent(pacer.cuts[0], len(pacer.data))} %")

        # The page: the button is disabled while a run is under way, so a
        # click reaches nothing.
        button = wd.find(BAR + " [data-install]")
        self.assertFalse(button.is_enabled())
        button.click()
        self.assertEqual(wd.execute("return window.__installAufrufe"), 1)

        # The app: a second run, asked for directly, is refused at once and
        # downloads nothing; the first one's bar is left alone.
        answer = wd.execute_async(INVOKE_SCRIPT, "update_installieren")
        self.assertEqual(answer, {"ok": False, "error": "An update is already being installed"})
        self.assertEqual(len(self.downloads(self.signed)), 1)
        self.assertFalse(any(t.startswith("Installation gerade nicht") for t in self.texts(wd)))

        self.let_download_go(wd, pacer)
        self.navlog.wait_for("start version " + NEXT_VERSION, start=starts, timeout=60)
        self.assert_app_folder(snapshot(self.next_folder))
        self.assertEqual(len(self.downloads(self.signed)), 1)

    def test_manual_search_when_up_to_date_shows_the_notice(self):
        # The service's own answer: 204, nothing new.
        wd = self.on_dashboard(self.app_binary())
        wait_until(lambda: self.checks(), what="the check at start")
        wd.execute("window.__meldungen = [];"
                   "addEventListener('km:feed', function (e) {"
                   "  window.__meldungen.push(e.detail);"
                   "});")
        notice = {"title": "Desktop-App ist aktuell", "detail": "Version " + VERSION,
                  "hint": "Der Inhalt des Dashboards aktualisiert sich ohnehin von selbst.",
                  "tone": "ok"}

        def notices(count: int) -> list[dict]:
            return wait_until(lambda: (lambda n: n if len(n) >= count else None)(
                wd.execute("return window.__meldungen")), what=f"{count} notice(s)")

        # The page's shortcut, typed, and the command the page calls for it.
        # Typed outside the search field: in a text field GTK's input method
        # takes Ctrl+Shift+U for itself (the Unicode entry).
        wd.execute("document.activeElement.blur()")
        window = wait_until(harness.windows, what="the app's window")[0]
        harness.key("ctrl+shift+u", window=window)
        self.assertEqual(notices(1), [notice])
        self.assertEqual(wd.execute_async(INVOKE_SCRIPT, "update_suchen"),
                         {"ok": True, "value": None})
        self.assertEqual(notices(2), [notice, notice])

        self.assertEqual(len(self.checks()), 3)
        self.assert_headers(self.checks(), "application/json")
        self.assertEqual(wd.find_all(BAR), [])

    def test_manual_search_that_fails_says_so_and_why(self):
        wd = self.on_dashboard(self.app_binary())
        wait_until(lambda: self.checks(), what="the check at start")
        wd.execute("window.__meldungen = [];"
                   "addEventListener('km:feed', function (e) {"
                   "  window.__meldungen.push(e.detail);"
                   "});")

        def failed(reason: str) -> dict:
            return {"title": "Update-Suche fehlgeschlagen", "detail": reason,
                    "hint": "Bitte später erneut versuchen.", "tone": "ok"}

        bad_answer = "Der Update-Dienst hat keine gültige Antwort geliefert."
        unreachable = ("Der Update-Dienst ist nicht erreichbar. Bitte die Internetverbindung"
                       " prüfen.")
        cases = [
            ("server error", lambda: self.service.route(
                ENDPOINT_HOST, ENDPOINT_PATH, dienst.Response(503, b"")), bad_answer),
            ("broken manifest", lambda: self.service.route(
                ENDPOINT_HOST, ENDPOINT_PATH,
                dienst.Response(200, b"<html>Wartung</html>", "application/json")), bad_answer),
            # Last: nothing listens any more, the connection is refused.
            ("service unreachable", self.service.stop, unreachable),
        ]
        for count, (name, arrange, reason) in enumerate(cases, start=1):
            with self.subTest(name):
                arrange()
                self.assertEqual(wd.execute_async(INVOKE_SCRIPT, "update_suchen"),
                                 {"ok": True, "value": None})
                notices = wait_until(lambda: (lambda n: n if len(n) >= count else None)(
                    wd.execute("return window.__meldungen")), what=f"the notice for {name}")
                self.assertEqual(notices[-1], failed(reason))
                self.assertEqual(len(notices), count)
        self.assertEqual(wd.find_all(BAR), [])

    def test_unreachable_service_is_one_line_on_stderr_and_no_bar(self):
        self.service.stop()  # nothing listens: the connection is refused
        wd, log = self.start_under_webdriver(self.app_binary())
        wd.wait_for("#wahl")
        line = wait_until(lambda: STDERR_LINE.findall(log.read_text(errors="replace")),
                          what="the line on stderr")
        self.assertEqual(len(line), 1, line)
        endpoint = f"https://{ENDPOINT_HOST}{ENDPOINT_PATH}"
        self.assertRegex(line[0], "^" + re.escape(f"request to {endpoint} failed: ") + r"\S")

        # Nothing was remembered either: a finished load shows no bar.
        wd.refresh()
        wd.wait_for("#wahl")
        self.assertEqual(wd.find_all(BAR), [])
        self.assertEqual(len(STDERR_LINE.findall(log.read_text(errors="replace"))), 1)


if __name__ == "__main__":
    if not os.environ.get("TAVO_DESKTOP_NEXT") and "TAVO_E2E_DIR" in os.environ:
        print("skipped: the build has no newer copy of the app (TAVO_DESKTOP_NEXT is empty)")
        raise SystemExit(77)
    harness.main(needs_app=True)
