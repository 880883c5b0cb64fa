#!/usr/bin/env python3
"""Fails when a source folder includes a higher layer, or one it does not
build on.

The layers under src/, lowest first; a folder may include its own headers
and those of the folders below it, never those above, and of those below
only the ones it links: the desktop services and the updater none, the
shell the desktop services and the URL parser (it knows nothing of the
rules), and the app the shell only through its interface. The build-time
configuration is for the rules and the app only (the platform layers are
handed their settings), GTK and WebKit are for the shell only, GLib and GIO
for the desktop services and the shell.

    include_order.py [SRC]    (default: the src/ beside tests/)
"""
import pathlib
import re
import sys

LAYERS = ["url", "regeln", "desktop", "updater", "shell", "lib"]

# First path component of an include → the folders that may use it.
KONFIGURATION = {"regeln", "lib"}
PLATTFORM = {
    "gtk": {"shell"}, "gdk": {"shell"}, "webkit2": {"shell"}, "JavaScriptCore": {"shell"},
    "glib": {"desktop", "shell"}, "gio": {"desktop", "shell"},
    "glib-object.h": {"desktop", "shell"}, "glib.h": {"desktop", "shell"},
    "glib-unix.h": {"desktop", "shell"},
}
# The lower layers each one builds on (README, Layers).
USES = {
    "url": set(),
    "regeln": {"url"},
    "desktop": set(),
    "updater": set(),
    "shell": {"desktop", "url"},
    "lib": {"url", "regeln", "desktop", "updater", "shell"},
}
# A layer the ones above see only through these headers.
INTERFACE = {"shell": {"shell/app.h"}}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = {".h", ".hpp", ".c", ".cc", ".cpp"}


def check(src):
    faults = []
    found = {p.name for p in src.iterdir() if p.is_dir()}
    # A new folder must be placed in the order before it can be checked.
    for folder in sorted(found - set(LAYERS)):
        faults.append(f"src/{folder}: not a known layer; add it to LAYERS in {pathlib.Path(__file__).name}")
    for layer in LAYERS:
        for path in sorted((src / layer).rglob("*")):
            if path.suffix not in SOURCES:
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(2)
                first = target.split("/", 1)[0]
                where = f"{path.relative_to(src.parent)}:{number}"
                if first in LAYERS and first != layer:
                    if LAYERS.index(first) > LAYERS.index(layer):
                        faults.append(f"{where}: {layer} includes {target}, a higher layer")
                    elif first not in USES[layer]:
                        uses = " and ".join(sorted(USES[layer])) or "no other layer"
                        faults.append(f"{where}: {layer} includes {target}, but builds on {uses} only")
                    elif target not in INTERFACE.get(first, {target}):
                        faults.append(f"{where}: {layer} includes {target}, but sees {first} only through "
                                      f"{' and '.join(sorted(INTERFACE[first]))}")
                elif (first == "tavo" and target.startswith("tavo/konfiguration")) or first == "konfiguration":
                    if layer not in KONFIGURATION:
                        faults.append(f"{where}: {layer} includes the build-time configuration {target}")
                elif first in PLATTFORM and layer not in PLATTFORM[first]:
                    faults.append(f"{where}: {layer} includes {target}, which only "
                                  f"{' and '.join(sorted(PLATTFORM[first]))} may use")
    return faults


def main():
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "src"
    missing = [layer for layer in LAYERS if not (src / layer).is_dir()]
    if missing:
        print(f"{src}: missing layer folders: {', '.join(missing)}")
        return 1
    faults = check(src)
    for fault in faults:
        print(fault)
    if not faults:
        print(f"{src}: every include points to the same layer or one it builds on")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
