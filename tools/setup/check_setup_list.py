#!/usr/bin/env python3
"""Every program the build and the tests run is installed by scripts/setup.

The programs are read from the shell programs of scripts/, tests/ and .ci/
(the command names of their syntax tree, as shfmt reads it, the first
program after a wrapper such as timeout or exec, and the commands of a
script given to sh -c), the CMake files'
find_program calls and literal COMMANDs, and the programs that the node
tests and tools spawn by name. tools/setup/commands.txt gives the Debian
package of each one; that package must be in one of scripts/setup's lists
(its arrays named *_packages). A program the table does not know, or whose
package setup does not install, fails the check with where it is used.
  check_setup_list.py [ROOT]
"""
import json
import pathlib
import re
import shlex
import subprocess
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
TABLE = ROOT / "tools" / "setup" / "commands.txt"

# The shell's own commands and keywords.
BUILTINS = set(
    """. : [ [[ alias bg bind break builtin caller cd command compgen complete continue declare dirs disown echo
    enable eval exec exit export false fc fg getopts hash help history jobs kill let local logout mapfile popd
    printf pushd pwd read readarray readonly return set shift shopt source suspend test times trap true type
    typeset ulimit umask unalias unset wait""".split()
)
# What a plain parameter expansion holds in shfmt's tree.
PLAIN_PARAM = {"Type", "Pos", "End", "Dollar", "Rbrace", "Short", "Param"}
# Variables that hold a wrapper or nothing: what follows them runs.
PREFIX_VARIABLES = {"$sudo"}
# Programs that run the program named after their options.
WRAPPERS = {"exec", "command", "sudo", "timeout", "nice", "env", "setsid", "nohup", "stdbuf", "taskset",
            "dbus-run-session", "unshare", "xvfb-run", "flock", "ionice"}
# The options of those wrappers that take a value.
WRAPPER_VALUES = {"timeout": {"-s", "-k", "--signal", "--kill-after"}, "nice": {"-n"}, "taskset": {"-c"},
                  "env": {"-u", "-C"}, "flock": {"-w", "-E"}, "unshare": set(), "stdbuf": {"-o", "-e", "-i"}}


def setup_packages() -> set[str]:
    text = (ROOT / "scripts" / "setup").read_text()
    packages = set()
    for body in re.findall(r"^\w+_packages=\(([^)]*)\)", text, re.M):
        body = re.sub(r"#.*", "", body)
        packages.update(body.split())
    return packages


def read_table() -> dict[str, str]:
    table = {}
    for line in TABLE.read_text().splitlines():
        line = line.split("#", 1)[0].split()
        if line:
            table[line[0]] = line[1]
    return table


def shell_files() -> list[pathlib.Path]:
    files = []
    for top in ("scripts", "tests", ".ci"):
        for path in sorted((ROOT / top).rglob("*")):
            if not path.is_file() or "node_modules" in path.parts or "corpus" in path.parts:
                continue
            if path.suffix in (".sh", ".bash"):
                files.append(path)
            elif not path.suffix:
                with path.open("rb") as f:
                    first = f.readline()
                if re.match(rb"#!.*[/ ](ba|da)?sh(\s|$)", first):
                    files.append(path)
    return files


def literal(word) -> str | None:
    """A word's text when it is written out, "$NAME" for a lone unquoted $NAME, else None."""
    parts = (word or {}).get("Parts") or []
    if len(parts) == 1 and parts[0].get("Type") == "ParamExp" and set(parts[0]) <= PLAIN_PARAM:
        return "$" + parts[0]["Param"].get("Value", "")
    if len(parts) == 1 and parts[0].get("Type") == "Lit":
        return parts[0].get("Value", "")
    if len(parts) == 1 and parts[0].get("Type") in ("SglQuoted", "DblQuoted"):
        inner = parts[0].get("Parts")
        if parts[0]["Type"] == "SglQuoted":
            return parts[0].get("Value", "")
        if inner and len(inner) == 1 and inner[0].get("Type") == "Lit":
            return inner[0].get("Value", "")
    return None


def walk(node, calls: list, functions: set):
    if isinstance(node, dict):
        kind = node.get("Type")
        if kind == "FuncDecl":
            functions.add(node["Name"]["Value"])
        if kind == "CallExpr" and node.get("Args"):
            calls.append(([literal(a) for a in node["Args"]], node["Pos"]["Line"]))
        for value in node.values():
            walk(value, calls, functions)
    elif isinstance(node, list):
        for value in node:
            walk(value, calls, functions)


def named(args: list) -> list[str]:
    """The programs one command line runs by name: the first word, and after a wrapper what it runs."""
    found = []
    while args and args[0]:
        name = args[0]
        if name in PREFIX_VARIABLES:
            args = args[1:]
            continue
        found.append(name)
        if name not in WRAPPERS or (name == "command" and len(args) > 1 and args[1] in ("-v", "-V")):
            break
        rest, values = args[1:], WRAPPER_VALUES.get(name, set())
        while rest and rest[0] is not None and (rest[0].startswith("-") or re.fullmatch(r"[\d.]+[smhd]?", rest[0])
                                                 or "=" in rest[0]):
            skip = rest[0] in values
            rest = rest[2:] if skip else rest[1:]
        args = rest
    return found


def syntax_tree(text: str, path: pathlib.Path):
    try:
        run = subprocess.run(["shfmt", "--to-json"], input=text, capture_output=True, text=True)
    except FileNotFoundError:
        sys.exit("check_setup_list: no shfmt (scripts/setup installs it)")
    if run.returncode != 0:
        sys.exit("check_setup_list: shfmt cannot read %s: %s" % (path, run.stderr.strip()))
    return json.loads(run.stdout)


def from_shell(uses: dict):
    files = shell_files()
    functions = set()
    parsed = []
    for path in files:
        calls = []
        walk(syntax_tree(path.read_text(), path), calls, functions)
        # The scripts given to a shell with -c, as the lines that give them.
        for args, line in list(calls):
            names = named(args)
            if names and names[-1] in ("sh", "bash"):
                rest = args[args.index(names[-1]) + 1:]
                if len(rest) > 1 and rest[0] == "-c" and rest[1]:
                    inner = []
                    walk(syntax_tree(rest[1], path), inner, functions)
                    calls.extend((inner_args, line) for inner_args, _ in inner)
        parsed.append((path, calls))
    for path, calls in parsed:
        for args, line in calls:
            for name in named(args):
                if name in BUILTINS or name in functions or "/" in name or "$" in name:
                    continue
                uses.setdefault(name, "%s:%d" % (path.relative_to(ROOT), line))


def from_cmake(uses: dict):
    files = [ROOT / "CMakeLists.txt", *sorted((ROOT / "cmake").glob("*.cmake")),
             *sorted(p for top in ("tests", "bench", "tools") for p in (ROOT / top).rglob("CMakeLists.txt")
                     if "node_modules" not in p.parts)]
    texts = {path: path.read_text() for path in files}
    targets = set()
    for text in texts.values():
        targets.update(re.findall(r"add_(?:executable|custom_target|library)\(\s*([\w.-]+)", text))
    for path, text in texts.items():
        for match in re.finditer(r"find_program\(\s*\w+\s+(?:NAMES\s+)?([\w.+-]+)", text):
            uses.setdefault(match.group(1), "%s (find_program)" % path.relative_to(ROOT))
        for match in re.finditer(r"\bCOMMAND\s+([\w.+-]+)", text):
            name = match.group(1)
            if name not in targets:
                uses.setdefault(name, "%s:%d" % (path.relative_to(ROOT), text.count("\n", 0, match.start()) + 1))


SPAWN = re.compile(r"\b(?:spawn|spawnSync|execFile|execFileSync|exec|execSync)\(\s*(['\"`])([^'\"`$]+)\1")


def from_node(uses: dict):
    for top in ("tests", "tools"):
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in (".mjs", ".js", ".cjs") or "node_modules" in path.parts or not path.is_file():
                continue
            text = path.read_text()
            for match in SPAWN.finditer(text):
                words = shlex.split(match.group(2))
                if words and not words[0].startswith("."):
                    name = words[0].rsplit("/", 1)[-1]
                    uses.setdefault(name, "%s:%d" % (path.relative_to(ROOT), text.count("\n", 0, match.start()) + 1))


def main() -> int:
    packages, table, uses = setup_packages(), read_table(), {}
    from_shell(uses)
    from_cmake(uses)
    from_node(uses)
    problems = []
    for name, where in sorted(uses.items()):
        package = table.get(name)
        if package is None:
            problems.append("%s (%s) is in no line of %s" % (name, where, TABLE.relative_to(ROOT)))
        elif package != "essential" and package not in packages:
            problems.append("%s (%s) comes from %s, which scripts/setup does not install" % (name, where, package))
    for line in problems:
        print("check_setup_list: " + line, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
