#!/usr/bin/python3
"""The X server that the end-to-end scripts run on (run_in_xvfb.sh) and their window search:
a key that xdotool holds down for long, as it does when a busy machine takes the processor
from it between the press and the release, arrives once; and while another client makes and
drops windows, as a program that is starting does, every search finds the one mapped window
with the title."""
import os
import subprocess
import sys
import threading
import time

from Xlib import X, XK, display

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


def check_held_key_arrives_once():
    d = display.Display()
    screen = d.screen()
    win = screen.root.create_window(0, 0, 300, 300, 0, screen.root_depth, event_mask=X.KeyPressMask)
    win.set_wm_name("Typing target")
    win.map()
    d.sync()
    win.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    subprocess.run(["xdotool", "keydown", "a"], check=True)
    time.sleep(1.5)  # past the server's usual delay before it repeats a held key
    subprocess.run(["xdotool", "keyup", "a"], check=True)
    d.sync()
    keycode = d.keysym_to_keycode(XK.string_to_keysym("a"))
    presses = 0
    while d.pending_events():
        event = d.next_event()
        if event.type == X.KeyPress and event.detail == keycode:
            presses += 1
    check(presses == 1, "a key held down for 1.5 s arrives once (%d presses)" % presses)
    win.destroy()
    d.close()


def main():
    check_held_key_arrives_once()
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
