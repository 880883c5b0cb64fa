"""The demo's run inside tests/e2e/helpers/sandbox.sh; demo.sh starts it.

Sets up an application folder for the app (the marker makes its self-update
work) and the update that tools/tavo-publish packs and signs, starts the
demo service and the app, and reports in the terminal what the app hands to
the desktop. With --tour it then drives the first minutes itself (Start
Page, typing a company, a download in the dashboard with the update bar,
with --tour-update installing the update too) and saves a screenshot of
each step; --tour-only ends the demo after that.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e" / "helpers"))

import demodienst  # noqa: E402
import dienst  # noqa: E402
from harness import NavigationLog, wait_until, xdotool  # noqa: E402

INSTALL_USER = HERE.parent / "packaging" / "install-user.sh"
APP_ID = "test.tavo.dashboard"
PROGRAM = "tavo-desktop"
START_PAGE = "tavo://localhost/index.html"
TOUR_COMPANY = "werkhof"
WAIT = 90.0  # seconds for any one step of the tour; a machine under load is slow


def say(text: str) -> None:
    print(text, flush=True)


class Stopped(Exception):
    """Ctrl+C or SIGTERM."""


def _stop(*_args) -> None:
    raise Stopped()


# --- set-up -------------------------------------------------------------------------

def app_folder(build: Path, folder: Path) -> Path:
    """The application folder of a build, as the per-user install makes it:
    the program and the marker that lets it update itself."""
    subprocess.run([str(INSTALL_USER), str(build), "--app-dir", str(folder)], check=True,
                   stdout=subprocess.DEVNULL)
    return folder / PROGRAM


def publish(build: Path, version: str, tool: Path, key: Path, work: Path) -> Path:
    """Packs and signs the build as the update to version; returns the folder
    that the update service serves."""
    source = work / "update-app" / PROGRAM
    app_folder(build, source)
    out = work / "update"
    subprocess.run([str(tool), "--app-dir", str(source), "--key", str(key), "--version", version,
                    "--base-url", f"https://{demodienst.DOMAIN}/desktop", "--out", str(out),
                    "--notes", f"Version {version} der Desktop-App"],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def home_environment(env: dict[str, str], home: Path) -> None:
    """The app's files go to home. The sandbox's stand-in handlers for web,
    mail and telephone links stay in force through the XDG search paths,
    unless the home's own mimeapps.list names others."""
    sandbox_home = Path(env["HOME"])
    data_dirs = env.get("XDG_DATA_DIRS", "/usr/share")
    env.update(
        HOME=str(home),
        XDG_CONFIG_HOME=str(home / ".config"),
        XDG_STATE_HOME=str(home / ".local" / "state"),
        XDG_DATA_HOME=str(home / ".local" / "share"),
        XDG_CACHE_HOME=str(home / ".cache"),
        XDG_CONFIG_DIRS=f"{sandbox_home / '.config'}:{env.get('XDG_CONFIG_DIRS', '/etc/xdg')}",
        XDG_DATA_DIRS=f"{sandbox_home / '.local' / 'share'}:{data_dirs}",
    )


def download_folder(env: dict[str, str]) -> Path:
    """Where GLib puts the user's downloads: user-dirs.dirs, else ~/Downloads."""
    home = Path(env["HOME"])
    try:
        lines = (Path(env["XDG_CONFIG_HOME"]) / "user-dirs.dirs").read_text().splitlines()
    except OSError:
        lines = []
    for line in lines:
        if line.startswith("XDG_DOWNLOAD_DIR="):
            value = line.split("=", 1)[1].strip().strip('"').replace("$HOME", str(home))
            return Path(value)
    return home / "Downloads"


# --- what the app does, told in the terminal --------------------------------------------

class Reporter(threading.Thread):
    """Tells what the app hands to the desktop and what it downloads, and
    when it starts again (after a company switch or an update)."""

    def __init__(self, opened: Path, downloads: Path, navlog: NavigationLog,
                 service: dienst.Service):
        super().__init__(daemon=True)
        self.opened, self.downloads, self.navlog, self.service = opened, downloads, navlog, service
        self.done = threading.Event()
        # What was there before the app started is not news.
        self.seen_files = set(self._files())
        self.seen_log = len(navlog.messages())

    def run(self) -> None:
        seen_opened = 0
        seen_files = self.seen_files
        seen_log = self.seen_log
        first_start = True
        seen_packages = 0
        while not self.done.wait(0.3):
            lines = self.opened.read_text(encoding="utf-8").splitlines()
            for url in lines[seen_opened:]:
                say(f"  -> handed to the desktop's own program: {url}")
            seen_opened = len(lines)
            files = set(self._files())
            for f in sorted(files - seen_files):
                say(f"  -> download saved: {f}")
            seen_files |= files
            messages = self.navlog.messages()
            for m in messages[seen_log:]:
                if m.startswith("start version "):
                    if not first_start:
                        say(f"  -> the app started again: {m}")
                    first_start = False
            seen_log = len(messages)
            packages = [r for r in self.service.requests(host=demodienst.DOMAIN)
                        if r["target"].endswith(".tar.gz")]
            for _ in packages[seen_packages:]:
                say("  -> the app downloads the signed update package")
            seen_packages = len(packages)

    def _files(self) -> list[str]:
        try:
            return [str(p) for p in self.downloads.iterdir() if p.is_file()]
        except OSError:
            return []


# --- the tour -------------------------------------------------------------------------

def app_window(pid: int) -> str:
    """The X id of the app's visible window."""
    def find() -> str:
        found = xdotool("search", "--all", "--onlyvisible", "--pid", str(pid),
                        "--class", f"^{APP_ID.replace('.', '[.]')}$").split()
        return found[0] if found else ""
    return wait_until(find, WAIT, interval=0.2, what="the app's window")


def screenshot(window: str, path: Path) -> Path:
    """A screenshot of the window once it has settled: two captures in a row
    alike, and more than a blank page's handful of colours."""
    state = {"last": b""}

    def settled() -> bool:
        png = subprocess.run(["import", "-window", window, "png:-"], capture_output=True,
                             check=True, timeout=60).stdout
        colours = subprocess.run(["identify", "-format", "%k", "png:-"], input=png,
                                 capture_output=True, check=True, timeout=60).stdout
        same = png == state["last"]
        state["last"] = png
        return same and int(colours or b"0") > 64

    wait_until(settled, WAIT, interval=0.4, what="a settled window")
    path.write_bytes(state["last"])
    return path


INSTALL_BUTTON = (0xE9, 0xF5, 0xEC)  # the update bar's "Jetzt installieren"


def click_colour(window: str, rgb: tuple[int, int, int], what: str) -> None:
    """Clicks the middle of the pixels of exactly that colour in the lowest
    200 rows of the window (where the update bar sits)."""
    png = subprocess.run(["import", "-window", window, "png:-"], capture_output=True,
                         check=True, timeout=60).stdout
    size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=png,
                          capture_output=True, check=True, timeout=60).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png,
                         capture_output=True, check=True, timeout=60).stdout
    colour = bytes(rgb)
    xs, ys = [], []
    for y in range(max(0, height - 200), height):
        row = raw[y * width * 3:(y + 1) * width * 3]
        for x in range(width):
            if row[x * 3:x * 3 + 3] == colour:
                xs.append(x)
                ys.append(y)
    if not xs:
        raise AssertionError(f"{what} is not to be seen")
    x, y = (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
    xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")


def tour(app: subprocess.Popen, navlog: NavigationLog, log_start: int, service: dienst.Service,
         company_file: Path, shots: Path, update_version: str | None) -> list[Path]:
    """The first minutes of a new user, with a screenshot of each step: the
    Start Page, the typed company's dashboard after downloading its report,
    and, with update_version, the app after installing the update from the
    bar. log_start: the navigation log's length when the app started (a kept
    home has lines of earlier runs)."""
    shots.mkdir(parents=True, exist_ok=True)
    taken = []
    window = app_window(app.pid)
    try:
        remembered = json.loads(company_file.read_text())["url"]
    except (OSError, ValueError, KeyError, TypeError):
        remembered = None
    if remembered:
        say(f"tour: the home remembers {remembered}; the Start Page goes there by itself")
        dashboard = remembered.rstrip("/") + "/"
    else:
        navlog.wait_for("seite fertig " + START_PAGE, WAIT, start=log_start)
        taken.append(screenshot(window, shots / "startseite.png"))
        xdotool("windowactivate", "--sync", window)
        xdotool("type", "--clearmodifiers", "--delay", "40", TOUR_COMPANY)
        xdotool("key", "--clearmodifiers", "Return")
        dashboard = f"https://{TOUR_COMPANY}.{demodienst.DOMAIN}/"
    navlog.wait_for("seite fertig " + dashboard, WAIT, start=log_start)
    # The update bar follows the update check, which the app starts with it.
    wait_until(lambda: service.requests(host=demodienst.DOMAIN, path="/desktop/latest.json"),
               WAIT, what="the update check")
    # The report's PDF: its link is the second stop for Tab after the page's
    # header, which a click gives the keyboard focus (below the menu bar).
    # The app saves the file and tells the page, which shows the notice.
    since = len(navlog.messages())
    xdotool("windowactivate", "--sync", window)
    xdotool("mousemove", "--window", window, "300", "50", "click", "1")
    xdotool("key", "--clearmodifiers", "Tab", "Tab", "Return")
    navlog.wait_for(re.compile(r"download ok .+"), WAIT, start=since)
    taken.append(screenshot(window, shots / "dashboard.png"))
    if update_version:
        since = len(navlog.messages())
        click_colour(window, INSTALL_BUTTON, "the update bar's install button")
        # The app installs, starts again in the same process and goes back
        # to the remembered dashboard.
        restarted = navlog.wait_for("start version " + update_version, WAIT, start=since)
        navlog.wait_for("seite fertig " + dashboard, WAIT, start=restarted)
        window = app_window(app.pid)
        taken.append(screenshot(window, shots / "nach-update.png"))
    return taken


# --- main -------------------------------------------------------------------------------

def stop_group(app: subprocess.Popen) -> None:
    """SIGTERM to the app, then SIGKILL to what is left of its process group
    (WebKit's helpers)."""
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
        try:
            os.killpg(app.pid, sig)
        except ProcessLookupError:
            return
        try:
            app.wait(wait)
        except subprocess.TimeoutExpired:
            pass


def give_back(path: Path, owner: str | None) -> None:
    """Files the demo (running as root) made under path go to owner."""
    if not owner or not path.exists():
        return
    uid, gid = (int(x) for x in owner.split(":"))
    for p in [path, *path.rglob("*")]:
        st = p.lstat()
        if st.st_uid == 0:
            os.lchown(p, uid, gid)


def main() -> int:
    parser = argparse.ArgumentParser(description="the demo's run inside the sandbox")
    parser.add_argument("--app", type=Path, required=True, help="the app's build folder")
    parser.add_argument("--update", type=Path, required=True, help="the update's build folder")
    parser.add_argument("--update-version", required=True)
    parser.add_argument("--publish", type=Path, required=True, help="tools/tavo-publish")
    parser.add_argument("--key", type=Path, required=True, help="the key that signs the update")
    parser.add_argument("--home", type=Path, help="the app's home instead of the sandbox's")
    parser.add_argument("--tour", type=Path, metavar="DIR",
                        help="drive the first steps, screenshots to DIR")
    parser.add_argument("--tour-update", action="store_true", help="the tour installs the update")
    parser.add_argument("--tour-only", action="store_true", help="end after the tour")
    parser.add_argument("--owner", help="UID:GID that gets the files made under --home and DIR")
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGINT, _stop)
    work = Path(os.environ["TAVO_E2E_DIR"])
    env = dict(os.environ)
    if args.home:
        args.home.mkdir(parents=True, exist_ok=True)
        home_environment(env, args.home)
    navlog = NavigationLog(Path(env["XDG_STATE_HOME"]) / APP_ID / "navigation.log")
    company_file = Path(env["XDG_CONFIG_HOME"]) / APP_ID / "firma.json"

    service = None
    app = None
    reporter = None
    try:
        program = app_folder(args.app, work / "app" / PROGRAM)
        update = publish(args.update, args.update_version, args.publish, args.key, work)
        service = dienst.Service(work / "logs" / "demo-requests.jsonl")
        demodienst.einrichten(service, update)
        service.start()

        reporter = Reporter(Path(os.environ["TAVO_E2E_OPENED"]), download_folder(env), navlog,
                            service)
        log_start = len(navlog.messages())
        logs = work / "logs"
        with open(logs / "app.out", "wb") as out, open(logs / "app.err", "wb") as err:
            app = subprocess.Popen([str(program)], env=env, stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        reporter.start()

        companies = ", ".join(f.label for f in demodienst.FIRMEN)
        say(f"The app runs with its home in {env['HOME']}.")
        say(f"  companies: {companies} (any other name shows the no-connection page)")
        say(f"  the update service offers version {args.update_version}: "
            "the dashboard shows the bar, \"Jetzt installieren\" installs it")
        if args.tour:
            update_too = args.update_version if args.tour_update else None
            try:
                shots = tour(app, navlog, log_start, service, company_file, args.tour,
                             update_too)
            except AssertionError:
                failed = args.tour / "fehler.png"
                subprocess.run(["import", "-window", "root", str(failed)], check=False,
                               capture_output=True, timeout=60)
                say(f"the tour failed; the screen at that moment: {failed}")
                raise
            for shot in shots:
                say(f"screenshot: {shot}")
            give_back(args.tour, args.owner)
            if args.tour_only:
                return 0
        say("Close the window or press Ctrl+C here to end the demo.")
        while app.poll() is None:
            time.sleep(0.2)
        if app.returncode != 0:
            raise AssertionError(f"the app ended with status {app.returncode}")
        say("The app has ended.")
        return 0
    except Stopped:
        say("\nDemo stopped.")
        return 0
    except (AssertionError, subprocess.CalledProcessError) as e:
        say(f"demo: {e}")
        if app is not None:
            err = (work / "logs" / "app.err").read_text(errors="replace").strip()
            if err:
                say("--- the app's error output:\n" + err[-3000:])
        return 1
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if reporter is not None:
            reporter.done.set()
        if app is not None:
            stop_group(app)
        if service is not None:
            service.stop()
        if args.home:
            give_back(args.home, args.owner)


if __name__ == "__main__":
    raise SystemExit(main())
