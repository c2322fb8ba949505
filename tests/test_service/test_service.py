#!/usr/bin/env python3
"""Loopback HTTPS test service: a scriptable stand-in for the Emberquaint service.

Start:   python3 test_service.py --cert server.pem --key server.key [--port N]
                 [--routes routes.json] [--static PREFIX=DIR ...] [--detached]
It serves HTTPS (HTTP/1.1) on 127.0.0.1 (and ::1 on the same port when it can) and prints one
line `{"ready": true, "port": N}` on stdout once it listens. Without --port the system picks a
free port, so any number of copies run side by side; the ready line says which one. The
program under test learns it from EQ_SERVICE_ORIGIN (https://localhost:N). Unless --detached, it reads
commands from stdin, one JSON object per line, answers each with one JSON line on stdout
(`{"ok": true, ...}` or `{"ok": false, "error": "..."}`) and exits when stdin closes.
With --detached it ignores stdin and runs until it is killed (benchmarks).
The C++ fixture tests/support/test_service_client.h and the TestService class of
tests/support/e2e_support.py wrap all of this.

Commands (field "cmd"):
  route    {"method": "GET"|"POST"|...|"*", "path": "/x", "prefix": false,
            "replies": [REPLY, ...]}     each request takes the next reply; the last repeats.
           Also "reply": REPLY for a single one. A later route for the same method and path
           replaces the earlier one.
  static   {"prefix": "/", "dir": "/some/folder"}     files under a URL prefix
  requests {"path": "/x"?}               the log: [{"method","version","target","path","headers":[[k,v]],
                                         "body_b64","body","t_ms"}] (optionally only those
                                         whose path starts with "path")
  wait_requests {"count": N, "path": "/x"?, "timeout_ms": 10000}   waits until the log
                                         holds N matching requests; answers "count"
  clear_requests {}                      empties the log
  wait_held {"count": N, "timeout_ms": 10000}   waits until N replies are held (see "hold");
                                         answers "count"
  release  {}                            lets every held reply go on
  reset    {}                            forgets routes, static folders and the log, releases held replies
  reset_connections {"count": N}         the next N connections are reset as soon as they are
                                         accepted (before the TLS handshake); -1: every one until
                                         the next reset_connections; 0: none. Answers "reset",
                                         how many were reset so far
  ping     {}
  stop     {}                            answers, then exits

REPLY (every field optional):
  status            200
  headers           [[name, value], ...]   value text may hold any byte as \\u00XX (latin-1)
  body              literal text (UTF-8), or body_b64, or body_size N (generated pattern
                    bytes: byte at offset i is i % 251), or body_file (a file's bytes)
  ranged            true: honour "Range: bytes=a-b" / "a-" / "-n" with 206 and content-range,
                    416 when unsatisfiable, 200 with the whole body without Range
  ignore_range      true: a ranged route answers 200 with the whole body anyway
  content_range     overrides the computed content-range value
  content_length    overrides the declared Content-Length text (e.g. "+1024"); "none" omits
                    it (the body then ends when the connection closes)
  chunked           true: send the body with chunked transfer coding
  delay_ms          wait before the reply head
  hold              true: hold the reply before its head until "release" (or the service ends)
  body_hold         true: send the head, then hold the body until "release"
  body_delay_ms     wait between the head and the body
  chunk_size        body written in pieces of this size (default 1 MiB) ...
  chunk_delay_ms    ... with this pause after each piece
  break_after       send only this many body bytes, then drop the connection without
                    ending the body (Content-Length still announces the whole body)
  redirect          shorthand: status 302 (unless given) and this Location
  close             true: "Connection: close" and close after the reply
HEAD requests get the head of the reply (its Content-Length included) and no body; a HEAD
without a route of its own takes the GET route of the same path.
Requests that match no route and no static folder get 404.
"""

import argparse
import base64
import errno
import json
import mimetypes
import os
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

PATTERN_PERIOD = 251
_PATTERN = bytes(i % PATTERN_PERIOD for i in range(PATTERN_PERIOD * 4200))  # just over 1 MiB
_START = time.monotonic()


def pattern_bytes(offset, length):
    """Generated body bytes: the byte at offset i is i % 251."""
    out = []
    while length > 0:
        start = offset % PATTERN_PERIOD
        n = min(length, len(_PATTERN) - start - PATTERN_PERIOD)
        out.append(memoryview(_PATTERN)[start:start + n])
        offset += n
        length -= n
    return out


class Body:
    """A reply body of known size that can hand out any slice of itself in pieces."""

    def __init__(self, reply):
        if "body_size" in reply:
            self.size = int(reply["body_size"])
            self._data = None
            self._file = None
        elif "body_file" in reply:
            self._file = reply["body_file"]
            self.size = os.path.getsize(self._file)
            self._data = None
        else:
            if "body_b64" in reply:
                self._data = base64.b64decode(reply["body_b64"])
            else:
                self._data = reply.get("body", "").encode("utf-8")
            self.size = len(self._data)
            self._file = None

    def pieces(self, offset, length, piece):
        end = offset + length
        if self._file is not None:
            with open(self._file, "rb") as f:
                f.seek(offset)
                while offset < end:
                    data = f.read(min(piece, end - offset))
                    if not data:
                        return
                    offset += len(data)
                    yield data
            return
        while offset < end:
            n = min(piece, end - offset)
            if self._data is not None:
                yield memoryview(self._data)[offset:offset + n]
            else:
                for part in pattern_bytes(offset, n):
                    yield part
            offset += n


class State:
    def __init__(self):
        self.lock = threading.Condition()
        self.routes = {}    # (method, path) -> route
        self.prefix_routes = []
        self.statics = []   # (prefix, dir)
        self.log = []
        self.held = 0         # replies waiting in hold()
        self.release_gen = 0  # moved on by "release" and "reset"
        self.resets_left = 0  # connections still to reset at accept; -1 for all
        self.resets_done = 0

    def take_reset(self):
        with self.lock:
            if self.resets_left == 0:
                return False
            if self.resets_left > 0:
                self.resets_left -= 1
            self.resets_done += 1
            return True

    def hold(self):
        with self.lock:
            gen = self.release_gen
            self.held += 1
            self.lock.notify_all()
            while self.release_gen == gen:
                self.lock.wait()

    def release(self):
        # The count drops at once, not as each released handler wakes: a "wait_held" that
        # follows must not count a reply that was already let go.
        with self.lock:
            self.release_gen += 1
            self.held = 0
            self.lock.notify_all()

    def reset(self):
        self.release()
        with self.lock:
            self.routes.clear()
            self.prefix_routes.clear()
            self.statics.clear()
            self.log.clear()

    def add_route(self, cmd):
        replies = cmd.get("replies")
        if replies is None:
            replies = [cmd.get("reply", {})]
        if not replies:
            raise ValueError("a route needs at least one reply")
        route = {"method": cmd.get("method", "*").upper(), "path": cmd["path"],
                 "replies": list(replies), "next": 0}
        with self.lock:
            if cmd.get("prefix"):
                self.prefix_routes = [r for r in self.prefix_routes
                                      if (r["method"], r["path"]) != (route["method"], route["path"])]
                self.prefix_routes.append(route)
                self.prefix_routes.sort(key=lambda r: -len(r["path"]))
            else:
                self.routes[(route["method"], route["path"])] = route

    def take_reply(self, method, path):
        with self.lock:
            # HEAD falls back to the GET route of the same path.
            methods = (method, "GET", "*") if method == "HEAD" else (method, "*")
            route = None
            for m in methods:
                route = self.routes.get((m, path))
                if route is not None:
                    break
            if route is None:
                for r in self.prefix_routes:
                    if r["method"] in methods and path.startswith(r["path"]):
                        route = r
                        break
            if route is None:
                return None
            i = min(route["next"], len(route["replies"]) - 1)
            route["next"] += 1
            return route["replies"][i]

    def static_file(self, path):
        with self.lock:
            statics = list(self.statics)
        for prefix, folder in sorted(statics, key=lambda s: -len(s[0])):
            if not path.startswith(prefix):
                continue
            rel = unquote(path[len(prefix):]).lstrip("/")
            full = os.path.realpath(os.path.join(folder, rel))
            root = os.path.realpath(folder)
            if full != root and not full.startswith(root + os.sep):
                return None
            if os.path.isdir(full):
                full = os.path.join(full, "index.html")
            if os.path.isfile(full):
                return full
        return None

    def matching(self, path):
        return [r for r in self.log if path is None or r["path"].startswith(path)]


STATE = State()


def header_text(value):
    # Header values travel through JSON as text; code points up to 0xFF stand for bytes.
    return value.encode("latin-1") if isinstance(value, str) else bytes(value)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "EmberquaintTestService"
    sys_version = ""

    def log_message(self, *args):
        pass

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length is not None:
            return self.rfile.read(int(length))
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data)
                data += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def _handle(self):
        body = self._read_body()
        target = self.path
        path = urlsplit(target).path
        entry = {
            "method": self.command,
            "version": self.request_version,
            "target": target,
            "path": path,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body_b64": base64.b64encode(body[:1 << 20]).decode("ascii"),
            "body": body[:1 << 20].decode("utf-8", "replace"),
            "t_ms": int((time.monotonic() - _START) * 1000),
        }
        with STATE.lock:
            STATE.log.append(entry)
            STATE.lock.notify_all()
        reply = STATE.take_reply(self.command, path)
        if reply is None:
            static = STATE.static_file(path)
            if static is not None:
                ctype = mimetypes.guess_type(static)[0] or "application/octet-stream"
                reply = {"body_file": static, "headers": [["Content-Type", ctype]]}
            else:
                reply = {"status": 404, "body": "not found",
                         "headers": [["Content-Type", "text/plain"]]}
        self._send(reply)

    def _send(self, reply):
        if reply.get("hold"):
            STATE.hold()
        if reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000)
        status = int(reply.get("status", 302 if "redirect" in reply else 200))
        headers = [(k, header_text(v)) for k, v in reply.get("headers", [])]
        if "redirect" in reply:
            headers.append(("Location", header_text(reply["redirect"])))
        body = Body(reply)
        start, length = 0, body.size
        names = {k.lower() for k, _ in headers}
        if reply.get("ranged"):
            if "accept-ranges" not in names:
                headers.append(("Accept-Ranges", b"bytes"))
            wanted = self.headers.get("Range")
            if wanted and not reply.get("ignore_range"):
                span = parse_range(wanted, body.size)
                if span is None:
                    status, length = 416, 0
                    if "content-range" not in names:
                        headers.append(("Content-Range", b"bytes */%d" % body.size))
                else:
                    start, last = span
                    length = last - start + 1
                    status = int(reply.get("status", 206))
                    if "content-range" not in names:
                        headers.append(("Content-Range", b"bytes %d-%d/%d" % (start, last, body.size)))
        if "content_range" in reply:
            headers = [(k, v) for k, v in headers if k.lower() != "content-range"]
            headers.append(("Content-Range", header_text(reply["content_range"])))
        chunked = bool(reply.get("chunked"))
        declared = reply.get("content_length")
        if chunked:
            headers.append(("Transfer-Encoding", b"chunked"))
        elif declared == "none":
            self.close_connection = True
        elif declared is not None:
            headers.append(("Content-Length", header_text(str(declared))))
        elif "content-length" not in names:
            headers.append(("Content-Length", b"%d" % length))
        if reply.get("close") or declared == "none":
            headers.append(("Connection", b"close"))
            self.close_connection = True

        out = self.wfile
        head = [b"HTTP/1.1 %d %s\r\n" % (status, self.responses.get(status, ("Reply",))[0].encode())]
        head += [k.encode("latin-1") + b": " + v + b"\r\n" for k, v in headers]
        head.append(b"\r\n")
        out.write(b"".join(head))
        if self.command == "HEAD" or status in (204, 304) or 100 <= status < 200:
            out.flush()
            return
        if reply.get("body_hold"):
            out.flush()
            STATE.hold()
        if reply.get("body_delay_ms"):
            out.flush()
            time.sleep(reply["body_delay_ms"] / 1000)
        piece = int(reply.get("chunk_size", 1 << 20))
        pause = reply.get("chunk_delay_ms", 0) / 1000
        limit = reply.get("break_after")
        sent = 0
        for data in body.pieces(start, length, piece):
            if limit is not None and sent + len(data) > limit:
                data = data[:limit - sent]
            if len(data):
                out.write(b"%x\r\n" % len(data) + bytes(data) + b"\r\n" if chunked else data)
                sent += len(data)
            if limit is not None and sent >= limit:
                break
            if pause:
                out.flush()
                time.sleep(pause)
        out.flush()
        if limit is not None and sent < length:
            # Drop the connection in the middle of the body, without a TLS close_notify.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if chunked:
            out.write(b"0\r\n\r\n")
            out.flush()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = _handle


def parse_range(value, size):
    value = value.strip()
    if not value.startswith("bytes=") or "," in value:
        return None
    first, _, last = value[6:].partition("-")
    try:
        if first == "":
            n = int(last)
            if n <= 0:
                return None
            return max(0, size - n), size - 1
        a = int(first)
        b = int(last) if last else size - 1
    except ValueError:
        return None
    if a >= size or b < a:
        return None
    return a, min(b, size - 1)


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, context, family=socket.AF_INET):
        self.address_family = family
        self.context = context
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        if STATE.take_reset():
            # A close with no linger sends a reset: the client sees the connection refused
            # midway, as from a network that dropped it.
            request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            request.close()
            return
        # The handshake runs on the connection's own thread, so a stalled client holds no
        # one else up.
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(request, client_address)
        except (ConnectionError, ssl.SSLError, OSError):
            pass

    def handle_error(self, request, client_address):
        pass


def run_command(cmd, servers):
    name = cmd.get("cmd")
    if name == "route":
        STATE.add_route(cmd)
        return {}
    if name == "static":
        with STATE.lock:
            STATE.statics.append((cmd.get("prefix", "/"), cmd["dir"]))
        return {}
    if name == "requests":
        with STATE.lock:
            return {"requests": STATE.matching(cmd.get("path"))}
    if name == "wait_requests":
        deadline = time.monotonic() + cmd.get("timeout_ms", 10000) / 1000
        with STATE.lock:
            while True:
                n = len(STATE.matching(cmd.get("path")))
                left = deadline - time.monotonic()
                if n >= cmd["count"] or left <= 0:
                    return {"count": n}
                STATE.lock.wait(left)
    if name == "wait_held":
        deadline = time.monotonic() + cmd.get("timeout_ms", 10000) / 1000
        with STATE.lock:
            while True:
                left = deadline - time.monotonic()
                if STATE.held >= cmd["count"] or left <= 0:
                    return {"count": STATE.held}
                STATE.lock.wait(left)
    if name == "release":
        STATE.release()
        return {}
    if name == "clear_requests":
        with STATE.lock:
            STATE.log.clear()
        return {}
    if name == "reset":
        STATE.reset()
        return {}
    if name == "reset_connections":
        with STATE.lock:
            STATE.resets_left = int(cmd["count"])
            return {"reset": STATE.resets_done}
    if name in ("ping", "stop"):
        return {}
    raise ValueError("unknown command %r" % name)


def bind(port, context):
    """The IPv4 server, and the IPv6 one on the same port when ::1 is there. With port 0 the
    system's choice for 127.0.0.1 may be taken on ::1 by someone else: then choose again."""
    for _ in range(50):
        v4 = TlsServer(("127.0.0.1", port), context)
        chosen = v4.server_address[1]
        try:
            return [v4, TlsServer(("::1", chosen), context, socket.AF_INET6)]
        except OSError as e:
            if e.errno == errno.EADDRINUSE and port == 0:
                v4.server_close()
                continue
            if e.errno in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT, errno.EADDRINUSE):
                return [v4]  # no IPv6 loopback here (or a fixed port taken there)
            raise
    raise RuntimeError("no port free on both loopback addresses")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0, help="0 (the default): a free port")
    parser.add_argument("--routes", help="a JSON file with a list of route commands")
    parser.add_argument("--static", action="append", default=[], help="PREFIX=DIR")
    parser.add_argument("--detached", action="store_true")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    servers = bind(args.port, context)
    port = servers[0].server_address[1]
    if args.routes:
        with open(args.routes) as f:
            for cmd in json.load(f):
                STATE.add_route(cmd)
    for spec in args.static:
        prefix, _, folder = spec.partition("=")
        STATE.statics.append((prefix, folder))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    out = sys.stdout
    out.write(json.dumps({"ready": True, "port": port}) + "\n")
    out.flush()
    if args.detached:
        threading.Event().wait()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            answer = {"ok": True}
            answer.update(run_command(cmd, servers))
        except Exception as e:  # the test sees the reason in its reply
            cmd = {}
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        out.write(json.dumps(answer) + "\n")
        out.flush()
        if cmd.get("cmd") == "stop":
            break
    # Connections still being served are cut off; the tests are done with them.
    os._exit(0)


if __name__ == "__main__":
    main()
