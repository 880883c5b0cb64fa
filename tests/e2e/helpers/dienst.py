"""Local HTTPS test service for the end-to-end tests.

Listens on 127.0.0.1:443 (TLS, certificate from the sandbox) and 127.0.0.1:80
(plain HTTP, so tests can show that nothing was ever sent there), routes by the
Host header and records every request as one JSON line, before answering it.

Built-in routes (https; tests add their own, which win over these):
  <label>.tavo.test  /, /seite/*       a small dashboard page (see below)
                     /api/version      the Start Page's reachability probe
                     /download/bericht.pdf  a download with Content-Disposition
                     /status/404, /status/500
                     /haengt           never answers (until the service stops)
  tavo.test          /desktop/latest.json   204: no update
  cdn.example        /rahmen.html      the page inside the dashboard's iframe
  *.example          anything          a foreign page
  any host           POST /__report    where the pages report to
Plain HTTP gets 404 for everything unless a test adds an http route.
A route answers with a Response, HANG (never), a Stream (a body written piece
by piece) or a function of the Request giving one of these; a Pacer serves a
body in pieces that the test lets go one at a time. A Raw answer writes the
bytes on the wire itself, for answers no well-behaved server gives.

Pages report to the service with sendBeacon (fetch as a fallback), JSON:
  {"event": "load", "href", "title", "marker", "marker_at_load"}  on load
  {"event": "enter", "value"}  Return pressed in the input #suche
  {"event": "frame-load", ...}  the iframe page on cdn.example
"marker" is window.__TAVO_DESKTOP__ ({version, plattform} or null) as the page's
first script saw it, "marker_at_load" as it stood at the load event.

Standalone: python3 dienst.py --log FILE [--file HOST PATH FILE]... serves
until interrupted (inside the sandbox, which provides the certificate).
"""

from __future__ import annotations

import argparse
import fnmatch
import html
import http.server
import io
import json
import os
import signal
import socket
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable, Iterator, Union

SERVICE_DOMAIN = "tavo.test"
REPORT_PATH = "/__report"


@dataclass
class Request:
    scheme: str  # "https" or "http"
    host: str  # Host header, lower case, without port
    method: str
    target: str  # path and query as sent
    path: str  # without query
    query: dict[str, list[str]]
    headers: dict[str, str]  # lower-case names
    body: bytes


@dataclass
class Response:
    status: int = 200
    body: Union[bytes, str] = b""
    content_type: str = "text/plain; charset=utf-8"
    headers: dict[str, str] = field(default_factory=dict)


class Hang:
    """A route answer meaning: keep the connection open, never answer."""


HANG = Hang()


@dataclass
class Stream:
    """A route answer whose body is written piece by piece, flushed after
    each, as `pieces` yields them (a generator may block between pieces).
    With `length` the header declares Content-Length, else the body ends
    with the connection. Pieces shorter in all than `length` make a
    download that breaks off: the connection is closed after them."""
    pieces: Iterable[bytes]
    length: int | None = None
    status: int = 200
    content_type: str = "application/octet-stream"
    headers: dict[str, str] = field(default_factory=dict)


class Pacer:
    """Serves one body in pieces that the test lets go one at a time: the
    first piece goes out with the headers (Content-Length is the whole
    body's), every further one waits for release(). close() lets everything
    go; a test registers it as a cleanup so no request stays blocked.

        pacer = Pacer(data, cuts=[len(data) // 2])
        service.route("tavo.test", "/paket.tar.gz", pacer.respond)
        ...                     # the client has the first half
        pacer.release()         # now the rest
    """

    def __init__(self, data: bytes, cuts: Iterable[int]):
        self.data = data
        self.cuts = sorted(set(c for c in cuts if 0 < c < len(data)))
        self._released = 0
        self._closed = False
        self._cond = threading.Condition()

    def pieces(self) -> list[bytes]:
        bounds = [0, *self.cuts, len(self.data)]
        return [self.data[a:b] for a, b in zip(bounds, bounds[1:])]

    def release(self, count: int = 1) -> None:
        with self._cond:
            self._released += count
            self._cond.notify_all()

    def close(self) -> None:
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def respond(self, _req: Request) -> Stream:
        return Stream(self._paced(), length=len(self.data))

    def _paced(self) -> Iterator[bytes]:
        for i, piece in enumerate(self.pieces()):
            if i:
                with self._cond:
                    # Releases count for the pacer: a second request of the
                    # same body gets as far as the first without waiting.
                    self._cond.wait_for(lambda: self._closed or self._released >= i)
            yield piece


@dataclass
class Raw:
    """A route answer that writes everything after the request itself, status
    line and headers included, to the connection's file; the connection is
    closed when `write` returns (or raises OSError). For broken answers: an
    HTTP/1.0 status line, a body shorter than its Content-Length, a chunked
    body cut off in a chunk. `write` may block, e.g. on a test's Event."""
    write: Callable[[io.BufferedIOBase], None]


Responder = Union[Response, Hang, Stream, Raw,
                  Callable[[Request], Union[Response, Hang, Stream, Raw]]]


@dataclass
class _Route:
    scheme: str
    host: str  # fnmatch pattern
    path: str  # fnmatch pattern on the path without query
    method: str | None
    responder: Responder


_REPORT_SCRIPT = """<script>
(function () {
  function seen() {
    var m = window.__TAVO_DESKTOP__;
    return m ? {version: m.version, plattform: m.plattform} : null;
  }
  var marker = seen();
  function report(o) {
    o.href = location.href;
    o.marker = marker;
    o.marker_at_load = seen();
    var body = JSON.stringify(o);
    if (!(navigator.sendBeacon && navigator.sendBeacon('/__report', body)))
      fetch('/__report', {method: 'POST', body: body, keepalive: true});
  }
  window.__report = report;
  addEventListener('load', function () { report({event: '%(load_event)s', title: document.title}); });
})();
</script>"""


def _page(title: str, body: str, load_event: str = "load") -> str:
    return (
        '<!doctype html>\n<html lang="de"><head><meta charset="utf-8">'
        f"<title>{html.escape(title)}</title>\n"
        + _REPORT_SCRIPT % {"load_event": load_event}
        + f"\n</head><body>\n{body}\n</body></html>\n"
    )


def html_response(title: str, body: str, load_event: str = "load") -> Response:
    """A route answer for a test's own page: the body in a page that reports
    load_event like the built-in ones."""
    return Response(200, _page(title, body, load_event), "text/html; charset=utf-8")


def busy_page(title: str = "Ticker", every_ms: int = 0) -> Response:
    """A dashboard that never rests: a line chart of 300 points drawn anew on
    every animation frame and a timer every 100 ms, as tickers and polling
    do. It reports each change of its visibilityState ("sichtbarkeit") with
    the frames and ticks counted so far and its own clock (ms), its state at
    load ("sichtbarkeit-start"), with every_ms its counts that often
    ("zaehler"), and what is typed into its field when Enter is pressed
    ("enter")."""
    body = """<input id="feld" autofocus>
<canvas id="kurve" width="900" height="300"></canvas>
<script>
document.getElementById('feld').addEventListener('keydown', function (e) {
  if (e.key === 'Enter') window.__report({event: 'enter', value: e.target.value});
});
var bilder = 0, takte = 0;
var kurve = document.getElementById('kurve').getContext('2d');
function bild() {
  bilder++;
  kurve.clearRect(0, 0, 900, 300);
  kurve.beginPath();
  for (var i = 0; i < 300; i++)
    kurve.lineTo(i * 3, 150 + 120 * Math.sin((i + bilder) / 17) * Math.cos((i - bilder) / 41));
  kurve.strokeStyle = '#2a6';
  kurve.stroke();
  requestAnimationFrame(bild);
}
requestAnimationFrame(bild);
setInterval(function () { takte++; }, 100);
function melden(anlass) {
  window.__report({event: anlass, zustand: document.visibilityState, bilder: bilder, takte: takte,
                   zeit: performance.now()});
}
document.addEventListener('visibilitychange', function () { melden('sichtbarkeit'); });
addEventListener('load', function () { melden('sichtbarkeit-start'); });
var alle = EVERY;
if (alle) setInterval(function () { melden('zaehler'); }, alle);
</script>""".replace("EVERY", str(every_ms))
    return html_response(title, body)


def dashboard_page(host: str, iframe: bool = True) -> str:
    """The built-in dashboard; iframe=False leaves out the cdn.example frame
    (for tests that must see no navigation besides the page's own)."""
    label = host[: -len("." + SERVICE_DOMAIN)] if host.endswith("." + SERVICE_DOMAIN) else host
    links = [
        ("fremd", "https://fremd.example/seite?von=dashboard", ""),
        ("fremd-neu", "https://fremd.example/neu", "_blank"),
        ("firma-http", f"http://{host}/", ""),
        ("andere-firma", f"https://muster.{SERVICE_DOMAIN}/", ""),
        ("unterseite", "/seite/zwei", ""),
        ("unterseite-neu", "/seite/neu", "_blank"),
        ("mail", f"mailto:hilfe@{SERVICE_DOMAIN}?subject=Frage", ""),
        ("telefon", "tel:+49301234567", ""),
        ("download", "/download/bericht.pdf", ""),
    ]
    items = "\n".join(
        f'<li><a id="{i}" href="{html.escape(href)}"'
        + (f' target="{t}"' if t else "")
        + f">{i}</a></li>"
        for i, href, t in links
    )
    frame = ('<iframe id="rahmen" src="https://cdn.example/rahmen.html" width="300" height="80">'
             "</iframe>" if iframe else "")
    body = f"""<h1>Dashboard {html.escape(label)}</h1>
<input id="suche" autofocus>
<ul>
{items}
</ul>
{frame}
<script>
document.getElementById('suche').addEventListener('keydown', function (e) {{
  if (e.key === 'Enter') window.__report({{event: 'enter', value: e.target.value}});
}});
</script>"""
    return _page(f"Dashboard {label}", body)


DOWNLOAD_BODY = b"%PDF-1.4\n% TaVo E2E test file\n%%EOF\n"


class Service:
    """The service; start() it, add routes at any time, stop() it."""

    def __init__(
        self,
        log_path: str | os.PathLike,
        cert: str | None = None,
        key: str | None = None,
        address: str = "127.0.0.1",
        https_port: int = 443,
        http_port: int | None = 80,
        connect_delay: float = 0.0,
    ):
        """connect_delay: seconds each new connection waits before its TLS
        handshake, as a far server's connection set-up would (the benchmark's
        stand-in for a real network's round trips)."""
        self.log_path = Path(log_path)
        self._cert = cert or os.environ.get("TAVO_E2E_CERT")
        self._key = key or os.environ.get("TAVO_E2E_KEY")
        if not self._cert or not self._key:
            raise RuntimeError("no certificate: run inside sandbox.sh or pass cert and key")
        self._address = address
        self._https_port = https_port
        self._http_port = http_port
        self.connect_delay = connect_delay
        self._routes: list[_Route] = []
        self._records: list[dict] = []
        self._handshakes: list[str] = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._servers: list[http.server.ThreadingHTTPServer] = []
        self._threads: list[threading.Thread] = []
        self._add_default_routes()

    # --- configuration -----------------------------------------------------

    def route(self, host: str, path: str, responder: Responder, *, method: str | None = None,
              scheme: str = "https") -> None:
        """Answers requests to host (fnmatch pattern) and path (fnmatch pattern,
        query not included) with responder; later routes win over earlier ones."""
        with self._lock:
            self._routes.append(_Route(scheme, host, path, method, responder))

    def serve_file(self, host: str, path: str, data: Union[bytes, str, os.PathLike],
                   content_type: str = "application/octet-stream",
                   headers: dict[str, str] | None = None) -> None:
        """Serves bytes, or a file's bytes read at request time."""
        def respond(_req: Request) -> Response:
            body = data if isinstance(data, (bytes, str)) else Path(data).read_bytes()
            return Response(200, body, content_type, dict(headers or {}))
        self.route(host, path, respond)

    def hang(self, host: str, path: str) -> None:
        self.route(host, path, HANG)

    # --- lifecycle ---------------------------------------------------------

    def start(self) -> "Service":
        self.log_path.parent.mkdir(parents=True, exist_ok=True)
        self.log_path.touch()
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(self._cert, self._key)
        tls.set_alpn_protocols(["http/1.1"])
        tls.sni_callback = self._note_handshake
        self._listen("https", self._https_port, tls)
        if self._http_port is not None:
            self._listen("http", self._http_port, None)
        return self

    def stop(self) -> None:
        self._stopping.set()  # releases hanging requests
        for server in self._servers:
            server.shutdown()
            server.server_close()
            # A stopped service is gone: the connections a client keeps
            # open for its next requests end too.
            server.close_connections()
        for thread in self._threads:
            thread.join(timeout=5)
        self._servers.clear()
        self._threads.clear()

    def __enter__(self) -> "Service":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    # --- what was asked ----------------------------------------------------

    def requests(self, host: str | None = None, path: str | None = None,
                 method: str | None = None, scheme: str | None = None) -> list[dict]:
        """Recorded requests in arrival order; path compares without the query."""
        with self._lock:
            records = list(self._records)
        return [
            r for r in records
            if (host is None or r["host"] == host)
            and (path is None or r["target"].split("?", 1)[0] == path)
            and (method is None or r["method"] == method)
            and (scheme is None or r["scheme"] == scheme)
        ]

    def handshakes(self, host: str | None = None) -> list[str]:
        """The host names (SNI) of the TLS connections begun so far, requests
        or not, in order."""
        with self._lock:
            return [h for h in self._handshakes if host is None or h == host]

    def forget(self) -> None:
        """Drops the recorded requests and handshakes from memory (the log
        file keeps the requests)."""
        with self._lock:
            self._records.clear()
            self._handshakes.clear()

    def _note_handshake(self, _conn, server_name, _context) -> None:
        with self._lock:
            self._handshakes.append(server_name or "")

    def reports(self, host: str | None = None, event: str | None = None) -> list[dict]:
        """The pages' reports (POST /__report), each with the reporting host added."""
        out = []
        for r in self.requests(host=host, path=REPORT_PATH, method="POST"):
            try:
                report = json.loads(r.get("body", ""))
            except ValueError:
                continue
            if isinstance(report, dict) and (event is None or report.get("event") == event):
                report["host"] = r["host"]
                out.append(report)
        return out

    # --- inside ------------------------------------------------------------

    def _add_default_routes(self) -> None:
        company = "*." + SERVICE_DOMAIN
        # Generic first: later routes win.
        self.route("*", "*", Response(404, "nicht gefunden\n"))
        self.route("*", "*", Response(404, "nur https\n"), scheme="http")
        self.route("*.example", "*", lambda req: Response(
            200, _page(f"Fremde Seite {req.host}", f"<h1>Fremde Seite {html.escape(req.host)}</h1>"),
            "text/html; charset=utf-8"))
        self.route("*", REPORT_PATH, Response(204), method="POST")
        self.route(company, "/", lambda req: Response(
            200, dashboard_page(req.host), "text/html; charset=utf-8"))
        self.route(company, "/seite/*", lambda req: Response(
            200, dashboard_page(req.host), "text/html; charset=utf-8"))
        self.route(company, "/api/version", Response(
            200, '{"version":"1"}', "application/json"))
        self.route(company, "/download/bericht.pdf", Response(
            200, DOWNLOAD_BODY, "application/pdf",
            {"Content-Disposition": 'attachment; filename="bericht.pdf"'}))
        self.route(company, "/status/404", Response(404, "nicht gefunden\n"))
        self.route(company, "/status/500", Response(500, "Serverfehler\n"))
        self.route(company, "/haengt", HANG)
        self.route(SERVICE_DOMAIN, "/desktop/latest.json", Response(204))
        self.route("cdn.example", "/rahmen.html", Response(200, _page(
            "Rahmen", "<p>Rahmen von cdn.example</p>", "frame-load"), "text/html; charset=utf-8"))

    def _listen(self, scheme: str, port: int, tls: ssl.SSLContext | None) -> None:
        server = _Server((self._address, port), _Handler)
        server.service = self
        server.scheme = scheme
        server.tls = tls
        thread = threading.Thread(target=server.serve_forever, name=f"dienst-{scheme}",
                                  kwargs={"poll_interval": 0.1}, daemon=True)
        thread.start()
        self._servers.append(server)
        self._threads.append(thread)

    def _record(self, req: Request) -> None:
        record = {
            "time": time.time(),
            "scheme": req.scheme,
            "host": req.host,
            "method": req.method,
            "target": req.target,
            "headers": req.headers,
        }
        if req.body:
            record["body"] = req.body[:65536].decode("utf-8", "replace")
        with self._lock:
            self._records.append(record)
            with self.log_path.open("a", encoding="utf-8") as f:
                f.write(json.dumps(record, ensure_ascii=False) + "\n")

    def _answer(self, req: Request) -> Union[Response, Hang, Stream, Raw]:
        with self._lock:
            routes = list(reversed(self._routes))
        for r in routes:
            if (r.scheme == req.scheme and fnmatch.fnmatchcase(req.host, r.host)
                    and fnmatch.fnmatchcase(req.path, r.path)
                    and (r.method is None or r.method == req.method)):
                answer = r.responder(req) if callable(r.responder) else r.responder
                return answer
        return Response(404, "nicht gefunden\n")


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    service: Service
    scheme: str
    tls: ssl.SSLContext | None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._open: set[socket.socket] = set()
        self._open_lock = threading.Lock()

    def close_connections(self) -> None:
        with self._open_lock:
            for sock in self._open:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def finish_request(self, request, client_address):
        with self._open_lock:
            self._open.add(request)
        try:
            return self._finish_request(request, client_address)
        finally:
            with self._open_lock:
                self._open.discard(request)

    def _finish_request(self, request, client_address):
        # Headers and body go out in separate writes; with Nagle's algorithm
        # the body would wait for the client's delayed ACK of the headers
        # (about 40 ms on every response). Servers in use send at once.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The handshake runs here, in the request's own thread: in the
        # listening thread one silent client would stall every other one.
        if self.tls is None:
            return super().finish_request(request, client_address)
        request.settimeout(10)
        if self.service.connect_delay:
            time.sleep(self.service.connect_delay)
        try:
            conn = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return None
        # The TLS socket has taken over the connection from the plain one.
        with self._open_lock:
            self._open.add(conn)
        try:
            return super().finish_request(conn, client_address)
        finally:
            with self._open_lock:
                self._open.discard(conn)
            conn.close()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TavoTestDienst/1"
    timeout = 30  # idle keep-alive connections
    server: _Server

    def do_GET(self):  # noqa: N802 (the base class's naming)
        self._handle()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = do_GET

    def log_message(self, format, *args):  # noqa: A002
        pass  # the JSON log says it all

    def _handle(self) -> None:
        service = self.server.service
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        host = (self.headers.get("Host") or "").strip().lower()
        if host.startswith("["):
            host = host.split("]", 1)[0] + "]"
        else:
            host = host.rsplit(":", 1)[0] if ":" in host else host
        parts = urllib.parse.urlsplit(self.path)
        headers: dict[str, str] = {}
        for name, value in self.headers.items():
            name = name.lower()
            headers[name] = f"{headers[name]}, {value}" if name in headers else value
        req = Request(self.server.scheme, host, self.command, self.path, parts.path,
                      urllib.parse.parse_qs(parts.query), headers, body)
        service._record(req)

        answer = service._answer(req)
        if isinstance(answer, Hang):
            service._stopping.wait()
            self.close_connection = True
            return
        if isinstance(answer, Raw):
            try:
                answer.write(self.wfile)
                self.wfile.flush()
            except OSError:
                pass  # the client went away, or the writer broke the answer off itself
            self.close_connection = True
            return
        if isinstance(answer, Stream):
            self._stream(answer)
            return
        data = answer.body.encode("utf-8") if isinstance(answer.body, str) else answer.body
        self.send_response(answer.status)
        if answer.status not in (204, 304):
            self.send_header("Content-Type", answer.content_type)
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in answer.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD" and answer.status not in (204, 304):
            self.wfile.write(data)

    def _stream(self, answer: Stream) -> None:
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        if answer.length is not None:
            self.send_header("Content-Length", str(answer.length))
        else:
            self.close_connection = True
        self.send_header("Cache-Control", "no-store")
        for name, value in answer.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command == "HEAD":
            return
        sent = 0
        try:
            for piece in answer.pieces:
                if self.server.service._stopping.is_set():
                    break
                self.wfile.write(piece)
                self.wfile.flush()
                sent += len(piece)
        except OSError:
            self.close_connection = True  # the client went away
        if answer.length is not None and sent != answer.length:
            self.close_connection = True  # the client must not wait for the rest


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--log", required=True, help="JSON-lines request log")
    parser.add_argument("--file", nargs=3, action="append", default=[],
                        metavar=("HOST", "PATH", "FILE"), help="serve FILE at https://HOST/PATH")
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    args = parser.parse_args()
    service = Service(args.log, https_port=args.https_port, http_port=args.http_port)
    for host, path, file in args.file:
        service.serve_file(host, path, Path(file))
    done = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: done.set())
    with service:
        print(f"dienst: https on {args.https_port}, http on {args.http_port}", flush=True)
        done.wait()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
