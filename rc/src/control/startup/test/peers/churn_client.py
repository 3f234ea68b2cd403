"""Peers that come and go for months, squeezed: many connections one after
the other, each with the requests a page, an HMI, a PLC or a cell script
sends, by the clients they would take (python3-websocket, python3-thrift,
pymodbus, a plain socket on the command port). Prints one JSON object: how
each kind of request was answered (answer -> count), and the first error
met; the calling test judges it. Every socket has a time-out.

usage: churn_client.py web <port> <connections> <hook text bytes>
       churn_client.py hooks <port> <names> <big text bytes> <huge text bytes>
       churn_client.py rpc <stubs> <port> <connections> <calls>
       churn_client.py modbus <port> <connections> <writes>
       churn_client.py command <port> <runs> <program>
"""
import json
import socket
import struct
import sys
import time

import rpctask
from webtask import command as web_command

TIMEOUT_S = 60


def tally(counts, key, answer):
    key = "%s %s" % (key, answer)
    counts[key] = counts.get(key, 0) + 1


def success(reply):
    res = reply.get("res")
    return res.get("success") if isinstance(res, dict) else res


def web(port, connections, text_bytes):
    import websocket
    counts = {}
    # A hook that would only run on a pause: its text is what each
    # replaced task keeps.
    text = "-- " + "x" * text_bytes + "\nlocal a = 1\n"
    for k in range(connections):
        ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT_S)
        # The I/O view registers the page for the broadcasts.
        ws.send(json.dumps({"task": "ioInfo", "id": 1}))
        while json.loads(ws.recv()).get("task") != "ioInfo":
            pass
        added = web_command(ws, {"task": "addHookFun", "id": 2, "req": {
            "name": "churn", "type": "after_paused", "text": text, "use_file": False, "tag": k % 2}})
        tally(counts, "addHookFun", success(added))
        if k % 3 == 2:
            removed = web_command(ws, {"task": "removeHookFun", "id": 3, "req": {"name": "churn", "tag": 0}})
            tally(counts, "removeHookFun", success(removed))
        if k % 2:
            ws.close()
        else:
            # Gone without a close frame, as a closed browser tab's socket.
            ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            ws.sock.close()
    return counts


def hooks(port, names, big, huge):
    """A hostile page: hooks under ever new names on one connection, then
    one of them replaced, one with a text of `big` bytes and an event
    program as long, then a hook and an event program of `huge` bytes (as
    much as one message may carry). The first refusal's error text of each
    kind is kept."""
    import websocket
    counts = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT_S)
    seq = [0]

    def add(kind, name, text):
        seq[0] += 1
        reply = web_command(ws, {"task": "addHookFun", "id": seq[0], "req": {
            "name": name, "type": "before_resume", "text": text, "use_file": False, "tag": 0}})
        tally(counts, kind, success(reply))
        if not success(reply):
            counts.setdefault(kind + " error", reply["res"].get("error"))

    try:
        for k in range(names):
            add("addHookFun", "flood%d" % k, "local a = %d\n" % k)
        add("replace", "flood0", "local a = -1\n")
        add("big", "flood_big", "x" * big)
        seq[0] += 1
        reply = web_command(ws, {"task": "changeHandleEvent", "id": seq[0], "req": {"prog": "-" * big}})
        tally(counts, "changeHandleEvent", success(reply))
        if not success(reply):
            counts["changeHandleEvent error"] = reply["res"].get("error")
        add("huge", "flood_huge", "x" * huge)
        seq[0] += 1
        reply = web_command(ws, {"task": "changeHandleEvent", "id": seq[0], "req": {"prog": "-" * huge}})
        tally(counts, "huge changeHandleEvent", success(reply))
    finally:
        ws.close()
    return counts


def rpc(stubs, port, connections, calls):
    counts = {}
    for _ in range(connections):
        c, transport = rpctask.connect(stubs, port, TIMEOUT_S)
        try:
            for k in range(calls):
                # Each is a task of its own, blocking until it has ended.
                tally(counts, "set_standard_digital_out", c.set_standard_digital_out(3, k % 2 == 0, True))
        finally:
            transport.close()
    return counts


def modbus(port, connections, writes):
    from pymodbus.client import ModbusTcpClient
    counts = {}
    for _ in range(connections):
        c = ModbusTcpClient("127.0.0.1", port=port, timeout=TIMEOUT_S, retries=0)
        if not c.connect():
            raise RuntimeError("no connection to port %d" % port)
        try:
            for k in range(writes):
                # Coil 195 (wire address 194) is the standard digital output 3.
                r = c.write_coil(194, k % 2 == 0, slave=1)
                tally(counts, "write_coil", getattr(r, "exception_code", "?") if r.isError() else 0)
        finally:
            c.close()
    return counts


def command(port, runs, program):
    counts = {}
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
    buf = [b""]

    def ask(text):
        s.sendall(text.encode())
        while b"\n" not in buf[0]:
            d = s.recv(4096)
            if not d:
                raise EOFError("the command port closed")
            buf[0] += d
        line, buf[0] = buf[0].split(b"\n", 1)
        return line.decode(errors="replace").strip()

    def until(field, value):
        end = time.monotonic() + TIMEOUT_S
        while time.monotonic() < end:
            if ask("state").split(":")[field] == value:
                return True
            time.sleep(0.02)
        return False

    try:
        for _ in range(runs):
            tally(counts, "run", ask("run(%s)" % program))
            tally(counts, "running", until(1, "2"))
            tally(counts, "stop", ask("stop"))
            tally(counts, "stopped", until(1, "0"))
    finally:
        s.close()
    return counts


def main():
    kind = sys.argv[1]
    out = {}
    try:
        if kind == "web":
            out = web(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
        elif kind == "hooks":
            out = hooks(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        elif kind == "rpc":
            out = rpc(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        elif kind == "modbus":
            out = modbus(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
        elif kind == "command":
            out = command(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    except Exception as e:  # the test judges
        out["error"] = "%s: %s" % (type(e).__name__, e)
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
