#!/usr/bin/env python3
"""The include check as a table: one include planted in one layer of a
small tree, and the fault the check must name for it (or none)."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import include_order  # noqa: E402

HIGHER = "a higher layer"
NOT_ITS = "but builds on"
INTERFACE = "only through shell/app.h"

# Per layer: what is planted after "#include", and what the fault says
# (None: no fault).
CASES = {
    "shell": [('"regeln/navigation.h"', NOT_ITS), ('"updater/check.h"', NOT_ITS), ('"lib/fenster.h"', HIGHER),
              ('"tavo/konfiguration.h"', "build-time configuration"), ('"desktop/paths.h"', None),
              ('"url/url.h"', None), ('"shell/navigation_gate.h"', None), ("<gtk/gtk.h>", None)],
    "desktop": [('"url/url.h"', NOT_ITS), ('"regeln/navigation.h"', NOT_ITS), ("<gio/gio.h>", None)],
    "updater": [('"desktop/paths.h"', NOT_ITS), ('"url/url.h"', NOT_ITS), ('"shell/app.h"', HIGHER)],
    "regeln": [('"url/url.h"', None), ('"desktop/paths.h"', HIGHER)],
    "url": [('"regeln/navigation.h"', HIGHER)],
    "lib": [('"shell/app.h"', None), ('"shell/gtk_private.h"', INTERFACE), ('"regeln/navigation.h"', None),
            ('"updater/check.h"', None), ('"desktop/paths.h"', None), ('"url/url.h"', None),
            ("<gtk/gtk.h>", "which only shell may use")],
}
# The spellings of an include line the check must read alike.
SPELLINGS = ["#include {}", " #  include {}", "#\tinclude {}"]


class IncludeOrder(unittest.TestCase):
    def test_each_planted_include(self):
        cases = [(layer, spelling.format(target), fault) for layer, planted in CASES.items()
                 for target, fault in planted for spelling in SPELLINGS]
        for layer, line, fault in cases:
            with self.subTest(layer=layer, line=line), tempfile.TemporaryDirectory() as top:
                src = pathlib.Path(top) / "src"
                for folder in include_order.LAYERS:
                    (src / folder).mkdir(parents=True)
                (src / layer / "planted.cpp").write_text(f"// planted\n{line}\n", encoding="utf-8")
                faults = include_order.check(src)
                if fault is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertEqual(len(faults), 1, faults)
                    self.assertTrue(faults[0].startswith(f"src/{layer}/planted.cpp:2: {layer} includes "), faults)
                    self.assertIn(fault, faults[0])

    def test_a_layer_builds_only_on_lower_ones(self):
        for layer, uses in include_order.USES.items():
            for lower in uses:
                self.assertLess(include_order.LAYERS.index(lower), include_order.LAYERS.index(layer), layer)


if __name__ == "__main__":
    unittest.main()
