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

from webtask import command

TIMEOUT = 120


def main():
    port = int(sys.argv[1])
    target = float(sys.argv[2])
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        report["set_sn"] = command(ws, {"task": "setControllerSN", "id": 1, "req": {"sn": "RC20251234"}}, match_id=False)
        report["get_sn"] = command(ws, {"task": "getControllerSN", "id": 2}, match_id=False)
        report["structure"] = command(ws, {"task": "getRobotStructure", "id": 3}, match_id=False)
        report["bus_port"] = command(ws, {"task": "getBusPort", "id": 4}, match_id=False)
        report["uuid"] = command(ws, {"task": "getRCUUID", "id": 5}, match_id=False)
        report["uuid_again"] = command(ws, {"task": "getRCUUID", "id": 6}, match_id=False)
        report["version"] = command(ws, {"task": "getVersion", "id": 7}, match_id=False)
        report["elastic_off"] = command(ws, {"task": "stiffnessCompensateKinematics", "id": 8,
                                             "req": {"isCompensate": False}}, match_id=False)
        report["calib"] = command(ws, {"task": "calibJointPosBias", "id": 9,
                                       "req": {"joint_calib_active": [True], "joint_calib_rad": [target]}},
                               match_id=False)
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
