#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 that serves the files of a folder and misbehaves on purpose.

    misbehaving_server.py --root DIR --faults FILE --cert CRT --key KEY --port PORT --log FILE

FILE (JSON, read again for every request) maps a path to its fault:
  {"/pkg.sh": {"reset_after": 200000, "times": 1}}   reset the connection after that many bytes
                                                     of the body (0: right after the head)
  {"/a": {"endless_headers": true}}                 header lines of 1 kB without end
  {"/a": {"trickle": 0.2}}                          one body byte every that many seconds
  {"/a": {"endless_chunked": true}}                 a chunked body without end
  {"/a": {"content_length": 52428800}}              this Content-Length on a GET, the body
                                                     repeated up to it
  {"/a": {"head_length": 3000000}}                  this Content-Length on a HEAD
  {"/a": {"pad_headers": 300}}                      that many short header lines more
  {"CONNECT": {"endless_headers": true}}            the same for a proxy's answer to CONNECT:
                                                     the server is also a (spoiled) proxy
  {"/a": {"endless_headers": true, "before": "HTTP/1.1 100 Continue\r\n\r\n",
          "after_status": "\r\r\n"}}              raw text before the status line and after it
  {"/a": {"status_line": 200000}}                   a status line of that many bytes, then a whole
                                                     answer
  {"/a": {"endless_status": true}}                  a status line without end
  {"/a": {"long_header": 9216}}                     one header line of that many bytes
  {"/a": {"endless_chunk_line": true}}              a chunk-size line without end
  {"/a": {"chunk_extensions": 8000}}                a chunked body without end of one-byte chunks,
                                                     each with an extension of that many bytes
  {"/a": {"endless_trailer": true}}                 one chunk, the last chunk, then a trailer line
                                                     without end
  {"/a": {"head_without_length": true}}             HEAD answered 200 without Content-Length; the
                                                     GET is chunked
  {"HANDSHAKE": {"trickle": 0.2}}                   the TLS handshake answered with one byte every
                                                     that many seconds, without end
  {"HANDSHAKE": {"silent": true}}                   the ClientHello read and never answered
  {"/a": {"endless_chunk_line": true,
          "encoding": "Transfer-Encoding: %63hunked\r\n"}}  these raw header lines in place of
                                                     "Transfer-Encoding: chunked"
  {"/a": {"endless_body": 302, "location": "/b"}}   that status (a redirect to "location", or an
                                                     error) with a body without end and no length;
                                                     "trickle" sends it a byte at a time
  {"/a": {"before": "HTTP/1.1 103 Early Hints\r\n\r\n", "repeat": 3000}}
                                                     raw text, that many times, before an honest
                                                     answer
  {"/a": {"range_shift": 10}}                       a 206 whose Content-Range starts that many
                                                     bytes after what was asked (kept once "times"
                                                     is used up)
  {"CONNECT": {"refuse": "HTTP/1.1 500 SOCKS5: why"}} that status line, no body, then the close
  {"CONNECT": {"silent": true}}                     CONNECT never answered
  {"CONNECT": {"before": "HTTP/1.1 100 Continue\r\n\r\n", "repeat": 2}}
                                                     raw text, that many times, before the 200
  {"/a": {"framed": {"status": "HTTP/1.1 200 OK", "head": "Transfer-Encoding: chunked\r\n",
                     "chunk": 64, "after_first": "XX", "first_size": "-1",
                     "last": "0\r\nX-Checksum: none\r\n\r\n", "blank": "\r\n",
                     "body": false, "hold": true}}}
                                                     the file's bytes in that framing: the status
                                                     line, raw head lines ("{len}" is the file's
                                                     length), the blank line, then the file in
                                                     chunks of that size (each chunk's data
                                                     followed by CR LF, the first by "after_first",
                                                     the first size line "first_size" in place of
                                                     the hex size, then "last") or as it is; no
                                                     body with "body": false; "hold" keeps the
                                                     connection open after the answer
  {"/a": {"framed": {"status": "HTTP/1.0 200 OK", "cut": 100}, "close_notify": false,
          "gets_only": true}}                       only the body's first 100 bytes ("cut"), then
                                                     the close without TLS's closure alert
                                                     (close_notify, sent by default before every
                                                     close); "gets_only" answers HEAD as usual
  {"/a": {"head_cut": 20, "reset": true}}          HEAD's answer cut after that many bytes of its
                                                     head: a reset, else a close without TLS's
                                                     closure alert, after "hold" seconds (0.05 by
                                                     default); "times" then counts HEADs
  {"/a": {"head_status": 503, "times": 1}}         HEAD answered with that status (no body);
                                                     "times" then counts HEADs; GETs are served
"times" (default: always) is how many GETs the fault spoils; later ones are served whole.
"Range: bytes=N-" is answered 206. The log gets "<method> <path> range=<Range>" per request.
"""
import argparse
import json
import os
import socket
import socketserver
import ssl
import struct
import threading
import time

ARGS = None
LOCK = threading.Lock()
SPOILED = {}


def fault_for(method, path):
    try:
        with open(ARGS.faults) as f:
            faults = json.load(f)
    except (OSError, ValueError):
        faults = {}
    fault = faults.get(path, {})
    counted = "HEAD" if "head_cut" in fault or "head_status" in fault else "GET"
    if method != counted or "times" not in fault:
        return fault
    key = path + json.dumps(fault, sort_keys=True)  # a new fault counts afresh
    with LOCK:
        used = SPOILED.get(key, 0)
        if used >= fault["times"]:
            return {k: v for k, v in fault.items() if k in ("head_length", "range_shift")}
        SPOILED[key] = used + 1
    return fault


def read_head(sock):
    """A request's head, or None when the client went first."""
    head = b""
    while b"\r\n\r\n" not in head and len(head) < 65536:
        piece = sock.recv(4096)
        if not piece:
            return None
        head += piece
    return head


def reset(sock):
    # A linger of zero makes close send RST instead of FIN.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        if self.request.recv(8, socket.MSG_PEEK) == b"CONNECT ":
            try:
                self.proxy(self.request)
            except OSError:
                pass
            return
        handshake = fault_for("HANDSHAKE", "HANDSHAKE")
        if handshake.get("silent"):
            # Every byte the client sends is taken; nothing is ever answered.
            while self.request.recv(65536):
                pass
            return
        if "trickle" in handshake:
            self.request.recv(65536)  # the ClientHello
            # A server hello record of 16 KiB, one byte at a time, that never completes.
            record = b"\x16\x03\x03\x40\x00" + b"\x02" * 16384
            try:
                for i in range(len(record)):
                    self.request.sendall(record[i:i + 1])
                    time.sleep(handshake["trickle"])
            except OSError:
                pass
            return
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        try:
            sock = context.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.close_notify = True
        try:
            self.serve(sock)
            if self.close_notify:
                # The closure alert, without waiting long for the client's own.
                sock.settimeout(5)
                sock.unwrap().close()
        except (OSError, ssl.SSLError, ValueError):
            pass
        # A close without unwrap sends no closure alert: only TCP's FIN.
        sock.close()

    def serve(self, sock):
        head = read_head(sock)
        if head is None:
            return
        lines = head.split(b"\r\n")
        method, path = lines[0].decode().split(" ")[:2]
        headers = {}
        for line in lines[1:]:
            if b":" in line:
                name, value = line.split(b":", 1)
                headers[name.decode().strip().lower()] = value.decode().strip()
        rng = headers.get("range", "")
        with LOCK, open(ARGS.log, "a") as log:
            log.write("%s %s range=%s\n" % (method, path, rng))
        fault = fault_for(method, path)
        if method == "HEAD" and fault.get("gets_only"):
            fault = {k: v for k, v in fault.items() if k == "head_length"}
        self.pad = fault.get("pad_headers", 0)
        self.close_notify = fault.get("close_notify", True)

        if fault.get("endless_status"):
            sock.sendall(b"HTTP/1.1 200 ")
            while True:
                sock.sendall(b"a" * 65536)
        if "status_line" in fault:
            sock.sendall(b"HTTP/1.1 200 " + b"a" * fault["status_line"] +
                         b"\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
            return
        if "endless_body" in fault:
            status = fault["endless_body"]
            text = "HTTP/1.1 %d Spoiled\r\nConnection: close\r\n" % status
            if "location" in fault:
                text += "Location: %s\r\n" % fault["location"]
            sock.sendall((text + "\r\n").encode())
            while True:
                if "trickle" in fault:
                    sock.sendall(b"b")
                    time.sleep(fault["trickle"])
                else:
                    sock.sendall(b"b" * 65536)
        if "framed" in fault:
            self.framed(sock, fault["framed"], path)
            return
        if fault.get("endless_headers"):
            sock.sendall(fault.get("before", "").encode() + b"HTTP/1.1 200 OK\r\n" +
                         fault.get("after_status", "").encode())
            pad = b"x" * 1000
            n = 0
            while True:
                sock.sendall(b"X-Pad-%d: %s\r\n" % (n, pad))
                n += 1

        file = os.path.join(ARGS.root, path.lstrip("/"))
        if not os.path.isfile(file):
            self.answer(sock, "404 Not Found", {"Content-Length": "9"}, b"not found")
            return
        with open(file, "rb") as f:
            body = f.read()
        if method == "HEAD":
            if "head_status" in fault:
                self.answer(sock, "%d Spoiled" % fault["head_status"], {"Content-Length": "0"}, b"")
                return
            if "head_cut" in fault:
                text = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body)
                sock.sendall(text.encode()[:fault["head_cut"]])
                time.sleep(fault.get("hold", 0.05))
                self.close_notify = False
                if fault.get("reset"):
                    reset(sock)
                return
            if fault.get("head_without_length"):
                self.answer(sock, "200 OK", {}, b"")
                return
            length = fault.get("head_length", len(body))
            self.answer(sock, "200 OK", {"Content-Length": str(length)}, b"")
            return
        if fault.get("head_without_length"):
            self.start(sock, "200 OK", {"Transfer-Encoding": "chunked"})
            for at in range(0, len(body), 1 << 20):
                piece = body[at:at + (1 << 20)]
                sock.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
            sock.sendall(b"0\r\n\r\n")
            return
        if "long_header" in fault:
            self.start(sock, "200 OK", {"Content-Length": str(len(body)),
                                        "X-Long": "l" * fault["long_header"]})
            sock.sendall(body)
            return
        if fault.get("endless_chunk_line"):
            if "encoding" in fault:
                sock.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n" +
                             fault["encoding"].encode("latin-1") + b"\r\n")
            else:
                self.start(sock, "200 OK", {"Transfer-Encoding": "chunked"})
            sock.sendall(b"1;x=")
            while True:
                sock.sendall(b"x" * 65536)
        if "chunk_extensions" in fault:
            # Chunks of one byte, each with an extension of that many bytes: every line is within
            # its bound, the framing is not.
            self.start(sock, "200 OK", {"Transfer-Encoding": "chunked"})
            chunk = b"1;" + b"e" * fault["chunk_extensions"] + b"\r\nz\r\n"
            while True:
                sock.sendall(chunk * 8)
        if fault.get("endless_trailer"):
            self.start(sock, "200 OK", {"Transfer-Encoding": "chunked"})
            sock.sendall(b"1\r\nz\r\n0\r\nX-Trailer: ")
            while True:
                sock.sendall(b"t" * 65536)

        status = "200 OK"
        extra = {}
        if rng.startswith("bytes=") and rng.endswith("-"):
            start = int(rng[6:-1])
            if start >= len(body):
                self.answer(sock, "416 Range Not Satisfiable",
                            {"Content-Range": "bytes */%d" % len(body), "Content-Length": "0"},
                            b"")
                return
            shown = start + fault.get("range_shift", 0)
            extra["Content-Range"] = "bytes %d-%d/%d" % (shown, len(body) - 1, len(body))
            status = "206 Partial Content"
            body = body[start:]

        if fault.get("endless_chunked"):
            self.start(sock, status, {"Transfer-Encoding": "chunked"})
            block = (body or b"z") * max(1, 65536 // max(1, len(body)))
            while True:
                sock.sendall(b"%x\r\n%s\r\n" % (len(block), block))
        if "content_length" in fault:
            length = fault["content_length"]
            self.start(sock, status, {"Content-Length": str(length)})
            block = (body or b"z") * max(1, 65536 // max(1, len(body)))
            sent = 0
            while sent < length:
                piece = block[: length - sent]
                sock.sendall(piece)
                sent += len(piece)
            return
        extra["Content-Length"] = str(len(body))
        if "before" in fault:
            sock.sendall(fault["before"].encode("latin-1") * fault.get("repeat", 1))
        self.start(sock, status, extra)
        if "reset_after" in fault:
            sock.sendall(body[: fault["reset_after"]])
            time.sleep(0.05)
            reset(sock)
            return
        if "trickle" in fault:
            for i in range(len(body)):
                sock.sendall(body[i:i + 1])
                time.sleep(fault["trickle"])
            return
        sock.sendall(body)

    def proxy(self, sock):
        # A proxy's answer to CONNECT, spoiled as the fault "CONNECT" says.
        head = read_head(sock)
        if head is None:
            return
        with LOCK, open(ARGS.log, "a") as log:
            log.write("CONNECT %s range=\n" % head.split(b" ")[1].decode())
        fault = fault_for("CONNECT", "CONNECT")
        if fault.get("silent"):
            while sock.recv(65536):
                pass
            return
        if "refuse" in fault:
            sock.sendall(fault["refuse"].encode("latin-1") + b"\r\nContent-Length: 0\r\n\r\n")
            return
        sock.sendall(fault.get("before", "").encode("latin-1") * fault.get("repeat", 1))
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n")
        n = 0
        while fault.get("endless_headers") or n < fault.get("pad_headers", 0):
            sock.sendall(b"X-Pad-%d: %s\r\n" % (n, b"x" * 100))
            n += 1
        sock.sendall(b"\r\n")
        host, port = head.split(b" ")[1].decode().rsplit(":", 1)
        target = socket.create_connection((host, int(port)))

        def pump(source, sink):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    sink.sendall(data)
            except OSError:
                pass
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        back = threading.Thread(target=pump, args=(target, sock), daemon=True)
        back.start()
        pump(sock, target)
        back.join()
        target.close()

    def framed(self, sock, framing, path):
        file = os.path.join(ARGS.root, path.lstrip("/"))
        body = b""
        if os.path.isfile(file):
            with open(file, "rb") as f:
                body = f.read()
        head = framing.get("head", "").replace("{len}", str(len(body)))
        # The head goes first; the body is made in one pass, however small its chunks.
        sock.sendall((framing.get("status", "HTTP/1.1 200 OK") + "\r\n" + head +
                      framing.get("blank", "\r\n")).encode("latin-1"))
        pieces = []
        if not framing.get("body", True):
            pass
        elif "chunk" in framing:
            size = framing["chunk"]
            for at in range(0, len(body), size):
                piece = body[at:at + size]
                line = b"%x" % len(piece)
                after = b"\r\n"
                if at == 0:
                    line = framing.get("first_size", "%x" % len(piece)).encode("latin-1")
                    after = framing.get("after_first", "\r\n").encode("latin-1")
                pieces += [line, b"\r\n", piece, after]
            pieces.append(framing.get("last", "0\r\n\r\n").encode("latin-1"))
        else:
            pieces.append(body)
        text = b"".join(pieces)
        sock.sendall(text[:framing.get("cut", len(text))])
        if framing.get("hold"):
            time.sleep(30)

    def start(self, sock, status, headers):
        text = "HTTP/1.1 %s\r\nConnection: close\r\n" % status
        for name, value in headers.items():
            text += "%s: %s\r\n" % (name, value)
        for n in range(self.pad):
            text += "X-Pad-%d: %d\r\n" % (n, n)
        sock.sendall((text + "\r\n").encode())

    def answer(self, sock, status, headers, body):
        self.start(sock, status, headers)
        sock.sendall(body)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--root", "--faults", "--cert", "--key", "--log"):
        parser.add_argument(name, required=True)
    parser.add_argument("--port", type=int, required=True)
    ARGS = parser.parse_args()
    with Server(("127.0.0.1", ARGS.port), Handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
