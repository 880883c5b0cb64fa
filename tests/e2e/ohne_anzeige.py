"""Without a display the app cannot build its window: it says so on stderr
and aborts at once (status 134 in a shell), before writing anything."""

import re
import signal

import harness
from harness import E2ETestCase


class OhneAnzeige(E2ETestCase):
    def test_start_without_display_aborts_with_the_message(self):
        app = self.run_app(display=False)

        self.assertEqual(app.popen.returncode, -signal.SIGABRT, app.stderr())
        self.assertRegex(app.stderr(), re.compile(r"^TaVo Dashboard konnte nicht starten: \S", re.M))
        self.assertEqual(self.navlog.text(), "")
        self.assertEqual(self.service.requests(), [])


if __name__ == "__main__":
    harness.main(needs_app=True)
