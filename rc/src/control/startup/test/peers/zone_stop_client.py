"""The browser side of the interference-zone end-to-end test: over the
controller's websocket port, as the user interface does, it powers the arm
on, sets four interference zones around the arm's start ("setInterference
ZoneParam", each answered), sends a blocking joint move whose path enters
zone 1 and waits for its answer, then a blocking joint move back to the
start, and prints what it saw as one JSON object.

Zone 1 is joint 1 within [start + 10, start + 40] degrees; the other three
are active but never entered: joint 6 far above its start, joint 2 with the
outside option around a range that holds the whole move, and an external
axis that does not exist.

usage: zone_stop_client.py <port> <joint move target, deg of joint 1 past the start>
"""
import json
import math
import sys
import time

import websocket

from webtask import command

TIMEOUT = 120
DEG = math.pi / 180.0


def update(ws):
    ws.send(json.dumps({"task": "update"}))
    while True:
        msg = json.loads(ws.recv())
        if msg.get("task") == "update":
            return msg


def at_rest(ws):
    """Updates until two in a row show the same joints."""
    last = None
    msg = None
    for _ in range(600):
        msg = update(ws)
        joints = msg["Position"]["joint"]
        if joints == last:
            return msg
        last = joints
        time.sleep(0.05)
    return msg


def zone(index, name, kind, num=0, limits=(0.0, 0.0), tolerance=0.0, option=0, eaxis=""):
    return {"task": "setInterferenceZoneParam", "id": 100 + index, "req": {
        "index": index, "name": name, "active": True, "type": kind,
        "zone_para": {"type": 1, "zone_coe": [0.0] * 9, "tolerance": 0.05,
                      "config": {"ref": "world", "param": [0.0, 0.0]}},
        "axis_para": {"num": num, "pos_limit": list(limits), "tolerance": tolerance},
        "eaxis_para": {"name": eaxis, "pos_limit": [0.0, 1.0], "tolerance": 0.0},
        "action": {"hook_io_reg": [0, 0], "trig_io_reg": [0, 0]},
        "active_option": option}}


def main():
    port = int(sys.argv[1])
    past = float(sys.argv[2])
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    start = at_rest(ws)["Position"]["joint"]
    report["start"] = start

    q1, q2, q6 = start[0], start[1], start[5]
    zones = [
        zone(0, "cell door", 1, 0, (q1 + 10 * DEG, q1 + 40 * DEG), 1 * DEG),
        zone(1, "wrist high", 1, 5, (q6 + 100 * DEG, q6 + 120 * DEG), 1 * DEG),
        zone(2, "shoulder out", 1, 1, (q2 - 90 * DEG, q2 + 90 * DEG), 1 * DEG, option=1),
        zone(3, "rail", 2, eaxis="no such axis"),
    ]
    report["zones"] = [command(ws, z) for z in zones]
    report["zone_requests"] = [z["req"] for z in zones]

    target = list(start)
    target[0] = q1 + past * DEG
    sent = time.monotonic()
    report["into_zone"] = command(ws, {"task": "movej", "id": 3, "block": True,
                                       "req": {"pos": target, "speed": 30}})
    report["into_zone_wall_s"] = time.monotonic() - sent
    report["rest_in_zone"] = at_rest(ws)["Position"]["joint"]

    report["back"] = command(ws, {"task": "movej", "id": 4, "block": True,
                                  "req": {"pos": start, "speed": 30}})
    rest = at_rest(ws)
    report["rest_back"] = rest["Position"]["joint"]
    report["final_state"] = rest["StateMachine"]
    ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
