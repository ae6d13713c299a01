#!/usr/bin/env python3
"""The layer checker's rules on small fixture checkouts (a README with a Layout
and a Layers table and a few sources), without a build."""
import os
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "check-layers"))
import check_layers  # noqa: E402

README = textwrap.dedent("""\
    # fixture

    ## Layout

    | folder | what it holds |
    |---|---|
    | `base/` (`base_lib`) | the interfaces; the board's library, linked as `boardlib` |
    | `mid/` (`mid_lib`) | the middle |
    | `base/standin/` (`standin_lib`) | the stand-in of the board's library |

    ### Layers

    | layer | unit | what it holds |
    |---|---|---|
    | 0 | `base/` | interfaces |
    | 1 | `mid/` | middle |
    | 1 | `side/` | beside the middle |
    | 2 | `base/standin/` | stand-ins |
    | 3 | `top/` | programs |
    """)


class Fixture:
    def __init__(self, files):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        files = dict(files, **{"README.md": README})
        for path, text in files.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        readme = os.path.join(self.root, "README.md")
        self.layers = check_layers.Layers(check_layers.read_layers(readme))
        self.named = check_layers.read_named_libraries(readme, self.layers)

    def close(self):
        self.tmp.cleanup()

    def includes(self):
        return check_layers.check_includes(self.layers, self.root)


class Case(unittest.TestCase):
    def fixture(self, files):
        fx = Fixture(files)
        self.addCleanup(fx.close)
        return fx


class Includes(Case):
    def test_layer_order_for_both_include_forms(self):
        fx = self.fixture({
            "base/a.h": "",
            "mid/m.h": "#include \"base/a.h\"\n",  # down: fine
            "side/s.h": "",
            "mid/up.cpp": "#include \"top/t.h\"\n",  # up
            "mid/beside.cpp": "#include <side/s.h>\n",  # same layer, other unit, angled
            "mid/system.cpp": "#include <vector>\n#include <base/missing.h>\n",
            "mid/local.cpp": "#include \"m.h\"\n",  # beside the file, quoted: own unit
            "top/t.h": "#  include <mid/m.h>\n",  # down, but angled
        })
        faults, homeless, _, angled = fx.includes()
        self.assertEqual(homeless, [])
        self.assertEqual(sorted((s[0], d[0]) for s, d in faults),
                         [("mid/", "side/"), ("mid/", "top/")])
        self.assertEqual(sorted(angled), ["mid/beside.cpp includes <side/s.h>",
                                          "top/t.h includes <mid/m.h>"])

    def test_angle_brackets_look_from_the_top_only(self):
        # <m.h> is not the file beside it: a system header of that name.
        fx = self.fixture({"mid/m.h": "", "mid/x.cpp": "#include <m.h>\n"})
        self.assertEqual(fx.includes()[3], [])

    def test_a_file_outside_every_unit(self):
        fx = self.fixture({"elsewhere/x.cpp": ""})
        self.assertEqual(fx.includes()[1], ["elsewhere/x.cpp"])


class Links(Case):
    def test_link_order(self):
        fx = self.fixture({})
        u = {name: fx.layers.unit_of(folder) for name, folder in {
            "base_lib": "base/x.cpp", "mid_lib": "mid/x.cpp", "side_lib": "side/x.cpp",
            "standin_lib": "base/standin/x.cpp", "boardlib": "base/standin/y.cpp",
            "top_lib": "top/x.cpp"}.items()}
        cases = [
            ("mid_lib", "base_lib", True),      # down
            ("top_lib", "mid_lib", True),
            ("base_lib", "mid_lib", False),     # up
            ("mid_lib", "side_lib", False),     # same layer, other unit
            ("mid_lib", "standin_lib", False),  # a stand-in under its own name
            # The board library's name counts at the row naming it, whoever builds it;
            ("mid_lib", "boardlib", True),
            ("base_lib", "boardlib", True),
            # what its stand-in links is checked from the stand-in's folder.
            ("boardlib", "mid_lib", True),
            ("boardlib", "top_lib", False),
            ("mid_lib", "unknown_lib", True),   # not a library of a unit
        ]
        for lib, dep, fine in cases:
            with self.subTest(lib=lib, dep=dep):
                faults = check_layers.link_faults(u, {lib: {dep}}, fx.named)
                self.assertEqual(faults == [], fine, faults)

    def test_names_from_the_layout_table(self):
        fx = self.fixture({})
        self.assertEqual(fx.named["boardlib"], ("base/", 0))
        self.assertEqual(fx.named["standin_lib"], ("base/standin/", 2))


if __name__ == "__main__":
    unittest.main()
