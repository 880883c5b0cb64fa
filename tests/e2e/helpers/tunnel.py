"""A small HTTP proxy for the end-to-end tests: CONNECT only.

Listens on 127.0.0.1 (a free port), answers "CONNECT host:port" with 200 and
then relays bytes both ways, so the TLS session is the client's with the
server. Records every tunnel it was asked for (host, port, whether it was
relayed, how many bytes went each way, the Proxy-Authorization header's
presence). Anything but CONNECT gets 405 and is recorded too.

For hosts in `intercept`, it does what a proxy that wants to read the
traffic does: it answers the CONNECT and then speaks TLS itself with a
certificate of its own (a throwaway CA of its own, not the sandbox's), so
a client that checks certificates must give up.
"""

from __future__ import annotations

import select
import socket
import ssl
import subprocess
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path


@dataclass
class Tunnel:
    method: str
    host: str
    port: int
    relayed: bool = False
    intercepted: bool = False
    handshake_error: str = ""
    sent: int = 0  # client to server
    received: int = 0  # server to client
    proxy_authorization: bool = False


class TunnelProxy:
    def __init__(self, intercept: tuple[str, ...] = ()):
        self.intercept = set(intercept)
        self.tunnels: list[Tunnel] = []
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._stopped = threading.Event()
        self._threads: list[threading.Thread] = []
        self._folder: tempfile.TemporaryDirectory | None = None
        self._tls: ssl.SSLContext | None = None
        if self.intercept:
            self._tls = self._own_certificate()

    @property
    def address(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def start(self) -> "TunnelProxy":
        t = threading.Thread(target=self._accept, daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def stop(self) -> None:
        self._stopped.set()
        self._listener.close()
        if self._folder:
            self._folder.cleanup()

    def seen(self, host: str | None = None) -> list[Tunnel]:
        with self._lock:
            return [t for t in self.tunnels if host is None or t.host == host]

    # --------------------------------------------------------------------

    def _own_certificate(self) -> ssl.SSLContext:
        self._folder = tempfile.TemporaryDirectory(prefix="tunnel-")
        d = Path(self._folder.name)
        names = ",".join(f"DNS:{h}" for h in sorted(self.intercept))
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", str(d / "key.pem"), "-out", str(d / "cert.pem"), "-days", "1",
             "-subj", "/CN=Intercepting proxy", "-addext", f"subjectAltName={names}"],
            check=True, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(d / "cert.pem", d / "key.pem")
        return ctx

    def _accept(self) -> None:
        while not self._stopped.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            t.start()

    def _serve(self, conn: socket.socket) -> None:
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
                if len(head) > 65536:
                    return
            head, _, rest = head.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, _, target = lines[0].partition(" ")
            target = target.rsplit(" ", 1)[0]
            auth = any(line.lower().startswith("proxy-authorization:") for line in lines[1:])
            if method != "CONNECT":
                self._add(Tunnel(method, target, 0, proxy_authorization=auth))
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return
            host, _, port = target.rpartition(":")
            tunnel = Tunnel(method, host.strip("[]").lower(), int(port), proxy_authorization=auth)
            self._add(tunnel)
            if tunnel.host in self.intercept:
                self._intercept(conn, tunnel)
                return
            try:
                upstream = socket.create_connection((tunnel.host, tunnel.port), timeout=10)
            except OSError:
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                tunnel.relayed = True
                if rest:
                    upstream.sendall(rest)
                    tunnel.sent += len(rest)
                self._relay(conn, upstream, tunnel)

    def _intercept(self, conn: socket.socket, tunnel: Tunnel) -> None:
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        tunnel.intercepted = True
        try:
            with self._tls.wrap_socket(conn, server_side=True) as tls:
                # A client that refuses the certificate ends the handshake
                # with an alert, or (checking after it) hangs up before
                # sending anything; either way nothing of its request comes.
                tunnel.sent = len(tls.recv(4096))
        except (ssl.SSLError, OSError) as e:
            tunnel.handshake_error = str(e) or type(e).__name__

    def _relay(self, a: socket.socket, b: socket.socket, tunnel: Tunnel) -> None:
        a.settimeout(None)
        b.settimeout(None)
        while not self._stopped.is_set():
            ready, _, _ = select.select([a, b], [], [], 0.5)
            for s in ready:
                try:
                    data = s.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                (b if s is a else a).sendall(data)
                if s is a:
                    tunnel.sent += len(data)
                else:
                    tunnel.received += len(data)

    def _add(self, tunnel: Tunnel) -> None:
        with self._lock:
            self.tunnels.append(tunnel)
