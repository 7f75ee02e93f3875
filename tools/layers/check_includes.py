#!/usr/bin/env python3
"""Each folder of src/ includes only its own headers and those of the
libraries it links, in "..." and <...> includes alike, as CMakeLists.txt
links them (kvh_area's DEPS, kvh_link, target_link_libraries between kvh_
libraries; every area links into kvh_app). A link cycle between two
libraries is refused too. Prints each fault and exits 1 when there is one."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parents[2]
cmake = (root / "CMakeLists.txt").read_text()

links: dict[str, set[str]] = {}


def link(source: str, targets: list[str]) -> None:
    links.setdefault(source, set()).update(t for t in targets if t.startswith("kvh_") and t != source)


for name, deps in re.findall(r"^\s*kvh_area\((\w+)(?:\s+DEPS\s+([^)]*))?\)", cmake, re.M):
    link(f"kvh_{name}", [f"kvh_{d}" for d in deps.split()])
    link("kvh_app", [f"kvh_{name}"])
for name, rest in re.findall(r"^\s*(?:kvh_link|target_link_libraries)\((kvh_\w+)\s+([^)]*)\)", cmake, re.M):
    link(name, rest.split())


def closure(library: str) -> set[str]:
    seen, todo = set(), [library]
    while todo:
        for target in links.get(todo.pop(), ()):
            if target not in seen:
                seen.add(target)
                todo.append(target)
    return seen


def library_of(path: pathlib.Path) -> str | None:
    parts = path.relative_to(root / "src").parts
    if len(parts) < 2:
        return None  # src/main.cpp: the top
    if parts[:2] == ("shell", "gtk"):
        return "kvh_shell_gtk"
    if parts[:2] == ("platform", "wsl_standin"):
        return "kvh_wsl_standin"
    return f"kvh_{parts[0]}"


faults = []
for a in sorted(links):
    for b in sorted(links[a]):
        if a < b and a in closure(b):
            faults.append(f"{a} and {b} link each other")
# Both forms: <app/...> finds a header of src/ as well as "app/..." does.
include = re.compile(r'^\s*#\s*include\s+(?:"([^"/]+)/|<([^>/]+)/)', re.M)
folders = {p.name for p in (root / "src").iterdir() if p.is_dir()}
for path in sorted((root / "src").rglob("*")):
    if path.suffix not in (".cpp", ".hpp"):
        continue
    own = library_of(path)
    if own is None:
        continue
    allowed = closure(own) | {own}
    for quoted, angled in include.findall(path.read_text(errors="replace")):
        folder = quoted or angled
        if folder not in folders:
            continue
        if f"kvh_{folder}" not in allowed:
            faults.append(f"{path.relative_to(root)} includes {folder}/, which {own} does not link")
for fault in faults:
    print(f"check_includes: {fault}", file=sys.stderr)
sys.exit(1 if faults else 0)
