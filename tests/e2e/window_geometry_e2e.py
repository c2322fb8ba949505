#!/usr/bin/python3
"""The main window's geometry under a real window manager (openbox on Xvfb): it starts
maximised, restoring gives an inner size of 1280 x 900 in the middle of the screen, it cannot
be made smaller than 880 x 620, and a termination request ends the program with exit code 0."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import check, failures, program_env, report, stop_program, visible_window, wait_until  # noqa: E402

TITLE = "Emberquaint Secure Viewer"
SCREEN = (1920, 1080)


def geometry(win):
    out = subprocess.run(["xdotool", "getwindowgeometry", win], capture_output=True, text=True).stdout
    pos = re.search(r"Position: (-?\d+),(-?\d+)", out)
    size = re.search(r"Geometry: (\d+)x(\d+)", out)
    return (int(pos[1]), int(pos[2]), int(size[1]), int(size[2])) if pos and size else None


def maximized(win):
    out = subprocess.run(["xprop", "-id", win, "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return "_NET_WM_STATE_MAXIMIZED_VERT" in out and "_NET_WM_STATE_MAXIMIZED_HORZ" in out


def main():
    program, artifacts, suppressions = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(artifacts, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="eq-e2e-geometry-")
    env = program_env(tmp, suppressions, GTK_USE_PORTAL=None)

    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        win = wait_until(lambda: visible_window(TITLE), 60)
        check(win is not None, "the main window appears")
        if win:
            check(bool(wait_until(lambda: maximized(win), 20)), "the window starts maximised")
            time.sleep(4)
            subprocess.run(["import", "-window", "root", os.path.join(artifacts, "maximised.png")])
            subprocess.run(["wmctrl", "-r", TITLE, "-b", "remove,maximized_vert,maximized_horz"], env=env)
            g = wait_until(lambda: (lambda g: g if g and g[2] == 1280 and g[3] == 900 else None)(geometry(win)), 20)
            g = g or geometry(win)
            check(g is not None and g[2:] == (1280, 900), "restoring gives an inner size of 1280 x 900 (%s)" % (g,))
            if g:
                cx, cy = g[0] + g[2] / 2, g[1] + g[3] / 2
                check(abs(cx - SCREEN[0] / 2) <= 40 and abs(cy - SCREEN[1] / 2) <= 60,
                      "the restored window is in the middle of the screen (centre %d,%d)" % (cx, cy))
            time.sleep(2)
            subprocess.run(["import", "-window", "root", os.path.join(artifacts, "restored.png")])
            subprocess.run(["xdotool", "windowsize", win, "400", "300"])
            time.sleep(1)
            g = geometry(win)
            check(g is not None and g[2] >= 880 and g[3] >= 620, "the window stays at least 880 x 620 (%s)" % (g,))
        p.send_signal(signal.SIGTERM)
        try:
            code = p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "a termination request ends the program with exit code 0 (%s)" % code)
    finally:
        for proc in (p, wm):
            stop_program(proc, grace=0)
        shutil.rmtree(tmp, ignore_errors=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
