#!/usr/bin/env python3
"""check_includes.py run on small trees of its own: a copy of the script in
tools/layers/ of a temporary folder, beside a CMakeLists.txt and src/."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().with_name("check_includes.py")

# platform below core, core below the feature, the app above it.
LAYERS = """kvh_area(feature DEPS core)
target_link_libraries(kvh_core PUBLIC kvh_platform)
"""
CLEAN = {
    "src/platform/system.hpp": "#include <string>\n",
    "src/core/text.hpp": '#include "platform/system.hpp"\n#include <nlohmann/json_fwd.hpp>\n',
    "src/core/text.cpp": '#include "core/text.hpp"\n',
    "src/feature/rules.cpp": '#include "feature/rules.hpp"\n#include <core/text.hpp>\n#include "platform/system.hpp"\n',
    "src/feature/rules.hpp": "#pragma once\n",
    "src/app/table.cpp": '#include "feature/rules.hpp"\n#include "core/text.hpp"\n',
    "src/main.cpp": '#include "app/table.hpp"\n',
}


def run_on(cmake: str, files: dict[str, str]) -> tuple[int, list[str]]:
    with tempfile.TemporaryDirectory(prefix="kvh-layers-") as root:
        tree = pathlib.Path(root)
        (tree / "tools" / "layers").mkdir(parents=True)
        shutil.copy(SCRIPT, tree / "tools" / "layers" / SCRIPT.name)
        (tree / "CMakeLists.txt").write_text(cmake)
        for name, text in files.items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_text(text)
        run = subprocess.run([sys.executable, str(tree / "tools" / "layers" / SCRIPT.name)],
                             capture_output=True, text=True, timeout=60)
        return run.returncode, run.stderr.splitlines()


class CheckIncludes(unittest.TestCase):
    def test_planted_faults_give_their_lines(self):
        cases = [
            ("clean tree", LAYERS, {}, []),
            ("quoted upward include", LAYERS, {"src/core/text.cpp": '#include "feature/rules.hpp"\n'},
             ["check_includes: src/core/text.cpp includes feature/, which kvh_core does not link"]),
            ("angled upward include", LAYERS, {"src/platform/system.hpp": "#include <core/text.hpp>\n"},
             ["check_includes: src/platform/system.hpp includes core/, which kvh_platform does not link"]),
            ("include of the app from a feature", LAYERS, {"src/feature/rules.hpp": '  #  include "app/table.hpp"\n'},
             ["check_includes: src/feature/rules.hpp includes app/, which kvh_feature does not link"]),
            ("cycle through an area's DEPS", LAYERS + "kvh_area(core DEPS feature)\n", {},
             ["check_includes: kvh_core and kvh_feature link each other"]),
            ("cycle through a link", LAYERS + "target_link_libraries(kvh_platform PRIVATE kvh_core)\n", {},
             ["check_includes: kvh_core and kvh_platform link each other"]),
        ]
        for name, cmake, changed, lines in cases:
            with self.subTest(name):
                code, said = run_on(cmake, {**CLEAN, **changed})
                self.assertEqual(said, lines)
                self.assertEqual(code, 1 if lines else 0)


if __name__ == "__main__":
    unittest.main()
