#!/usr/bin/env python3
"""Records a home folder's files and later names every one that was added, changed or removed.

    home_check.py record RECORD [--home DIR] [--exclude PATH]...
    home_check.py compare RECORD

`record` writes each file's path, type, size, times and SHA-256 digest (a link's target, a
folder's mere presence) to RECORD; `compare` walks the same folder again, prints one line per
difference and ends with 1 when there is any. Excluded paths (given at `record`, kept in the
record) are left out of both walks. A file whose size, modification and change times are all
as recorded is taken as unchanged without being read again: nothing short of a change to the
file moves its change time.
"""
import argparse
import hashlib
import json
import os
import stat
import sys

# Files up to this size are read and compared by content. A larger one (a toolchain, a disk
# image) counts as changed as soon as it was written at all: reading every byte of a
# developer's home folder twice would cost more than the whole test run.
HASHED_SIZE = 1 << 20


def _digest(path):
    try:
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        return h.hexdigest()
    except OSError as e:
        return "unreadable: %s" % e.strerror


def _under(path, excluded):
    return any(path == e or path.startswith(e + os.sep) for e in excluded)


def _walk(home, excluded, previous=None):
    """{relative path: entry}. `previous` (an earlier walk) spares reading unchanged files."""
    entries = {}

    def visit(path, st):
        rel = os.path.relpath(path, home)
        if stat.S_ISDIR(st.st_mode):
            entries[rel] = {"type": "folder"}
            return
        if stat.S_ISLNK(st.st_mode):
            entries[rel] = {"type": "link", "target": os.readlink(path)}
            return
        if not stat.S_ISREG(st.st_mode):
            entries[rel] = {"type": "special", "mode": stat.S_IFMT(st.st_mode)}
            return
        entry = {"type": "file", "size": st.st_size, "mtime": st.st_mtime_ns, "ctime": st.st_ctime_ns}
        old = (previous or {}).get(rel)
        if old and all(old.get(k) == entry[k] for k in ("type", "size", "mtime", "ctime")):
            if "sha256" in old:
                entry["sha256"] = old["sha256"]
        elif st.st_size <= HASHED_SIZE:
            entry["sha256"] = _digest(path)
        entries[rel] = entry

    def on_error(error):
        if error.filename:
            entries[os.path.relpath(error.filename, home)] = {"type": "unreadable folder"}

    for folder, dirs, files in os.walk(home, onerror=on_error):
        keep = []
        for name in dirs + files:
            path = os.path.join(folder, name)
            if _under(path, excluded):
                continue
            try:
                st = os.lstat(path)
            except OSError:
                continue  # gone between the listing and the look
            visit(path, st)
            if name in dirs and stat.S_ISDIR(st.st_mode):
                keep.append(name)
        dirs[:] = keep  # links to folders are recorded as links, not followed
    return entries


def _same(a, b):
    if a["type"] == "file" and b["type"] == "file" and "sha256" not in a:
        return all(a.get(k) == b.get(k) for k in ("size", "mtime", "ctime"))
    return all(a.get(k) == b.get(k) for k in ("type", "sha256", "target", "mode"))


def differences(record, now):
    lines = []
    for rel in sorted(set(record) | set(now)):
        was, is_ = record.get(rel), now.get(rel)
        if was is None:
            lines.append("added: %s (%s)" % (rel, is_["type"]))
        elif is_ is None:
            lines.append("removed: %s (%s)" % (rel, was["type"]))
        elif not _same(was, is_):
            lines.append("changed: %s" % rel)
    return lines


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    rec = sub.add_parser("record")
    rec.add_argument("record")
    rec.add_argument("--home", default=os.environ.get("HOME"))
    rec.add_argument("--exclude", action="append", default=[])
    cmp_ = sub.add_parser("compare")
    cmp_.add_argument("record")
    args = parser.parse_args(argv)

    if args.command == "record":
        if not args.home or not os.path.isdir(args.home):
            print("home_check: no home folder to record (%r)" % args.home, file=sys.stderr)
            return 2
        home = os.path.realpath(args.home)
        excluded = [os.path.realpath(e) for e in args.exclude]
        with open(args.record, "w") as f:
            json.dump({"home": home, "excluded": excluded, "entries": _walk(home, excluded)}, f)
        return 0

    with open(args.record) as f:
        record = json.load(f)
    home, excluded = record["home"], record["excluded"]
    lines = differences(record["entries"], _walk(home, excluded, record["entries"]))
    if lines:
        print("the run left %s changed (%d entries):" % (home, len(lines)), file=sys.stderr)
        for line in lines:
            print("  " + line, file=sys.stderr)
        return 1
    print("home folder %s as before the run" % home)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
