"""The Debian package that CPack builds: its fields and contents, and, as
root, a real installation with apt, a start of the installed program and
its removal, all inside a throwaway overlay of the whole system: the test
runs in its own mount namespace, without network, and the overlay's
changes live in a tmpfs that goes away with it."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import gemeinsam
from gemeinsam import BUILD, explain, konfiguration, run

INSIDE = "TAVO_PACKAGING_PRIVATE_MOUNTS"


def build_package(test: unittest.TestCase) -> Path:
    out = tempfile.TemporaryDirectory(prefix="tavo-deb-")
    test.addCleanup(out.cleanup)
    done = run(["cpack", "--config", BUILD / "CPackConfig.cmake", "-B", out.name])
    test.assertEqual(done.returncode, 0, explain(done))
    packages = list(Path(out.name).glob("*.deb"))
    test.assertEqual(len(packages), 1, packages)
    return packages[0]


def package_files(deb: Path) -> set[str]:
    """The package's files and links, as absolute paths."""
    listing = run(["dpkg-deb", "--fsys-tarfile", deb], text=False).stdout
    names = subprocess.run(["tar", "-tv"], input=listing, capture_output=True, check=True).stdout
    out = set()
    for line in names.decode().splitlines():
        kind, path = line[0], line.split(None, 5)[5].split(" -> ")[0]
        if kind != "d":
            out.add(path.removeprefix("."))
    return out


class Paket(unittest.TestCase):
    def setUp(self):
        gemeinsam.require_program("cpack", "dpkg-deb", "dpkg-shlibdeps")

    def test_fields_and_contents_match_the_system_install(self):
        conf = konfiguration()
        deb = build_package(self)
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(deb.name, f"{conf['PAKET_NAME']}_{conf['VERSION']}_{arch}.deb")

        def field(name: str) -> str:
            return run(["dpkg-deb", "-f", deb, name]).stdout.strip()

        self.assertEqual(field("Package"), conf["PAKET_NAME"])
        self.assertEqual(field("Version"), conf["VERSION"])
        self.assertEqual(field("Description").splitlines()[0], conf["BESCHREIBUNG"])
        # From the program's libraries: without them apt would install a
        # package that cannot start.
        depends = {d.split()[0] for d in field("Depends").split(", ")}
        self.assertLessEqual({"libwebkit2gtk-4.1-0", "libgtk-3-0", "libsodium23", "libcurl3-gnutls"},
                             depends)

        with tempfile.TemporaryDirectory() as root:
            done = run(["cmake", "--install", BUILD, "--prefix", "/usr"],
                       env={**os.environ, "DESTDIR": root})
            self.assertEqual(done.returncode, 0, explain(done))
            installed = {"/" + p for p in gemeinsam.files_under(Path(root))}
        self.assertEqual(package_files(deb), installed)


class Overlay:
    """The whole system under a copy-on-write overlay; chroot into root."""

    def __init__(self):
        self.base = Path(tempfile.mkdtemp(prefix="tavo-overlay-"))
        self.mounts: list[Path] = []
        self._mount(["-t", "tmpfs", "tavo-overlay", self.base])
        for d in ("upper", "work", "root"):
            (self.base / d).mkdir()
        self.root = self.base / "root"
        layers = f"lowerdir=/,upperdir={self.base / 'upper'},workdir={self.base / 'work'}"
        self._mount(["-t", "overlay", "tavo-overlay", "-o", layers, self.root])
        for d in ("proc", "sys", "dev"):
            self._mount(["--rbind", f"/{d}", self.root / d])
        self._mount(["-t", "tmpfs", "tavo-overlay-tmp", self.root / "tmp"])

    def _mount(self, args: list) -> None:
        subprocess.run(["mount", *map(str, args)], check=True)
        self.mounts.append(Path(args[-1]))

    def run(self, *argv: str, **kw) -> subprocess.CompletedProcess:
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive",
               "LANG": "C.UTF-8"}
        return run(["chroot", self.root, *argv], env=env, **kw)

    def close(self) -> None:
        for m in reversed(self.mounts):
            subprocess.run(["umount", "-R", "-l", str(m)], check=False)
        self.base.rmdir()


class Installation(unittest.TestCase):
    def setUp(self):
        if os.environ.get(INSIDE) != "1":
            self.skipTest("needs root: installs the package into an overlay of the system")
        gemeinsam.require_program("cpack", "dpkg-shlibdeps", "apt-get", "chroot")

    def test_apt_installs_runs_and_removes_the_package(self):
        conf = konfiguration()
        deb = build_package(self)
        files = package_files(deb)
        system = Overlay()
        self.addCleanup(system.close)
        shutil.copy(deb, system.root / "tmp" / deb.name)

        done = system.run("apt-get", "install", "-y", f"/tmp/{deb.name}")
        self.assertEqual(done.returncode, 0, explain(done))
        status = system.run("dpkg-query", "-W", "-f", "${Status}", conf["PAKET_NAME"])
        self.assertEqual(status.stdout, "install ok installed")
        self.assertEqual(system.run(conf["PAKET_NAME"], "--version").stdout,
                         f"{conf['PAKET_NAME']} {conf['VERSION']}\n")
        listed = set(system.run("dpkg", "-L", conf["PAKET_NAME"]).stdout.split())
        self.assertLessEqual(files, listed)
        for f in files:
            self.assertTrue((system.root / f.lstrip("/")).exists(), f)

        done = system.run("apt-get", "remove", "-y", conf["PAKET_NAME"])
        self.assertEqual(done.returncode, 0, explain(done))
        self.assertEqual([f for f in files if os.path.lexists(system.root / f.lstrip("/"))], [])
        # Nothing is kept back (no configuration files): removed is purged.
        status = system.run("dpkg-query", "-W", "-f", "${Status}", conf["PAKET_NAME"])
        self.assertIn(status.stdout, ("", "unknown ok not-installed"), explain(status))


if __name__ == "__main__":
    gemeinsam.require_built()
    if os.geteuid() == 0 and os.environ.get(INSIDE) is None:
        # Own mounts for the overlay, and no network: apt must find
        # everything the package needs on this machine already.
        os.environ[INSIDE] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--net", "--propagation", "private", "--",
                              sys.executable, *sys.argv])
    unittest.main(verbosity=2, argv=sys.argv[:1])
