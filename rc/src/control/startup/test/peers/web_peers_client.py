"""Hostile and ordinary peers of the controller's browser ports, on loopback
only: plays one scenario and prints what it saw as one JSON object on
standard output (the test judges it).

usage: web_peers_client.py unread <port> <requests>
       web_peers_client.py idle <port> <upgraded> <half_open>
       web_peers_client.py idle_upload <port> <connections> <file>
       web_peers_client.py trickle_upload <port> <idle> <tricklers> <file>
       web_peers_client.py origins <upload_port> <port>...
       web_peers_client.py uploads <port> <file> <count>
       web_peers_client.py binary <port>
       web_peers_client.py static <port>
       web_peers_client.py ping_flood <port> <seconds>
       web_peers_client.py many_fields <upload_port> <fields> <field_bytes> <target>
       web_peers_client.py modbus_bounds <port> <devices>
       web_peers_client.py queued_bytes <port> <other_port> <home> <requests> <request_bytes>
       web_peers_client.py handler_bytes <port> <other_port> <home> <saves> <request_bytes> <refusals>
       web_peers_client.py rpc_log_lines <rpc_port> <count> <kib>
       web_peers_client.py page_log <port>
       web_peers_client.py stalled_frames <port> <peers> <declared_bytes> <hold_s>
       web_peers_client.py stalled_continuations <port> <peers> <declared_bytes> <hold_s> [leaver]
       web_peers_client.py stalled_messages <port> <hold_s> <bytes>...
       web_peers_client.py unread_many <port> <peers> <requests>
       web_peers_client.py declared_bodies <port> <peers> <body_bytes> <hold_s>
"""
import base64
import json
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time

import websocket

HOST = "127.0.0.1"
TIMEOUT = 30
# Every loop below ends by itself.
ADMIT_LIMIT_S = 240


def ws_connect(port, **kw):
    return websocket.create_connection("ws://%s:%d/" % (HOST, port), timeout=TIMEOUT, **kw)


def ask(ws, request):
    ws.send(json.dumps(request))
    return json.loads(ws.recv())


def masked_frame(payload, opcode=0x1):
    """A client frame (mask key zero: the payload goes as it is)."""
    n = len(payload)
    head = bytes([0x80 | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack("!Q", n)
    return head + b"\0\0\0\0" + payload


def raw_handshake(port, origin=None, host=None, timeout=TIMEOUT):
    """Opens a websocket by hand; (socket, HTTP status)."""
    s = socket.create_connection((HOST, port), timeout=timeout)
    key = base64.b64encode(os.urandom(16)).decode()
    lines = ["GET / HTTP/1.1", "Host: %s" % (host or "%s:%d" % (HOST, port)), "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: %s" % key, "Sec-WebSocket-Version: 13"]
    if origin is not None:
        lines.append("Origin: %s" % origin)
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            return s, 0
        head += chunk
    return s, int(head.split(b" ", 2)[1])


class FrameReader:
    """Server frames from a raw socket: (opcode, payload) or None at the end."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.ended = None  # at the end: "eof", "reset" or "timeout"

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                self.ended = "eof"
                return False
            self.buf += chunk
        return True

    def next(self):
        try:
            if not self._need(2):
                return None
            op = self.buf[0] & 0x0F
            n = self.buf[1] & 0x7F
            at = 2
            if n == 126:
                if not self._need(4):
                    return None
                n = struct.unpack("!H", self.buf[2:4])[0]
                at = 4
            elif n == 127:
                if not self._need(10):
                    return None
                n = struct.unpack("!Q", self.buf[2:10])[0]
                at = 10
            if not self._need(at + n):
                return None
            payload = self.buf[at:at + n]
            self.buf = self.buf[at + n:]
            return op, payload
        except socket.timeout:
            self.ended = "timeout"
            return None
        except OSError:
            self.ended = "reset"
            return None


def steady_client(port, stop, seen):
    """Asks for "update" every 50 ms until told to stop; counts answers."""
    try:
        ws = ws_connect(port)
        while not stop.is_set():
            t0 = time.monotonic()
            reply = ask(ws, {"task": "update"})
            seen["answered"] += 1 if reply.get("task") == "update" else 0
            seen["worst_s"] = max(seen["worst_s"], time.monotonic() - t0)
            time.sleep(0.05)
        ws.close()
    except Exception as e:  # noqa: BLE001 - reported to the test
        seen["error"] = repr(e)


def unread(port, requests):
    """Sends `requests` updates and reads nothing until all are sent."""
    other = {"answered": 0, "worst_s": 0.0}
    stop = threading.Event()
    t = threading.Thread(target=steady_client, args=(port, stop, other))
    t.start()
    s, status = raw_handshake(port)
    frame = masked_frame(b'{"task":"update"}')
    sent = 0
    batch = 10000
    try:
        while sent < requests:
            n = min(batch, requests - sent)
            s.sendall(frame * n)
            sent += n
    except OSError as e:
        send_error = repr(e)
    else:
        send_error = None
    # Now read what came back: the replies the server kept, then its close.
    s.settimeout(TIMEOUT)
    reader = FrameReader(s)
    replies = 0
    close_code = None
    while True:
        f = reader.next()
        if f is None:
            break
        op, payload = f
        if op == 0x8:
            close_code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 0
            break
        replies += 1
    s.close()
    time.sleep(0.5)
    stop.set()
    t.join()
    # A fresh client after it all.
    ws = ws_connect(port)
    after = ask(ws, {"task": "update"}).get("task")
    ws.close()
    return {"status": status, "sent": sent, "send_error": send_error, "replies_read": replies,
            "close_code": close_code, "other": other, "after": after}


def unread_one(port, requests, seen):
    """One raw peer of unread_many: sends `requests` updates, then reads what
    came back until the close frame or the socket's end."""
    s, status = raw_handshake(port)
    seen.update({"status": status, "sent": 0, "replies_read": 0, "close_code": None, "ended": None})
    frame = masked_frame(b'{"task":"update"}')
    try:
        while seen["sent"] < requests:
            n = min(1000, requests - seen["sent"])
            s.sendall(frame * n)
            seen["sent"] += n
    except OSError:
        pass
    s.settimeout(TIMEOUT)
    reader = FrameReader(s)
    while True:
        f = reader.next()
        if f is None:
            seen["ended"] = reader.ended
            break
        if f[0] == 0x8:
            seen["close_code"] = struct.unpack("!H", f[1][:2])[0] if len(f[1]) >= 2 else 0
            break
        seen["replies_read"] += 1
    s.close()


def unread_many(port, peers, requests):
    """`peers` connections at once each send `requests` updates and read
    nothing until all are sent, while a real page asks for "update" every
    50 ms; then a fresh page asks once more."""
    other = {"answered": 0, "worst_s": 0.0}
    stop = threading.Event()
    t = threading.Thread(target=steady_client, args=(port, stop, other))
    t.start()
    time.sleep(0.5)
    seen = [dict() for _ in range(peers)]
    threads = [threading.Thread(target=unread_one, args=(port, requests, seen[i])) for i in range(peers)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    time.sleep(0.5)
    stop.set()
    t.join()
    ws = ws_connect(port)
    after = ask(ws, {"task": "update"}).get("task")
    ws.close()
    return {"peers": seen, "other": other, "after": after}


def half_open_flood(port, count, stop, opened):
    """Keeps `count` connections open that never finish their handshake,
    opening a new one whenever the server drops one."""
    socks = []
    while not stop.is_set():
        alive = []
        for s in socks:
            try:
                s.setblocking(False)
                data = s.recv(1)
                if data == b"":
                    s.close()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            alive.append(s)
        socks = alive
        while len(socks) < count and not stop.is_set():
            try:
                s = socket.create_connection((HOST, port), timeout=2)
                s.sendall(b"GET / HTTP/1.1\r\n")  # and never more
                socks.append(s)
                opened[0] += 1
            except OSError:
                break
        time.sleep(0.2)
    for s in socks:
        s.close()


def try_client(port):
    try:
        ws = ws_connect(port)
        ws.settimeout(5)
        reply = ask(ws, {"task": "update"})
        if reply.get("task") == "update":
            return ws
        ws.close()
    except Exception:  # noqa: BLE001 - refused: tried again
        pass
    return None


def idle(port, upgraded, half_open):
    """Fills the port with upgraded connections that say nothing and a
    renewed flood of half-open handshakes; then a real client until it is
    admitted, and its work afterwards."""
    silent = []
    for _ in range(upgraded):
        s, status = raw_handshake(port, timeout=10)
        if status != 101:
            s.close()
            break
        silent.append(s)
    stop = threading.Event()
    opened = [0]
    flood = threading.Thread(target=half_open_flood, args=(port, half_open, stop, opened))
    flood.start()
    time.sleep(1.0)
    start = time.monotonic()
    first_refused = None
    ws = None
    attempts = 0
    while time.monotonic() - start < ADMIT_LIMIT_S:
        attempts += 1
        ws = try_client(port)
        if first_refused is None:
            first_refused = ws is None
        if ws is not None:
            break
        time.sleep(0.2)
    admitted_s = time.monotonic() - start
    worked = 0
    if ws is not None:
        for _ in range(10):
            try:
                if ask(ws, {"task": "update"}).get("task") == "update":
                    worked += 1
            except Exception:  # noqa: BLE001 - counted as not worked
                break
            time.sleep(0.1)
        ws.close()
    stop.set()
    flood.join()
    # A silent connection that gave its place up has had its close frame
    # (or the end of its stream).
    still_open = 0
    for s in silent:
        try:
            s.setblocking(False)
            data = s.recv(16)
            if data != b"" and (data[0] & 0x0F) != 0x8:
                still_open += 1
        except BlockingIOError:
            still_open += 1
        except OSError:
            pass
        s.close()
    return {"silent": len(silent), "half_open_opened": opened[0], "first_refused": first_refused,
            "admitted": ws is not None, "admitted_s": admitted_s, "attempts": attempts, "worked": worked,
            "silent_still_open": still_open}


def curl_upload(port, path, target, name, extra=()):
    out = subprocess.run(["curl", "-s", "-m", "300", "-o", "-", "-w", "\n%{http_code}", *extra,
                          "-F", "target=%s" % target, "-F", "fileName=%s" % name, "-F", "unpack=false",
                          "-F", "file=@%s" % path, "http://%s:%d/upload" % (HOST, port)],
                         capture_output=True, text=True, timeout=320)
    body, _, code = out.stdout.rpartition("\n")
    return {"body": body, "status": int(code or 0)}


def idle_flood(port, count, stop, opened, errors):
    socks = []
    while not stop.is_set():
        alive = []
        for s in socks:
            try:
                s.setblocking(False)
                if s.recv(1) == b"":
                    s.close()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            alive.append(s)
        socks = alive
        while len(socks) < count and not stop.is_set():
            try:
                socks.append(socket.create_connection((HOST, port), timeout=2))
                opened[0] += 1
            except OSError as e:
                errors.append(repr(e))
                break
        time.sleep(0.05)
    for s in socks:
        s.close()


def idle_upload(port, connections, path):
    """Keeps `connections` idle connections to the upload port, renewed as
    they are dropped; then two uploads."""
    stop = threading.Event()
    opened = [0]
    errors = []
    flood = threading.Thread(target=idle_flood, args=(port, connections, stop, opened, errors))
    flood.start()
    # The port is full once every idle connection stands.
    until = time.monotonic() + 20
    while opened[0] < connections and time.monotonic() < until:
        time.sleep(0.05)
    time.sleep(0.5)
    start = time.monotonic()
    first = curl_upload(port, path, "run/dist/", "idle_first.txt")
    first_s = time.monotonic() - start
    second = curl_upload(port, path, "run/dist/", "idle_second.txt")
    stop.set()
    flood.join()
    return {"opened": opened[0], "first": first, "first_s": first_s, "second": second, "errors": errors[-3:]}


def trickle_flood(port, count, stop, lives, answered):
    """Keeps `count` connections that send a request head one byte every
    2 s and never finish it, renewed as they are dropped; `lives` gets how
    long each dropped one lasted, `answered` whatever answer any got."""
    head = b"POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
    socks = []  # [socket, opened at, bytes sent, next send at]
    while not stop.is_set():
        now = time.monotonic()
        alive = []
        for entry in socks:
            s = entry[0]
            ended = False
            try:
                s.setblocking(False)
                data = s.recv(4096)
                if data == b"":
                    ended = True
                else:
                    answered.append(data[:32].decode("latin-1"))
            except BlockingIOError:
                pass
            except OSError:
                ended = True
            if not ended and now >= entry[3]:
                try:
                    s.send(head[entry[2] % len(head):][:1])
                    entry[2] += 1
                    entry[3] = now + 2.0
                except OSError:
                    ended = True
            if ended:
                lives.append(now - entry[1])
                s.close()
            else:
                alive.append(entry)
        socks = alive
        while len(socks) < count and not stop.is_set():
            try:
                s = socket.create_connection((HOST, port), timeout=2)
                socks.append([s, time.monotonic(), 0, time.monotonic()])
            except OSError:
                break
        time.sleep(0.05)
    now = time.monotonic()
    for entry in socks:
        lives.append(now - entry[1])
        entry[0].close()


def trickle_upload(port, idle_count, trickle_count, path):
    """Fills the upload port with renewed idle connections and renewed ones
    that trickle a head that never ends; then two uploads, and the
    tricklers' fate."""
    stop = threading.Event()
    opened = [0]
    errors = []
    lives = []
    answered = []
    flood = threading.Thread(target=idle_flood, args=(port, idle_count, stop, opened, errors))
    trickle = threading.Thread(target=trickle_flood, args=(port, trickle_count, stop, lives, answered))
    flood.start()
    trickle.start()
    until = time.monotonic() + 20
    while opened[0] < idle_count and time.monotonic() < until:
        time.sleep(0.05)
    time.sleep(1.5)
    start = time.monotonic()
    first = curl_upload(port, path, "run/dist/", "trickle_first.txt")
    first_s = time.monotonic() - start
    second = curl_upload(port, path, "run/dist/", "trickle_second.txt")
    # Long enough for the tricklers' heads to run out of time.
    time.sleep(max(0.0, 12.0 - (time.monotonic() - start)))
    ran_s = time.monotonic() - start
    stop.set()
    flood.join()
    trickle.join()
    return {"opened": opened[0], "first": first, "first_s": first_s, "second": second, "errors": errors[-3:],
            "ran_s": ran_s, "tricklers": len(lives), "trickler_longest_s": max(lives or [0.0]),
            "trickler_answers": answered[-3:]}


def uploads(port, path, count):
    """`count` uploads of the file at once, each to a name of its own."""
    results = [None] * count

    def one(i):
        results[i] = curl_upload(port, path, "run/dist/", "upload_%d.bin" % i)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return {"results": results}


def http_status(port, method, path, headers):
    s = socket.create_connection((HOST, port), timeout=TIMEOUT)
    lines = ["%s %s HTTP/1.1" % (method, path)] + ["%s: %s" % kv for kv in headers] + ["Content-Length: 0",
                                                                                    "Connection: close"]
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head else 0
    return status, body.decode("latin-1")


def origins(upload_port, ports):
    name = socket.gethostname().lower()
    pairs = {
        "rebinding": ("http://evil.example", "evil.example:%d"),
        "rebinding_same_port": ("http://evil.example:%d", "evil.example:%d"),
        "by_ip": ("http://127.0.0.1:8080", "127.0.0.1:%d"),
        "localhost": ("http://localhost", "localhost:%d"),
        "machine_name": ("http://%s" % name, name + ":%d"),
        "machine_name_local": ("http://%s.local" % name, name + ".local:%d"),
    }
    seen = {"machine_name": name}
    for port in ports:
        for key, (origin, host) in pairs.items():
            o = origin % port if "%d" in origin else origin
            s, status = raw_handshake(port, origin=o, host=host % port)
            s.close()
            seen["%d/%s" % (port, key)] = status
    for key, (origin, host) in pairs.items():
        o = origin % upload_port if "%d" in origin else origin
        hdrs = [("Host", host % upload_port), ("Origin", o)]
        status, body = http_status(upload_port, "OPTIONS", "/upload", hdrs)
        seen["upload_options/%s" % key] = [status, body]
        status, body = http_status(upload_port, "POST", "/upload", hdrs)
        seen["upload_post/%s" % key] = [status, body]
    return seen


def binary(port):
    ws = ws_connect(port)
    ws.send_binary(b'{"task":"\xff\xfeno\xc3such","id":7}')
    first = json.loads(ws.recv())
    ws.send(json.dumps({"task": "update"}))
    after = json.loads(ws.recv()).get("task")
    ws.close()
    return {"reply": first, "after": after}


def ui_log_flood(port, megabytes):
    """Sends `megabytes` MiB of browser log lines (1000 bytes each, in
    messages of about 15 MiB), then asks for "update"; 1.1 s after that
    answer, one more entry, "after the flood" (it carries the count of the
    flood's lines left out), and "update" again."""
    ws = ws_connect(port)
    lines = 15 * 1024
    message = json.dumps({"task": "uiLog", "req": {"info": ["u" * 999] * lines}})
    for _ in range((megabytes * 1024 + lines - 1) // lines):
        ws.send(message)
    ws.send(json.dumps({"task": "update"}))
    after = json.loads(ws.recv()).get("task")
    time.sleep(1.1)
    ws.send(json.dumps({"task": "uiLog", "req": {"info": ["after the flood"]}}))
    ws.send(json.dumps({"task": "update"}))
    last = json.loads(ws.recv()).get("task")
    ws.close()
    return {"after": after, "last": last}


def ui_log_long(port, count, megabytes):
    """Sends `count` browser log messages of one line of `megabytes` MiB
    each, then asks for "update"."""
    ws = ws_connect(port)
    message = json.dumps({"task": "uiLog", "req": {"info": ["v" * (megabytes << 20)]}})
    for _ in range(count):
        ws.send(message)
    ws.send(json.dumps({"task": "update"}))
    after = json.loads(ws.recv()).get("task")
    ws.close()
    return {"after": after}


def rpc_log_lines(rpc_port, count, kib):
    """Writes `count` lines of `kib` KiB each into the process log through
    the RPC port's log_info (Thrift's binary protocol, no stubs needed for a
    call of one string), each call answered before the next goes."""
    from thrift.Thrift import TMessageType, TType
    from thrift.protocol import TBinaryProtocol
    from thrift.transport import TSocket, TTransport
    sock = TSocket.TSocket(HOST, rpc_port)
    sock.setTimeout(TIMEOUT * 1000)
    transport = TTransport.TBufferedTransport(sock)
    proto = TBinaryProtocol.TBinaryProtocol(transport)
    transport.open()
    text = "r" * (kib << 10)
    answered = 0
    for seq in range(count):
        proto.writeMessageBegin("log_info", TMessageType.CALL, seq)
        proto.writeStructBegin("log_info_args")
        proto.writeFieldBegin("message", TType.STRING, 1)
        proto.writeString(text)
        proto.writeFieldEnd()
        proto.writeFieldStop()
        proto.writeStructEnd()
        proto.writeMessageEnd()
        transport.flush()
        _, kind, _ = proto.readMessageBegin()
        proto.skip(TType.STRUCT)
        proto.readMessageEnd()
        if kind == TMessageType.REPLY:
            answered += 1
    transport.close()
    return {"answered": answered}


def page_log(port):
    """A registered page asks for the error list, which brings the process
    log's waiting lines, then for "update"; what reached it before that
    reply (of each log_info line its text's length and what follows the
    text), and whether the page was closed instead."""
    ws = ws_connect(port)
    # "ioInfo" registers the page for the messages every page gets.
    registered = ask(ws, {"task": "ioInfo"}).get("task")
    ws.send(json.dumps({"task": "getErrorList"}))
    ws.send(json.dumps({"task": "update"}))
    seen = {"registered": registered, "closed": False, "log2ui_bytes": 0, "logs": [], "after": None}
    try:
        while True:
            opcode, data = ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                seen["closed"] = True
                seen["close"] = [struct.unpack("!H", data[:2])[0] if len(data) >= 2 else 0,
                                 data[2:].decode(errors="replace")]
                break
            text = data.decode()
            message = json.loads(text)
            if message.get("task") == "Log2UI":
                seen["log2ui_bytes"] += len(text.encode())
                # A line of log_info: its text's length, what follows it.
                for line in message.get("logs", []):
                    head = line.find("[BrixZuruvAPI info]:")
                    if head < 0:
                        continue
                    body = line[head + len("[BrixZuruvAPI info]:"):]
                    kept = len(body) - len(body.lstrip("r"))
                    seen["logs"].append([kept, body[kept:]])
            elif message.get("task") == "update":
                break
    except (websocket.WebSocketException, OSError):
        seen["closed"] = True
    if not seen["closed"]:
        ws.send(json.dumps({"task": "update"}))
        seen["after"] = json.loads(ws.recv()).get("task")
        ws.close()
    return seen


def static(port):
    seen = {}
    for path in ["/", "/index.html", "/missing.txt", "/../util/system.json", "/index.html%00.svg",
                 "/.temp/x", "/sub"]:
        status, body = http_status(port, "GET", path, [("Host", "%s:%d" % (HOST, port))])
        seen[path] = [status, len(body)]
    return seen


def ping_flood(port, seconds):
    """Sends pings, empty and full, for `seconds` and reads nothing, while
    another client asks for updates; then a fresh client."""
    other = {"answered": 0, "worst_s": 0.0}
    stop = threading.Event()
    t = threading.Thread(target=steady_client, args=(port, stop, other))
    t.start()
    s, status = raw_handshake(port)
    # Reads nothing, and takes as little as the kernel lets it.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    pair = masked_frame(b"", 0x9) + masked_frame(b"p" * 125, 0x9)
    burst = pair * 2000
    pings = 0
    send_error = None
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            s.sendall(burst)
            pings += 4000
    except OSError as e:
        send_error = repr(e)
    s.close()
    time.sleep(0.5)
    stop.set()
    t.join()
    ws = ws_connect(port)
    after = ask(ws, {"task": "update"}).get("task")
    ws.close()
    return {"status": status, "pings": pings, "send_error": send_error, "other": other, "after": after}


def many_fields(port, fields, field_bytes, target):
    """One upload whose form carries `fields` parts the upload does not
    read, each `field_bytes` long, before its own fields and its file."""
    boundary = "brixFieldsBoundary"
    value = b"v" * field_bytes
    head = []
    for i in range(fields):
        head.append(("--%s\r\nContent-Disposition: form-data; name=\"extra%d\"\r\n\r\n" % (boundary, i)).encode()
                    + value + b"\r\n")
    own = ("--{b}\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\n{t}\r\n"
           "--{b}\r\nContent-Disposition: form-data; name=\"fileName\"\r\n\r\nfields.txt\r\n"
           "--{b}\r\nContent-Disposition: form-data; name=\"unpack\"\r\n\r\nfalse\r\n"
           "--{b}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fields.txt\"\r\n"
           "Content-Type: text/plain\r\n\r\nthe file after the fields\r\n--{b}--\r\n").format(b=boundary, t=target)
    length = sum(len(p) for p in head) + len(own)
    s = socket.create_connection((HOST, port), timeout=TIMEOUT * 4)
    s.sendall(("POST /upload HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: multipart/form-data; boundary=%s\r\n"
               "Content-Length: %d\r\nConnection: close\r\n\r\n" % (HOST, port, boundary, length)).encode())
    batch = []
    for p in head:
        batch.append(p)
        if len(batch) >= 64:
            s.sendall(b"".join(batch))
            batch = []
    s.sendall(b"".join(batch) + own.encode())
    reply = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        reply += chunk
    s.close()
    text = reply.decode(errors="replace")
    status = int(text.split(" ", 2)[1]) if text.startswith("HTTP/") else 0
    return {"status": status, "body": text.rpartition("\r\n\r\n")[2], "sent": length}


def modbus_devices(ws):
    info = ask_until(ws, {"task": "modbusInfo"}, "modbusInfo")
    return info.get("master", {}).get("device", [])


def ask_until(ws, request, task):
    ws.send(json.dumps(request))
    while True:
        reply = json.loads(ws.recv())
        if reply.get("task") == task:
            return reply


def modbus_task(ws, name, req, seq=[0]):
    seq[0] += 1
    request = {"task": name, "id": seq[0], "ret": True, "req": req}
    ws.send(json.dumps(request))
    while True:
        reply = json.loads(ws.recv())
        if reply.get("task") == name and reply.get("id") == seq[0]:
            return reply.get("res", {})


def modbus_bounds(port, devices):
    """Names at and past the longest kept, a run of every address a device
    has and one past the last address, then `devices` new device addresses; every device added is
    deleted again."""
    ws = ws_connect(port)
    out = {}
    # Names at and past the longest a master keeps (255 bytes).
    out["name_255"] = modbus_task(ws, "addModbusSignal", {"ip": "127.0.0.1", "slaveNum": 1, "signalType": 0,
                                                         "signalAddr": 0, "name": "n" * 255})
    out["name_256"] = modbus_task(ws, "addModbusSignal", {"ip": "127.0.0.1", "slaveNum": 1, "signalType": 0,
                                                         "signalAddr": 0, "name": "m" * 256})
    out["key_15m"] = modbus_task(ws, "addModbusDevice", {"ip": "k" * (15 << 20), "name": ""})
    out["device_name_15m"] = modbus_task(ws, "addModbusDevice", {"ip": "127.3.0.1", "name": "d" * (15 << 20)})
    out["long_names_held"] = sorted(len(sig["name"]) for d in modbus_devices(ws) for sig in d.get("signal", [])
                                    if sig["name"][:1] in ("n", "m"))
    out["devices_named"] = sorted(len(d["ip"]) for d in modbus_devices(ws))
    t0 = time.monotonic()
    out["huge_run"] = modbus_task(ws, "addModbusSignal", {"ip": "127.0.0.1", "slaveNum": 1, "signalType": 0,
                                                         "signalAddr": 0, "name": "run", "len": 65536})
    out["huge_run_s"] = time.monotonic() - t0
    out["signals_after_run"] = sum(len(d.get("signal", [])) for d in modbus_devices(ws))
    out["past_last_address"] = modbus_task(ws, "addModbusSignal",
                                           {"ip": "127.0.0.1", "slaveNum": 1, "signalType": 0,
                                            "signalAddr": 2147483647, "name": "edge", "len": 3})
    out["edge_names"] = sorted(sig["name"] for d in modbus_devices(ws) for sig in d.get("signal", [])
                               if sig["name"].startswith("edge"))
    out["signals_deleted"] = all(modbus_task(ws, "deleteModbusDevice", {"ip": d["ip"]}).get("success")
                                 for d in modbus_devices(ws))
    out["devices_after_delete"] = len(modbus_devices(ws))
    refusals = []
    for i in range(devices):
        res = modbus_task(ws, "addModbusDevice", {"ip": "127.2.%d.%d" % (i // 200, i % 200 + 1), "name": "d%d" % i})
        if not res.get("success"):
            refusals.append({"index": i, "error": res.get("error", "")})
    out["refusals"] = refusals
    out["devices_held"] = len(modbus_devices(ws))
    out["deleted"] = all(modbus_task(ws, "deleteModbusDevice", {"ip": d["ip"]}).get("success")
                         for d in modbus_devices(ws))
    out["devices_at_end"] = len(modbus_devices(ws))
    out["after"] = ask(ws, {"task": "update"}).get("task")
    ws.close()
    return out


class Answers:
    """A client that reads until the answer it waits for; the task replies
    met on the way (refusals of requests sent without "ret") are kept."""

    def __init__(self, port, timeout=TIMEOUT):
        self.ws = ws_connect(port)
        self.ws.settimeout(timeout)
        self.met = []

    def until(self, matches):
        for reply in self.met:
            if matches(reply):
                self.met.remove(reply)
                return reply
        while True:
            reply = json.loads(self.ws.recv())
            if matches(reply):
                return reply
            if "res" in reply:
                self.met.append(reply)

    def task(self, request):
        """Sends a task request with "ret" and returns its "res"."""
        request["ret"] = True
        self.ws.send(json.dumps(request))
        return self.reply(request["task"], request["id"])

    def reply(self, task, id):
        return self.until(lambda r: r.get("task") == task and r.get("id") == id).get("res")

    def status(self):
        self.ws.send(json.dumps({"task": "update"}))
        return self.until(lambda r: r.get("task") == "update" and "res" not in r).get("task")


def queued_bytes(port, other_port, home, requests, request_bytes):
    """Holds the port's submission worker in a blocking program run, then
    sends `requests` blocking file saves whose texts are `request_bytes`
    long, each of which would wait for the worker with its content;
    meanwhile another client asks the same port for its status and saves a
    file through another port. Then the program is stopped, and the port
    serves the peer's next request."""
    peer = Answers(port, timeout=TIMEOUT * 4)
    out = {}
    for n, name in enumerate(["powerOn", "enable"]):
        out[name] = peer.task({"task": name, "id": n + 1, "block": True})
    out["save_prog"] = peer.task({"task": "saveProg", "id": 3, "req": {"name": "program/queued_bytes.lua",
                                                                       "prog": "while true do sleep_ms(100) end\n"}})
    peer.ws.send(json.dumps({"task": "runProg", "id": 4, "block": True, "ret": True,
                             "req": {"name": "program/queued_bytes.lua"}}))
    head = '{"task":"saveFile","id":%d,"block":true,"req":{"path":"%s/queued_bytes.txt","content":"'
    sizes = []
    for k in range(requests):
        start = head % (100 + k, home)
        text = start + "q" * (request_bytes - len(start) - 3) + '"}}'
        sizes.append(len(text.encode()))
        peer.ws.send(text)
    # A connection's requests are read in turn: the status comes once every
    # save was queued or refused.
    out["status_after_saves"] = peer.status()
    out["sizes"] = sizes
    out["content_bytes"] = request_bytes - len(head % (100, home)) - 3
    out["refused"] = [{"id": r.get("id"), "error": r["res"].get("error")} for r in peer.met
                      if r.get("task") == "saveFile"]
    other = Answers(port)
    out["other_status"] = other.status()
    other.ws.close()
    second = Answers(other_port)
    out["other_port_save"] = second.task({"task": "saveFile", "id": 1,
                                          "req": {"path": home + "/queued_other.txt", "content": "other"}})
    second.ws.close()
    peer.ws.send(json.dumps({"task": "stop", "id": 6}))
    out["run"] = peer.reply("runProg", 4)
    # Behind the saves that waited: answered once they are done.
    out["after"] = peer.task({"task": "saveFile", "id": 7,
                              "req": {"path": home + "/queued_after.txt", "content": "after"}})
    for n, name in enumerate(["disable", "powerOff"]):
        out[name] = peer.task({"task": name, "id": 8 + n, "block": True})
    peer.ws.close()
    return out


class SlowService:
    """A task service on a port of its own that takes one call and answers
    it only when released: meanwhile it trickles the first bytes of an
    answer, one every few seconds, and the test gives the link a receive
    time-out longer than the scenario, so the call waits for as long as the
    scenario needs."""

    ANSWER_HEAD = struct.pack("!I", 0x80010002) + struct.pack("!I", 17) + b"call_general_task"

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.called = threading.Event()
        self.released = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(TIMEOUT)
        conn, _ = self.listener.accept()
        conn.settimeout(TIMEOUT)
        conn.recv(65536)
        self.called.set()
        for byte in self.ANSWER_HEAD:
            if self.released.wait(5):
                break
            conn.sendall(bytes([byte]))
        self.released.wait(ADMIT_LIMIT_S)
        conn.close()
        self.listener.close()

    def release(self):
        self.released.set()
        self.thread.join(TIMEOUT)


def handler_bytes(port, other_port, home, saves, request_bytes, refusals):
    """Holds the file handler in a call to a task service that does not
    answer yet, then sends `saves` non-blocking file saves whose texts are
    `request_bytes` long, each of which would wait for the handler with its
    content; the first `refusals` refusals are awaited (a refusal is
    answered at once, a save taken only once the handler is free).
    Meanwhile another client of the port asks for its status, and a client
    of another port asks for its status and saves a small file. Then the
    service answers, and the saves taken are done."""
    service = SlowService()
    peer = Answers(port, timeout=TIMEOUT * 4)
    out = {"refused": [], "done_while_held": []}
    out["create"] = peer.task({"task": "createKestrelCom", "id": 1,
                               "req": {"name": "queue_hold", "ip": HOST, "port": service.port}})
    out["connect"] = peer.task({"task": "connectKestrelCom", "id": 2, "req": {"name": "queue_hold"}})
    peer.ws.send(json.dumps({"task": "callKestrelTask", "id": 3, "ret": True,
                             "req": {"com_name": "queue_hold", "task_name": "hold", "arg": ""}}))
    out["held"] = service.called.wait(TIMEOUT)
    head = '{"task":"saveFile","id":%d,"ret":true,"req":{"path":"%s/handler_%d.txt","content":"'
    sizes = []
    for k in range(saves):
        start = head % (100 + k, home, 100 + k)
        text = start + "h" * (request_bytes - len(start) - 3) + '"}}'
        sizes.append(len(text.encode()))
        peer.ws.send(text)
    out["sizes"] = sizes
    try:
        while len(out["refused"]) < refusals:
            r = peer.until(lambda r: r.get("task") == "saveFile")
            if r["res"].get("success"):
                out["done_while_held"].append(r.get("id"))
            else:
                out["refused"].append({"id": r.get("id"), "error": r["res"].get("error")})
    except websocket.WebSocketTimeoutException:
        out["refusals_timed_out"] = True
    out["status_while_held"] = peer.status()
    other = Answers(port)
    out["other_status"] = other.status()
    other.ws.close()
    second = Answers(other_port, timeout=TIMEOUT * 4)
    out["other_port_status"] = second.status()
    second.ws.send(json.dumps({"task": "saveFile", "id": 1, "ret": True,
                               "req": {"path": home + "/handler_other.txt", "content": "other"}}))
    service.release()
    out["call"] = peer.reply("callKestrelTask", 3)
    refused = {r["id"] for r in out["refused"]}
    out["taken"] = {}
    for k in range(saves):
        if 100 + k not in refused and 100 + k not in out["done_while_held"]:
            out["taken"][str(100 + k)] = peer.reply("saveFile", 100 + k)
    out["other_port_save"] = second.reply("saveFile", 1)
    second.ws.close()
    out["after"] = peer.task({"task": "saveFile", "id": 7,
                              "req": {"path": home + "/handler_after.txt", "content": "after"}})
    out["close"] = peer.task({"task": "closeKestrelCom", "id": 8, "req": {"name": "queue_hold"}})
    peer.ws.close()
    return out


def stalled_frames(port, peers, declared, hold_s):
    """`peers` connections each stop inside a text frame whose header
    declares `declared` bytes, after 4 of them; while they hold, a real page
    asks for "update". Reports how many of them were still open at the end."""
    out = {"upgraded": 0, "answered": 0, "still_open": 0}
    socks = []
    for _ in range(peers):
        s, status = raw_handshake(port)
        if status != 101:
            s.close()
            continue
        out["upgraded"] += 1
        s.sendall(bytes([0x81, 0x80 | 127]) + struct.pack("!Q", declared) + b"\0\0\0\0" + b"{\"ta")
        socks.append(s)
    # The controller samples its memory while they hold.
    time.sleep(hold_s)
    page_updates(port, out)
    for s in socks:
        s.setblocking(False)
        try:
            out["still_open"] += 1 if s.recv(1) != b"" else 0
        except BlockingIOError:
            out["still_open"] += 1
        except OSError:
            pass
        s.close()
    return out


def close_seen(s, wait_s=0.5):
    """What a stalled peer has been sent: the close frame's code, 0 when its
    socket ended without one, None while it stays open."""
    s.settimeout(wait_s)
    buf = b""
    ended = False
    try:
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                ended = True
                break
            buf += chunk
    except OSError:
        pass
    reader = FrameReader(None)
    reader.buf = buf
    reader._need = lambda n: len(reader.buf) >= n
    while True:
        f = reader.next()
        if f is None:
            break
        if f[0] == 0x8:
            return struct.unpack("!H", f[1][:2])[0] if len(f[1]) >= 2 else 0
    return 0 if ended else None


def page_updates(port, out):
    """A real page asks for "update" 5 times; counts the answers."""
    try:
        ws = ws_connect(port)
        for _ in range(5):
            if ask(ws, {"task": "update"}).get("task") == "update":
                out["answered"] += 1
        ws.close()
    except Exception as e:  # noqa: BLE001 - reported to the test
        out["error"] = repr(e)


def body_peer(port, index, body_bytes, end, statuses):
    """A request with a body of `body_bytes` declared: every other one a
    websocket upgrade, the others a page's GET. Waits a second for an answer
    to its head, then sends all of the body but its last byte and holds the
    socket until `end`; the status it was answered with (0: none)."""
    s = socket.create_connection((HOST, port), timeout=TIMEOUT)
    lines = ["GET /index.html HTTP/1.1", "Host: %s:%d" % (HOST, port), "Content-Length: %d" % body_bytes]
    if index % 2 == 0:
        lines += ["Upgrade: websocket", "Connection: Upgrade",
                  "Sec-WebSocket-Key: %s" % base64.b64encode(os.urandom(16)).decode(), "Sec-WebSocket-Version: 13"]
    head = b""
    try:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        if select.select([s], [], [], 1.0)[0]:
            head = s.recv(4096)
        s.sendall(b"b" * (body_bytes - 1))
    except OSError:
        pass
    time.sleep(max(0.0, end - time.monotonic()))
    if not head:
        try:
            s.settimeout(0.5)
            head = s.recv(4096)
        except OSError:
            pass
    s.close()
    statuses[index] = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0


def declared_bodies(port, peers, body_bytes, hold_s):
    """`peers` connections at once, each a body_peer holding for `hold_s`;
    then a real page asks for "update" and the index page is fetched."""
    out = {"answered": 0}
    statuses = [None] * peers
    end = time.monotonic() + hold_s
    threads = [threading.Thread(target=body_peer, args=(port, i, body_bytes, end, statuses)) for i in range(peers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out["statuses"] = statuses
    page_updates(port, out)
    out["index"] = list(http_status(port, "GET", "/index.html", [("Host", "%s:%d" % (HOST, port))]))
    return out


def stalled_continuations(port, peers, declared, hold_s, leaver=False):
    """`peers` connections each send a text frame of one byte that does not
    end its message, then stop inside a continuation frame whose header
    declares `declared` bytes, after 3 of them; while they hold, a real page
    asks for "update". Reports what each peer was sent (close_seen).
    With `leaver`, a connection opened before them goes (its socket closed)
    once they have all sent their first frame, and a second later they all
    send their continuation."""
    out = {"upgraded": 0, "answered": 0}
    socks = []
    first = None
    if leaver:
        first, status = raw_handshake(port)
        if status != 101:
            out["error"] = "the leaver was refused with %d" % status
            first.close()
            return out
    continuation = bytes([0x80, 0x80 | 127]) + struct.pack("!Q", declared) + b"\0\0\0\0" + b"\"ta"
    for _ in range(peers):
        s, status = raw_handshake(port)
        if status != 101:
            s.close()
            continue
        out["upgraded"] += 1
        s.sendall(bytes([0x01, 0x80 | 1]) + b"\0\0\0\0" + b"{")
        if not leaver:
            s.sendall(continuation)
        socks.append(s)
    if leaver:
        first.close()
        time.sleep(1.0)
        for s in socks:
            s.sendall(continuation)
    # The controller samples its memory while they hold.
    time.sleep(hold_s)
    page_updates(port, out)
    out["codes"] = [close_seen(s) for s in socks]
    for s in socks:
        s.close()
    return out


def stalled_messages(port, sizes, hold_s):
    """One connection for each of `sizes`, one after the other: a text frame
    whose header declares 16 bytes more than the size, then that many bytes
    of it, and no more. While they hold, a real page asks for "update".
    Reports what each peer was sent (close_seen), in the order of `sizes`."""
    out = {"upgraded": 0, "answered": 0, "send_errors": 0}
    socks = []
    for size in sizes:
        s, status = raw_handshake(port)
        if status != 101:
            s.close()
            continue
        out["upgraded"] += 1
        head = b'{"task":"update","pad":"'
        try:
            s.sendall(bytes([0x81, 0x80 | 127]) + struct.pack("!Q", size + 16) + b"\0\0\0\0" + head +
                      b"a" * (size - len(head)))
        except OSError:
            out["send_errors"] += 1
        socks.append(s)
    time.sleep(hold_s)
    page_updates(port, out)
    out["codes"] = [close_seen(s) for s in socks]
    for s in socks:
        s.close()
    return out


def main():
    scenario = sys.argv[1]
    args = sys.argv[2:]
    if scenario == "unread":
        out = unread(int(args[0]), int(args[1]))
    elif scenario == "unread_many":
        out = unread_many(int(args[0]), int(args[1]), int(args[2]))
    elif scenario == "idle":
        out = idle(int(args[0]), int(args[1]), int(args[2]))
    elif scenario == "idle_upload":
        out = idle_upload(int(args[0]), int(args[1]), args[2])
    elif scenario == "trickle_upload":
        out = trickle_upload(int(args[0]), int(args[1]), int(args[2]), args[3])
    elif scenario == "origins":
        out = origins(int(args[0]), [int(p) for p in args[1:]])
    elif scenario == "uploads":
        out = uploads(int(args[0]), args[1], int(args[2]))
    elif scenario == "binary":
        out = binary(int(args[0]))
    elif scenario == "ui_log_flood":
        out = ui_log_flood(int(args[0]), int(args[1]))
    elif scenario == "ui_log_long":
        out = ui_log_long(int(args[0]), int(args[1]), int(args[2]))
    elif scenario == "static":
        out = static(int(args[0]))
    elif scenario == "ping_flood":
        out = ping_flood(int(args[0]), float(args[1]))
    elif scenario == "many_fields":
        out = many_fields(int(args[0]), int(args[1]), int(args[2]), args[3])
    elif scenario == "modbus_bounds":
        out = modbus_bounds(int(args[0]), int(args[1]))
    elif scenario == "queued_bytes":
        out = queued_bytes(int(args[0]), int(args[1]), args[2], int(args[3]), int(args[4]))
    elif scenario == "handler_bytes":
        out = handler_bytes(int(args[0]), int(args[1]), args[2], int(args[3]), int(args[4]), int(args[5]))
    elif scenario == "rpc_log_lines":
        out = rpc_log_lines(int(args[0]), int(args[1]), int(args[2]))
    elif scenario == "page_log":
        out = page_log(int(args[0]))
    elif scenario == "stalled_frames":
        out = stalled_frames(int(args[0]), int(args[1]), int(args[2]), float(args[3]))
    elif scenario == "stalled_continuations":
        out = stalled_continuations(int(args[0]), int(args[1]), int(args[2]), float(args[3]),
                                    len(args) > 4 and args[4] == "leaver")
    elif scenario == "stalled_messages":
        out = stalled_messages(int(args[0]), [int(a) for a in args[2:]], float(args[1]))
    elif scenario == "declared_bodies":
        out = declared_bodies(int(args[0]), int(args[1]), int(args[2]), float(args[3]))
    else:
        raise SystemExit("unknown scenario " + scenario)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
