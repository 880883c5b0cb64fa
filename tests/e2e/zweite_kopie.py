"""Only one copy runs: a second one hands over to the first and ends with 0,
ignoring its arguments; the first copy's window comes to the front."""

import harness
from harness import START_PAGE, VERSION, E2ETestCase, wait_until

# A file name and an address, as a file manager or a link might pass them.
ARGUMENTS = ("/etc/hostname", "https://fremd.example/")


class ZweiteKopie(E2ETestCase):
    def start_first_copy(self):
        first = self.start_app()
        self.navlog.wait_for("seite fertig " + START_PAGE)
        window = wait_until(harness.windows, what="the app's window")
        self.assertEqual(len(window), 1)
        return first, window[0]

    def test_second_copy_ends_with_0_and_changes_nothing(self):
        first, window = self.start_first_copy()

        second = self.run_app(*ARGUMENTS)

        self.assertEqual(second.popen.returncode, 0, second.stderr())
        self.assertTrue(first.running())
        # Visible ones only: GTK keeps an unmapped leader window under the same name.
        self.assertEqual(harness.windows(), [window])
        self.assertEqual(self.navlog.messages().count("start version " + VERSION), 1)
        self.assertEqual(self.service.requests(host="fremd.example"), [])
        self.assertEqual(self.sandbox.opened(), [])

    def test_second_copy_brings_the_window_to_the_front(self):
        first, window = self.start_first_copy()

        def minimise():
            harness.xdotool("windowminimize", "--sync", window)

        def cover():
            self.start_bare_window("https://fremd.example/")
            cover_id = wait_until(lambda: harness.windows("bare_window"), what="bare_window")[0]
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


if __name__ == "__main__":
    harness.main(needs_app=True)
