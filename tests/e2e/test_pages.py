"""Loopback test pages for the shell's end-to-end test, on the project's test service: the
service origin and another HTTPS origin on another port, both with the test CA's
certificate, the service host with a certificate that no trusted CA issued, and the service
host over plain HTTP (a tiny server of this file). Every one listens on a port the system
chose. Pages report what they saw to the service origin's /report."""
import http.server
import os
import socket
import sys
import time
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_support import TestService  # noqa: E402

SERVICE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Service test page</title></head>
<body style="background:#1d4ed8;color:white;font:32px sans-serif"><h1>Service test page</h1>
<iframe src="%(foreign)s/frame" style="width:600px;height:120px"></iframe>
<script>
const report = (name, value) => fetch("/report", {method: "POST", body: JSON.stringify({name, value})});
async function call(name, args) {
  try { return {ok: await window.__EMBERQUAINT__.invoke(name, args)}; } catch (e) { return {err: e}; }
}
async function raw(name, init) {
  try { const r = await fetch("ipc://localhost/" + name, init); return {status: r.status, text: await r.text()}; }
  catch (e) { return {thrown: String(e)}; }
}
(async () => {
  await report("api", typeof window.__EMBERQUAINT__);
  await report("is_permission_granted", await call("notification:is_permission_granted"));
  await report("request_notification_permission", await call("request_notification_permission"));
  await report("notify", await call("notification:notify", {options: {title: "Page note", body: "From the service page", sound: "Default"}}));
  await report("test_notification", await call("test_notification", {locale: "en"}));
  await report("dialog", await call("dialog:open", {}));
  const frame = await call("native_video_frame", {});
  await report("frame_bytes", "ok" in frame ? {bytes: frame.ok instanceof ArrayBuffer} : frame);
  await report("unknown", await call("no_such_command", {}));
  await report("empty_name", await call("", {}));
  await report("control_name", await call("test_notification\\n", {}));
  await report("array_body", await raw("test_notification", {method: "POST", body: "[1]"}));
  await report("not_json", await raw("test_notification", {method: "POST", body: "{"}));
  await report("get", await raw("test_notification", {method: "GET"}));
  await report("oversized", await raw("test_notification", {method: "POST", body: JSON.stringify({locale: "x".repeat(1100000)})}));
  // The address as the browser reports it keeps [ ] | { } and a stray '%%' raw.
  history.replaceState(null, "", location.pathname + "?f[a]=1&x=a|b&q=100%%#s={a}");
  await report("raw_address", {href: location.href, call: await call("request_notification_permission")});
  await report("service_done", true);
  setTimeout(() => { location.href = "%(foreign)s/foreign"; }, 500);
})();
</script></body></html>"""

# A page of another origin (top level or framed) calling the bridge both ways.
OTHER_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Other page</title></head><body>
<p>%(label)s</p>
<script>
const report = (name, value) => fetch("%(service)s/report", {method: "POST", mode: "no-cors", body: JSON.stringify({name: "%(label)s:" + name, value})});
async function call(name, args) {
  if (!window.__EMBERQUAINT__) return {missing: true};
  try { return {ok: await window.__EMBERQUAINT__.invoke(name, args)}; } catch (e) { return {err: e}; }
}
async function raw(name, body) {
  try { const r = await fetch("ipc://localhost/" + name, {method: "POST", body}); return {status: r.status, text: await r.text()}; }
  catch (e) { return {thrown: String(e)}; }
}
(async () => {
  await report("api", typeof window.__EMBERQUAINT__);
  await report("request_notification_permission", await call("request_notification_permission"));
  await report("notify", await call("notification:notify", {options: {title: "Foreign note", body: "must not show"}}));
  await report("raw_request_notification_permission", await raw("request_notification_permission", "{}"));
  await report("raw_notify", await raw("notification:notify", JSON.stringify({options: {title: "Foreign raw note"}})));
  await report("done", true);
  %(next)s
})();
</script></body></html>"""



class Pages:
    """The three origins with their pages, and what the pages reported."""

    def __init__(self, service_script, ca_dir):
        self.service = TestService(service_script, ca_dir)
        self.foreign = TestService(service_script, ca_dir)
        self.rogue = TestService(service_script, ca_dir, "rogue-server")
        self.plain = PlainServer()
        service = self.service.origin
        self.rogue.page("/rogue", "<!doctype html><title>rogue</title><p>must not load</p>")
        self.service.page("/en/view/", SERVICE_PAGE % {"foreign": self.foreign.origin}, prefix=True)
        self.service.cmd(cmd="route", method="POST", path="/report",
                         reply={"status": 204, "headers": [["Access-Control-Allow-Origin", "*"]]})
        self.foreign.page("/frame", OTHER_PAGE % {"label": "frame", "service": service, "next": ""})
        nxt = 'setTimeout(() => { location.href = "%s/plain"; }, 300);' % self.plain.origin
        self.foreign.page("/foreign", OTHER_PAGE % {"label": "foreign", "service": service, "next": nxt})
        nxt = 'setTimeout(() => { location.href = "%s/rogue"; }, 300);' % self.rogue.origin
        self.plain.html = (OTHER_PAGE % {"label": "plain", "service": service, "next": nxt}).encode("utf-8")

    def reports(self):
        return self.service.reports()

    def wait_reports(self, names, timeout):
        deadline = time.monotonic() + timeout
        while True:
            got = self.reports()
            if all(n in got for n in names) or time.monotonic() > deadline:
                return got
            time.sleep(0.3)

    def page_requests(self, path):
        """The service's requests for `path`, each with its target and user agent."""
        out = []
        for r in self.service.requests(path):
            agent = [v for k, v in r["headers"] if k.lower() == "user-agent"]
            out.append({"target": r["target"], "user_agent": agent[0] if agent else ""})
        return out

    def stop(self):
        self.service.stop()
        self.foreign.stop()
        self.rogue.stop()
        self.plain.stop()


class PlainServer:
    """The service's host over plain HTTP on another port: one page, `html`."""

    def __init__(self):
        self.html = b""
        plain = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                found = urllib.parse.urlsplit(self.path).path == "/plain"
                body = plain.html if found else b"not found"
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8" if found else "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = DualStackServer(("::", 0), Handler)
        self.origin = "http://localhost:%d" % self.server.server_address[1]
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class DualStackServer(http.server.ThreadingHTTPServer):
    """Answers on ::1 and 127.0.0.1 alike, whichever "localhost" resolves to first."""
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()
