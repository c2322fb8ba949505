"""Reading the real program's page through the accessibility tree (AT-SPI), for the
end-to-end scripts that drive it: the nodes that match, and a node's text."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# A busy machine can take seconds to answer an accessibility call; libatspi's own limit is
# 800 ms, after which a call that the program would still carry out fails. Every script that
# reads the tree imports Atspi from here, so the limit holds for all of them.
Atspi.set_timeout(60_000, 60_000)

PROGRAM_NAME = "emberquaint-secure-viewer"


def program_apps(name=PROGRAM_NAME):
    """The accessible applications that carry the program's name."""
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_name() == name:
                out.append(app)
        except Exception:  # an application that went away while it was read
            pass
    return out


def find_all(match, name=PROGRAM_NAME):
    """The program's accessible nodes for which `match` is true; nodes that go while they are
    read are skipped."""
    found = []

    def walk(node, depth):
        if node is None or depth > 60:
            return
        try:
            if match(node):
                found.append(node)
            for i in range(node.get_child_count()):
                walk(node.get_child_at_index(i), depth + 1)
        except Exception:  # a node that went away while it was read
            return

    for app in program_apps(name):
        walk(app, 0)
    return found


def text_of(node):
    """The node's text, or "" when it has none (or went away)."""
    try:
        count = Atspi.Text.get_character_count(node)
        return Atspi.Text.get_text(node, 0, count) if count else ""
    except Exception:
        return ""
