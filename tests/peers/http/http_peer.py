#!/usr/bin/python3
"""A loopback HTTP server for the tests (standard library only).

Prints "PORT <n>" once listening, appends one line per request to --out
(fields separated by tabs, each base64: method, path, query, the headers as
"Name: value" lines, body), and runs until its standard input closes. The path chooses the answer:
  /status/<code>          that status with a short body
  /redirect/<n>[/<code>]  a redirect (302 unless code given) to /redirect/<n-1>; /redirect/0 answers 200
  /to/<port>/<path>       a 302 to http://127.0.0.1:<port>/<path>
  /stall/<ms>             waits that long before answering 200
  /nostatus               a reply without a status line, then closes
  /close                  closes without answering
  /auth/<user>/<password> 200 when basic credentials match, else 401
  /slow/<ms>/<path>       the answer for /<path>, its body paused halfway for that long
  /drip/<ms>              200, a chunked body of one byte every <ms>, until the client leaves
  /endless                200, a chunked body sent as fast as the client reads, until it leaves
  /endless-headers        a status line, then header lines as fast as the client reads
anything else             200 "OK"
--serve PATH=FILE answers PATH with 200 and the file's bytes as they are at
that moment; --alias PATH=TARGET answers PATH as it would TARGET (both may be
given more than once); --backlog N sets the listen queue (the standard
library's 5 by default).
"""
import argparse
import base64
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        parts = urlsplit(self.path)
        headers = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
        fields = [self.command.encode(), parts.path.encode("latin-1"),
                  parts.query.encode("latin-1"), headers.encode("latin-1"), body]
        with self.server.lock, open(self.server.out, "a") as f:
            f.write("\t".join(base64.b64encode(x).decode() for x in fields) + "\n")

    def answer(self, code, body=b"OK", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def forever(self, pieces, pause, head=True):
        """Sends the pieces over and over, pausing between them, until the client leaves."""
        self.close_connection = True
        try:
            if head:
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
            while True:
                for piece in pieces:
                    self.wfile.write(piece)
                    self.wfile.flush()
                    if pause:
                        time.sleep(pause)
        except OSError:
            pass

    def served(self, path):
        name = self.server.files.get(path)
        if name is None:
            return None
        with open(name, "rb") as f:
            return f.read()

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        path = urlsplit(self.path).path
        path = self.server.aliases.get(path, path)
        p = path.strip("/").split("/")
        if p[0] == "slow" and len(p) > 2:
            data = self.served("/" + "/".join(p[2:])) or b"slow"
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            time.sleep(int(p[1]) / 1000.0)
            self.wfile.write(data[len(data) // 2:])
        elif p[0] == "drip" and len(p) > 1:
            self.forever([b"1\r\nx\r\n"], int(p[1]) / 1000.0)
        elif p[0] == "endless":
            self.forever([b"1000\r\n" + b"b" * 4096 + b"\r\n"], 0)
        elif p[0] == "endless-headers":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            self.forever([b"X-Pad: " + b"a" * 200 + b"\r\n"], 0, head=False)
        elif self.served(path) is not None:
            self.answer(200, self.served(path), [("Content-Type", "text/xml")])
        elif p[0] == "status" and len(p) > 1:
            self.answer(int(p[1]), b"status " + p[1].encode())
        elif p[0] == "redirect" and len(p) > 1:
            n = int(p[1])
            code = int(p[2]) if len(p) > 2 else 302
            if n <= 0:
                self.answer(200, b"arrived")
            else:
                self.answer(code, b"", [("Location", "/redirect/%d/%d" % (n - 1, code))])
        elif p[0] == "to" and len(p) > 1:
            self.answer(302, b"", [("Location", "http://127.0.0.1:%s/%s" % (p[1], "/".join(p[2:])))])
        elif p[0] == "stall" and len(p) > 1:
            time.sleep(int(p[1]) / 1000.0)
            self.answer(200, b"late")
        elif p[0] == "nostatus":
            self.wfile.write(b"hello there\r\n\r\n")
            self.close_connection = True
        elif p[0] == "close":
            self.close_connection = True
        elif p[0] == "auth" and len(p) > 2:
            want = "Basic " + base64.b64encode(("%s:%s" % (p[1], p[2])).encode()).decode()
            if self.headers.get("Authorization") == want:
                self.answer(200, b"welcome")
            else:
                self.answer(401, b"who", [("WWW-Authenticate", 'Basic realm="t"')])
        else:
            self.answer(200)

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--serve", action="append", default=[])
    p.add_argument("--alias", action="append", default=[])
    p.add_argument("--backlog", type=int, default=ThreadingHTTPServer.request_queue_size)
    a = p.parse_args()
    # A burst of hundreds of clients at once needs a listen queue to match.
    ThreadingHTTPServer.request_queue_size = a.backlog
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.out = a.out
    server.files = dict(x.split("=", 1) for x in a.serve)
    server.aliases = dict(x.split("=", 1) for x in a.alias)
    server.lock = threading.Lock()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
