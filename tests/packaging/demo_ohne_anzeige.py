"""demo/demo.sh without a display: it takes the tour on a virtual screen (Start
Page, typed company, a download in the dashboard, the offered update
installed from the bar), saves a screenshot of each step, prints where they
are and ends, leaving no process behind. A second run with the same --home
goes to the remembered dashboard without being told the company."""

from __future__ import annotations

import os
import tempfile
import unittest
import uuid
from pathlib import Path

import demo_lauf
import gemeinsam
from gemeinsam import BUILD, SOURCE, explain, png_size

DASHBOARD = "https://werkhof.tavo.test/"
START_PAGE = "tavo://localhost/index.html"
REPORT = "monatsbericht-dezember.pdf"


class OhneAnzeige(unittest.TestCase):
    def setUp(self):
        demo_lauf.require_demo_build()
        base = tempfile.TemporaryDirectory(prefix="tavo-demo-")
        self.addCleanup(base.cleanup)
        self.base = Path(base.name)
        self.mark = f"tavo-demo-test-{uuid.uuid4()}"

    def demo(self, shots: Path, home: Path, **env: str):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        environment.update(env, TAVO_DEMO_TEST_MARK=self.mark)
        done = gemeinsam.run([SOURCE / "demo" / "demo.sh", BUILD, "--screenshots", shots,
                              "--home", home], env=environment, timeout=1100)
        self.assertEqual(demo_lauf.marked_processes(self.mark), [], "processes left behind")
        return done

    def test_tour_screenshots_update_and_a_second_run_with_the_same_home(self):
        conf = gemeinsam.konfiguration()
        home = self.base / "home"
        shots = self.base / "bilder"
        # As under sudo: what the demo makes in the home and the screenshot
        # folder goes to the user who called it.
        done = self.demo(shots, home, SUDO_UID="4321", SUDO_GID="4322")
        self.assertEqual(done.returncode, 0, explain(done))
        printed = demo_lauf.screenshots(done.stdout)
        names = ["startseite.png", "dashboard.png", "nach-update.png"]
        self.assertEqual(printed, [shots / n for n in names])
        sizes = {png_size(p) for p in printed}
        self.assertEqual(len(sizes), 1, "one window, one size")
        width, height = sizes.pop()
        self.assertGreaterEqual((width, height), (1024, 700))
        self.assertEqual(len({p.read_bytes() for p in printed}), 3, "three different pictures")

        # The update that tavo-publish packed and signed with the demo key
        # was installed, and the app came back as the new version.
        messages = demo_lauf.navigation_log(home)
        update_version = demo_lauf.next_version(conf["VERSION"])
        self.assertTrue(demo_lauf.in_order(messages, [
            "start version " + conf["VERSION"],
            "seite fertig " + START_PAGE,
            "seite fertig " + DASHBOARD,
            "download ok " + REPORT,
            "start version " + update_version,
            "seite fertig " + DASHBOARD,
        ]), messages)
        # The dashboard's report, saved by the app into the home's downloads.
        self.assertTrue((home / "Downloads" / REPORT).read_bytes().startswith(b"%PDF-"))
        self.assertIn(f"download saved: {home / 'Downloads' / REPORT}", done.stdout)
        self.assertIn("the app started again: start version " + update_version, done.stdout)
        owners = {(p.lstat().st_uid, p.lstat().st_gid)
                  for d in (home, shots) for p in [d, *d.rglob("*")]}
        self.assertEqual(owners, {(4321, 4322)})

        # The same home again: the company is remembered, no Start Page step.
        again = self.base / "wieder"
        done = self.demo(again, home)
        self.assertEqual(done.returncode, 0, explain(done))
        self.assertEqual(demo_lauf.screenshots(done.stdout),
                         [again / "dashboard.png", again / "nach-update.png"])
        second = demo_lauf.navigation_log(home)[len(messages):]
        self.assertTrue(demo_lauf.in_order(second, [
            "start version " + conf["VERSION"],
            "seite fertig " + DASHBOARD,
            "start version " + update_version,
            "seite fertig " + DASHBOARD,
        ]), second)


if __name__ == "__main__":
    demo_lauf.main()
