"""The peers of the joint-limit end-to-end test: an RPC client
(python3-thrift, stubs generated from the controller's interface
definition), a browser-side websocket client and a plain socket on the TCP
command port, all on loopback. Each scenario sends what a user would send,
prints what came back as one JSON object and never asserts: the calling
test judges.

usage: joint_limits_client.py rpc_movej <stubs> <rpc port> <joints json> [<speed percent>]
       joint_limits_client.py rpc_servoj <stubs> <rpc port> <joints json> [<kp> <kd> <smooth>]
       joint_limits_client.py rpc_servoj_pose <stubs> <rpc port> <pose json> <q_near json>
       joint_limits_client.py rpc_servo_tcp <stubs> <rpc port> <offset json>
       joint_limits_client.py rpc_servol <stubs> <rpc port> <pose json> <q_near json>
       joint_limits_client.py rpc_servoj_then_pose <stubs> <rpc port> <joints json> <pose json> <q_near json>
       joint_limits_client.py rpc_track <stubs> <rpc port> <points json> <speed> <acc>
       joint_limits_client.py rpc_blend <stubs> <rpc port> <first joints json> <next joints json> <radius> <speed>
       joint_limits_client.py rpc_jog <stubs> <rpc port> <axis index> <direction 0|1> <percent> [<jog type> <frame>]
       joint_limits_client.py ws <web port> <request json>
       joint_limits_client.py command <command port> <text>
"""
import json
import socket
import sys
import time

import rpctask

TIMEOUT = 120


def rpc_joint_move(stubs, port, method, joints, kp=200.0, kd=25.0, smooth=100.0, speed=30.0):
    client, transport = rpctask.connect(stubs, port, TIMEOUT)
    if method == "movej":
        # A blocking joint move at `speed` % speed (30 unless given) and 50 %
        # acceleration, no blend.
        code = client.movej(joints, speed, 50.0, 0.0, True, rpctask.no_triggers(), False)
    else:
        # A blocking joint servo move at 1 rad/s and 5 rad/s^2, with the
        # default gains unless given.
        code = client.servoj(joints, 1.0, 5.0, True, kp, kd, smooth, 1.0)
    after = client.get_actual_joints_position()
    errors = client.get_last_error()
    version = client.get_robot_version()
    transport.close()
    return {"code": code, "joints": list(after), "error": errors[-1] if errors else "", "version": version}


def rpc_servoj_pose(stubs, port, pose, q_near):
    client, transport = rpctask.connect(stubs, port, TIMEOUT)
    # A blocking servo pose target in the active tool and work object, at
    # 1 rad/s and 5 rad/s^2 with the default gains.
    code = client.servoj_pose(pose, 1.0, 5.0, q_near, "", "", True, 200.0, 25.0, 100.0, 1.0)
    after = client.get_actual_joints_position()
    errors = client.get_last_error()
    version = client.get_robot_version()
    transport.close()
    return {"code": code, "joints": list(after), "error": errors[-1] if errors else "", "version": version}


def rpc_servo_tcp(stubs, port, offset):
    client, transport = rpctask.connect(stubs, port, TIMEOUT)
    # A blocking servo offset in the active tool's frame, at 1 rad/s and
    # 5 rad/s^2 with the default gains.
    code = client.servo_tcp(offset, 1.0, 5.0, "", True, 200.0, 25.0, 100.0, 1.0)
    after = client.get_actual_joints_position()
    errors = client.get_last_error()
    version = client.get_robot_version()
    transport.close()
    return {"code": code, "joints": list(after), "error": errors[-1] if errors else "", "version": version}


def rpc_servol(stubs, port, pose, q_near):
    client, transport = rpctask.connect(stubs, port, TIMEOUT)
    # A blocking linear servo target in the active tool and work object, at
    # 0.1 m/s and 1 m/s^2 (turning at the posture factors' share of them)
    # with the default gains.
    code = client.servol(pose, 0.1, 1.0, q_near, "", "", True, 200.0, 25.0, 100.0, 1.0)
    errors = client.get_last_error()
    version = client.get_robot_version()
    transport.close()
    return {"code": code, "error": errors[-1] if errors else "", "version": version}


def rpc_servoj_then_pose(stubs, port, joints, pose, q_near):
    import threading
    held, transport = rpctask.connect(stubs, port, TIMEOUT)
    other, other_transport = rpctask.connect(stubs, port, TIMEOUT)
    out = {}

    # A blocking joint servo move, slow enough (0.05 rad/s: half a minute
    # of the controller's clock for the test's 1.5 rad) to be under way
    # when the second client's target comes, however fast the simulated
    # clock runs; it answers once it has ended.
    def hold():
        out["held"] = held.servoj(joints, 0.05, 1.0, True, 200.0, 25.0, 100.0, 1.0)

    first = threading.Thread(target=hold)
    first.start()
    try:
        # The second target is sent once the arm has left its start.
        start = list(other.get_actual_joints_position())
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline and "held" not in out:
            now = other.get_actual_joints_position()
            if max(abs(a - b) for a, b in zip(now, start)) > 0.01:
                break
            time.sleep(0.02)
        out["moving"] = "held" not in out
        out["refused"] = other.servoj_pose(pose, 1.0, 5.0, q_near, "", "", True, 200.0, 25.0, 100.0, 1.0)
        first.join(TIMEOUT)
        out["errors"] = list(other.get_last_error())
        out["version"] = other.get_robot_version()
    finally:
        transport.close()
        other_transport.close()
    return out


def rpc_track(stubs, port, points, speed, acc):
    client, transport = rpctask.connect(stubs, port, TIMEOUT)
    # The points into the tracking queue, then a blocking joint track
    # through them.
    enqueue = client.trackEnqueue(points, True)
    code = client.trackJointMotion(speed, acc, True)
    transport.close()
    return {"enqueue": enqueue, "code": code}


def rpc_blend(stubs, port, first, after, radius, speed):
    client, transport = rpctask.connect(stubs, port, TIMEOUT)
    # A non-blocking joint move with a blend radius (percent), then, once
    # its state shows its blend window (5) open, the move blended into it,
    # blocking; then the first move's end state, read by its id.
    out = {"first_id": client.movej(first, speed, 50.0, radius, False, rpctask.no_triggers(), False)}
    deadline = time.monotonic() + TIMEOUT
    state = -1
    while time.monotonic() < deadline:
        state = client.get_noneblock_taskstate(out["first_id"])
        if state not in (0, 1):
            break
        time.sleep(0.002)
    out["first_before_next"] = state
    out["next"] = client.movej(after, speed, 50.0, 0.0, True, rpctask.no_triggers(), False)
    while time.monotonic() < deadline:
        state = client.get_noneblock_taskstate(out["first_id"])
        if state not in (0, 1, 2, 5):
            break
        time.sleep(0.01)
    out["first_end"] = state
    out["joints"] = list(client.get_actual_joints_position())
    errors = client.get_last_error()
    out["error"] = errors[-1] if errors else ""
    out["version"] = client.get_robot_version()
    transport.close()
    return out


def rpc_jog(stubs, port, axis, direction, percent, jog_type=2, frame=0):
    client, transport = rpctask.connect(stubs, port, TIMEOUT)
    from RPCRobot.ttypes import MoveJogTaskParam
    # A blocking continuous jog at `percent` of the jog speed (a joint jog,
    # or with jog type 1 a Cartesian jog of x, y, z, rx, ry or rz in
    # `frame`): it answers once the jog has ended.
    param = MoveJogTaskParam(jog_direction=direction, jog_type=jog_type, axis_num=axis, vel=percent,
                             jog_coordinate=frame, use_step=False, step_jointValue=0.0, step_cartvalue=0.0)
    code = client.move_jog(param, True)
    errors = client.get_last_error()
    version = client.get_robot_version()
    transport.close()
    return {"code": code, "error": errors[-1] if errors else "", "version": version}


def ws(port, request):
    import websocket

    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    request["ret"] = True
    ws.send(json.dumps(request))
    try:
        while True:
            msg = json.loads(ws.recv())
            if msg.get("task") == request["task"] and msg.get("id") == request.get("id"):
                return {"reply": msg}
    finally:
        ws.close()


def command(port, text):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(text.encode() + b"\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    return {"reply": data.decode(errors="replace").strip()}


def main():
    kind = sys.argv[1]
    if kind == "rpc_movej":
        out = rpc_joint_move(sys.argv[2], int(sys.argv[3]), "movej", json.loads(sys.argv[4]),
                             speed=float(sys.argv[5]) if len(sys.argv) > 5 else 30.0)
    elif kind == "rpc_servoj":
        out = rpc_joint_move(sys.argv[2], int(sys.argv[3]), "servoj", json.loads(sys.argv[4]),
                             *(float(a) for a in sys.argv[5:8]))
    elif kind == "rpc_servoj_pose":
        out = rpc_servoj_pose(sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4]), json.loads(sys.argv[5]))
    elif kind == "rpc_servo_tcp":
        out = rpc_servo_tcp(sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4]))
    elif kind == "rpc_servol":
        out = rpc_servol(sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4]), json.loads(sys.argv[5]))
    elif kind == "rpc_servoj_then_pose":
        out = rpc_servoj_then_pose(sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4]), json.loads(sys.argv[5]),
                                   json.loads(sys.argv[6]))
    elif kind == "rpc_track":
        out = rpc_track(sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4]), float(sys.argv[5]),
                        float(sys.argv[6]))
    elif kind == "rpc_blend":
        out = rpc_blend(sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4]), json.loads(sys.argv[5]),
                        float(sys.argv[6]), float(sys.argv[7]))
    elif kind == "rpc_jog":
        out = rpc_jog(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]),
                      *(int(a) for a in sys.argv[7:9]))
    elif kind == "ws":
        out = ws(int(sys.argv[2]), json.loads(sys.argv[3]))
    else:
        out = command(int(sys.argv[2]), sys.argv[3])
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
