"""Downloads from a dashboard page: saved in the XDG download folder under
their own name, numbered when it is taken, never over an existing file; a
notice in the page and a log line for each; broken and short transfers leave
nothing behind; names too long for the file system are shortened to fit, and
a link under a name is never written through. A running download shows its
progress over the page, and closing or quitting while it runs asks first."""

import os
import threading
import urllib.parse

import dienst
import harness
from ereignisse import Ereignisse
from harness import DEFAULT_TIMEOUT, E2ETestCase, wait_until

ORIGIN = "https://werkhof.tavo.test"
DASHBOARD = ORIGIN + "/"
COMPANY = "werkhof.tavo.test"
# The question before quitting while a download runs.
ASKED = "quit asked Ein Download l\u00e4uft noch \u2026"

# Collects the side notices the page is given, as a dashboard would show them.
LISTEN_TO_FEED = """
window.__feeds = [];
addEventListener('km:feed', function (e) { window.__feeds.push(e.detail); });
"""


def attachment(name: str) -> dict[str, str]:
    return {"Content-Disposition": f'attachment; filename="{name}"'}


def saved(name: str) -> dict:
    return {"title": "Datei gespeichert", "detail": name, "hint": "Liegt im Download-Ordner",
            "tone": "ok"}


def failed(name: str) -> dict:
    return {"title": "Download abgebrochen", "detail": name, "hint": "Bitte erneut versuchen",
            "tone": "ok"}


def broken_answer(status_line: bytes, headers: list[bytes], body: bytes,
                  hold: threading.Event | None = None) -> dienst.Raw:
    """An answer that sends its head and the start of a body, waits for hold
    if given, and then ends the connection."""
    def write(out) -> None:
        out.write(status_line + b"\r\n" + b"".join(h + b"\r\n" for h in headers) + b"\r\n" + body)
        out.flush()
        if hold is not None:
            hold.wait(DEFAULT_TIMEOUT)
    return dienst.Raw(write)


class DownloadTestCase(E2ETestCase):
    def open_dashboard(self, env: dict[str, str] | None = None):
        self.write_company_file(ORIGIN)
        wd = self.app_under_webdriver(env=env)
        wait_until(lambda: wd.current_url() == DASHBOARD, what="the dashboard")
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        wd.execute(LISTEN_TO_FEED)
        return wd

    def folder(self) -> dict[str, bytes]:
        """The download folder's files and their contents. A file that goes
        between listing and reading is left out: while a download runs, its
        files come and go (GLib's short-lived ".goutputstream-*" beside the
        reserved name)."""
        files = {}
        for p in self.sandbox.downloads.iterdir():
            try:
                files[p.name] = p.read_bytes()
            except FileNotFoundError:
                pass
        return files

    def wait_for_feed(self, wd, count: int) -> list[dict]:
        return wait_until(lambda: (f := wd.execute("return window.__feeds")) and len(f) >= count and f,
                          what=f"{count} side notice(s) in the page")


class Gespeichert(DownloadTestCase):
    def test_saved_under_its_name_then_numbered_and_existing_files_untouched(self):
        versions = iter([b"erste Fassung\n", b"zweite Fassung\n"])
        self.service.route(COMPANY, "/download/bericht.pdf", lambda _req: dienst.Response(
            200, next(versions), "application/pdf", attachment("bericht.pdf")))
        self.service.route(COMPANY, "/download/liste.csv", dienst.Response(
            200, b"vom Dienst\n", "text/csv", attachment("liste.csv")))
        # The user's own file, older than anything the app saves.
        (self.sandbox.downloads / "liste.csv").write_bytes(b"meine Liste\n")
        wd = self.open_dashboard()

        cases = [
            (lambda: wd.find("#download").click(), "bericht.pdf"),
            (lambda: wd.find("#download").click(), "bericht (2).pdf"),
            (lambda: wd.execute("location.href = '/download/liste.csv'"), "liste (2).csv"),
        ]
        for i, (start_download, name) in enumerate(cases):
            with self.subTest(name=name):
                start_download()
                self.navlog.wait_for("download ok " + name)
                self.assertEqual(self.wait_for_feed(wd, i + 1)[i], saved(name))
                self.assertEqual(wd.current_url(), DASHBOARD)

        self.assertEqual(self.folder(), {
            "bericht.pdf": b"erste Fassung\n",
            "bericht (2).pdf": b"zweite Fassung\n",
            "liste.csv": b"meine Liste\n",
            "liste (2).csv": b"vom Dienst\n",
        })
        self.assertEqual(len(self.wait_for_feed(wd, len(cases))), len(cases))

    def test_downloads_of_one_name_at_the_same_moment_get_different_names(self):
        # Six, not two: the names must differ even when the requests for the
        # destinations queue up faster than any file appears on disk.
        count = 6
        all_asked = threading.Barrier(count, timeout=DEFAULT_TIMEOUT)

        def respond(req: dienst.Request) -> dienst.Response:
            # None is answered before all were asked for.
            try:
                all_asked.wait()
            except threading.BrokenBarrierError:
                return dienst.Response(500, "nicht alle Anfragen\n")
            return dienst.Response(200, f"Teil {req.query['n'][0]}\n", "application/octet-stream",
                                   attachment("doppelt.bin"))

        self.service.route(COMPANY, "/download/doppelt.bin", respond)
        wd = self.open_dashboard()

        # One frame each, so no load replaces another.
        wd.execute("for (var n = 1; n <= arguments[0]; n++) {"
                   "  var f = document.createElement('iframe');"
                   "  f.src = '/download/doppelt.bin?n=' + n;"
                   "  document.body.appendChild(f);"
                   "}", count)

        names = ["doppelt.bin"] + [f"doppelt ({n}).bin" for n in range(2, count + 1)]
        self.assertCountEqual(self.wait_for_feed(wd, count), [saved(n) for n in names])
        for name in names:
            self.navlog.wait_for("download ok " + name)
        folder = self.folder()
        self.assertCountEqual(folder, names)
        self.assertCountEqual(folder.values(), [f"Teil {n}\n".encode() for n in range(1, count + 1)])

    def test_names_too_long_for_the_file_system_are_shortened_and_links_never_followed(self):
        stem = "Quartalsbericht-" + "ä" * 150  # 316 bytes in UTF-8
        long_name = stem + ".pdf"
        self.service.route(COMPANY, "/download/lang.pdf", dienst.Response(
            200, b"%PDF lang\n", "application/pdf",
            {"Content-Disposition": "attachment; filename*=UTF-8''" + urllib.parse.quote(long_name)}))
        self.service.route(COMPANY, "/download/verweis.csv", dienst.Response(
            200, b"vom Dienst\n", "text/csv", attachment("verweis.csv")))
        # A link whose target is missing: writing to its name would create
        # the target, wherever it points.
        outside = self.sandbox.home / "anderswo.csv"
        (self.sandbox.downloads / "verweis.csv").symlink_to(outside)
        wd = self.open_dashboard()

        # While it runs, the download is written under its name plus
        # ".wkdownload": that must fit as well.
        limit = os.pathconf(self.sandbox.downloads, "PC_NAME_MAX") - len(".wkdownload")

        def fitting(number: str) -> str:
            """The stem cut between characters so that the name fits."""
            room = limit - len(number.encode()) - len(".pdf")
            return stem.encode()[:room].decode(errors="ignore").rstrip() + number + ".pdf"

        cases = [
            ("/download/lang.pdf", fitting("")),
            ("/download/lang.pdf", fitting(" (2)")),
            ("/download/verweis.csv", "verweis (2).csv"),
        ]
        for i, (path, name) in enumerate(cases):
            with self.subTest(name=name):
                self.assertLessEqual(len(name.encode()), limit)
                wd.execute("location.href = arguments[0]", path)
                self.navlog.wait_for("download ok " + name)
                self.assertEqual(self.wait_for_feed(wd, i + 1)[i], saved(name))

        self.assertEqual((self.sandbox.downloads / fitting("")).read_bytes(), b"%PDF lang\n")
        self.assertEqual((self.sandbox.downloads / fitting(" (2)")).read_bytes(), b"%PDF lang\n")
        self.assertEqual((self.sandbox.downloads / "verweis (2).csv").read_bytes(), b"vom Dienst\n")
        self.assertEqual(os.readlink(self.sandbox.downloads / "verweis.csv"), str(outside))
        self.assertFalse(outside.exists())
        self.assertEqual(len(list(self.sandbox.downloads.iterdir())), 4)


class Abgebrochen(DownloadTestCase):
    def test_broken_and_short_transfers_leave_no_file(self):
        cut = threading.Event()
        self.addCleanup(cut.set)
        part = b"x" * 1000
        chunked = [b"Content-Type: application/octet-stream", b"Transfer-Encoding: chunked"]
        announced = [b"Content-Type: application/octet-stream", b"Content-Length: 100000"]
        # (path and name sent, name in the folder, the answer)
        cases = [
            # The body stalls in the middle of a chunk until the test breaks
            # the connection, while the download is under way.
            ("abbruch.bin", "abbruch.bin", broken_answer(
                b"HTTP/1.1 200 OK", chunked + [b'Content-Disposition: attachment; filename="abbruch.bin"'],
                b"7d0\r\n" + part, hold=cut)),
            # Less than Content-Length, then the connection closes.
            ("kurz11.bin", "kurz11.bin", broken_answer(
                b"HTTP/1.1 200 OK", announced + [b'Content-Disposition: attachment; filename="kurz11.bin"'],
                part)),
            # The same over HTTP/1.0, where the transfer itself raises no
            # error; and a file of that name is there already.
            ("kurz10.bin", "kurz10 (2).bin", broken_answer(
                b"HTTP/1.0 200 OK", announced + [b'Content-Disposition: attachment; filename="kurz10.bin"'],
                part)),
        ]
        for sent, _, answer in cases:
            self.service.route(COMPANY, "/" + sent, answer)
        (self.sandbox.downloads / "kurz10.bin").write_bytes(b"schon da\n")
        wd = self.open_dashboard()

        for i, (sent, name, _) in enumerate(cases):
            with self.subTest(name=sent):
                wd.execute("location.href = arguments[0]", "/" + sent)
                if sent == "abbruch.bin":
                    wait_until(lambda: sum(len(data) for n, data in self.folder().items()
                                           if n.startswith(sent)) > 0,
                               what="the first part of abbruch.bin on disk")
                    cut.set()
                self.navlog.wait_for("download fehler " + name)
                self.assertEqual(self.wait_for_feed(wd, i + 1)[i], failed(name))
                self.assertEqual(wd.current_url(), DASHBOARD)

        self.assertEqual(self.folder(), {"kurz10.bin": b"schon da\n"})
        self.assertFalse([m for m in self.navlog.messages() if m.startswith("download ok")])


class Beenden(DownloadTestCase):
    """A download held at 40 % by the service while the user quits."""

    SIZE = 100_000

    def start_held_download(self, events: Ereignisse):
        go_on = threading.Event()
        self.addCleanup(go_on.set)

        def pieces():
            yield b"a" * (self.SIZE * 2 // 5)
            go_on.wait(DEFAULT_TIMEOUT)
            yield b"b" * (self.SIZE - self.SIZE * 2 // 5)

        self.service.route(COMPANY, "/download/gross.bin", lambda _req: dienst.Stream(
            pieces(), length=self.SIZE, headers=attachment("gross.bin")))
        wd = self.open_dashboard(env=events.env())
        window = wait_until(harness.windows, what="the app's window")[0]
        wd.execute("location.href = '/download/gross.bin'")
        # The overlay's row, as a screen reader reads it.
        events.wait_for("download gross.bin \u2013 40 %")
        return wd, window, go_on

    def assert_ended_without_a_trace(self):
        wait_until(lambda: not harness.program_processes(self.app_binary()), what="the app to end")
        self.assertEqual(self.navlog.messages()[-1], "download fehler gross.bin")
        self.assertFalse([m for m in self.navlog.messages() if m.startswith("download ok")])
        self.assertEqual(self.folder(), {})

    def ask_to_quit(self, events: Ereignisse, window: str, keys: str) -> int:
        """Presses keys in the window and waits for the question; the window
        is still there. Returns where the events since the keys begin."""
        mark = events.mark()
        harness.key(keys, window=window)
        events.wait_for(ASKED, start=mark)
        self.assertTrue(harness.windows())
        return mark

    def quit_from_the_question(self, events: Ereignisse, window: str, keys: str) -> None:
        """Beenden (Alt+B) in the question ends the app: no file left, and
        the log says so."""
        mark = self.ask_to_quit(events, window, keys)
        harness.key("alt+b")
        events.wait_for("quit confirmed", start=mark)
        self.assert_ended_without_a_trace()

    def test_progress_shows_and_quitting_asks_first(self):
        events = Ereignisse(self.sandbox.work / "ereignisse-beenden.txt")
        _, window, _ = self.start_held_download(events)
        harness.screenshot(harness.picture_path("download-laeuft.png"))

        # Esc in the question keeps downloading: the app and the file stay.
        mark = self.ask_to_quit(events, window, "ctrl+q")
        harness.screenshot(harness.picture_path("download-beenden-frage.png"))
        harness.key("Escape")
        events.wait_for("quit kept", start=mark)
        self.assertTrue(harness.program_processes(self.app_binary()))
        self.assertIn("gross.bin", self.folder())
        self.assertFalse([m for m in self.navlog.messages() if m.startswith("download ")])

        self.quit_from_the_question(events, window, "ctrl+q")

    def test_closing_the_window_asks_first(self):
        events = Ereignisse(self.sandbox.work / "ereignisse-schliessen.txt")
        _, window, _ = self.start_held_download(events)
        # The window manager's close, as with ×.
        self.quit_from_the_question(events, window, "alt+F4")

    def test_f6_reaches_the_overlay_and_its_button_cancels(self):
        events = Ereignisse(self.sandbox.work / "ereignisse-f6.txt")
        _, window, _ = self.start_held_download(events)
        mark = events.mark()
        harness.key("F6", window=window)
        events.wait_for("download focus Download abbrechen", start=mark)
        harness.key("Return")
        self.navlog.wait_for("download fehler gross.bin")
        events.wait_for("downloads hidden", start=mark)
        self.assertEqual(self.folder(), {})

    def test_switching_the_company_cancels_without_asking(self):
        events = Ereignisse(self.sandbox.work / "ereignisse-wechsel.txt")
        wd, _, _ = self.start_held_download(events)
        before = len(self.navlog.messages())
        # Never answered: the image that was asked ends in the call.
        with self.assertRaises(harness.WebDriverError):
            harness.invoke(wd, "firma_wechseln")
        restart = self.navlog.wait_for("start version " + harness.VERSION, start=before)
        self.assertEqual(self.navlog.messages()[before:restart], ["download fehler gross.bin"])
        self.assertEqual(self.folder(), {})
        self.assertFalse([line for line in events.lines() if line.startswith("quit")])

    def test_closing_the_window_without_downloads_ends_the_app_cleanly(self):
        # Without WebDriver, whose session keeps the web view alive beyond
        # the window: the window's end is then as a user's.
        self.write_company_file(ORIGIN)
        app = self.start_app()
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        window = wait_until(harness.windows, what="the app's window")[0]
        harness.key("alt+F4", window=window)
        self.assertEqual(app.wait(), 0)
        self.assertEqual(self.criticals(), [])

    def test_the_overlay_goes_when_the_download_is_done_and_quitting_then_asks_nothing(self):
        events = Ereignisse(self.sandbox.work / "ereignisse-fertig.txt")
        _, window, go_on = self.start_held_download(events)
        go_on.set()
        events.wait_for("download gross.bin \u2013 100 %")
        events.wait_for("downloads hidden")
        self.navlog.wait_for("download ok gross.bin")
        self.assertEqual(self.folder(), {"gross.bin": b"a" * 40_000 + b"b" * 60_000})

        harness.key("ctrl+q", window=window)
        wait_until(lambda: not harness.program_processes(self.app_binary()), what="the app to end")
        self.assertFalse([line for line in events.lines() if line.startswith("quit")])


if __name__ == "__main__":
    harness.main(needs_app=True)
