"""Only one copy runs: a second one hands over to the first and ends with 0,
ignoring its arguments; the first copy's window comes to the front, on GNOME
Shell (Wayland) with the launcher's activation token it passes on."""

import gnome
import harness
from harness import START_PAGE, VERSION, WINDOW_TITLE, E2ETestCase, wait_until

# A file name and an address, as a file manager or a link might pass them.
ARGUMENTS = ("/etc/hostname", "https://fremd.example/")
COVER = "bare_window"


class ZweiteKopie(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.shell = None
        if gnome.active():
            self.shell = gnome.Shell()
            self.addCleanup(self.shell.close)

    def app_windows(self) -> list:
        """The app's windows on the screen (X ids, or the shell's ids)."""
        if self.shell:
            return [w.id for w in self.shell.windows(WINDOW_TITLE) if not w.hidden]
        # Visible ones only: GTK keeps an unmapped leader window under the same name.
        return harness.windows()

    def start_first_copy(self):
        first = self.start_app()
        self.navlog.wait_for("seite fertig " + START_PAGE)
        window = wait_until(self.app_windows, what="the app's window")
        self.assertEqual(len(window), 1)
        if self.shell:
            # A Wayland client, not one on Xwayland, where no focus rules hold.
            self.assertEqual(self.shell.windows(WINDOW_TITLE)[0].client_type, gnome.CLIENT_WAYLAND)
        return first, window[0]

    def test_second_copy_ends_with_0_and_changes_nothing(self):
        first, window = self.start_first_copy()

        second = self.run_app(*ARGUMENTS)

        self.assertEqual(second.popen.returncode, 0, second.stderr())
        self.assertTrue(first.running())
        self.assertEqual(self.app_windows(), [window])
        self.assertEqual(self.navlog.messages().count("start version " + VERSION), 1)
        self.assertEqual(self.service.requests(host="fremd.example"), [])
        self.assertEqual(self.sandbox.opened(), [])

    def test_second_copy_brings_the_window_to_the_front(self):
        if self.shell:
            self.skipTest("X11 window manager only; on GNOME Shell see the token tests")
        first, window = self.start_first_copy()

        def minimise():
            harness.xdotool("windowminimize", "--sync", window)

        def cover():
            self.start_bare_window("https://fremd.example/")
            cover_id = wait_until(lambda: harness.windows(COVER), what=COVER)[0]
            harness.activate(cover_id)

        for name, hide in (("minimised", minimise), ("behind another window", cover)):
            with self.subTest(name):
                hide()
                self.assertNotEqual(harness.active_window(), window)

                second = self.run_app(*ARGUMENTS)

                self.assertEqual(second.popen.returncode, 0, second.stderr())
                wait_until(lambda: harness.active_window() == window,
                           what="the app's window to become the active one")
                self.assertNotIn("_NET_WM_STATE_HIDDEN", harness.window_state(window))
        self.assertTrue(first.running())

    # GNOME Shell on Wayland: a window is raised only with a token the shell
    # gave the launcher; the launcher hands it to the program it starts in
    # either variable.

    def cover_on_gnome(self) -> None:
        """Another program's window takes the focus from the app's."""
        if not any(w.title == COVER for w in self.shell.windows()):
            self.start_bare_window("https://fremd.example/")
        wait_until(lambda: self.shell.windows(COVER), what=COVER)
        self.shell.focus(COVER)
        wait_until(lambda: (f := self.shell.focused()) and f.title == COVER,
                   what=f"{COVER} to have the focus")

    def test_second_copy_with_a_token_gets_the_focus_on_gnome(self):
        if not self.shell:
            self.skipTest("GNOME Shell only")
        first, window = self.start_first_copy()
        for variable in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
            with self.subTest(variable):
                self.cover_on_gnome()
                token = self.shell.mint_activation_token()

                second = self.run_app(*ARGUMENTS, env={variable: token})

                self.assertEqual(second.popen.returncode, 0, second.stderr())
                wait_until(lambda: (f := self.shell.focused()) and f.id == window,
                           timeout=10, what="the app's window to have the focus")
        self.assertTrue(first.running())
        self.assertEqual(self.app_windows(), [window])

    def test_second_copy_without_a_token_ends_and_leaves_the_first_on_gnome(self):
        if not self.shell:
            self.skipTest("GNOME Shell only")
        first, window = self.start_first_copy()
        self.cover_on_gnome()
        self.shell.watch()
        for env in ({}, {"XDG_ACTIVATION_TOKEN": ""}, {"DESKTOP_STARTUP_ID": "bogus_TIME0"}):
            with self.subTest(env=env):
                self.shell.forget_attention(WINDOW_TITLE)
                mark = len(self.shell.seen())
                second = self.run_app(*ARGUMENTS, env=env, timeout=15)
                self.assertEqual(second.popen.returncode, 0, second.stderr())
                # The first copy's request has come to the shell, which with
                # no token to go by only marks the window as wanting
                # attention: the focus stays with the covering window.
                noted = wait_until(lambda: (n := self.shell.seen()[mark:]) and
                                   any(line.endswith(" " + WINDOW_TITLE) for line in n) and n,
                                   timeout=10, what="the shell to hear of the app's request")
                self.assertEqual(noted, ["attention " + WINDOW_TITLE])
                self.assertEqual(self.shell.focused().title, COVER)
                self.assertTrue(first.running())
                self.assertEqual(self.app_windows(), [window])
        # Still answering: a copy with a token after these raises the window.
        token = self.shell.mint_activation_token()
        self.assertEqual(self.run_app(env={"XDG_ACTIVATION_TOKEN": token}).popen.returncode, 0)
        wait_until(lambda: (f := self.shell.focused()) and f.id == window,
                   timeout=10, what="the app's window to have the focus")


if __name__ == "__main__":
    harness.main(needs_app=True)
