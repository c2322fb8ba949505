#!/usr/bin/env python3
"""Checks that no viewer proof used by the tests ever shows up in what the test run left
behind: the captured output of every test, and every file under the build's test folders.

The proofs are found in the test sources themselves: every string literal that has the
shape of a viewer proof (44 to 2048 characters of letters, digits, '-', '_' and exactly one
'.') is one. Long generated proofs are caught through their first 40 characters.

usage: scan_for_proofs.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import sys

PROOF = re.compile(r'["\']([A-Za-z0-9_\-]*\.[A-Za-z0-9_\-]*)["\']')
SOURCE_EXT = (".cpp", ".h", ".py", ".js", ".mjs")


def proofs_in_sources(src):
    found = set()
    for root, dirs, files in os.walk(os.path.join(src, "tests")):
        dirs[:] = [d for d in dirs if d != "node_modules"]
        for f in files:
            if not f.endswith(SOURCE_EXT):
                continue
            with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                for m in PROOF.finditer(fh.read()):
                    s = m.group(1)
                    if 44 <= len(s) <= 2048 and s.count(".") == 1 and "/" not in s:
                        # File names and dotted identifiers are not proofs: a proof has a
                        # long run on both sides of its dot.
                        left, right = s.split(".")
                        if len(left) >= 16 and len(right) >= 8:
                            found.add(s[:40])
    return found


def scanned_files(build):
    roots = [os.path.join(build, "Testing"), os.path.join(build, "test-artifacts")]
    for r in roots:
        for root, _, files in os.walk(r):
            for f in files:
                yield os.path.join(root, f)


def main():
    src, build = sys.argv[1], sys.argv[2]
    proofs = proofs_in_sources(src)
    leaks = []
    for path in scanned_files(build):
        try:
            with open(path, "rb") as fh:
                data = fh.read()
        except OSError:
            continue
        for p in proofs:
            if p.encode() in data:
                leaks.append((path, p))
    print(f"secret scan: {len(proofs)} test proofs, checked the test output and artifacts")
    for path, p in leaks:
        print(f"LEAK: a viewer proof ({p[:8]}...) appears in {path}")
    return 1 if leaks else 0


if __name__ == "__main__":
    sys.exit(main())
