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

# (layer, include line, what the fault says; None: no fault)
CASES = [
    ("shell", '#include "regeln/navigation.h"', NOT_ITS),
    ("shell", '#include "updater/check.h"', NOT_ITS),
    ("shell", ' #  include "regeln/text.h"', NOT_ITS),
    ("shell", '#include "desktop/paths.h"', None),
    ("shell", '#include "url/url.h"', None),
    ("shell", '#include "shell/navigation_gate.h"', None),
    ("shell", '#include "lib/fenster.h"', HIGHER),
    ("shell", '#include "tavo/konfiguration.h"', "build-time configuration"),
    ("shell", "#include <gtk/gtk.h>", None),
    ("desktop", '#include "url/url.h"', NOT_ITS),
    ("desktop", '#include "regeln/navigation.h"', NOT_ITS),
    ("updater", '#include "desktop/paths.h"', NOT_ITS),
    ("updater", '#include "url/url.h"', NOT_ITS),
    ("updater", '#include "shell/app.h"', HIGHER),
    ("regeln", '#include "url/url.h"', None),
    ("regeln", '#include "desktop/paths.h"', HIGHER),
    ("url", '#include "regeln/navigation.h"', HIGHER),
    ("lib", '#include "shell/app.h"', None),
    ("lib", '#include "shell/gtk_private.h"', INTERFACE),
    ("lib", '#include "regeln/navigation.h"', None),
    ("lib", '#include "updater/check.h"', None),
    ("lib", '#include "desktop/paths.h"', None),
    ("lib", '#include "url/url.h"', None),
    ("lib", "#include <gtk/gtk.h>", "which only shell may use"),
]


class IncludeOrder(unittest.TestCase):
    def test_each_planted_include(self):
        for layer, line, fault in CASES:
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
