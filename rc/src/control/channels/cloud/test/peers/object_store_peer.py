#!/usr/bin/python3
"""An object store on loopback for the transfer tests.

Makes its own CA and a server certificate for <bucket>.localhost with the
openssl command line, serves https on a free port of 127.0.0.1 and prints
"<port>" on the first line of standard output once it accepts connections.

Every request is checked as the real store does: Host must be
<bucket>.localhost:<port>, Date must parse, and Authorization must read
"OSS <id>:<signature>" with the signature recomputed here from the request
(HMAC-SHA1 over verb, Content-MD5 (empty), Content-Type, Date and
/<bucket>/<key>). A mismatch answers 403 SignatureDoesNotMatch.
GET of a stored file answers 200 with its bytes (404 NoSuchKey otherwise);
a key below "redirect/" answers 302 to the object named by the rest of the
key in this store, or to file:///etc/passwd when the rest is "file"; a key
below "cut/" announces more bytes than it sends and closes; below
"endless/" the body has no length and never ends; below "drip/" neither,
one byte every 0.2 s; below "huge/" it announces 1 TB and sends nothing
more (each of the last three until the client goes); below "trickle/" it
announces 400 bytes and sends them one every 0.05 s (20 s for the whole
object, until the client goes). A GET or PUT of a
key below "trailers/" answers 200 with a chunked body of one byte "t"
followed by 8 MiB of trailer lines (or until the client goes); a GET or PUT
of a key below "refusing/" answers 500 InternalError with an error body that
has no length and never ends (until the client goes), a PUT below
"rambling/" answers 200 with such a body and stores nothing; a PUT below
"slow/" reads its body about 10 KiB a second (1 KiB every 0.1 s, with a
receive buffer of a few KiB) before it stores it.
PUT stores the body below <root>/objects/<key>.
Each request appends "<verb> <key> <signature ok>" to <root>/requests.log.

usage: object_store_peer.py <root> <bucket> <access id> <secret>
"""
import base64
import time
import email.utils
import hashlib
import hmac
import http.server
import os
import socket
import ssl
import subprocess
import sys
import urllib.parse

root, bucket, access_id, secret = sys.argv[1:5]
objects = os.path.join(root, "objects")
os.makedirs(objects, exist_ok=True)


def make_certificates():
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ca_key, ca_crt = os.path.join(root, "ca.key"), os.path.join(root, "ca.pem")
    key, csr, crt = (os.path.join(root, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(root, "server.ext")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt,
        "-days", "2", "-subj", "/CN=transfer test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + bucket + ".localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s.localhost\n" % bucket)
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
        "-days", "2", "-extfile", ext)
    return crt, key


def expected_signature(verb, content_type, date, key):
    text = "%s\n\n%s\n%s\n/%s/%s" % (verb, content_type, date, bucket, key)
    digest = hmac.new(secret.encode(), text.encode(), hashlib.sha1).digest()
    return base64.b64encode(digest).decode()


def xml_error(code, message):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code><Message>%s</Message>"
            "<RequestId>REQ-%s</RequestId></Error>" % (code, message, code)).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def chunked_with_trailers(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.close_connection = True
        line = b"X-Trailer: " + b"t" * 1000 + b"\r\n"
        try:
            self.wfile.write(b"1\r\nt\r\n0\r\n")
            for _ in range(8 * 1024):
                self.wfile.write(line)
            self.wfile.write(b"\r\n")
            self.wfile.flush()
        except OSError:
            pass

    def endless_answer(self, status):
        self.send_response(status)
        self.send_header("Content-Type", "application/xml")
        self.end_headers()
        self.close_connection = True
        try:
            if status != 200:
                self.wfile.write(xml_error("InternalError", "endless refusal"))
            while True:
                self.wfile.write(b" " * 65536)
        except OSError:
            pass

    def checked_key(self):
        key = urllib.parse.unquote(self.path[1:])
        date = self.headers.get("Date", "")
        ok = self.headers.get("Host") == "%s.localhost:%d" % (bucket, port)
        try:
            ok = ok and email.utils.parsedate_to_datetime(date) is not None and date.endswith(" GMT")
        except (TypeError, ValueError):
            ok = False
        wanted = "OSS %s:%s" % (access_id, expected_signature(self.command, self.headers.get("Content-Type", ""),
                                                              date, key))
        ok = ok and hmac.compare_digest(self.headers.get("Authorization", ""), wanted)
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write("%s %s %s\n" % (self.command, key, "signed" if ok else "unsigned"))
        return key, ok

    def do_GET(self):
        key, ok = self.checked_key()
        if not ok:
            return self.reply(403, xml_error("SignatureDoesNotMatch", "signature mismatch"))
        if key.startswith("trailers/"):
            return self.chunked_with_trailers()
        if key.startswith("refusing/"):
            return self.endless_answer(500)
        if key.startswith("redirect/"):
            # Points at a stored object of this store, or at a local file.
            target = key[len("redirect/"):]
            self.send_response(302)
            self.send_header("Location", "file:///etc/passwd" if target == "file" else
                             "https://%s.localhost:%d/%s" % (bucket, port, target))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if key.startswith("cut/"):
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
            return
        if key.startswith("trickle/"):
            self.send_response(200)
            self.send_header("Content-Length", "400")
            self.end_headers()
            self.close_connection = True
            try:
                for _ in range(400):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        if key.startswith(("endless/", "drip/", "huge/")):
            self.send_response(200)
            if key.startswith("huge/"):
                self.send_header("Content-Length", str(10 ** 12))
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    if key.startswith("endless/"):
                        self.wfile.write(b"\0" * 65536)
                    elif key.startswith("drip/"):
                        self.wfile.write(b"d")
                        self.wfile.flush()
                        time.sleep(0.2)
                    else:
                        time.sleep(0.2)
                        self.wfile.flush()
            except OSError:
                pass
            return
        path = os.path.join(objects, key)
        if not os.path.isfile(path):
            return self.reply(404, xml_error("NoSuchKey", "no such key"))
        with open(path, "rb") as f:
            self.reply(200, f.read(), "application/octet-stream")

    def do_PUT(self):
        key, ok = self.checked_key()
        length = int(self.headers.get("Content-Length", "0"))
        if key.startswith("slow/"):
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            parts = []
            while length > 0:
                try:
                    part = self.rfile.read1(min(1024, length))
                except OSError:
                    return
                if not part:
                    return
                parts.append(part)
                length -= len(part)
                time.sleep(0.1)
            body = b"".join(parts)
        else:
            body = self.rfile.read(length)
        if not ok:
            return self.reply(403, xml_error("SignatureDoesNotMatch", "signature mismatch"))
        if key.startswith("trailers/"):
            return self.chunked_with_trailers()
        if key.startswith(("refusing/", "rambling/")):
            return self.endless_answer(500 if key.startswith("refusing/") else 200)
        path = os.path.join(objects, key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
        self.reply(200, b"")


certificate, private_key = make_certificates()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
port = server.server_address[1]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, private_key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(port, flush=True)
server.serve_forever()
