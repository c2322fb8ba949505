#!/usr/bin/python3
"""The launcher embedding tool refuses what must never be embedded: a missing file, a
service origin literal that is not there exactly once (also when the build keeps the
origin as it is) and a file that cannot be written. Usage: embed_assets_test.py TOOL"""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = None
SCRIPT = "assets/index-CqPpVv0J.js"
FILES = ["index.html", SCRIPT, "assets/index-BzFtc0PZ.css"]
ORIGIN = "https://app.emberquaint.com"
SCRIPT_TEXT = 'const SERVICE_ORIGIN = "%s";\nexport {};\n' % ORIGIN


class EmbedAssets(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="eq-embed-")
        self.root = os.path.join(self.dir.name, "launcher")
        self.write(os.path.join(self.root, "index.html"), "<!doctype html>")
        self.write(os.path.join(self.root, SCRIPT), SCRIPT_TEXT)
        self.write(os.path.join(self.root, "assets/index-BzFtc0PZ.css"), "body{}")
        self.icon = os.path.join(self.dir.name, "icon.rgba")
        with open(self.icon, "wb") as f:
            f.write(bytes(32 * 32 * 4))
        self.out = os.path.join(self.dir.name, "gen", "embedded.cpp")
        self.dist = os.path.join(self.dir.name, "dist")

    def tearDown(self):
        self.dir.cleanup()

    @staticmethod
    def write(path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def run_tool(self, origin_to=ORIGIN, out=None, dist=None):
        return subprocess.run([TOOL, "--out", out or self.out, "--dist", dist or self.dist, "--root", self.root,
                               "--origin-from", ORIGIN, "--origin-to", origin_to, "--icon", self.icon] + FILES,
                              capture_output=True, text=True, timeout=120)

    def assert_refused(self, result, message):
        # An error exit of its own, not a crash.
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(message, result.stderr)

    def test_embeds_with_the_origin_kept_or_replaced(self):
        for origin_to in (ORIGIN, "https://localhost:47443"):
            with self.subTest(origin_to=origin_to):
                result = self.run_tool(origin_to)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(os.path.join(self.dist, SCRIPT)) as f:
                    self.assertEqual(f.read(), SCRIPT_TEXT.replace(ORIGIN, origin_to))
                self.assertIn("kFile2", open(self.out).read())

    def test_a_missing_file_fails(self):
        for name in FILES:
            with self.subTest(name=name):
                os.rename(os.path.join(self.root, name), os.path.join(self.dir.name, "moved"))
                try:
                    self.assert_refused(self.run_tool(), "launcher file missing: " + os.path.join(self.root, name))
                finally:
                    os.rename(os.path.join(self.dir.name, "moved"), os.path.join(self.root, name))
                self.assertFalse(os.path.exists(self.out))

    def test_the_origin_literal_must_be_there_exactly_once(self):
        cases = {
            "absent": "const SERVICE_ORIGIN = 'elsewhere';\n",
            "unquoted": "// %s\n" % ORIGIN,
            "twice": SCRIPT_TEXT + 'const AGAIN = "%s";\n' % ORIGIN,
        }
        for name, text in cases.items():
            for origin_to in (ORIGIN, "https://localhost:47443"):
                with self.subTest(case=name, origin_to=origin_to):
                    self.write(os.path.join(self.root, SCRIPT), text)
                    self.assert_refused(self.run_tool(origin_to), "exactly once")
                    self.assertFalse(os.path.exists(self.out))

    def test_a_failed_write_fails(self):
        blocker = os.path.join(self.dir.name, "a-file")
        self.write(blocker, "")
        full_dist = os.path.join(self.dir.name, "full-dist")
        os.makedirs(full_dist)
        os.symlink("/dev/full", os.path.join(full_dist, "index.html"))
        cases = {
            "dist under a file": dict(dist=os.path.join(blocker, "dist")),
            "dist file on a full device": dict(dist=full_dist),
            "source under a file": dict(out=os.path.join(blocker, "embedded.cpp")),
            "source on a full device": dict(out="/dev/full"),
        }
        for name, where in cases.items():
            with self.subTest(case=name):
                self.assert_refused(self.run_tool(**where), "error: cannot ")


if __name__ == "__main__":
    TOOL = os.path.realpath(sys.argv.pop(1))
    unittest.main()
