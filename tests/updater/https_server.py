#!/usr/bin/env python3
"""Loopback HTTPS server for the updater tests.

Serves the routes in <root>/routes.json, read afresh for every request:
  {"/path": {"status": 200, "file": "name", "accept": "application/json",
             "location": "...", "declare": 123, "chunked": true}}
"accept": answer 406 unless the request's Accept header is exactly this.
"declare": send this Content-Length whatever the file's size, then close.
"chunked": send the body in chunked transfer encoding (no length).
"rate": send the body at about this many bytes per second.
"cut": after this many bytes of the body, end the connection without a TLS
       close, although the head announced the whole body.
Every request is appended to <root>/requests.log as "path<TAB>accept<TAB>user-agent".
Prints the port on the first line of standard output once it listens.
"""
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import time


def main():
    root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("Accept", ""),
                                            self.headers.get("User-Agent", "")))
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
            route = routes.get(self.path)
            if route is None:
                return self.answer(404, b"no such route\n")
            if "accept" in route and self.headers.get("Accept") != route["accept"]:
                return self.answer(406, b"wrong Accept header\n")
            body = b""
            if "file" in route:
                with open(os.path.join(root, route["file"]), "rb") as f:
                    body = f.read()
            status = route.get("status", 200)
            if route.get("chunked"):
                self.send_response(status)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(body), 1000):
                    part = body[i:i + 1000]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.write(b"0\r\n\r\n")
                return
            extra = {"Location": route["location"]} if "location" in route else {}
            self.answer(status, body, route.get("declare"), extra, route.get("rate"), route.get("cut"))

        def send_body(self, body, rate, cut):
            if cut is not None:
                body = body[:cut]
            if rate is None:
                self.wfile.write(body)
            else:
                piece = max(1, min(65536, rate // 20))
                for i in range(0, len(body), piece):
                    self.wfile.write(body[i:i + piece])
                    self.wfile.flush()
                    time.sleep(piece / rate)
            if cut is not None:
                # The server closes the socket after this request; no TLS
                # close_notify is sent, and SO_LINGER 0 makes it a reset.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.close_connection = True

        def answer(self, status, body, declare=None, extra=None, rate=None, cut=None):
            self.send_response(status)
            for name, value in (extra or {}).items():
                self.send_header(name, value)
            if status != 204:
                self.send_header("Content-Length", str(len(body) if declare is None else declare))
            if declare is not None:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if status != 204:
                self.send_body(body, rate, cut)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # clients that stop reading early are part of the tests

    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
