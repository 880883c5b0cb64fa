"""The Debian package as the distribution's own tools judge it: lintian
finds no error and no warning, the packaged program carries the hardening
of an optimised build, and the manual page says what --help says."""

from __future__ import annotations

import gzip
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import gemeinsam
from debian_paket import build_package
from gemeinsam import BUILD, explain, konfiguration, run


def cache_value(name: str) -> str:
    text = (BUILD / "CMakeCache.txt").read_text(encoding="utf-8")
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", text, re.MULTILINE)
    return found.group(1) if found else ""


def unpack(test: unittest.TestCase, deb: Path) -> Path:
    root = tempfile.TemporaryDirectory(prefix="tavo-deb-root-")
    test.addCleanup(root.cleanup)
    done = run(["dpkg-deb", "-x", deb, root.name])
    test.assertEqual(done.returncode, 0, explain(done))
    return Path(root.name)


class Lintian(unittest.TestCase):
    def setUp(self):
        gemeinsam.require_program("lintian", "cpack", "dpkg-shlibdeps")

    def test_lintian_reports_no_error_and_no_warning(self):
        deb = build_package(self)
        # Every tag down to the pedantic ones is shown, so the log says what
        # is left; only errors and warnings fail.
        done = run(["lintian", "--info", "--display-level", ">=pedantic", "--tag-display-limit", "0", deb])
        print(f"\nlintian {deb.name}:\n{done.stdout}{done.stderr}", flush=True)
        bad = [line for line in done.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(bad, [], explain(done))
        self.assertNotIn("error", done.stderr.lower(), explain(done))


class Hardening(unittest.TestCase):
    def setUp(self):
        gemeinsam.require_program("cpack", "dpkg-shlibdeps", "readelf")
        if cache_value("TAVO_SANITIZE") == "ON" or cache_value("TAVO_HARDENING") == "OFF" or \
                cache_value("CMAKE_BUILD_TYPE") not in ("Release", "RelWithDebInfo", "MinSizeRel"):
            self.skipTest("not an optimised build with the hardening flags")

    def test_packaged_program_is_hardened(self):
        conf = konfiguration()
        program = unpack(self, build_package(self)) / "usr" / "bin" / conf["PAKET_NAME"]

        def readelf(*args: str) -> str:
            done = run(["readelf", "-W", *args, program])
            self.assertEqual(done.returncode, 0, explain(done))
            return done.stdout

        header, segments, dynamic = readelf("-h"), readelf("-l"), readelf("-d")
        symbols = readelf("--dyn-syms")
        checks = {
            "PIE": re.search(r"Type:\s+DYN", header) is not None,
            "RELRO": "GNU_RELRO" in segments,
            "bind now": re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", dynamic) is not None,
            "stack protector": "__stack_chk_fail" in symbols,
            "fortify": re.search(r"\b__\w+_chk\b", symbols.replace("__stack_chk_fail", "")) is not None,
            "no executable stack": re.search(r"GNU_STACK.*RWE", segments) is None,
        }
        self.assertEqual([name for name, ok in checks.items() if not ok], [], dynamic)

        # devscripts' checker, where it is installed, must agree on the five.
        # Control-flow protection is not among Debian 12's buildflags (its
        # dpkg-buildflags knows no such feature), so it is not asked for.
        if shutil.which("hardening-check"):
            done = run(["hardening-check", "--nocfprotection", program])
            print(f"\n{done.stdout}", flush=True)
            self.assertEqual(done.returncode, 0, explain(done))


class Handbuch(unittest.TestCase):
    def setUp(self):
        gemeinsam.require_program("cpack", "dpkg-shlibdeps", "man")

    def test_manual_page_renders_cleanly_and_names_the_options_of_help(self):
        conf = konfiguration()
        root = unpack(self, build_package(self))
        name = conf["PAKET_NAME"]
        page = root / "usr" / "share" / "man" / "man1" / f"{name}.1.gz"
        self.assertTrue(page.is_file(), page)
        env = {"LC_ALL": "C.UTF-8", "MANWIDTH": "80", "PATH": "/usr/bin:/bin"}
        done = run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env)
        self.assertEqual((done.returncode, done.stderr), (0, ""), explain(done))
        text = re.sub(r".\x08", "", done.stdout)

        usage = run([root / "usr" / "bin" / name, "--help"]).stdout
        help_options = set(re.findall(r"\[(--[a-z-]+)\]", usage.splitlines()[0]))
        self.assertTrue(help_options, usage)
        section = text.split("OPTIONEN", 1)[1].split("DATEIEN", 1)[0]
        self.assertEqual(set(re.findall(r"^ {7}(--[a-z-]+)\b", section, re.MULTILINE)), help_options, section)
        self.assertIn(f"{name} [--version] [--help]", text)
        for place in ("firma.json", "navigation.log", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                      "XDG_DATA_HOME", "XDG_CACHE_HOME", conf["APP_ID"]):
            self.assertIn(place, text)

    def test_changelog_and_copyright_where_debian_looks(self):
        conf = konfiguration()
        doc = unpack(self, build_package(self)) / "usr" / "share" / "doc" / conf["PAKET_NAME"]
        self.assertEqual(sorted(p.name for p in doc.iterdir()), ["changelog.gz", "copyright"])
        raw = (doc / "changelog.gz").read_bytes()
        # gzip -9n: no file name and no time stamp in the header, best compression.
        flags, mtime, extra = raw[3], int.from_bytes(raw[4:8], "little"), raw[8]
        self.assertEqual((flags & 0x08, mtime, extra), (0, 0, 2))
        first = gzip.decompress(raw).decode().splitlines()[0]
        self.assertTrue(first.startswith(f"{conf['PAKET_NAME']} ({conf['VERSION']}) "), first)
        done = subprocess.run(["dpkg-parsechangelog", "-l", "-", "-S", "Maintainer"],
                              input=gzip.decompress(raw), capture_output=True)
        self.assertEqual(done.stdout.decode().strip(), cache_value("TAVO_MAINTAINER"), done.stderr)


if __name__ == "__main__":
    gemeinsam.main()
