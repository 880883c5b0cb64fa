"""Another program's window over the whole screen: a full-screen GTK window
titled "Decke", on whichever desktop the environment names (X11, or Wayland
under GNOME Shell). Runs until it is killed.

    python3 decke.py
"""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

TITLE = "Decke"


def main() -> None:
    window = Gtk.Window(title=TITLE)
    window.add(Gtk.Label(label=TITLE))
    window.connect("destroy", Gtk.main_quit)
    window.fullscreen()
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
