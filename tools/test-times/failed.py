#!/usr/bin/env python3
"""The tests that failed in a run, from the JUnit files that CTest and node's
test runner write, each with the end of what it printed, so that the last
lines of a run say which test failed and why.

    failed.py [--lines N] KIND=FILE...

A file that is missing or unreadable is skipped."""
import argparse
import sys

from junit import named_files, root_of


def failures(path):
    """(name, failure text, output) of each failed test case of a JUnit file."""
    root = root_of(path)
    if root is None:
        return []
    found = []

    def walk(node, where):
        for child in node:
            if child.tag == "testsuite":
                walk(child, where + [child.get("name", "?")])
            elif child.tag == "testcase":
                bad = [c for c in child if c.tag in ("failure", "error")]
                if not bad and child.get("status") != "fail":
                    continue
                # node puts the reason at the head of the failure's text,
                # CTest the test's own output, whose end says why.
                head = "\n".join((c.get("message") or "") + "\n" + (c.text or "") for c in bad)
                out = child.find("system-out")
                tail = out.text if out is not None and out.text else ""
                name = " › ".join(where + [child.get("name", "?")])
                found.append((name, head, tail))

    walk(root, [])
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=25)
    parser.add_argument("files", nargs="+", metavar="KIND=FILE")
    args = parser.parse_args()
    for kind, path in named_files(args.files):
        for name, head, tail in failures(path):
            print(f"failed ({kind}): {name}")
            lines = [line for line in head.splitlines() if line.strip()][: args.lines]
            lines += tail.rstrip().splitlines()[-args.lines:]
            for line in lines:
                # An assertion can print a whole file on one line.
                print(f"    {line[:300]}" + (" …" if len(line) > 300 else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
