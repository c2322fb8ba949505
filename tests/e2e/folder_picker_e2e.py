#!/usr/bin/python3
"""The shell's folder picker under Xvfb: the probe program opens it with its title; Escape
answers "cancelled", a folder named in the location field answers that folder. The dialog
is driven through its accessibility tree (AT-SPI), each step once the dialog shows the
result of the one before."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from accessible_tree import Atspi  # noqa: E402
from e2e_support import failures, program_env, report, visible_window, wait_until  # noqa: E402

TITLE = "Choose where to save the protected file"
PROBE_NAME = "eq_folder_picker_probe"


def find(match):
    """The first node of the probe's accessibility tree that `match` accepts, or None."""
    def walk(node, depth):
        if node is None or depth > 60:
            return None
        try:
            if match(node):
                return node
            for i in range(node.get_child_count()):
                found = walk(node.get_child_at_index(i), depth + 1)
                if found is not None:
                    return found
        except Exception:  # a node that went away while it was read
            return None
        return None

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_name() == PROBE_NAME:
                found = walk(app, 0)
                if found is not None:
                    return found
        except Exception:
            pass
    return None


def text_of(node):
    count = Atspi.Text.get_character_count(node)
    return Atspi.Text.get_text(node, 0, count) if count else ""


def focused_entry():
    return find(lambda n: n.get_role() == Atspi.Role.TEXT and n.get_state_set().contains(Atspi.StateType.FOCUSED)
                and n.get_state_set().contains(Atspi.StateType.EDITABLE))


def push_button(name):
    return find(lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == name
                and n.get_state_set().contains(Atspi.StateType.SHOWING))


def answer(p):
    try:
        out, err = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return None, "the probe did not answer: " + err[-2000:]
    return (p.returncode, out.strip()), err


def start(probe, env, artifacts, name):
    p = subprocess.Popen([probe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    win = wait_until(lambda: visible_window(TITLE), 120)
    if not win:
        p.kill()
        out, err = p.communicate()
        return p, None, "no picker window appeared: " + err[-2000:]
    subprocess.run(["import", "-window", "root", os.path.join(artifacts, "folder-picker-%s.png" % name)])
    return p, win, ""


def cancel_case(probe, env, artifacts):
    p, win, err = start(probe, env, artifacts, "cancel")
    if not win:
        return None, err
    cancel = wait_until(lambda: push_button("Cancel"), 60)
    if cancel is None:
        p.kill()
        return None, "the dialog shows no Cancel button"
    subprocess.run(["xdotool", "windowfocus", "--sync", win])
    subprocess.run(["xdotool", "key", "Escape"])
    return answer(p)


def choose_case(probe, env, artifacts, chosen):
    p, win, err = start(probe, env, artifacts, "choose")
    if not win:
        return None, err
    # Ctrl+L opens the location field and gives it the focus; the folder is written into it
    # once it has, and the dialog's own button is pressed once the field holds the folder.
    # The trailing "/" names the folder itself rather than a file in it.
    subprocess.run(["xdotool", "windowfocus", "--sync", win])
    subprocess.run(["xdotool", "key", "ctrl+l"])
    entry = wait_until(focused_entry, 60)
    if entry is None:
        p.kill()
        return None, "the location field did not take the focus"
    Atspi.EditableText.set_text_contents(entry, chosen + "/")
    if not wait_until(lambda: text_of(entry) == chosen + "/", 30):
        p.kill()
        return None, "the location field does not hold the folder (%r)" % text_of(entry)
    button = wait_until(lambda: push_button("Open"), 30)
    if button is None:
        p.kill()
        return None, "the dialog shows no Open button"
    button.do_action(0)
    return answer(p)


def main():
    probe, artifacts, suppressions = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(artifacts, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="eq-e2e-picker-")
    chosen = os.path.join(tmp, "chosen folder")
    os.makedirs(chosen)
    # The dialog is read through the accessibility bus, so the bridge to it stays on.
    env = program_env(tmp, suppressions, NO_AT_BRIDGE=None)
    got, err = cancel_case(probe, env, artifacts)
    print("cancel:", got)
    if got != (0, "cancelled"):
        failures.append("cancel answered %r (%s)" % (got, err))
    got, err = choose_case(probe, env, artifacts, chosen)
    print("choose:", got)
    if got != (0, "folder:" + chosen):
        failures.append("choosing answered %r (%s)" % (got, err))
    shutil.rmtree(tmp, ignore_errors=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
