#!/usr/bin/python3
"""The shell's folder picker under Xvfb: the probe program opens it with its title; Escape
answers "cancelled", a folder typed into the location field answers that folder."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import failures, program_env, report, wait_until  # noqa: E402

TITLE = "Choose where to save the protected file"


def picker_window():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE], capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[0] if ids else None


def run_case(probe, env, keys, artifacts, name):
    p = subprocess.Popen([probe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    win = wait_until(picker_window, 60)
    if not win:
        p.kill()
        out, err = p.communicate()
        return None, "no picker window appeared: " + err[-2000:]
    time.sleep(1)
    subprocess.run(["import", "-window", "root", os.path.join(artifacts, "folder-picker-%s.png" % name)])
    subprocess.run(["xdotool", "windowfocus", "--sync", win])
    for k in keys:
        if p.poll() is not None:
            break
        if k.startswith("type:"):
            subprocess.run(["xdotool", "type", "--delay", "20", k[5:]])
        else:
            subprocess.run(["xdotool", "key", k])
        time.sleep(0.4)
    try:
        out, err = p.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return None, "the probe did not answer: " + err[-2000:]
    return (p.returncode, out.strip()), err


def main():
    probe, artifacts, suppressions = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(artifacts, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="eq-e2e-picker-")
    chosen = os.path.join(tmp, "chosen folder")
    os.makedirs(chosen)
    env = program_env(tmp, suppressions)
    got, err = run_case(probe, env, ["Escape"], artifacts, "cancel")
    print("cancel:", got)
    if got != (0, "cancelled"):
        failures.append("cancel answered %r (%s)" % (got, err))
    got, err = run_case(probe, env, ["ctrl+l", "type:" + chosen, "Return", "Return", "alt+o"], artifacts, "choose")
    print("choose:", got)
    if got != (0, "folder:" + chosen):
        failures.append("choosing answered %r (%s)" % (got, err))
    shutil.rmtree(tmp, ignore_errors=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
