"""The clients of the servo limits end-to-end case, each on loopback with
speed and acceleration limits far beyond the arm's joints, as a careless or
hostile client sends them:
- servoj: one RPC servo move (Debian's python3-thrift, stubs generated
  from the controller's interface definition) to the target, at the
  service's highest joint speed and an acceleration of 1e6 rad/s^2, waited
  for; then the last error and the controller's version;
- call: one RPC servo method with the arguments given as a JSON list (NaN
  and Infinity as Python's json reads them), answered as servoj's;
- tele: over the websocket the tele-robotics parameters and switch, then
  the stream with a speed and an acceleration of 1e6 and the gains kp and kd
  (25 unless given), left
  running for `seconds`, then the switch turned off, which ends it (a
  "stop" is for programs and moves, and refuses while only a stream runs);
  the stream's reply (it answers once it has ended) and an ordinary request
  after it;
- tele_held: the same stream, left running until the controller ends it;
  then a "stop", the switch turned off and an ordinary request.
Prints one JSON object; a reply that never came is {"timeout": true}.

usage: servo_limits_client.py servoj <stubs folder> <rpc port> '<target json>'
       servo_limits_client.py call <stubs folder> <rpc port> <method> '<arguments json>'
       servo_limits_client.py tele <web port> <seconds> <kp> [<kd>]
       servo_limits_client.py tele_held <web port> <kp> <kd>
"""
import json
import os
import sys
import time

import websocket

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reasons_client import last_error, report, rpc_client  # noqa: E402
from webtask import asker  # noqa: E402

# Long enough for a loaded machine under sanitizers.
TIMEOUT = 120
# rad/s: the service's ceiling for a joint servo move (225 deg/s), above
# the slower joints' own limit.
SERVICE_JOINT_SPEED = 3.9269908169872414
FAR_BEYOND = 1e6


def call(stubs, port, method, arguments):
    c, transport = rpc_client(stubs, port)
    try:
        result = getattr(c, method)(*arguments)
        return {"result": result, "error": last_error(c), "version": c.get_robot_version()}
    finally:
        transport.close()


def servoj(stubs, port, target):
    return call(stubs, port, "servoj", [target, SERVICE_JOINT_SPEED, FAR_BEYOND, True, 200.0, 25.0, 100.0, 1.0])


def start_tele(ws, ask, out, kp, kd):
    out["set"] = ask("teleRoboticsSet", {"force_scaling_factor": 1, "motion_scaling_factor": 1,
                                         "robot_flange_protect_force": [1e6] * 6,
                                         "rotation": [1, 0, 0, 0, 1, 0, 0, 0, 1]})
    out["enable"] = ask("teleRoboticsEnable", {"active": True})
    # The stream answers only once it has ended: sent, not waited for.
    ws.send(json.dumps({"task": "teleRobotics", "id": 100, "ret": True,
                        "req": {"kp": kp, "kd": kd, "vel": FAR_BEYOND, "acc": FAR_BEYOND}}))


def tele_held(port, kp, kd):
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ask = asker(ws)
    out = {}
    try:
        start_tele(ws, ask, out, kp, kd)
        while "stream" not in out:
            msg = json.loads(ws.recv())
            if msg.get("task") == "teleRobotics" and msg.get("id") == 100:
                out["stream"] = msg
        out["stop"] = ask("stop")
        out["disable"] = ask("teleRoboticsEnable", {"active": False})
        out["ordinary"] = ask("getVersion")
    except websocket.WebSocketTimeoutException:
        out["timeout"] = True
    finally:
        ws.close()
    return out


def tele(port, seconds, kp, kd):
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ask = asker(ws)
    out = {}
    try:
        start_tele(ws, ask, out, kp, kd)
        time.sleep(seconds)
        ws.send(json.dumps({"task": "teleRoboticsEnable", "id": 101, "ret": True, "req": {"active": False}}))
        while "stream" not in out or "disable" not in out:
            msg = json.loads(ws.recv())
            if msg.get("task") == "teleRobotics" and msg.get("id") == 100:
                out["stream"] = msg
            elif msg.get("task") == "teleRoboticsEnable" and msg.get("id") == 101:
                out["disable"] = msg
        out["ordinary"] = ask("getVersion")
    except websocket.WebSocketTimeoutException:
        out["timeout"] = True
    finally:
        ws.close()
    return out


def main():
    if sys.argv[1] == "servoj":
        report(servoj(sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4])))
    elif sys.argv[1] == "call":
        report(call(sys.argv[2], int(sys.argv[3]), sys.argv[4], json.loads(sys.argv[5])))
    elif sys.argv[1] == "tele_held":
        report(tele_held(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])))
    else:
        kd = float(sys.argv[5]) if len(sys.argv) > 5 else 25.0
        report(tele(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), kd))


if __name__ == "__main__":
    main()
