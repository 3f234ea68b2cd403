"""The browser side of the identity end-to-end case: reads and sets the
controller's identity, bus ports and facts, switches the elastic
compensation off and calibrates joint 1's position bias through the
controller's websocket port as the user interface does, and prints, as one
JSON object, every reply.

usage: identity_client.py <port> <joint 1 target, rad>
"""
import json
import sys

import websocket

TIMEOUT = 120


def command(ws, request):
    """Sends the request and returns its reply (one request at a time, so
    the task name finds it among the status messages)."""
    request["ret"] = True
    ws.send(json.dumps(request))
    while True:
        msg = json.loads(ws.recv())
        if msg.get("task") == request["task"] and "res" in msg:
            return msg


def main():
    port = int(sys.argv[1])
    target = float(sys.argv[2])
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        report["set_sn"] = command(ws, {"task": "setControllerSN", "id": 1, "req": {"sn": "RC20251234"}})
        report["get_sn"] = command(ws, {"task": "getControllerSN", "id": 2})
        report["structure"] = command(ws, {"task": "getRobotStructure", "id": 3})
        report["bus_port"] = command(ws, {"task": "getBusPort", "id": 4})
        report["uuid"] = command(ws, {"task": "getRCUUID", "id": 5})
        report["uuid_again"] = command(ws, {"task": "getRCUUID", "id": 6})
        report["version"] = command(ws, {"task": "getVersion", "id": 7})
        report["elastic_off"] = command(ws, {"task": "stiffnessCompensateKinematics", "id": 8,
                                             "req": {"isCompensate": False}})
        report["calib"] = command(ws, {"task": "calibJointPosBias", "id": 9,
                                       "req": {"joint_calib_active": [True], "joint_calib_rad": [target]}})
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
