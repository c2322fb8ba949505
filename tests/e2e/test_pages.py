"""Loopback test pages for the shell's end-to-end test, on the project's test service: the
service origin (https://localhost:47443) and another HTTPS origin on another port, both with
the test CA's certificate, and the service host over plain HTTP on a third port (a tiny
server of this file). Pages report what they saw to the service origin's /report."""
import http.server
import json
import socket
import subprocess
import sys
import time
import threading
import urllib.parse

SERVICE = "https://localhost:47443"
FOREIGN = "https://localhost:47444"
PLAIN = "http://localhost:47445"
# The service host with a certificate that no trusted CA issued.
ROGUE = "https://localhost:47446"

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



class TestService:
    """One copy of tests/test_service/test_service.py, scripted over its standard input."""

    def __init__(self, script, cert, key, port, wait_for_port=120):
        deadline = time.monotonic() + wait_for_port
        while True:
            self.proc = subprocess.Popen([sys.executable, script, "--cert", cert, "--key", key, "--port", str(port)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            line = self.proc.stdout.readline()
            if line and json.loads(line).get("ready"):
                break
            self.proc.wait()
            # Another test holds the port for a while: wait for it, then try again.
            if time.monotonic() > deadline:
                raise RuntimeError("the test service could not listen on port %d" % port)
            time.sleep(1)
        self.lock = threading.Lock()

    def cmd(self, **fields):
        with self.lock:
            self.proc.stdin.write(json.dumps(fields) + "\n")
            self.proc.stdin.flush()
            answer = json.loads(self.proc.stdout.readline())
        if not answer.get("ok"):
            raise RuntimeError("test service: %s" % answer)
        return answer

    def page(self, path, html, prefix=False):
        self.cmd(cmd="route", method="GET", path=path, prefix=prefix,
                 reply={"status": 200, "body": html, "headers": [["Content-Type", "text/html; charset=utf-8"],
                                                                  ["Cache-Control", "no-store"]]})

    def requests(self, path):
        return self.cmd(cmd="requests", path=path)["requests"]

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class Pages:
    """The three origins with their pages, and what the pages reported."""

    def __init__(self, service_script, ca_dir):
        cert, key = ca_dir + "/server.pem", ca_dir + "/server.key"
        self.service = TestService(service_script, cert, key, 47443)
        self.foreign = TestService(service_script, cert, key, 47444)
        self.rogue = TestService(service_script, ca_dir + "/rogue-server.pem", ca_dir + "/rogue-server.key", 47446)
        self.rogue.page("/rogue", "<!doctype html><title>rogue</title><p>must not load</p>")
        self.service.page("/en/view/", SERVICE_PAGE % {"foreign": FOREIGN}, prefix=True)
        self.service.cmd(cmd="route", method="POST", path="/report",
                         reply={"status": 204, "headers": [["Access-Control-Allow-Origin", "*"]]})
        self.foreign.page("/frame", OTHER_PAGE % {"label": "frame", "service": SERVICE, "next": ""})
        nxt = 'setTimeout(() => { location.href = "%s/plain"; }, 300);' % PLAIN
        self.foreign.page("/foreign", OTHER_PAGE % {"label": "foreign", "service": SERVICE, "next": nxt})
        nxt = 'setTimeout(() => { location.href = "%s/rogue"; }, 300);' % ROGUE
        plain_html = OTHER_PAGE % {"label": "plain", "service": SERVICE, "next": nxt}
        self.plain = PlainServer(plain_html)

    def reports(self):
        out = {}
        for r in self.service.requests("/report"):
            try:
                msg = json.loads(r["body"])
                out[msg["name"]] = msg.get("value")
            except (ValueError, KeyError, TypeError):
                pass
        return out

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
    """The service's host over plain HTTP on another port: one page."""

    def __init__(self, html):
        data = html.encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                found = urllib.parse.urlsplit(self.path).path == "/plain"
                body = data if found else b"not found"
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8" if found else "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        port = urllib.parse.urlsplit(PLAIN).port
        deadline = time.monotonic() + 120
        while True:
            try:
                self.server = DualStackServer(("::", port), Handler)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(1)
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
