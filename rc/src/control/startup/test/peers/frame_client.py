"""The browser side of the frame end-to-end test: sets tool and user frames
through the controller's websocket port as the user interface does and
prints, as one JSON object, each reply and the "update" that shows the
arm's pose after it.

usage: frame_client.py <port> frames|offset_off
"""
import json
import sys
import time

import websocket

TIMEOUT = 120
POLLS = 400


def update(ws):
    ws.send(json.dumps({"task": "update"}))
    while True:
        msg = json.loads(ws.recv())
        if msg.get("task") == "update":
            return msg


def command(ws, request, by_name_only=False):
    """Sends the request and returns its reply. The tasks that read nothing
    of their request answer with their prototype's id: those are matched by
    name alone."""
    ws.send(json.dumps(request))
    while True:
        msg = json.loads(ws.recv())
        if msg.get("task") == request["task"] and (by_name_only or msg.get("id") == request.get("id")):
            return msg


def pose_of(msg):
    return {"cartesian": msg["Position"]["cartesian"], "joint": msg["Position"]["joint"]}


def changed(a, b):
    return any(abs(x - y) > 1e-7 for x, y in zip(a, b))


def settled_after(ws, before):
    """Updates until the pose differs from `before` and then stays; the
    last one. With nothing changing it gives up after POLLS updates."""
    last = None
    for _ in range(POLLS):
        now = pose_of(update(ws))
        if changed(now["cartesian"], before) and last is not None and not changed(now["cartesian"], last):
            return now
        last = now["cartesian"]
        time.sleep(0.01)
    return now


def unchanged_after(ws, count=20):
    """A few updates later: the pose then."""
    for _ in range(count):
        now = pose_of(update(ws))
        time.sleep(0.01)
    return now


def frames(ws, report):
    report["before"] = pose_of(update(ws))
    tool = {"name": "gripper", "xyz": [0.02, -0.01, 0.15], "rpy": [0.1, -0.2, 0.5], "mass": 1.2,
            "centroid": [0, 0, 0.06], "inertiatensor": [0.01, 0, 0, 0.01, 0, 0.02]}
    report["tool_reply"] = command(ws, {"task": "setCoordTcp", "id": 1, "ret": True, "req": tool})
    report["after_tool"] = settled_after(ws, report["before"]["cartesian"])
    user = {"name": "table", "xyz": [0.4, -0.3, 0.05], "rpy": [0.0, 0.1, 1.2]}
    report["user_reply"] = command(ws, {"task": "setCoordUser", "id": 2, "ret": True, "req": user})
    report["after_user"] = settled_after(ws, report["after_tool"]["cartesian"])
    heavy = dict(tool, name="heavy", mass=-0.5, xyz=[0.5, 0.5, 0.5])
    report["negative_mass_reply"] = command(ws, {"task": "setCoordTcp", "id": 3, "ret": True, "req": heavy})
    report["tcp_offset_reply"] = command(ws, {"task": "setCoordinateTcpOffset", "id": 4, "ret": True,
                                              "req": {"active": True, "coord_offset": [1, 0, 0, 0, 0, 0]}},
                                          by_name_only=True)
    report["after_refusals"] = unchanged_after(ws)


def offset_off(ws, report):
    report["with_offset"] = pose_of(update(ws))
    # By name the offset task reads nothing: it switches the offset off.
    report["offset_reply"] = command(ws, {"task": "setCoordinateUserOffset", "id": 5, "ret": True,
                                          "req": {"active": True, "coord_offset": [1, 1, 1, 0, 0, 0]}},
                                    by_name_only=True)
    report["after_off"] = settled_after(ws, report["with_offset"]["cartesian"])


def main():
    port = int(sys.argv[1])
    phase = sys.argv[2]
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        {"frames": frames, "offset_off": offset_off}[phase](ws, report)
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
