#!/usr/bin/env python3
"""scripts/check-layers over small trees: it must name an upward include and
a cycle, and pass a tree that keeps its layers."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

# Three folders: base at the bottom, p7 on it, station on both.
LINKS = {
    "base": "",
    "p7": "target_link_libraries(vorel_p7 PUBLIC vorel_base Qt6::Core)",
    "station": "target_link_libraries(vorel_station PUBLIC\n  vorel_p7  # the client\n  vorel_base)",
}


def run(tree):
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp) / "src"
        for folder, links in LINKS.items():
            (src / folder).mkdir(parents=True)
            (src / folder / "CMakeLists.txt").write_text(tree.get(folder + "/CMakeLists.txt", links))
        for name, text in tree.items():
            if not name.endswith("CMakeLists.txt"):
                (src / name).write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayers(unittest.TestCase):
    def test_trees(self):
        cases = [
            ("includes of its own folder and of those below pass",
             {"station/a.cpp": '#include "station/a.h"\n#include "p7/b.h"\n#include "base/c.h"\n#include <QObject>\n',
              "p7/b.h": '#include "base/c.h"\n'},
             0, "no include runs back up a layer, no cycle"),
            ("an include of a folder above is named with its line",
             {"p7/b.cpp": '#include "p7/b.h"\n\n#include "station/a.h"\n'},
             1, 'src/p7/b.cpp:3: includes "station/...", a folder p7/ does not build on'),
            ("a folder beside, not linked, is above too",
             {"base/c.h": '#include "p7/b.h"\n'},
             1, 'src/base/c.h:1: includes "p7/..."'),
            ("a cycle of libraries is named",
             {"base/CMakeLists.txt": "target_link_libraries(vorel_base PUBLIC vorel_station)"},
             1, "the libraries form a cycle: base -> station -> base"),
        ]
        for what, tree, status, says in cases:
            with self.subTest(what):
                code, out = run(tree)
                self.assertEqual(code, status, out)
                self.assertIn(says, out)


if __name__ == "__main__":
    unittest.main()
