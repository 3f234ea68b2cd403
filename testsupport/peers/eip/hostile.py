#!/usr/bin/python3
"""Hostile and malformed encapsulation traffic against an EtherNet/IP adapter
(plain sockets): each case prints "PASS <name>" or "FAIL <name>: <why>", and
the exit code is the number of failures.

    hostile.py <adapter ip> cases     over-long, truncated, garbage, unknown
                                      commands, no session, bad versions,
                                      malformed CPF, requests cut into bytes
                                      and many in one write, 17 sessions (the
                                      17th refused with its reason), UDP
    hostile.py <adapter ip> silent    a silent session is closed while a
                                      talking one is kept (the adapter's
                                      inactivity limit well below 2.5 s)
    hostile.py <adapter ip> delayed   broadcast ListIdentity requests asking
                                      for the longest delay, more than the
                                      adapter keeps waiting, and a browse
                                      that is still answered in its own time
                                      (the adapter on a /24 link)
    hostile.py <adapter ip> flood <n>  <n> connections one after the other,
                                      each closed by the adapter for a
                                      malformed request (RegisterSession
                                      of 3 bytes, answered 0x03) or an
                                      over-long one (answered 0x65), in
                                      turn; prints "SECONDS <s>", the time
                                      it took
    hostile.py <adapter ip> hog <explicit.js> <hog ips>
                                      the addresses <hog ips> (comma
                                      separated, which the peer's end holds
                                      beside its own) register every session
                                      between them and keep them busy with
                                      NOPs; a scanner (st-ethernet-ip, from
                                      the peer's own address) reads the
                                      identity, and so does one that left its
                                      old session open and reconnects; the
                                      busy addresses keep their other
                                      sessions
"""
import subprocess
import socket
import struct
import sys
import threading
import time

PORT = 44818
failures = 0


def result(name, ok, why=""):
    global failures
    if ok:
        print("PASS " + name, flush=True)
    else:
        failures += 1
        print("FAIL %s: %s" % (name, why), flush=True)


def header(command, length=0, session=0, context=b"\0" * 8, options=0, status=0):
    return struct.pack("<HHII8sI", command, length, session, status, context, options)


def connect(ip):
    s = socket.create_connection((ip, PORT), timeout=5)
    s.settimeout(5)
    return s


def read_packet(s):
    """One packet (header, data), or None on end of stream."""
    data = b""
    while len(data) < 24:
        chunk = s.recv(24 - len(data))
        if not chunk:
            return None
        data += chunk
    command, length, session, status, context, options = struct.unpack("<HHII8sI", data)
    body = b""
    while len(body) < length:
        chunk = s.recv(length - len(body))
        if not chunk:
            return None
        body += chunk
    return {"command": command, "length": length, "session": session, "status": status, "context": context,
            "data": body}


def closed_by_peer(s, seconds=5):
    s.settimeout(seconds)
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def register(s):
    s.sendall(header(0x65, 4) + struct.pack("<HH", 1, 0))
    reply = read_packet(s)
    if reply is None or reply["status"] != 0 or reply["session"] == 0:
        raise RuntimeError("RegisterSession refused: %r" % (reply,))
    return reply["session"]


def rr(s, session, message):
    cpf = struct.pack("<HHHHH", 2, 0, 0, 0xB2, len(message)) + message
    data = struct.pack("<IH", 0, 10) + cpf
    s.sendall(header(0x6F, len(data), session) + data)
    return read_packet(s)


def vendor_of(s, session):
    reply = rr(s, session, bytes([0x0E, 3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x01]))
    if reply is None or reply["status"] != 0:
        return None
    mr = reply["data"][6 + 2 + 4 + 4:]
    if len(mr) != 6 or mr[0] != 0x8E or mr[2] != 0:
        return None
    return struct.unpack("<H", mr[4:6])[0]


def cases(ip):
    keeper = connect(ip)
    session = register(keeper)
    result("a registered session is served", vendor_of(keeper, session) == 2023)
    # No service code at all: the router's failure for too little data, in a
    # reply whose service byte is the reply bit alone.
    reply = rr(keeper, session, b"")
    expected = struct.pack("<IHHHHHH", 0, 0, 2, 0, 0, 0xB2, 4) + bytes([0x80, 0, 0x13, 0])
    result("an empty message-router request is answered not enough data",
           reply is not None and reply["status"] == 0 and reply["data"] == expected,
           repr(reply) if reply is None else "status %#x data %s" % (reply["status"], reply["data"].hex()))
    result("and its session still serves", vendor_of(keeper, session) == 2023)

    s = connect(ip)
    s.sendall(header(0x6F, 1300) + b"\0" * 200)
    reply = read_packet(s)
    result("over-long length answered 0x65", reply is not None and reply["status"] == 0x65, repr(reply))
    result("over-long length closes its session", closed_by_peer(s))
    s.close()

    s = connect(ip)
    s.sendall(b"\x65\x00\x04\x00\x00\x00\x00\x00\x00\x00")
    s.shutdown(socket.SHUT_WR)
    result("a truncated header gets no answer and its end", closed_by_peer(s) and True)
    s.close()

    s = connect(ip)
    s.sendall(b"\xff" * 64)
    reply = read_packet(s)
    result("garbage answered 0x65", reply is not None and reply["status"] == 0x65, repr(reply))
    result("garbage closes its session", closed_by_peer(s))
    s.close()

    s = connect(ip)
    s.sendall(header(0xAB, 0, context=b"12345678"))
    reply = read_packet(s)
    result("an unknown command is answered 0x01 with its context",
           reply is not None and reply["status"] == 0x01 and reply["command"] == 0xAB and
           reply["context"] == b"12345678", repr(reply))
    s.sendall(header(0x63))
    reply = read_packet(s)
    result("and the connection still serves", reply is not None and reply["status"] == 0 and len(reply["data"]) > 30)

    s.sendall(header(0x6F, 16, 0x1234) + struct.pack("<IHHHHHH", 0, 10, 2, 0, 0, 0xB2, 0))
    reply = read_packet(s)
    result("SendRRData without a session answered 0x64", reply is not None and reply["status"] == 0x64, repr(reply))
    s.sendall(header(0x6F, 16, session) + struct.pack("<IHHHHHH", 0, 10, 2, 0, 0, 0xB2, 0))
    reply = read_packet(s)
    result("another connection's session answered 0x64", reply is not None and reply["status"] == 0x64, repr(reply))

    s.sendall(header(0x65, 4) + struct.pack("<HH", 2, 0))
    reply = read_packet(s)
    result("protocol version 2 answered 0x69", reply is not None and reply["status"] == 0x69 and
           reply["session"] == 0 and reply["data"] == struct.pack("<HH", 1, 0), repr(reply))
    mine = register(s)
    s.sendall(header(0x65, 4) + struct.pack("<HH", 1, 0))
    reply = read_packet(s)
    result("a second RegisterSession answered 0x01", reply is not None and reply["status"] == 0x01, repr(reply))
    s.sendall(header(0x6F, 10, mine) + struct.pack("<IHHHH", 0, 10, 1, 0xB2, 7))
    reply = read_packet(s)
    result("a malformed item list answered 0x03", reply is not None and reply["status"] == 0x03, repr(reply))
    result("and its session closed", closed_by_peer(s))
    s.close()

    s = connect(ip)
    for byte in header(0x65, 4) + struct.pack("<HH", 1, 0):
        s.sendall(bytes([byte]))
        time.sleep(0.002)
    reply = read_packet(s)
    result("a request sent byte by byte is answered", reply is not None and reply["status"] == 0 and
           reply["session"] != 0, repr(reply))
    s.sendall(b"".join(header(0x63, context=struct.pack("<Q", k)) for k in range(500)))
    order = []
    for k in range(500):
        reply = read_packet(s)
        if reply is None:
            break
        order.append(struct.unpack("<Q", reply["context"])[0])
    result("500 requests in one write are all answered in order", order == list(range(500)),
           "%d answered" % len(order))
    # Replies the peer does not read yet back up into the adapter, which
    # then stops reading: none is lost once the peer reads again.
    get = bytes([0x0E, 3, 0x20, 0x04, 0x24, 100, 0x30, 0x03])
    cpf = struct.pack("<HHHHH", 2, 0, 0, 0xB2, len(get)) + get
    body = struct.pack("<IH", 0, 10) + cpf
    s2 = connect(ip)
    mine = register(s2)
    burst = b"".join(header(0x6F, len(body), mine, context=struct.pack("<Q", k)) + body for k in range(3000))
    sender = threading.Thread(target=s2.sendall, args=(burst,))
    sender.start()
    time.sleep(1.0)
    order = []
    s2.settimeout(10)
    for k in range(3000):
        reply = read_packet(s2)
        if reply is None or reply["status"] != 0 or len(reply["data"]) != 6 + 10 + 4 + 412:
            break
        order.append(struct.unpack("<Q", reply["context"])[0])
    sender.join(10)
    result("3000 assembly reads sent before any reply is read are all answered in order",
           order == list(range(3000)), "%d answered" % len(order))
    s2.close()
    s.close()

    time.sleep(0.3)
    others = []
    for k in range(15):
        o = connect(ip)
        register(o)
        others.append(o)
    extra = connect(ip)
    extra.sendall(header(0x65, 4, context=b"refused!") + struct.pack("<HH", 1, 0))
    reply = read_packet(extra)
    result("the seventeenth session is refused with status 0x02",
           reply is not None and reply["command"] == 0x65 and reply["status"] == 0x02 and reply["session"] == 0 and
           reply["context"] == b"refused!" and reply["data"] == b"", repr(reply))
    result("and closed", closed_by_peer(extra, 3))
    extra.close()
    silent = connect(ip)
    result("a silent seventeenth is closed", closed_by_peer(silent, 3))
    silent.close()
    others.pop().close()
    time.sleep(0.3)
    again = connect(ip)
    ok = True
    try:
        register(again)
    except Exception as e:
        ok = False
        result("a freed slot serves a new session", False, str(e))
    if ok:
        result("a freed slot serves a new session", True)
    again.close()
    for o in others:
        o.close()

    result("the first session still serves after it all", vendor_of(keeper, session) == 2023)
    keeper.sendall(header(0x66, 0, session))
    result("UnRegisterSession ends the connection", closed_by_peer(keeper))
    keeper.close()

    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(1)
    u.sendto(header(0x63, 4) + b"\0\0", (ip, PORT))
    try:
        u.recvfrom(2048)
        result("a datagram longer than its header says is dropped", False, "answered")
    except socket.timeout:
        result("a datagram longer than its header says is dropped", True)
    u.sendto(header(0x63, 0, context=b"abcdefgh"), (ip, PORT))
    data, _ = u.recvfrom(2048)
    vendor = struct.unpack("<H", data[24 + 6 + 2 + 16:24 + 6 + 2 + 16 + 2])[0] if len(data) > 50 else None
    result("a unicast ListIdentity is answered with the identity",
           data[:2] == b"\x63\x00" and data[12:20] == b"abcdefgh" and vendor == 2023, data.hex())
    u.sendto(header(0x04), (ip, PORT))
    data, _ = u.recvfrom(2048)
    result("ListServices names CIP over TCP and class 0/1 over UDP",
           data[24:] == struct.pack("<HHHHH", 1, 0x100, 20, 1, 0x120) + b"Communications\0\0", data.hex())
    u.sendto(header(0x64), (ip, PORT))
    data, _ = u.recvfrom(2048)
    result("ListInterfaces lists none", data[24:] == b"\0\0" and data[2:4] == b"\2\0", data.hex())
    u.sendto(header(0x65, 4) + struct.pack("<HH", 1, 0), (ip, PORT))
    data, _ = u.recvfrom(2048)
    result("RegisterSession over UDP answered 0x01", struct.unpack("<I", data[8:12])[0] == 1, data.hex())
    u.close()


def silent(ip):
    quiet = connect(ip)
    busy = connect(ip)
    register(busy)
    end = time.time() + 2.5
    while time.time() < end:
        busy.sendall(header(0x00, 0))
        time.sleep(0.1)
    result("a silent session is closed", closed_by_peer(quiet, 1))
    busy.sendall(header(0x63))
    reply = read_packet(busy)
    result("a talking one is kept", reply is not None and reply["status"] == 0)


def flood(ip, n):
    start = time.time()
    closed = 0
    for k in range(n):
        s = connect(ip)
        if k % 2 == 0:
            s.sendall(header(0x65, 3) + b"\1\0\0")
            expected = 0x03
        else:
            s.sendall(header(0x65, 0xFFFF))
            expected = 0x65
        reply = read_packet(s)
        if reply is not None and reply["status"] == expected and closed_by_peer(s):
            closed += 1
        s.close()
    print("SECONDS %.3f" % (time.time() - start), flush=True)
    result("every malformed request is answered with its status and closed", closed == n,
           "%d of %d" % (closed, n))


def delayed(ip):
    broadcast = ip.rsplit(".", 1)[0] + ".255"
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    # The sender context's first 16 bits: the longest delay, 65535 ms.
    for k in range(12):
        stranger.sendto(header(0x63, context=b"\xff\xff" + struct.pack("<H", k) + b"\0" * 4), (broadcast, PORT))
    time.sleep(0.2)
    browse = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    browse.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    browse.settimeout(0.5)
    # 0: the default delay, up to 2 s.
    browse.sendto(header(0x63, context=b"\0\0browse"), (broadcast, PORT))
    answer = None
    end = time.time() + 3.5
    while answer is None and time.time() < end:
        try:
            data, _ = browse.recvfrom(2048)
            if data[:2] == b"\x63\0" and data[12:20] == b"\0\0browse":
                answer = data
        except socket.timeout:
            pass
    result("a browse is answered beside strangers' long-delayed broadcasts", answer is not None)
    browse.settimeout(5)
    browse.sendto(header(0x63), (ip, PORT))
    data, _ = browse.recvfrom(2048)
    result("a unicast ListIdentity is still answered at once", data[:2] == b"\x63\0", data.hex())
    stranger.close()
    browse.close()


def scanner_reads_identity(explicit, ip):
    """st-ethernet-ip's explicit messages read the vendor id (2023)."""
    run = subprocess.run(["node", explicit, ip, '[["get",1,1,1]]'], capture_output=True, text=True, timeout=30)
    return '{"ok":true,"hex":"e707"}' in run.stdout, run.stdout + run.stderr


def hog(ip, explicit, hog_ips):
    held = []
    sources = hog_ips.split(",")
    for k in range(16):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((sources[k % len(sources)], 0))
        s.settimeout(5)
        s.connect((ip, PORT))
        try:
            held.append((s, register(s)))
        except Exception as e:
            result("the busy addresses register every session", False, str(e))
            return
    result("the busy addresses register every session", True)
    done = threading.Event()

    def busy():
        while not done.is_set():
            for s, _ in held:
                try:
                    s.sendall(header(0x00, 0))
                except OSError:
                    pass
            time.sleep(0.1)

    nops = threading.Thread(target=busy)
    nops.start()
    try:
        time.sleep(0.5)
        ok, out = scanner_reads_identity(explicit, ip)
        result("a scanner is served beside the busy sessions", ok, out)
        # A scanner whose old session stays open (its link was lost, not
        # closed) connects again from the same address.
        old = connect(ip)
        try:
            register(old)
            ok, out = scanner_reads_identity(explicit, ip)
        except (OSError, RuntimeError) as e:
            ok, out = False, "its old session: %s" % e
        result("a scanner that reconnects is served beside its old session", ok, out)
        old.close()
    finally:
        done.set()
        nops.join()
    serving = sum(1 for s, session in held if vendor_of_or_none(s, session) == 2023)
    result("the busy addresses keep their other sessions", serving >= 16 - 2, "%d serve" % serving)
    for s, _ in held:
        s.close()


def vendor_of_or_none(s, session):
    try:
        s.settimeout(2)
        return vendor_of(s, session)
    except OSError:
        return None


if __name__ == "__main__":
    {"cases": cases, "silent": silent, "delayed": delayed,
     "flood": lambda ip: flood(ip, int(sys.argv[3])),
     "hog": lambda ip: hog(ip, sys.argv[3], sys.argv[4])}[sys.argv[2]](sys.argv[1])
    sys.exit(failures)
