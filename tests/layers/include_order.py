#!/usr/bin/env python3
"""Fails when a source folder includes a higher layer.

The layers under src/, lowest first; a folder may include its own headers
and those of the folders below it, never those above. The build-time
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
ALLOWED = {layer: set(LAYERS[: i + 1]) for i, layer in enumerate(LAYERS)}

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
                if first in LAYERS and first not in ALLOWED[layer]:
                    faults.append(f"{where}: {layer} includes {target}, a higher layer")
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
        print(f"{src}: every include points to the same or a lower layer")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
