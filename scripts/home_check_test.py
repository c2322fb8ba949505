#!/usr/bin/env python3
"""Self-test of home_check.py: a planted home folder, one change at a time."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import home_check  # noqa: E402


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def same_size_other_bytes(path):
    # Same length, same modification time: only the content and the change time move.
    st = os.stat(path)
    with open(path, "r+") as f:
        text = f.read()
        f.seek(0)
        f.write(text.upper())
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


class HomeCheck(unittest.TestCase):
    def run_check(self, change):
        """The lines `compare` prints after `change(home)`, and its exit code."""
        with tempfile.TemporaryDirectory() as tmp:
            home = os.path.join(tmp, "home")
            write(os.path.join(home, ".config/mimeapps.list"), "[Default Applications]\n")
            write(os.path.join(home, ".profile"), "umask 022\n")
            os.makedirs(os.path.join(home, ".local/share/applications"))
            os.symlink(".profile", os.path.join(home, "profile-link"))
            write(os.path.join(home, "src/clone/build/log"), "first\n")
            write(os.path.join(home, "large.img"), "x" * (home_check.HASHED_SIZE + 1))
            record = os.path.join(tmp, "record.json")
            excluded = os.path.join(home, "src/clone")
            self.assertEqual(home_check.main(["record", record, "--home", home, "--exclude", excluded]), 0)
            change(home)
            err = io.StringIO()
            with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
                code = home_check.main(["compare", record])
            lines = [l.strip() for l in err.getvalue().splitlines()[1:]]
            return code, lines

    def test_changes_are_named(self):
        cases = [
            ("nothing", lambda h: None, []),
            ("a rewrite with the same bytes", lambda h: write(os.path.join(h, ".profile"), "umask 022\n"), []),
            ("inside an excluded folder", lambda h: write(os.path.join(h, "src/clone/build/log"), "second\n"), []),
            ("a new file", lambda h: write(os.path.join(h, ".local/share/applications/x.desktop"), "[Desktop Entry]\n"),
             ["added: .local/share/applications/x.desktop (file)"]),
            ("a new empty folder", lambda h: os.makedirs(os.path.join(h, ".config/chromium/Crash Reports")),
             ["added: .config/chromium (folder)", "added: .config/chromium/Crash Reports (folder)"]),
            ("a removed file", lambda h: os.remove(os.path.join(h, ".config/mimeapps.list")),
             ["removed: .config/mimeapps.list (file)"]),
            ("a removed empty folder", lambda h: os.rmdir(os.path.join(h, ".local/share/applications")),
             ["removed: .local/share/applications (folder)"]),
            ("other bytes, same size and time", lambda h: same_size_other_bytes(os.path.join(h, ".profile")),
             ["changed: .profile"]),
            ("longer content", lambda h: write(os.path.join(h, ".config/mimeapps.list"), "[Default Applications]\nx=y\n"),
             ["changed: .config/mimeapps.list"]),
            ("a large file written again, same bytes",
             lambda h: write(os.path.join(h, "large.img"), "x" * (home_check.HASHED_SIZE + 1)),
             ["changed: large.img"]),
            ("a link to elsewhere", lambda h: (os.remove(os.path.join(h, "profile-link")),
                                               os.symlink("/etc/passwd", os.path.join(h, "profile-link"))),
             ["changed: profile-link"]),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                code, lines = self.run_check(change)
                self.assertEqual(lines, expected)
                self.assertEqual(code, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
