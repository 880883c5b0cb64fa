"""Installing the app: the system install (cmake --install), the per-user
install (packaging/install-user.sh) and a build for another service, each
with its desktop entry, metainfo and icons as the desktop reads them."""

from __future__ import annotations

import base64
import os
import stat
import tempfile
import unittest
from pathlib import Path

import gemeinsam
from gemeinsam import BUILD, SOURCE, explain, konfiguration, run

INSTALL_USER = SOURCE / "packaging" / "install-user.sh"
PUBLISH = SOURCE / "tools" / "tavo-publish"
DEMO_KEY = SOURCE / "demo" / "schluessel" / "demo.key"
MARKER = ".tavo-app"


def scratch(test: unittest.TestCase) -> Path:
    d = tempfile.TemporaryDirectory(prefix="tavo-packaging-")
    test.addCleanup(d.cleanup)
    return Path(d.name)


class SystemInstall(gemeinsam.DesktopIntegration):
    def test_install_to_usr_has_program_desktop_files_and_no_update_marker(self):
        conf = konfiguration()
        root = scratch(self)
        done = run(["cmake", "--install", BUILD, "--prefix", "/usr"],
                   env={**os.environ, "DESTDIR": str(root)})
        self.assertEqual(done.returncode, 0, explain(done))

        program = root / "usr" / "bin" / conf["PAKET_NAME"]
        version = run([program, "--version"])
        self.assertEqual(version.stdout, f"{conf['PAKET_NAME']} {conf['VERSION']}\n")
        # Without the marker the self-update leaves this copy to the package manager.
        self.assertEqual([p for p in root.rglob(MARKER)], [])
        self.assertEqual({p.name for p in root.iterdir()}, {"usr"})
        self.assertEqual({p.name for p in (root / "usr").iterdir()}, {"bin", "share"})
        self.check_desktop_integration(root / "usr" / "share", conf["APP_ID"], program,
                                       path=str(program.parent))


class PerUserInstall(gemeinsam.DesktopIntegration):
    def install(self, home: Path, *args: str, data_home: Path | None = None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=str(home), PATH="/usr/bin:/bin")
        if data_home:
            env["XDG_DATA_HOME"] = str(data_home)
        return run([INSTALL_USER, *args], env=env)

    def test_install_makes_app_folder_link_and_desktop_files(self):
        conf = konfiguration()
        cases = [
            ("plain home", "home", None),
            # Blanks and the characters the desktop entry's quoting must escape.
            ("home with quoting trouble", 'Ich "du" $HOME `x` \\ y', None),
            ("own XDG_DATA_HOME", "home", "daten"),
        ]
        for label, home_name, data_name in cases:
            with self.subTest(label):
                base = scratch(self)
                home = base / home_name
                home.mkdir()
                data_home = base / data_name if data_name else None
                done = self.install(home, BUILD, data_home=data_home)
                self.assertEqual(done.returncode, 0, explain(done))

                folder = home / ".local" / "opt" / "tavo-desktop"
                program = folder / conf["PAKET_NAME"]
                self.assertEqual({p.name for p in folder.iterdir()}, {conf["PAKET_NAME"], MARKER})
                self.assertTrue(stat.S_ISREG((folder / MARKER).lstat().st_mode))
                link = home / ".local" / "bin" / conf["PAKET_NAME"]
                self.assertTrue(link.is_symlink())
                self.assertEqual(link.resolve(), program.resolve())
                self.assertEqual(run([link, "--version"]).stdout,
                                 f"{conf['PAKET_NAME']} {conf['VERSION']}\n")
                # The entry names the program by its full path, as ~/.local/bin
                # is not on this PATH.
                share = data_home or home / ".local" / "share"
                self.check_desktop_integration(share, conf["APP_ID"], program, path="/usr/bin:/bin")
                made = {p.name for p in home.iterdir()}
                self.assertEqual(made, {".local"})
                self.assertEqual({p.name for p in (home / ".local").iterdir()},
                                 {"opt", "bin"} if data_home else {"opt", "bin", "share"})
                self.assertEqual({p.name for p in folder.parent.iterdir()}, {"tavo-desktop"})

    def test_second_install_replaces_the_folder_and_leaves_nothing_beside_it(self):
        home = scratch(self)
        for _ in range(2):
            done = self.install(home, BUILD)
            self.assertEqual(done.returncode, 0, explain(done))
        opt = home / ".local" / "opt"
        self.assertEqual([p.name for p in opt.iterdir()], ["tavo-desktop"])
        self.assertEqual({p.name for p in (opt / "tavo-desktop").iterdir()},
                         {"tavo-desktop", MARKER})

    def test_refuses_to_replace_what_it_did_not_make(self):
        cases = [
            ("application folder without marker", ".local/opt/tavo-desktop/eigenes", "marker"),
            ("program link that is a file", ".local/bin/tavo-desktop", "not a symbolic link"),
        ]
        for label, foreign, message in cases:
            with self.subTest(label):
                home = scratch(self)
                (home / foreign).parent.mkdir(parents=True)
                (home / foreign).write_text("von jemand anderem\n")
                done = self.install(home, BUILD)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertEqual((home / foreign).read_text(), "von jemand anderem\n")
                self.assertEqual(gemeinsam.files_under(home), {foreign})

    def test_remove_takes_away_exactly_what_install_made(self):
        app_id = konfiguration()["APP_ID"]
        home = scratch(self)
        share = home / ".local" / "share"
        others = [share / "applications" / "andere.desktop",
                  share / "icons" / "hicolor" / "32x32" / "apps" / "andere.png",
                  share / "metainfo" / "andere.metainfo.xml",
                  home / ".local" / "bin" / "anderes-programm",
                  home / ".local" / "opt" / "anderes" / "programm"]
        for other in others:
            other.parent.mkdir(parents=True, exist_ok=True)
            other.write_text("fremd\n")
        before = gemeinsam.files_under(home)
        done = self.install(home, BUILD)
        self.assertEqual(done.returncode, 0, explain(done))
        self.assertTrue((share / "applications" / f"{app_id}.desktop").exists())

        done = self.install(home, "--remove")
        self.assertEqual(done.returncode, 0, explain(done))
        self.assertEqual(gemeinsam.files_under(home), before)

    def test_app_dir_is_a_folder_the_publishing_tool_accepts(self):
        conf = konfiguration()
        base = scratch(self)
        folder = base / "dist" / "tavo-desktop"
        done = self.install(base, BUILD, "--app-dir", str(folder))
        self.assertEqual(done.returncode, 0, explain(done))
        self.assertEqual({p.name for p in folder.iterdir()}, {conf["PAKET_NAME"], MARKER})
        self.assertEqual(run([folder / conf["PAKET_NAME"], "--version"]).stdout,
                         f"{conf['PAKET_NAME']} {conf['VERSION']}\n")
        self.assertFalse((base / ".local").exists())

        gemeinsam.require_program("minisign")
        out = base / "update"
        done = run([PUBLISH, "--app-dir", folder, "--key", DEMO_KEY, "--version", "1.0.2",
                    "--base-url", "https://tavo.test/desktop", "--out", out])
        self.assertEqual(done.returncode, 0, explain(done))
        package = next(out.glob("*.tar.gz"))
        listing = run(["tar", "-tzf", package]).stdout.split()
        self.assertEqual(sorted(listing), sorted(["./", f"./{MARKER}", f"./{conf['PAKET_NAME']}"]))


class OwnService(gemeinsam.DesktopIntegration):
    """A build configured for another service, as the README shows it."""

    def configure(self, build: Path, *options: str):
        # The README's command for a release build.
        return run(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DTAVO_TESTS=OFF", *options])

    # Kinds of key pair, by the public key file minisign writes. Keys of the
    # last two kinds come up by chance (about one in seven, one in sixteen)
    # and must be taken like any other.
    KEYS = {
        "plain": lambda pub, record: len(pub) == 113 and b"\n" not in record,
        "record with a line-feed byte": lambda pub, record: b"\n" in record,
        # minisign 0.11 writes the key id without leading zeros.
        "key id of 15 digits": lambda pub, record: len(pub) < 113,
    }

    @classmethod
    def make_key(cls, folder: Path, kind: str, password: str | None = None) -> str:
        """A new key pair of that kind, made with the README's command when
        there is a password; returns the public key as UPDATE_PUBLIC_KEY
        takes it (base64 of the file)."""
        for _ in range(500):
            # minisign reads the password from stdin when there is no terminal.
            protect = ["-W"] if password is None else []
            done = run(["minisign", "-G", "-f", *protect, "-p", "tavo.pub", "-s", "tavo.key"],
                       cwd=folder, input=f"{password}\n{password}\n" if password else None)
            if done.returncode != 0:
                raise AssertionError(explain(done))
            pub = (folder / "tavo.pub").read_bytes()
            if cls.KEYS[kind](pub, base64.b64decode(pub.splitlines()[1])):
                return base64.b64encode(pub).decode()
        raise AssertionError(f"no key with a {kind} in 500 tries")

    def test_release_build_for_own_domain_and_key(self):
        gemeinsam.require_program("minisign")
        app_id = "com.example.dashboards.dashboard"
        for kind, password in [("plain", "geheim"), ("record with a line-feed byte", None),
                               ("key id of 15 digits", None)]:
            with self.subTest(kind):
                base = scratch(self)
                key = self.make_key(base, kind, password)
                build = base / "build-release"
                done = self.configure(build, "-DSERVICE_DOMAIN=dashboards.example.com",
                                      f"-DUPDATE_PUBLIC_KEY={key}", "-DTAVO_RELEASE=ON")
                self.assertEqual(done.returncode, 0, explain(done))

                conf = konfiguration(build)
                self.assertEqual(conf["APP_ID"], app_id)
                self.assertEqual(conf["UPDATE_ENDPOINT"],
                                 "https://dashboards.example.com/desktop/latest.json")
                self.assertEqual(conf["UPDATE_PUBLIC_KEY"], key)

                # The desktop files follow the app id; none of the default id is made.
                generated = build / "packaging"
                self.assertEqual(sorted(p.name for p in generated.glob("*.desktop"))
                                 + sorted(p.name for p in generated.glob("*.metainfo.xml")),
                                 [f"{app_id}.desktop", f"{app_id}.metainfo.xml"])
                done = run(["desktop-file-validate", generated / f"{app_id}.desktop"])
                self.assertEqual((done.returncode, done.stdout), (0, ""), explain(done))
                done = run(["appstreamcli", "validate", "--no-net",
                            generated / f"{app_id}.metainfo.xml"])
                self.assertEqual(done.returncode, 0, explain(done))
                entry = (generated / f"{app_id}.desktop").read_text(encoding="utf-8").splitlines()
                self.assertIn(f"StartupWMClass={app_id}", entry)
                self.assertIn(f"Icon={app_id}", entry)


if __name__ == "__main__":
    gemeinsam.main()
