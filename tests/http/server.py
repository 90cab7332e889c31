#!/usr/bin/env python3
"""A small HTTP server for the Kov HTTP tests, on 127.0.0.1 only.

It listens on the port given as its argument, or on a free one, prints its port on the first
line of standard output, then serves until killed:
  /hello            200, "hello", two Set-Cookie headers
  /echo             200, the request as text: the verb, then each header "Name: value",
                    then an empty line and the body
  /status/N         status N with the body "status N"
  /redirect         302 to /hello
  /to-file          302 to a file: URL
  /slow             200 after a pause of the seconds given as ?s= (default 30)
  /script           a Kov script; each fetch counts (see /count)
  /count            how many times /script was fetched
  /macro            a Kov script that defines a #macro and calls it
  /silent           no answer at all for the seconds given as ?s= (default 60), then closed
  /stall            headers promising 10 bytes, 2 of them, then nothing for ?s= seconds
  /cut              a status line, then the connection closed: the headers never end
  /drip             10 bytes, one each ?every= seconds (default 0.5)
  /drip-headers     a header line each ?every= seconds (default 0.3), ?n= of them (default
                    20), then the end of the headers and the body "dripped"
  /big-headers      ?kb= kilobytes of header lines (default 64) at once, then the body "big"
  /interim          an interim answer (102) each ?every= seconds (default 0.3), ?n= of them
                    (default 20), then the answer, "done"
  /crlf             200, text with CR LF and lone CR line ends
  /json             200, a JSON object served as application/json
  /json-array       200, a JSON array of one object holding false, as application/json
  /csv              200, one CSV line "a,b" served as text/csv
  /png              200, a PNG of one red pixel served as image/png
  /down.json        200, a maintenance page (<html>maintenance</html>) served as
                    application/json: JSON that does not decode
  /values           200, the Kov values "#(false) [[1]]" served as text/plain
  /latin1           200, the JSON [1, 2.5], with header lines in Latin-1 bytes (a
                    Content-Disposition file name, X-Latin: caf\xE9, a name X-N\xE9) beside
                    one in UTF-8 (X-Utf8: caf\xC3\xA9), and two Set-Cookie lines, the first in
                    Latin-1
  /redir/N          status N with Location: the path given as ?to=, whatever the verb
  /kv/NAME          200, "VERB LENGTH": the verb and the body length received, also logged
                    under NAME
  /seen/NAME        what /kv/NAME last received ("VERB LENGTH"), or "none"
  /f/NAME           200, "file NAME" with NAME's percent escapes decoded (so a name sent
                    with %20 comes back with its space), then, with a query, " query " and
                    the query decoded the same way
  /stalled-port     the port of a socket that takes no connection: its queue is full, so a
                    connection to it is never made (the other end hears nothing)
"""
import http.server
import socket
import struct
import sys
import time
import urllib.parse
import zlib


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


# One opaque red pixel, 8-bit RGB.
red_pixel_png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
                 + png_chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + png_chunk(b"IEND", b""))

fetches = {"script": 0}
seen = {}

# A listening socket with room for one waiting connection, taken by a connection of its own:
# the system drops every further attempt, which then waits for ever.
stalled = socket.socket()
stalled.bind(("127.0.0.1", 0))
stalled.listen(0)
stalled_filler = socket.create_connection(stalled.getsockname())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for name, value in headers:
            if name == "X-Tight":  # no space after the colon, as some servers send
                self._headers_buffer.append(("%s:%s\r\n" % (name, value)).encode())
            else:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        url = urllib.parse.urlparse(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if url.path == "/hello":
            self.answer(200, "hello", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"), ("X-Tight", "v")])
        elif url.path == "/echo":
            lines = [self.command] + ["%s: %s" % (k, v) for k, v in self.headers.items()]
            self.answer(200, "\n".join(lines).encode() + b"\n\n" + body)
        elif url.path.startswith("/status/"):
            n = int(url.path.split("/")[2])
            self.answer(n, "status %d" % n)
        elif url.path == "/redirect":
            self.answer(302, "moved", [("Location", "/hello")])
        elif url.path == "/to-file":
            self.answer(302, "moved", [("Location", "file:///etc/hostname")])
        elif url.path == "/slow":
            seconds = float(urllib.parse.parse_qs(url.query).get("s", ["30"])[0])
            time.sleep(seconds)
            self.answer(200, "late")
        elif url.path == "/script":
            fetches["script"] += 1
            self.answer(200, "Kov [] 1 + %d" % fetches["script"])
        elif url.path == "/macro":
            self.answer(200, "Kov [] #macro twice-m: func [x][x * 2] twice-m 21")
        elif url.path == "/count":
            self.answer(200, str(fetches["script"]))
        elif url.path in ("/silent", "/stall"):
            seconds = float(urllib.parse.parse_qs(url.query).get("s", ["60"])[0])
            if url.path == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", "10")
                self.end_headers()
                self.wfile.write(b"ab")
                self.wfile.flush()
            time.sleep(seconds)
            self.close_connection = True
        elif url.path == "/cut":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            self.wfile.flush()
            self.close_connection = True
        elif url.path == "/drip":
            every = float(urllib.parse.parse_qs(url.query).get("every", ["0.5"])[0])
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.flush()
            for c in b"0123456789":
                time.sleep(every)
                self.wfile.write(bytes([c]))
                self.wfile.flush()
        elif url.path in ("/drip-headers", "/interim"):
            query = urllib.parse.parse_qs(url.query)
            every = float(query.get("every", ["0.3"])[0])
            try:
                if url.path == "/drip-headers":
                    self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                    self.wfile.flush()
                for i in range(int(query.get("n", ["20"])[0])):
                    time.sleep(every)
                    if url.path == "/drip-headers":
                        self.wfile.write(b"X-Drip-%d: %d\r\n" % (i, i))
                    else:
                        self.wfile.write(b"HTTP/1.1 102 Processing\r\n\r\n")
                    self.wfile.flush()
                if url.path == "/drip-headers":
                    self.wfile.write(b"Content-Length: 7\r\n\r\ndripped")
                else:
                    self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone")
                self.wfile.flush()
            except OSError:  # the client gave up
                pass
            self.close_connection = True
        elif url.path == "/big-headers":
            kb = int(urllib.parse.parse_qs(url.query).get("kb", ["64"])[0])
            line = b"X-Big-%05d: " + b"x" * 1000 + b"\r\n"
            try:
                self.wfile.write(b"HTTP/1.1 200 OK\r\n" + b"".join(line % i for i in range(kb)))
                self.wfile.write(b"Content-Length: 3\r\n\r\nbig")
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
        elif url.path == "/crlf":
            self.answer(200, b"line1\r\nline2\rline3\r\n")
        elif url.path == "/json":
            self.answer(200, '{"a": 1}', [("Content-Type", "application/json")])
        elif url.path == "/json-array":
            self.answer(200, '[{"a": false}]', [("Content-Type", "application/json")])
        elif url.path == "/csv":
            self.answer(200, "a,b\n", [("Content-Type", "text/csv")])
        elif url.path == "/down.json":
            self.answer(200, "<html>maintenance</html>", [("Content-Type", "application/json")])
        elif url.path == "/values":
            self.answer(200, "#(false) [[1]]", [("Content-Type", "text/plain")])
        elif url.path == "/png":
            self.answer(200, red_pixel_png, [("Content-Type", "image/png")])
        elif url.path == "/latin1":
            # send_header writes each line's characters as Latin-1 bytes: a UTF-8 line is given
            # as its bytes read as Latin-1.
            self.answer(200, "[1, 2.5]", [
                ("Content-Type", "application/json"),
                ("Content-Disposition", 'attachment; filename="r\xe9sum\xe9.json"'),
                ("X-Latin", "caf\xe9"),
                ("X-N\xe9", "v"),
                ("X-Utf8", "caf\xe9".encode().decode("latin-1")),
                ("Set-Cookie", "n=caf\xe9"),
                ("Set-Cookie", "m=1"),
            ])
        elif url.path.startswith("/redir/"):
            status = int(url.path.split("/")[2])
            to = urllib.parse.parse_qs(url.query).get("to", ["/hello"])[0]
            self.answer(status, "moved", [("Location", to)])
        elif url.path.startswith("/kv/"):
            seen[url.path[4:]] = "%s %d" % (self.command, len(body))
            self.answer(200, seen[url.path[4:]])
        elif url.path.startswith("/seen/"):
            self.answer(200, seen.get(url.path[6:], "none"))
        elif url.path.startswith("/f/"):
            body = b"file " + urllib.parse.unquote_to_bytes(url.path[3:])
            if url.query:
                body += b" query " + urllib.parse.unquote_to_bytes(url.query)
            self.answer(200, body)
        elif url.path == "/stalled-port":
            self.answer(200, str(stalled.getsockname()[1]))
        else:
            self.answer(404, "not found")

    do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
