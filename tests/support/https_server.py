#!/usr/bin/env python3
"""A loopback HTTPS server for tests, answering a script of routes.

It listens on 127.0.0.1 at a port the system picks and prints that port on the first line of
standard output. Every connection and request goes to the log file as one line:
"connect", "GET <path> <user agent>", then "done <path>" or "aborted <path>" once the answer was
sent or the client stopped taking it. It ends by itself after --lifetime seconds.

The --routes JSON file is read again for every request, so routes may be given once the port is
known. Each route is an object with:
  status    the status code (200)
  file      the body's bytes, from this file
  repeat    a body of this many "x" bytes, sent in chunks, instead of a file
  location  a Location header
  declared  the Content-Length to claim; a shorter body is then cut short by closing
  drip      seconds to wait before each byte of the body
Any other path answers 404.
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

CHUNK = 64 * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=60)
    args = parser.parse_args()

    def routes():
        try:
            with open(args.routes, encoding="utf-8") as file:
                return json.load(file)
        except OSError:
            return {}

    log_lock = threading.Lock()
    log_file = open(args.log, "a", encoding="utf-8")

    def log(line):
        with log_lock:
            log_file.write(line + "\n")
            log_file.flush()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, format, *values):
            pass

        def do_GET(self):
            log("GET {} {}".format(self.path, self.headers.get("User-Agent", "")))
            route = routes().get(self.path)
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                log("done " + self.path)
                return
            body = b""
            if "file" in route:
                with open(route["file"], "rb") as file:
                    body = file.read()
            length = route.get("repeat", len(body))
            self.send_response(route.get("status", 200))
            if "location" in route:
                self.send_header("Location", route["location"])
            self.send_header("Content-Length", str(route.get("declared", length)))
            self.end_headers()
            try:
                self.send_body(route, body, length)
                self.wfile.flush()
                log("done " + self.path)
            except OSError:
                log("aborted " + self.path)
                self.close_connection = True

        def send_body(self, route, body, length):
            if "drip" in route:
                for at in range(length):
                    time.sleep(route["drip"])
                    self.wfile.write(body[at : at + 1] if body else b"x")
                    self.wfile.flush()
            elif "repeat" in route:
                left = length
                while left > 0:
                    count = min(left, CHUNK)
                    self.wfile.write(b"x" * count)
                    left -= count
            else:
                self.wfile.write(body)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

        def finish_request(self, request, client_address):
            # Logged before the handshake, so that a client that never speaks TLS still shows.
            log("connect")
            request.settimeout(30)
            try:
                wrapped = context.wrap_socket(request, server_side=True)
            except OSError:
                return
            self.RequestHandlerClass(wrapped, client_address, self)

        def handle_error(self, request, client_address):
            pass

    server = Server(("127.0.0.1", 0), Handler)
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    sys.stdout.write("{}\n".format(server.server_address[1]))
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
