#!/usr/bin/env python3
"""The slowest tests of a run, from the JUnit files that CTest and node's
test runner write: the top-level tests of each, slowest first.

    slowest.py [--count N] KIND=FILE...

KIND names where the file comes from (ctest, page, browser); a file that is
missing is skipped, so a run of one part lists that part alone."""
import argparse
import sys

from junit import named_files, root_of


def top_level(path):
    """(seconds, name) of each top-level test of a JUnit file."""
    root = root_of(path)
    if root is None:
        return []
    # CTest writes one suite of cases; node a list of cases and of suites
    # (a test with subtests), each with its time.
    found = []
    for child in root:
        if child.tag in ("testcase", "testsuite"):
            try:
                found.append((float(child.get("time", "0")), child.get("name", "?")))
            except ValueError:
                pass
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("files", nargs="+", metavar="KIND=FILE")
    args = parser.parse_args()
    rows = []
    for kind, path in named_files(args.files):
        rows += [(seconds, kind, name) for seconds, name in top_level(path)]
    rows.sort(key=lambda row: -row[0])
    for seconds, kind, name in rows[: args.count]:
        print(f"{seconds:8.1f} s  {kind:<8} {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
