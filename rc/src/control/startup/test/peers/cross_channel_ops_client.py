#!/usr/bin/python3
"""The peers of the cross-channel operations test: one operation sent the
way a user of each channel sends it, then that channel's own error query.
An RPC client (python3-thrift, stubs generated from the controller's
interface definition), a browser-side websocket client (python3-websocket)
and a plain socket on the TCP command port, which runs the robot program
that makes the script call, all on loopback. Each run prints one JSON
object and never asserts: the calling test judges.

usage:
  cross_channel_ops_client.py rpc <stubs> <port> '<operation json>'
  cross_channel_ops_client.py web <port> '<request json>'
  cross_channel_ops_client.py lua <port> <program>
  cross_channel_ops_client.py cmd <port> '<command>'
  cross_channel_ops_client.py read <stubs> <rpc port> <web port> <feedback port> <number>
  cross_channel_ops_client.py speed <stubs> <rpc port> <web port> <feedback port>
  cross_channel_ops_client.py frames <stubs> <rpc port>
  cross_channel_ops_client.py serve
      (the above as requests on standard input, one a line: serve.py)

An RPC operation is {"op": "digital_out", "num", "value"}, {"op":
"word_reg", "num", "value"}, {"op": "movej", "joints"[, "speed" (percent,
30 when left out)]}, {"op": "run",
"name"}, {"op": "speed", "percent"}, {"op": "laser_params", "plane", "freq",
"lead", "active", "kp", "kd", "offset", "offset_vel", "filter"} (each list
of two; NaN as JSON's NaN), {"op": "laser_sample", "values"}, {"op": "spiral", "centre", "target",
"rev", "len", "radius", "mode", "v", "a"} (blocking, no q_near, tool or work
object), {"op": "tool", "name", "pose", "payload", "inertia"} (set_tool_data)
{"op": "load", "value"} (set_load_data), {"op": "modbus_write", "name",
"value"} or {"op": "move_eaxis", "names", "targets", "speeds"} (blocking,
no triggers). A command ("cmd") is one line of the
command port's own, such as speed(40). The error query is get_last_error over RPC (its newest entry),
the error list the server sends the page that asked for it, and
getlasterror on the command port; each run prints the records its request
added ("errors", oldest first; the command port has only the newest). Every socket has a time-out and every
loop a bound.

A read reports word register input <number> (1-based) as each reader of
status sees it: RPC's read_word_reg, the "Register" part of the page's
"ioInfo" message and the word at its place in a port 2001 record
(little-endian, unsigned, from byte 1248). A speed read reports the global
speed the same way: RPC's get_global_speed, the page's "update" message
and the signed byte at 660 of a port 2001 record.

  cross_channel_ops_client.py frames <stubs> <rpc port>

reports what RPC's getters answer without a name: get_tool_load and
get_wobj (the payload and work object in force).
"""
import json
import socket
import struct
import sys
import time

import rpctask
from serve import serve
from webtask import command as web_command

TIMEOUT_S = 120
# How long a program may take to end, and the list to come, at most.
PROGRAM_LIMIT_S = 60
LIST_LIMIT_S = 5


def report(value):
    print(json.dumps(value), flush=True)


def added(before, after):
    """The entries a bounded history gained: it drops its oldest entries
    and appends new ones, so `after` is a tail of `before` followed by
    them. Equal texts count as different records."""
    for dropped in range(len(before) + 1):
        kept = before[dropped:]
        if after[:len(kept)] == kept:
            return after[len(kept):]
    return after


def rpc(stubs, port, operation):
    c, transport = rpctask.connect(stubs, port, TIMEOUT_S)
    before = list(c.get_last_error())
    op = operation["op"]
    if op == "digital_out":
        answer = c.set_standard_digital_out(operation["num"], operation["value"], True)
    elif op == "word_reg":
        answer = c.write_word_reg(operation["num"], operation["value"])
    elif op == "movej":
        speed = float(operation.get("speed", 30.0))
        answer = c.movej(operation["joints"], speed, 50.0, 0.0, True, rpctask.no_triggers(), False)
    elif op == "run":
        answer = c.run_program(operation["name"], True)
    elif op == "speed":
        answer = c.speed(float(operation["percent"]))
    elif op == "laser_params":
        pairs = [[float(x) for x in operation[k]]
                 for k in ("active", "kp", "kd", "offset", "offset_vel", "filter")]
        answer = c.set_laser_track_params(operation["plane"], operation["freq"], operation["lead"],
                                          *pairs, False, False)
    elif op == "laser_sample":
        answer = c.write_laser_search_pos([float(x) for x in operation["values"]])
    elif op == "spiral":
        answer = c.move_spiral(operation["centre"], operation["target"], operation["rev"], operation["len"],
                               operation["radius"], operation["mode"], operation["v"], operation["a"], [], "", "",
                               True, rpctask.no_triggers(), False)
    elif op == "tool":
        answer = c.set_tool_data(operation["name"], operation["pose"], operation["payload"], operation["inertia"])
    elif op == "load":
        answer = c.set_load_data(operation["value"])
    elif op == "modbus_write":
        answer = c.modbus_write(operation["name"], operation["value"])
    elif op == "move_eaxis":
        answer = c.move_eaxis(operation["names"], [[float(x) for x in t] for t in operation["targets"]],
                              [float(x) for x in operation["speeds"]], True, rpctask.no_triggers())
    elif op == "weave":
        answer = c.combine_motion_config(operation["type"], operation["plane"], operation["freq"], operation["amp"],
                                         operation["elevation"], operation["azimuth"], operation["uplift"],
                                         operation["dwell"], False, [])
    else:
        raise ValueError("no such operation: %s" % op)
    errors = added(before, list(c.get_last_error()))
    transport.close()
    return {"answer": answer, "errors": errors}


def error_list(ws, websocket):
    """The error list the server sends the page (empty when it sends none
    within the limit: an empty list is not sent)."""
    ws.send(json.dumps({"task": "getErrorList", "id": 91}))
    ws.settimeout(LIST_LIMIT_S)
    end = time.monotonic() + LIST_LIMIT_S
    try:
        while time.monotonic() < end:
            msg = json.loads(ws.recv())
            if msg.get("task") == "getErrorList":
                return msg.get("list", [])
    except websocket.WebSocketTimeoutException:
        pass
    finally:
        ws.settimeout(TIMEOUT_S)
    return []


def web(port, request):
    import websocket
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT_S)
    try:
        # The error list goes to the pages that asked for the I/O view; the
        # request's records are those the list did not hold before it.
        ws.send(json.dumps({"task": "ioInfo", "id": 90}))
        before = error_list(ws, websocket)
        reply = web_command(ws, request)
        # A refusal's record may reach the list a moment after the reply.
        refused = not reply.get("res", {}).get("success", False)
        errors = []
        end = time.monotonic() + LIST_LIMIT_S
        while True:
            errors = added(before, error_list(ws, websocket))
            if errors or not refused or time.monotonic() > end:
                break
            time.sleep(0.1)
        return {"reply": reply, "errors": errors}
    finally:
        ws.close()


def ask(s, text):
    s.sendall(text.encode())
    return s.recv(4096).decode(errors="replace").strip()


def lua(port, program):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S) as s:
        started = ask(s, "run(%s)" % program)
        finished = ""
        end = time.monotonic() + PROGRAM_LIMIT_S
        while started == "run start" and time.monotonic() < end:
            finished = ask(s, "isprogfinish")
            if finished == "1":
                break
            time.sleep(0.05)
        return {"answer": started, "finished": finished, "errors": [ask(s, "getlasterror")]}


def cmd(port, command):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S) as s:
        answer = ask(s, command)
        return {"answer": answer, "errors": [ask(s, "getlasterror")]}


FEEDBACK_RECORD = 1468
FEEDBACK_WORD_INPUTS = 1248


def read_word_input(stubs, rpc_port, web_port, feedback_port, number):
    out = {}
    c, transport = rpctask.connect(stubs, rpc_port, TIMEOUT_S)
    out["rpc"] = c.read_word_reg(number)
    transport.close()

    import websocket
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % web_port, timeout=TIMEOUT_S)
    try:
        ws.send(json.dumps({"task": "ioInfo", "id": 92}))
        for _ in range(100):
            msg = json.loads(ws.recv())
            if msg.get("task") == "ioInfo":
                out["web"] = msg.get("Register", {}).get("word_registers_input", [])[number - 1]
                break
    finally:
        ws.close()

    with socket.create_connection(("127.0.0.1", feedback_port), timeout=TIMEOUT_S) as s:
        record = b""
        while len(record) < FEEDBACK_RECORD:
            chunk = s.recv(FEEDBACK_RECORD - len(record))
            if not chunk:
                raise EOFError("feedback closed")
            record += chunk
        at = FEEDBACK_WORD_INPUTS + 2 * (number - 1)
        out["feedback"] = struct.unpack_from("<H", record, at)[0]
    return out


def read_frames(stubs, rpc_port):
    c, transport = rpctask.connect(stubs, rpc_port, TIMEOUT_S)
    out = {"load": list(c.get_tool_load("")), "wobj": list(c.get_wobj(""))}
    transport.close()
    return out


FEEDBACK_GLOBAL_SPEED = 660


def feedback_record(port):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S) as s:
        record = b""
        while len(record) < FEEDBACK_RECORD:
            chunk = s.recv(FEEDBACK_RECORD - len(record))
            if not chunk:
                raise EOFError("feedback closed")
            record += chunk
        return record


def read_global_speed(stubs, rpc_port, web_port, feedback_port):
    out = {}
    c, transport = rpctask.connect(stubs, rpc_port, TIMEOUT_S)
    out["rpc"] = c.get_global_speed()
    transport.close()

    import websocket
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % web_port, timeout=TIMEOUT_S)
    try:
        ws.send(json.dumps({"task": "update", "id": 93}))
        for _ in range(100):
            msg = json.loads(ws.recv())
            if msg.get("task") == "update":
                out["web"] = msg.get("speed")
                break
    finally:
        ws.close()

    out["feedback"] = struct.unpack_from("<b", feedback_record(feedback_port), FEEDBACK_GLOBAL_SPEED)[0]
    return out


def run(args):
    kind = args[0]
    if kind == "rpc":
        return rpc(args[1], int(args[2]), json.loads(args[3]))
    if kind == "web":
        return web(int(args[1]), json.loads(args[2]))
    if kind == "lua":
        return lua(int(args[1]), args[2])
    if kind == "cmd":
        return cmd(int(args[1]), args[2])
    if kind == "read":
        return read_word_input(args[1], int(args[2]), int(args[3]), int(args[4]), int(args[5]))
    if kind == "frames":
        return read_frames(args[1], int(args[2]))
    if kind == "speed":
        return read_global_speed(args[1], int(args[2]), int(args[3]), int(args[4]))
    raise ValueError("no such request: %s" % kind)


def main():
    if sys.argv[1] == "serve":
        serve(run)
    else:
        report(run(sys.argv[1:]))


if __name__ == "__main__":
    main()
