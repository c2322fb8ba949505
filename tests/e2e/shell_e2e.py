#!/usr/bin/python3
"""End-to-end test of the viewer program on its GTK shell. Runs on an X server of its own and
dbus-run-session (see CMakeLists.txt): the real program with HOME and the XDG folders in a
temporary folder, loopback test pages, and stand-ins for the notification server and the
tray host on the session bus."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_pages  # noqa: E402
from accessible_tree import Atspi, find_all  # noqa: E402
from e2e_support import (  # noqa: E402
    WAIT_BOUND, check, exception, failures, notes, program_env, program_options, read_peer_log, report, stop_program,
    visible_windows, wait_until)

TITLE = "Emberquaint Secure Viewer"
TOKEN = "0123456789abcdef0123456789abcdef0123456789ABCDEF"
APP_ID = "com.emberquaint.secureviewer"
USER_AGENT = "EmberquaintSecureViewer/0.3.26"


def focused_names():
    """The names of the focused nodes inside the page (read through the accessibility tree)."""
    nodes = find_all(lambda n: n.get_state_set().contains(Atspi.StateType.FOCUSED)
                     and n.get_role() not in (Atspi.Role.FRAME, Atspi.Role.WINDOW, Atspi.Role.DOCUMENT_WEB,
                                              Atspi.Role.SCROLL_PANE, Atspi.Role.FILLER))
    return [(n.get_name() or "").strip() for n in nodes]


def screenshot(path, window="root"):
    """Saves a picture of the screen (or of one window) and answers its colour deviation."""
    subprocess.run(["import", "-window", window, path], check=True)
    r = subprocess.run(["convert", path, "-format", "%[fx:standard_deviation]", "info:"], capture_output=True, text=True)
    return float(r.stdout.strip() or 0)


def send_close_request(window_id):
    """What a window manager sends for the title bar's close button."""
    from Xlib import X, display, protocol
    d = display.Display()
    win = d.create_resource_object("window", int(window_id))
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    win.send_event(event, event_mask=X.NoEventMask)
    # A round trip, not a flush: a busy server that sees the connection close before it has
    # read the request drops the request with the connection.
    d.sync()
    d.close()


def bus_call(bus, name, path, iface, method, args, reply_type=None):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


def acl(name):
    return "Command %s not allowed by ACL" % name


# A service page that opens a video and then follows a link that answers 204: the page stays,
# but a navigation started, so its video must be closed.
VIDEO_LEAVE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Video leave page</title></head>
<body><p>Video leave page</p><script>
const report = (name, value) => fetch("/report", {method: "POST", body: JSON.stringify({name, value})});
async function call(name, args) {
  try { return {ok: await window.__EMBERQUAINT__.invoke(name, args)}; } catch (e) { return {err: e}; }
}
// Starting a navigation stops the page's requests in flight for good, so the test tells the
// page when the 204 was asked for with a link of a later start, which arrives as an event.
window.addEventListener("emberquaint:deep-link", async () => {
  await report("video:after", await call("native_video_control", {action: "status"}));
});
(async () => {
  await report("video:opened", await call("native_video_open", {token: "%(token)s"}));
  location.href = "/no-content";
})();
</script></body></html>"""


def check_video_closed_by_a_load_that_never_commits(program, env, pages):
    service = pages.service
    service.page("/ar/view/", VIDEO_LEAVE_PAGE % {"token": "v" * 48}, prefix=True)
    service.cmd(cmd="route", method="GET", path="/api/video/stream/", prefix=True,
                reply={"ranged": True, "body_size": 1000000, "headers": [["Content-Type", "video/mp4"]]})
    service.cmd(cmd="route", method="GET", path="/no-content", reply={"status": 204})

    start = subprocess.run([program, "emberquaint://review/" + "b" * 48 + "?locale=ar"], env=env,
                           capture_output=True, text=True, timeout=60)
    check(start.returncode == 0, "the video page's start hands over (%d)" % start.returncode)
    opened = pages.wait_reports(["video:opened"], WAIT_BOUND).get("video:opened")
    check(opened == {"ok": None}, "the service page opens a video (%s)" % opened)
    left = service.cmd(cmd="wait_requests", path="/no-content", count=1, timeout_ms=60000)["count"]
    check(left == 1, "the page follows a link that answers 204")
    nudge = subprocess.run([program, "emberquaint://review/after-leaving"], env=env, capture_output=True, text=True,
                           timeout=60)
    check(nudge.returncode == 0, "a later start hands a link to the page that stayed (%d)" % nudge.returncode)
    after = pages.wait_reports(["video:after"], WAIT_BOUND).get("video:after")
    check(after in ({"err": "video_not_open"}, {"err": "video_open_cancelled"}),
          "the load start closed the video although the navigation never committed (%s)" % after)


def main():
    opts = program_options()

    tmp = tempfile.mkdtemp(prefix="eq-e2e-shell-")
    pages = test_pages.Pages(opts.test_service, opts.test_ca)
    # The accessibility bridge stays on: the script reads where the page put its focus.
    env = program_env(tmp, opts.lsan_suppressions, EQ_SERVICE_ORIGIN=pages.service.origin, NO_AT_BRIDGE=None)
    peer_log = os.path.join(tmp, "peers.jsonl")
    program_log = open(os.path.join(opts.artifacts, "program-stderr.txt"), "w")
    peers = None
    first = None
    try:
        first = subprocess.Popen([opts.program], env=env, stdout=program_log, stderr=subprocess.STDOUT)

        # The window appears with the launcher page.
        check(bool(wait_until(lambda: visible_windows(TITLE), WAIT_BOUND)), "the main window appears")
        check(first.poll() is None, "the program keeps running")
        # The page is drawn (a blank window is one colour).
        launcher_png = os.path.join(opts.artifacts, "launcher.png")
        deviations = []
        drawn = wait_until(lambda: deviations.append(screenshot(launcher_png, visible_windows(TITLE)[0]))
                           or deviations[-1] > 0.05, WAIT_BOUND, step=0.5)
        check(drawn, "the launcher page is drawn (window deviation %.3f)" % deviations[-1])

        # A keyboard user starts where the page put the focus: on the closed link section's
        # summary. Enter opens it, Tab reaches the link field, Enter submits the typed link.
        # Keys that arrive before the page has put its focus are lost, and a page can be drawn
        # well before its script has run, so the keys wait for the focus.
        check(bool(wait_until(lambda: "Paste a review link" in focused_names(), WAIT_BOUND)),
              "the launcher puts its focus on the link section (%s)" % focused_names())
        keyboard_token = "fedcba9876543210fedcba9876543210fedcba9876543210"
        subprocess.run(["xdotool", "windowfocus", "--sync", visible_windows(TITLE)[0]])
        subprocess.run(["xdotool", "key", "--delay", "100", "Return", "Tab"])
        subprocess.run(["xdotool", "type", "--delay", "20", "emberquaint://review/%s?locale=ar" % keyboard_token])
        subprocess.run(["xdotool", "key", "Return"])
        keyboard_target = "/ar/view/%s?desktop=1&theme=" % keyboard_token
        check(bool(wait_until(lambda: [q for q in pages.page_requests("/ar/view/") if q["target"].startswith(keyboard_target)],
                              WAIT_BOUND)),
              "from the launcher's start focus the keyboard alone opens a review link")

        # The tray host and the notification server arrive after the program: the item
        # registers once the watcher shows up.
        peers = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "desktop_peers.py"), peer_log],
                                 env=env)
        check(bool(wait_until(lambda: any(r["kind"] == "ready" for r in read_peer_log(peer_log)), WAIT_BOUND)),
              "the test notification server and tray watcher run")
        item_name = "org.kde.StatusNotifierItem-%d-1" % first.pid
        check(bool(wait_until(lambda: any(r["kind"] == "tray" and r["service"] == item_name
                                          for r in read_peer_log(peer_log)), WAIT_BOUND)),
              "the tray item registers with the watcher that appeared later")

        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        props = {}
        for prop in ("Id", "Title", "ItemIsMenu", "Menu", "IconPixmap", "ToolTip"):
            props[prop] = bus_call(bus, item_name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)").unpack()[0]
        check(props["Id"] == "emberquaint-tray", "tray id emberquaint-tray")
        check(props["ToolTip"][2] == TITLE and props["Title"] == TITLE, "tray tooltip")
        check(props["ItemIsMenu"] is False, "a left click is not a menu request")
        pixmaps = props["IconPixmap"]
        check(len(pixmaps) == 1 and pixmaps[0][0] == 32 and pixmaps[0][1] == 32 and len(pixmaps[0][2]) == 4096,
              "tray icon is the 32 x 32 window icon")
        layout = bus_call(bus, item_name, props["Menu"], "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()[1]
        items = [(child[0], child[1].get("label"), child[1].get("enabled")) for child in layout[2]]
        check([(label, enabled) for _, label, enabled in items] == [("Open Emberquaint", True), ("Quit completely", True)],
              "tray menu: Open Emberquaint, Quit completely (%s)" % items)

        # URL-scheme registration: the desktop entry and the default handler.
        entry = os.path.join(env["XDG_DATA_HOME"], "applications", APP_ID + ".desktop")
        check(os.path.exists(entry), "desktop entry written")
        if os.path.exists(entry):
            text = open(entry).read()
            check("MimeType=x-scheme-handler/emberquaint;" in text and "Exec=%s %%u" % opts.program in text,
                  "desktop entry handles the scheme and runs this program")
            info = Gio.DesktopAppInfo.new_from_filename(entry)
            check(info is not None and info.get_commandline() == "%s %%u" % opts.program, "GLib reads the Exec line back")
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/emberquaint"], env=env,
                               capture_output=True, text=True)
        check(query.stdout.strip() == APP_ID + ".desktop", "default handler of x-scheme-handler/emberquaint")

        # A second start hands its arguments over and ends with 0; the running copy opens the
        # review page of the service.
        link = "emberquaint://review/" + TOKEN
        second = subprocess.run([opts.program, "--some-switch", link], env=env, capture_output=True, text=True, timeout=60)
        check(second.returncode == 0, "the second start ends with exit code 0 (%d)" % second.returncode)
        review_path = "/en/view/%s?desktop=1&theme=dark" % TOKEN.lower()
        got = wait_until(lambda: [q for q in pages.page_requests("/en/view/") if q["target"] == review_path], WAIT_BOUND)
        check(bool(got), "the running copy loads the service's review page after the hand-over")
        page_requests = got or []
        check(bool(page_requests) and page_requests[0]["user_agent"] == USER_AGENT,
              "the web view's user agent is %s" % USER_AGENT)
        check(len(visible_windows(TITLE)) == 1, "the second start created no window")

        # The service page calls the bridge.
        rep = pages.wait_reports(["service_done", "frame:done"], WAIT_BOUND)
        check(rep.get("api") == "object", "the page API is in the service page")
        check(rep.get("is_permission_granted") == {"ok": True}, "notification permission query answers granted")
        check(rep.get("request_notification_permission") == {"ok": True}, "a permitted program command replies")
        check(rep.get("notify") == {"ok": None}, "notification:notify replies null")
        check(rep.get("test_notification") == {"ok": None}, "test_notification replies null")
        check(rep.get("dialog") == {"err": acl("dialog:open")}, "the dialog facility is refused")
        raw = rep.get("raw_address") or {}
        check("f[a]=1&x=a|b&q=100%#s={a}" in raw.get("href", "") and raw.get("call") == {"ok": True},
              "a service page whose address keeps [ ] | { } and a stray %% raw may call (%s)" % raw)
        frame = rep.get("frame_bytes") or {}
        check(frame.get("bytes") is True or isinstance(frame.get("err"), str),
              "native_video_frame answers raw bytes as an ArrayBuffer, or an error text (%s)" % frame)
        check(rep.get("unknown") == {"err": acl("no_such_command")}, "an unknown command is refused")
        check(rep.get("empty_name") == {"err": acl("")}, "an empty name is refused (%s)" % rep.get("empty_name"))
        check(rep.get("control_name") == {"err": acl("test_notification\n")},
              "a name with a control character is refused (%s)" % rep.get("control_name"))
        for name, want in (("array_body", "command arguments must be a JSON object"),
                           ("not_json", "command arguments must be a JSON object"),
                           ("get", "command calls must use POST"),
                           ("oversized", "the command request is too large")):
            r = rep.get(name) or {}
            check(r.get("status", 200) >= 400 and r.get("text") == json.dumps(want), "malformed call %s refused: %s" % (name, r))
        check(rep.get("frame:api") == "undefined", "no page API in frames")
        for name in ("request_notification_permission", "notification:notify"):
            r = rep.get("frame:raw_" + name.replace("notification:", "")) or {}
            check(r.get("status", 200) >= 400 and r.get("text") == json.dumps(acl(name)),
                  "an embedded foreign frame is refused %s: %s" % (name, r))

        # Pages of other origins, at the top level.
        for label in ("foreign", "plain"):
            rep = pages.wait_reports([label + ":done"], WAIT_BOUND)
            check(rep.get(label + ":api") == "object", "%s page has the page API" % label)
            for name in ("request_notification_permission", "notification:notify"):
                short = name.replace("notification:", "")
                check(rep.get("%s:%s" % (label, short)) == {"err": acl(name)}, "%s page refused %s" % (label, name))
                r = rep.get("%s:raw_%s" % (label, short)) or {}
                check(r.get("status", 200) >= 400 and r.get("text") == json.dumps(acl(name)),
                      "%s page refused %s by direct request" % (label, name))

        # A certificate that the test CA did not issue is refused: the page never loads.
        time.sleep(2)
        check(pages.rogue.requests("/rogue") == [], "a page with an untrusted certificate is not loaded")

        # Notifications reached the session bus with their texts and hints.
        wait_until(lambda: len(notes(peer_log)) >= 2, WAIT_BOUND)
        shown = notes(peer_log)
        page_note = [n for n in shown if n["summary"] == "Page note"]
        check(len(page_note) == 1 and page_note[0]["body"] == "From the service page"
              and page_note[0]["hints"].get("sound-name") == "message-new-instant"
              and page_note[0]["hints"].get("desktop-entry") == APP_ID,
              "the page's notification with its sound and desktop entry (%s)" % page_note)
        test_note = [n for n in shown if n["summary"] == "Emberquaint alerts are enabled"]
        check(len(test_note) == 1 and test_note[0]["body"] == "You will be notified with sound when the owner responds."
              and test_note[0]["hints"].get("sound-name") == "alarm-clock-elapsed"
              and test_note[0]["hints"].get("desktop-entry") == APP_ID and test_note[0]["app"] == TITLE,
              "the test toast with the Reminder sound (%s)" % test_note)
        check(not [n for n in shown if "Foreign" in n["summary"]], "no notification from refused pages")

        check_video_closed_by_a_load_that_never_commits(opts.program, env, pages)

        # Closing the window hides it; the program stays with its tray icon and says so once.
        windows = visible_windows(TITLE)
        if check(len(windows) == 1, "one main window"):
            send_close_request(windows[0])
        check(wait_until(lambda: not visible_windows(TITLE), WAIT_BOUND) is not None and not visible_windows(TITLE),
              "closing hides the window")
        time.sleep(1)
        check(first.poll() is None, "the program runs on after the close")
        notice = "Emberquaint is still running securely in the background and will notify you when the owner responds."
        check(bool(wait_until(lambda: [n for n in notes(peer_log) if n["body"] == notice], WAIT_BOUND)),
              "the background notice is shown")

        # A left click on the tray brings the window back; the context menu opens on request.
        bus_call(bus, item_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (10, 10)))
        check(bool(wait_until(lambda: visible_windows(TITLE), WAIT_BOUND)), "a left click on the tray icon shows the window")
        time.sleep(2)
        screenshot(os.path.join(opts.artifacts, "shown-again.png"))
        bus_call(bus, item_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", GLib.Variant("(ii)", (200, 200)))
        time.sleep(1)
        screenshot(os.path.join(opts.artifacts, "tray-menu.png"))
        subprocess.run(["xdotool", "key", "Escape"])
        check(first.poll() is None, "showing the context menu chooses nothing")

        # "Quit completely" ends the program with 0.
        quit_id = [i for i, label, _ in items if label == "Quit completely"]
        if check(bool(quit_id), "the quit item exists"):
            bus_call(bus, item_name, props["Menu"], "com.canonical.dbusmenu", "Event",
                     GLib.Variant("(isvu)", (quit_id[0], "clicked", GLib.Variant("s", ""), 0)))
        try:
            code = first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "Quit completely ends the program with exit code 0 (%s)" % code)
    except Exception:
        exception()
    finally:
        for p in (first, peers):
            stop_program(p, grace=0)
        pages.stop()
        program_log.close()
        shutil.rmtree(tmp, ignore_errors=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
