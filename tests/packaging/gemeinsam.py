"""Helpers of the packaging tests: the build under test, running commands,
and reading an installed desktop integration the way the desktop reads it
(GLib for the desktop entry, the validators of desktop-file-utils and
AppStream, the PNG headers of the icons)."""

from __future__ import annotations

import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TAVO_BUILD_DIR", SOURCE / "build"))
ICON_SIZES = (32, 48, 64, 128, 256, 512)


def konfiguration(build: Path = BUILD) -> dict[str, str]:
    """The string settings of a build, from its generated header."""
    text = (build / "generated" / "tavo" / "konfiguration.h").read_text(encoding="utf-8")
    return dict(re.findall(r'std::string_view (\w+) = "([^"]*)";', text))


def run(argv: list[str | os.PathLike], **kw) -> subprocess.CompletedProcess:
    """Runs a command, output captured as text; never raises on failure."""
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 600)
    return subprocess.run([str(a) for a in argv], **kw)


def explain(done: subprocess.CompletedProcess) -> str:
    return f"{done.args} exited with {done.returncode}\n{done.stdout}\n{done.stderr}"


def png_size(path: Path) -> tuple[int, int]:
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"{path} is no PNG file")
    return struct.unpack(">II", data[16:24])


def changelog_versions() -> list[str]:
    """The versions the package's changelog names, newest first."""
    text = (SOURCE / "packaging" / "changelog.in").read_text(encoding="utf-8")
    return re.findall(r"^\S+ \(([^)]+)\) ", text, re.MULTILINE)


def files_under(root: Path) -> set[str]:
    """Files and links under root, as paths relative to it."""
    return {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir() or p.is_symlink()}


def require_program(*names: str) -> None:
    for name in names:
        if shutil.which(name) is None:
            raise unittest.SkipTest(f"{name} is not installed")


def require_built() -> None:
    if not (BUILD / "src" / "lib" / "tavo-desktop").exists():
        print(f"skipped: {BUILD} has no built tavo-desktop")
        raise SystemExit(77)


class DesktopIntegration(unittest.TestCase):
    """A test case that can check an installed desktop integration."""

    def check_desktop_integration(self, share: Path, app_id: str, program: Path,
                                  path: str = "/usr/bin:/bin") -> None:
        """share holds applications/, metainfo/ and icons/ as installed for
        the program; path is the PATH the desktop would search."""
        conf = konfiguration()
        entry = share / "applications" / f"{app_id}.desktop"
        metainfo = share / "metainfo" / f"{app_id}.metainfo.xml"

        done = run(["desktop-file-validate", entry])
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""), explain(done))
        # --pedantic: even the hints count; a clean file prints no issue at all.
        done = run(["appstreamcli", "validate", "--pedantic", "--no-net", "--no-color", metainfo])
        self.assertEqual(done.returncode, 0, explain(done))
        issues = [line for line in done.stdout.splitlines() if re.match(r"^[EWIP]: ", line)]
        if app_id.startswith("test."):
            # The test builds' ".test" domain is no known top-level domain;
            # a real service domain passes without this.
            issues = [i for i in issues if i != f"I: {app_id}:3: cid-maybe-not-rdns {app_id}"]
        self.assertEqual(issues, [], explain(done))

        # GLib refuses an entry whose program it cannot find on PATH.
        old_path = os.environ.get("PATH", "")
        os.environ["PATH"] = path
        try:
            info = Gio.DesktopAppInfo.new_from_filename(str(entry))
        finally:
            os.environ["PATH"] = old_path
        self.assertIsNotNone(info, f"GLib does not accept {entry} (is its program on {path}?)")
        argv = GLib.shell_parse_argv(info.get_commandline())[1]
        found = shutil.which(argv[0], path=path)
        self.assertIsNotNone(found, f"{argv[0]} not found on {path}")
        self.assertEqual(Path(found).resolve(), program.resolve())
        self.assertEqual(argv[1:], [])
        self.assertEqual(info.get_name(), conf["PRODUKT_NAME"])
        self.assertEqual(info.get_description(), conf["BESCHREIBUNG"])
        self.assertEqual(info.get_startup_wm_class(), app_id)  # the shell's WM_CLASS
        self.assertEqual(info.get_icon().to_string(), app_id)

        component = ET.parse(metainfo).getroot()
        self.assertEqual(component.findtext("id"), app_id)
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"), entry.name)
        self.assertEqual(component.findtext("provides/binary"), program.name)
        releases = component.findall("releases/release")
        self.assertEqual(releases[0].get("version"), conf["VERSION"])  # newest first
        self.assertEqual([r.get("version") for r in releases], changelog_versions())
        for release in releases:
            self.assertRegex(release.get("date"), r"^\d{4}-\d{2}-\d{2}$")
            self.assertTrue(release.findall("description/ul/li"), release.get("version"))
        screenshot = component.find("screenshots/screenshot[@type='default']")
        self.assertIsNotNone(screenshot)
        image = screenshot.find("image")
        self.assertTrue(image.text.startswith("https://"), image.text)
        # The size it names is the size of the picture it stands for.
        self.assertEqual((int(image.get("width")), int(image.get("height"))),
                         png_size(SOURCE / "docs" / "demo-dashboard.png"))

        icons = share / "icons" / "hicolor"
        installed = icons.glob(f"*/apps/{app_id}.*")
        self.assertEqual(sorted(str(p.relative_to(icons)) for p in installed),
                         sorted([f"{s}x{s}/apps/{app_id}.png" for s in ICON_SIZES] +
                                [f"scalable/apps/{app_id}.svg"]))
        svg = ET.parse(icons / "scalable" / "apps" / f"{app_id}.svg").getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(svg.get("width"), svg.get("height"))
        for size in ICON_SIZES:
            with self.subTest(icon=size):
                self.assertEqual(png_size(icons / f"{size}x{size}" / "apps" / f"{app_id}.png"),
                                 (size, size))


def main() -> None:
    require_built()
    unittest.main(verbosity=2, argv=sys.argv[:1])
