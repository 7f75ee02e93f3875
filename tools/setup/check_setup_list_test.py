#!/usr/bin/env python3
"""check_setup_list.py run on small trees of its own: a copy of the script in
tools/setup/ of a temporary folder, beside a scripts/setup, a table and the
files that run programs."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().with_name("check_setup_list.py")

SETUP = """#!/usr/bin/env bash
build_packages=(cmake
  ninja-build)
node_packages=(nodejs npm)
"""
TABLE = """# program package
cmake cmake
ninja ninja-build
node nodejs
npm npm
grep essential
timeout essential
"""
CLEAN = {
    "scripts/setup": SETUP,
    "tools/setup/commands.txt": TABLE,
    "scripts/build": "#!/usr/bin/env bash\nhelper() { grep -q x; }\nsudo=''\n$sudo cmake -S . -B b && ninja -C b\n"
                     "helper\nexec timeout -s KILL 5 npm ci\n",
    "tests/e2e/run.sh": "node --test \"$here\" | grep ok\n",
    "CMakeLists.txt": "find_program(NODE node REQUIRED)\nadd_executable(kvh_embed x.cpp)\n"
                      "add_custom_command(OUTPUT y COMMAND kvh_embed x)\n",
    "tests/e2e/spawn.test.mjs": "spawnSync('cmake', ['--install']);\nspawn(process.execPath, []);\n",
}


def run_on(files: dict[str, str]) -> tuple[int, str]:
    with tempfile.TemporaryDirectory(prefix="kvh-setup-list-") as root:
        tree = pathlib.Path(root)
        (tree / "tools" / "setup").mkdir(parents=True)
        shutil.copy(SCRIPT, tree / "tools" / "setup" / SCRIPT.name)
        for name, text in files.items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_text(text)
        run = subprocess.run([sys.executable, str(tree / "tools" / "setup" / SCRIPT.name)],
                             capture_output=True, text=True, timeout=60)
        return run.returncode, run.stderr


class CheckSetupList(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(run_on(CLEAN), (0, ""))

    def test_planted_faults_are_named(self):
        cases = [
            ("node and npm out of setup", {"scripts/setup": SETUP.replace("nodejs npm", "")},
             ["node (", "npm ("], "which scripts/setup does not install"),
            ("a program after sudo", {"scripts/build": "#!/bin/sh\n$sudo frob\n"}, ["frob (scripts/build:2)"], "in no line"),
            ("a program after a wrapper", {"tests/e2e/run.sh": "exec timeout 5 frob\n"}, ["frob (tests/e2e/run.sh:1)"],
             "in no line"),
            ("a program of sh -c", {"tests/e2e/run.sh": "exec sh -c 'frob up && exec \"$0\"' x\n"},
             ["frob (tests/e2e/run.sh:1)"], "in no line"),
            ("a find_program", {"CMakeLists.txt": "find_program(X frob)\n"}, ["frob (CMakeLists.txt"], "in no line"),
            ("a CMake command", {"CMakeLists.txt": "add_custom_command(OUTPUT y COMMAND frob x)\n"},
             ["frob (CMakeLists.txt:1)"], "in no line"),
            ("a node test's spawn", {"tests/e2e/spawn.test.mjs": "execFileSync('/usr/bin/frob', [])\n"},
             ["frob (tests/e2e/spawn.test.mjs:1)"], "in no line"),
            ("a package out of setup", {"scripts/setup": SETUP.replace("\n  ninja-build", "")},
             ["ninja (scripts/build:4) comes from ninja-build"], "does not install"),
        ]
        for name, change, expected, reason in cases:
            with self.subTest(name):
                status, stderr = run_on({**CLEAN, **change})
                self.assertEqual(status, 1, stderr)
                for text in expected:
                    self.assertIn(text, stderr)
                self.assertIn(reason, stderr)


if __name__ == "__main__":
    unittest.main()
