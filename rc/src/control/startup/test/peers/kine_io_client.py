"""The browser side of the kinematics and I/O end-to-end test: asks the
controller's websocket port for forward and inverse kinematics ("calKine")
and sets and reads back standard digital outputs ("setIO", "getIO"), every
request blocking and with "ret", and prints every reply as one JSON object.

A request that can never be answered would leave recv() waiting: the socket
time-out turns that into an error the test reports.

usage: kine_io_client.py <port> <joints json> <tool json> <work object json> <output index>
"""
import json
import sys

import websocket

from webtask import command

TIMEOUT = 60


def main():
    port = int(sys.argv[1])
    joints = json.loads(sys.argv[2])
    tool = json.loads(sys.argv[3])
    wobj = json.loads(sys.argv[4])
    output = int(sys.argv[5])
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    replies = {}
    error = None
    try:
        def ask(key, ident, task, req):
            replies[key] = command(ws, {"task": task, "id": ident, "block": True, "ret": True, "req": req})

        ask("forward", 1, "calKine", {"type": 0, "joint": joints, "tcp": tool, "wobj": wobj})
        target = replies["forward"]["res"]["cartesian"]
        reference = [q + 0.02 for q in joints]
        ask("inverse", 2, "calKine", {"type": 1, "joint": reference, "cartesian": target, "tcp": tool, "wobj": wobj})
        ask("inverse_line", 3, "calKine",
            {"type": 1, "joint": reference, "cartesian": target, "tcp": tool, "wobj": wobj, "b_in_cart": True})
        ask("unreachable", 4, "calKine",
            {"type": 1, "joint": reference, "cartesian": [5, 0, 0, 0, 0, 0], "tcp": tool, "wobj": wobj})
        ask("set_on", 10, "setIO", {"type": 0, "num": output, "value": 1})
        ask("get_on", 11, "getIO", {"type": 0, "num": output})
        ask("get_other", 12, "getIO", {"type": 0, "num": (output + 1) % 16})
        ask("get_unknown", 13, "getIO", {"type": 0, "num": 16})
        ask("set_unknown", 14, "setIO", {"type": 0, "num": 16, "value": 1})
        ask("get_unknown_kind", 15, "getIO", {"type": 9, "num": 0})
    except Exception as e:  # noqa: BLE001 - reported to the test
        error = repr(e)
    finally:
        ws.close()
    print(json.dumps({"replies": replies, "error": error}))


if __name__ == "__main__":
    main()
