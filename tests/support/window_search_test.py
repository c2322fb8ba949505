#!/usr/bin/python3
"""The end-to-end scripts' window search while another client makes and drops windows, as a
program that is starting does: every search finds the one mapped window with the title."""
import os
import sys
import threading

from Xlib import display

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, failures, report, visible_window, visible_windows  # noqa: E402

TITLE = "Window search target"
SEARCHES = 150


def churn(stop):
    """Makes, maps and destroys batches of small windows until `stop` is set."""
    d = display.Display()
    screen = d.screen()
    while not stop.is_set():
        windows = [screen.root.create_window(0, 0, 10, 10, 0, screen.root_depth) for _ in range(20)]
        for w in windows:
            w.set_wm_name("churn")
            w.map()
        d.sync()
        for w in windows:
            w.destroy()
        d.sync()
    d.close()


def main():
    d = display.Display()
    screen = d.screen()
    target = screen.root.create_window(0, 0, 200, 200, 0, screen.root_depth)
    target.set_wm_name(TITLE)
    target.change_property(d.intern_atom("_NET_WM_PID"), d.intern_atom("CARDINAL"), 32, [os.getpid()])
    target.map()
    d.sync()
    check(visible_windows(TITLE) == [str(target.id)], "the search finds the mapped window on a quiet server")
    check(visible_windows(TITLE, os.getpid()) == [str(target.id)] and visible_windows(TITLE, os.getpid() + 1) == [],
          "a search by process finds the window of that process only")

    stop = threading.Event()
    churner = threading.Thread(target=churn, args=(stop,))
    churner.start()
    try:
        missed = sum(1 for _ in range(SEARCHES) if visible_window(TITLE) != str(target.id))
    finally:
        stop.set()
        churner.join()
    check(missed == 0, "while windows come and go, every one of %d searches finds the window (%d missed)"
          % (SEARCHES, missed))

    target.unmap()
    d.sync()
    check(visible_window(TITLE) is None, "an unmapped window is not found")
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
