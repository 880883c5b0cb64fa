"""The page's context menu and downloads keep to what the window may show.

A dashboard page holds a foreign https link, plain-http links to a foreign
and to the company's own host (the company has set a cookie without Secure),
and a foreign image. Right-clicked in the real window, each menu offers no
item that opens another window, no download or save of an address the
window may not show and no item the engine does not name (on selected text,
one its translations lack); every item that stays is chosen once by
keyboard.
Whatever is chosen:
- no request and no TLS handshake reaches a foreign host but the page's
  own loads, and nothing goes over plain http;
- the window shows nothing from there (no "seite" line but the company's);
- "open link" hands a refused address to the desktop's handler once.

Downloads the page starts itself stay as they were: a foreign frame in the
dashboard (frames may show what the page embeds) offers a link with a
download attribute to its own host and a link whose answer is an
attachment; both are saved.

Test builds report the menu as it is shown in the events file
("kontextmenue" and the items' stock action numbers); TAVO_TEST_KONTEXTMENUE
names a file with the one item a menu keeps, so that Down and Return choose it.
"""

from __future__ import annotations

import re
import struct
import zlib

import harness
from dienst import Response, html_response
from ereignisse import Ereignisse
from harness import E2ETestCase, wait_until

COMPANY = "werkhof.tavo.test"
ORIGIN = "https://" + COMPANY
DASHBOARD = ORIGIN + "/"

# The engine's stock action numbers.
OPEN_LINK, OPEN_LINK_NEW_WINDOW, DOWNLOAD_LINK, COPY_LINK = 1, 2, 3, 4
OPEN_IMAGE_NEW_WINDOW, DOWNLOAD_IMAGE, COPY_IMAGE, COPY_IMAGE_ADDRESS = 5, 6, 7, 8
COPY = 14
# An item the engine gives no stock action ("Copy Link with Highlight",
# which its translations lack).
UNNAMED = 10000

FOREIGN_LINK = "https://evil.example/geheim.pdf"
FOREIGN_HTTP_LINK = "http://fremd.example/klar.pdf"
COMPANY_HTTP_LINK = f"http://{COMPANY}/klar.pdf"
IMAGE = "https://cdn.example/bild.png"

# A frame's page that is one link, filling the frame.
def frame_page(event: str, link: str) -> Response:
    return html_response("Rahmen", f'<a style="display: block; height: 100vh" {link}>laden</a>', event)

# id: the link (or image) it stands for.
LINKS = {"fremd": FOREIGN_LINK, "fremd-http": FOREIGN_HTTP_LINK, "firma-http": COMPANY_HTTP_LINK}

PAGE = f"""<style>
a, img {{ display: block; font-size: 28px; line-height: 40px; margin: 10px; width: 400px; }}
</style>
<a id="fremd" href="{FOREIGN_LINK}">fremd https</a>
<a id="fremd-http" href="{FOREIGN_HTTP_LINK}">fremd http</a>
<a id="firma-http" href="{COMPANY_HTTP_LINK}">firma http</a>
<img id="bild" src="{IMAGE}" width="200" height="60" alt="Bild">
<iframe id="rahmen-laden" src="https://cdn.example/laden.html" width="400" height="50"></iframe>
<iframe id="rahmen-anhang" src="https://cdn.example/anhang.html" width="400" height="50"></iframe>
<a id="laden-firma" download href="/download/bericht.pdf">firma laden</a>
<p id="absatz" style="font-size: 28px">Markierter Absatz</p>
<script>
addEventListener('load', function () {{
  var boxes = {{}};
  ['fremd', 'fremd-http', 'firma-http', 'bild', 'rahmen-laden', 'rahmen-anhang', 'laden-firma',
   'absatz'].forEach(function (id) {{
    var b = document.getElementById(id).getBoundingClientRect();
    boxes[id] = [b.left, b.top, b.width, b.height];
  }});
  window.__report({{event: 'ziele', boxes: boxes, inner: innerHeight,
                    bild: document.getElementById('bild').naturalWidth}});
}});
</script>"""


def png(width: int, height: int, rgb: tuple[int, int, int]) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Kontextmenue(E2ETestCase):
    def setUp(self) -> None:
        super().setUp()
        dashboard = html_response("Dashboard werkhof", PAGE)
        # The company's session cookie, without Secure: a plain-http request
        # to the company would carry it in clear.
        dashboard.headers["Set-Cookie"] = "sitzung=geheim; Path=/"
        self.service.route(COMPANY, "/", dashboard)
        self.service.route("cdn.example", "/bild.png", Response(200, png(200, 60, (200, 30, 30)), "image/png"))
        self.service.route("cdn.example", "/laden.html", frame_page(
            "rahmen-laden", 'download="datei.csv" href="/datei.csv"'))
        self.service.route("cdn.example", "/anhang.html", frame_page("rahmen-anhang", 'href="/anhang.pdf"'))
        for path in ("/datei.csv", "/anhang.pdf"):
            name = path[1:]
            self.service.route("cdn.example", path, Response(
                200, b"vom Rahmen\n", "application/octet-stream",
                {"Content-Disposition": f'attachment; filename="{name}"'}))
        for host in ("evil.example", "fremd.example"):
            self.service.route(host, "/geheim.pdf", Response(
                200, b"%PDF fremd\n", "application/pdf",
                {"Content-Disposition": 'attachment; filename="geheim.pdf"'}))
        self.events = Ereignisse(self.sandbox.work / "ereignisse-kontextmenue.txt")
        self.choice = self.sandbox.work / "kontextmenue-wahl.txt"
        self.choice.write_text("0")
        self.addCleanup(self.choice.unlink, missing_ok=True)

    def open_dashboard(self) -> None:
        self.write_company_file(ORIGIN)
        self.start_app(env={**self.events.env(), "TAVO_TEST_KONTEXTMENUE": str(self.choice)})
        self.navlog.wait_for("seite fertig " + DASHBOARD)
        targets = self.wait_for_report(COMPANY, "ziele")
        self.assertGreater(targets["bild"], 0, "the image has loaded")
        for event in ("rahmen-laden", "rahmen-anhang"):
            self.wait_for_report("cdn.example", event)
        window = wait_until(harness.windows, what="the app's window")[0]
        wx, wy, _, wh = harness.window_rect(window)
        # The page fills the window below the menu bar.
        top = wy + wh - int(targets["inner"])
        self.points = {name: (str(wx + int(left + width / 2)), str(top + int(y + height / 2)))
                       for name, (left, y, width, height) in targets["boxes"].items()}
        harness.xdotool("mousemove", *self.points["fremd"])

    def menu(self, target: str, only: int) -> tuple[list[int], list[int]]:
        """Right-clicks target with the menu cut to item `only` (0: all);
        the engine's items it kept and those it took out. A menu that is
        shown is left open."""
        self.choice.write_text(str(only))
        mark = self.events.mark()
        harness.xdotool("mousemove", *self.points[target], "click", "3")
        line = self.events.wait_for_prefix("kontextmenue ", start=mark)
        self.assertNotIn(line, ("kontextmenue offen", "kontextmenue zu"), "the menu's items came first")
        kept, dropped = line.removeprefix("kontextmenue").split("ohne")
        kept, dropped = [int(n) for n in kept.split()], [int(n) for n in dropped.split()]
        if kept:
            self.events.wait_for("kontextmenue offen", start=mark)
        return kept, dropped

    def close_menu(self, keys: list[str]) -> None:
        mark = self.events.mark()
        harness.xdotool("key", *keys)
        self.events.wait_for("kontextmenue zu", start=mark)

    @staticmethod
    def foreign(host: str) -> bool:
        # tavo.test itself: the app's update check, not the window.
        return not host.endswith(".tavo.test") and host != "tavo.test"

    def foreign_requests(self) -> list[str]:
        """Requests for hosts the window may not show, and everything over
        plain http."""
        return [f"{r['scheme']} {r['method']} {r['host']}{r['target']}" for r in self.service.requests()
                if r["scheme"] == "http" or self.foreign(r["host"])]

    def foreign_handshakes(self) -> set[str]:
        return {h for h in self.service.handshakes() if self.foreign(h)}

    def test_every_item_on_foreign_and_plain_http_targets_keeps_to_the_window(self):
        self.open_dashboard()
        page_loads = self.foreign_requests()
        self.assertIn("https GET cdn.example/bild.png", page_loads)
        hosts = self.foreign_handshakes()
        self.assertEqual(hosts, {"cdn.example"})

        # Which items each menu has.
        offered, taken_out = {}, {}
        # A word of the paragraph selected.
        harness.xdotool("mousemove", *self.points["absatz"], "click", "--repeat", "2", "1")
        for target in ["absatz", *LINKS, "bild"]:
            offered[target], taken_out[target] = self.menu(target, 0)
            self.close_menu(["Escape"])
        for target in LINKS:
            self.assertEqual(sorted(offered[target]), [OPEN_LINK, COPY_LINK], target)
            # The engine had them.
            self.assertIn(OPEN_LINK_NEW_WINDOW, taken_out[target], target)
            self.assertIn(DOWNLOAD_LINK, taken_out[target], target)
        self.assertEqual(offered["absatz"], [COPY])
        self.assertIn(UNNAMED, taken_out["absatz"])
        self.assertEqual(sorted(offered["bild"]), [COPY_IMAGE, COPY_IMAGE_ADDRESS])
        self.assertIn(OPEN_IMAGE_NEW_WINDOW, taken_out["bild"])
        self.assertIn(DOWNLOAD_IMAGE, taken_out["bild"])

        # Each item the engine has for such a target, chosen by keyboard
        # where the menu still has it.
        chosen = []
        for target, items in [*[(t, [OPEN_LINK, OPEN_LINK_NEW_WINDOW, DOWNLOAD_LINK, COPY_LINK]) for t in LINKS],
                              ("bild", [OPEN_IMAGE_NEW_WINDOW, DOWNLOAD_IMAGE, COPY_IMAGE, COPY_IMAGE_ADDRESS])]:
            for item in items:
                with self.subTest(target=target, item=item):
                    kept, _ = self.menu(target, item)
                    self.assertIn(kept, ([], [item]))
                    if kept:
                        self.close_menu(["Down", "Return"])
                        chosen.append((target, item))
                    if (target, item) in [(t, OPEN_LINK) for t in LINKS]:
                        self.navlog.wait_for("navigation blockiert " + LINKS[target])
        self.assertEqual(sorted(chosen), sorted(
            [(t, i) for t in LINKS for i in (OPEN_LINK, COPY_LINK)]
            + [("bild", COPY_IMAGE), ("bild", COPY_IMAGE_ADDRESS)]))

        # Once the company's own download is saved, the menus before it
        # have been dealt with.
        harness.xdotool("mousemove", *self.points["laden-firma"], "click", "1")
        self.navlog.wait_for("download ok bericht.pdf")

        self.assertEqual(self.foreign_requests(), page_loads)
        self.assertEqual(self.foreign_handshakes(), hosts)
        self.assertEqual(wait_until(lambda: len(self.sandbox.opened()) >= len(LINKS) and self.sandbox.opened(),
                                    what="the opened links"), list(LINKS.values()))
        self.assertEqual(sorted(p.name for p in self.sandbox.downloads.iterdir()), ["bericht.pdf"])
        self.assertFalse([m for m in self.navlog.messages() if m.startswith("download fehler")])
        shown = {m.split(" ", 2)[2] for m in self.navlog.messages() if m.startswith("seite ")}
        self.assertEqual(shown, {harness.START_PAGE, DASHBOARD})

    def test_downloads_the_page_starts_through_its_frames_navigations_are_saved(self):
        self.open_dashboard()
        page_loads = self.foreign_requests()
        # A link with a download attribute in the frame: the frame's own
        # navigation, which the engine turns into a download at once.
        harness.xdotool("mousemove", *self.points["rahmen-laden"], "click", "1")
        self.navlog.wait_for(re.compile("download .*"))
        # The frame's navigation answered with an attachment.
        harness.xdotool("mousemove", *self.points["rahmen-anhang"], "click", "1")
        self.navlog.wait_for(re.compile("download .*"), start=self.navlog.wait_for(re.compile("download .*")) + 1)

        self.assertEqual([m for m in self.navlog.messages() if m.startswith("download ")],
                         ["download ok datei.csv", "download ok anhang.pdf"])
        self.assertEqual(self.foreign_requests(),
                         page_loads + ["https GET cdn.example/datei.csv", "https GET cdn.example/anhang.pdf"])
        self.assertEqual(sorted(p.name for p in self.sandbox.downloads.iterdir()), ["anhang.pdf", "datei.csv"])
        self.assertEqual(self.sandbox.opened(), [])

if __name__ == "__main__":
    harness.main(needs_app=True)
