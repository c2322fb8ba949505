#!/usr/bin/python3
"""End-to-end test of the real program and the real libVLC while a video waits on the network:
"Quit completely" while an open waits for its HEAD and while a playing video's ranged read
waits for its body ends the program, and a new open while the old video's read waits
answers. The service holds those replies for good, and the program's own time limit of a
video request and a session's liveness (which nothing renews here) are set to ten minutes
(switches of the test build), so only the program's own cut can end them: a program that
waited for either fails the checks' generous bounds.
Prints the times it measured. Runs on an X server of its own and dbus-run-session (see
CMakeLists.txt)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import (  # noqa: E402
    TestService, check, exception, failures, program_env, program_options, read_peer_log, report, stop_program,
    wait_until)

# The program's time limit of every video request, and how long a session lives without a
# re-authorisation, for this test.
STREAM_TIME_LIMIT_MS = 600000
LIVENESS_MS = 600000
# Generous bounds on a hang: far beyond what a quit or an open takes, far below the limit.
QUIT_BOUND_S = 120
OPEN_BOUND_S = 120
REVIEW = "0123456789abcdef0123456789abcdef0123456789abcdef"
VIDEO = "stalledVideo_" + "a" * 40
OTHER_VIDEO = "otherVideo_" + "b" * 40

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Video stall page</title></head>
<body><p>Video stall page</p><script>
const report = (name, value) => fetch("/report", {method: "POST", body: JSON.stringify({name, value})});
async function call(name, args) {
  try { return {ok: await window.__EMBERQUAINT__.invoke(name, args)}; } catch (e) { return {err: e}; }
}
// A link of a later start arrives as this event: the first is the test's word that the read
// now waits; the second asks for the same open again with nothing waiting, for comparison.
let nudges = 0;
window.addEventListener("emberquaint:deep-link", async () => {
  if (++nudges > 1) {
    const t = performance.now();
    const opened = await call("native_video_open", {token: "%(other)s"});
    await report("again", {opened, openMs: performance.now() - t});
    return;
  }
  let t = performance.now();
  const status = await call("native_video_control", {action: "status"});
  const statusMs = performance.now() - t;
  t = performance.now();
  const opened = await call("native_video_open", {token: "%(other)s"});
  const openMs = performance.now() - t;
  await report("second", {status, statusMs, opened, openMs});
});
(async () => {
  const opening = call("native_video_open", {token: "%(video)s"});
  await report("opening", true);
  await report("opened", await opening);
  await report("played", await call("native_video_control", {action: "play"}));
})();
</script></body></html>"""


def bus_call(bus, name, path, iface, method, args, reply_type=None):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


class Run:
    """One start of the program on a service page that opens the video."""

    def __init__(self, opts, tmp, service, peer_log, name):
        self.service = service
        self.name = name
        env = program_env(os.path.join(tmp, name), opts.lsan_suppressions, EQ_SERVICE_ORIGIN=service.origin,
                          EQ_TEST_VIDEO_STREAM_TIMEOUT_MS=str(STREAM_TIME_LIMIT_MS),
                          EQ_TEST_VIDEO_LIVENESS_MS=str(LIVENESS_MS))
        self.env = env
        self.log = open(os.path.join(opts.artifacts, "program-stderr-%s.txt" % name), "w")
        self.proc = subprocess.Popen([opts.program, "emberquaint://review/" + REVIEW], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.item = "org.kde.StatusNotifierItem-%d-1" % self.proc.pid
        check(bool(wait_until(lambda: any(r["kind"] == "tray" and r["service"] == self.item
                                          for r in read_peer_log(peer_log)), 60)), "%s: the tray item registers" % name)

    def reports(self):
        return self.service.reports()

    def wait_report(self, name, timeout=60):
        got = wait_until(lambda: name in self.reports() and self.reports(), timeout)
        return (got or {}).get(name)

    def quit(self):
        """Chooses "Quit completely" in the tray menu; the seconds until the program ended, and
        its exit code (None when it did not end within the bound)."""
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        menu = bus_call(bus, self.item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)").unpack()[0]
        layout = bus_call(bus, self.item, menu, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()[1]
        quit_id = [child[0] for child in layout[2] if child[1].get("label") == "Quit completely"]
        start = time.monotonic()
        bus_call(bus, self.item, menu, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (quit_id[0], "clicked", GLib.Variant("s", ""), 0)))
        try:
            code = self.proc.wait(timeout=QUIT_BOUND_S)
        except subprocess.TimeoutExpired:
            code = None
        return time.monotonic() - start, code

    def stop(self):
        stop_program(self.proc, grace=0)
        self.log.close()


def serve(service, reply_of_video):
    service.cmd(cmd="reset")
    service.page("/en/view/", PAGE % {"video": VIDEO, "other": OTHER_VIDEO}, prefix=True)
    service.cmd(cmd="route", method="POST", path="/report", reply={"status": 204})
    service.cmd(cmd="route", method="GET", path="/api/video/stream/" + VIDEO,
                reply=dict({"ranged": True, "body_size": 5000000}, **reply_of_video))
    service.cmd(cmd="route", method="GET", path="/api/video/stream/" + OTHER_VIDEO,
                reply={"ranged": True, "body_size": 5000000})


def held(service):
    return service.cmd(cmd="wait_held", count=1, timeout_ms=60000)["count"] == 1


def main():
    opts = program_options()
    tmp = tempfile.mkdtemp(prefix="eq-e2e-video-stall-")
    peer_log = os.path.join(tmp, "peers.jsonl")
    service = TestService(opts.test_service, opts.test_ca)
    peers = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "desktop_peers.py"), peer_log],
                             env=program_env(os.path.join(tmp, "peers"), opts.lsan_suppressions))
    runs = []
    measured = {}
    try:
        check(bool(wait_until(lambda: any(r["kind"] == "ready" for r in read_peer_log(peer_log)), 20)),
              "the test tray watcher runs")

        # Quit while the open waits for its HEAD.
        serve(service, {"hold": True})
        run = Run(opts, tmp, service, peer_log, "held-head")
        runs.append(run)
        check(run.wait_report("opening") is True, "held-head: the page asked for the video")
        check(held(service), "held-head: the service holds the HEAD")
        seconds, code = run.quit()
        measured["quit during a held HEAD"] = seconds
        check(code == 0, "held-head: Quit completely ends the program with exit code 0 (%s, %.2f s)" % (code, seconds))

        # Quit while the playing video's ranged read waits for its body.
        serve(service, {"body_hold": True})
        run = Run(opts, tmp, service, peer_log, "stalled-read")
        runs.append(run)
        check(run.wait_report("opened") == {"ok": None}, "stalled-read: the video opens")
        check((run.wait_report("played") or {}).get("ok") is not None, "stalled-read: the video plays")
        check(held(service), "stalled-read: the service holds the range's body")
        seconds, code = run.quit()
        measured["quit during a stalled range read"] = seconds
        check(code == 0, "stalled-read: Quit completely ends the program with exit code 0 (%s, %.2f s)"
              % (code, seconds))

        # A new open while the old video's read waits.
        serve(service, {"body_hold": True})
        run = Run(opts, tmp, service, peer_log, "open-after-stall")
        runs.append(run)
        check(run.wait_report("opened") == {"ok": None}, "open-after-stall: the video opens")
        check((run.wait_report("played") or {}).get("ok") is not None, "open-after-stall: the video plays")
        check(held(service), "open-after-stall: the service holds the range's body")
        nudge = subprocess.run([opts.program, "emberquaint://review/after-stall"], env=run.env, capture_output=True,
                               text=True, timeout=60)
        check(nudge.returncode == 0, "open-after-stall: a later start hands its link over (%d)" % nudge.returncode)
        second = run.wait_report("second", OPEN_BOUND_S) or {}
        check(second.get("opened") == {"ok": None}, "open-after-stall: the new open succeeds (%s)" % second)
        check(second.get("status", {}).get("ok") is not None, "open-after-stall: status answers (%s)" % second)
        measured["status during a stalled read"] = second.get("statusMs", 0) / 1000
        measured["open during a stalled read"] = second.get("openMs", 0) / 1000
        nudge = subprocess.run([opts.program, "emberquaint://review/again"], env=run.env, capture_output=True,
                               text=True, timeout=60)
        again = run.wait_report("again", OPEN_BOUND_S) or {}
        check(again.get("opened") == {"ok": None}, "open-after-stall: the same open with nothing waiting (%s)" % again)
        measured["the same open with nothing waiting"] = again.get("openMs", 0) / 1000
        seconds, code = run.quit()
        measured["quit with nothing waiting"] = seconds
        check(code == 0, "open-after-stall: Quit completely ends the program with exit code 0 (%s)" % code)
    except Exception:
        exception()
    finally:
        for run in runs:
            run.stop()
        stop_program(peers, grace=0)
        service.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    for what, seconds in measured.items():
        print("measured: %s: %.2f s" % (what, seconds), flush=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
