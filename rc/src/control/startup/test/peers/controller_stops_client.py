"""An RPC peer of the controller's own stops: it sends one blocking move of a
kind that has its own run (a servo move, a joint track) or the shared move
step (a joint move), on loopback, and prints what came back as one JSON
object: the call's answer, the last error it then reads and the service's
version (the service still answers). It never asserts: the calling test
stops the move on its way, or lets it run, and judges.

usage: controller_stops_client.py <kind> <stubs> <rpc port> <request json>

kinds and their requests (joints in rad, offsets in m of the tool point's
position, speeds in rad/s for joint servos and tracks, m/s for a linear
servo, percent for a joint move):
  movej        {"joints": [...], "speed": percent}
  servoj       {"joints": [...], "v": rad/s}
  servoj_pose  {"offset": [dx, dy, dz], "v": rad/s}   the tool point moved by the offset
  servol       {"offset": [dx, dy, dz], "v": m/s}
  servo_tcp    {"offset": [dx, dy, dz], "v": rad/s}   in the tool's own frame
  track_joint  {"points": [[...], ...], "v": rad/s}   through the tracking queue
  track_cart   {"offset": [dx, dy, dz], "v": m/s}   a Cartesian track through the
               tracking queue, in five steps to the tool point moved by the offset
  spiral       {"centre": [dx, dy, dz], "target": [dx, dy, dz], "rev": turns, "len": m, "r": m, "v": m/s}
               about a vertical axis through the tool point moved by `centre`, to
               the tool point moved by `target`
  record       {"name": file, "joints": [...], "speed": percent, "interval": s}
               a joint move's path recorded in joints under `name`
  replay       {"name": file, "speed": percent}   in joints
  stream       {"start": [...], "joint": index, "travel": rad, "records": n, "hold": n, "end": bool}
               a real-time joint stream: n records (one per 4 ms) moving the joint
               by `travel` along a cycloid, then `hold` records at its end; with
               "end" the stream is ended once its queue has run dry (its usual
               end), else it runs until something else ends it. The answer is
               the stream's end state, read by its id
  fc_move      {}   force control on z of the base towards no force (with no
               contact the arm stays), then a blocking force-controlled move
               with no wait condition, which only a stop ends; force control
               is switched off again after it answered
  fc_mode      {"wait": s}   force control on as for fc_move, then no move: the
               mode is left on until something else ends it (answered 4), or
               for `wait` seconds, after which fc_stop ends it (answered 3001)
"""

import json
import math
import sys
import time

import rpctask

TIMEOUT = 120
KP, KD, SMOOTH_VEL, SMOOTH_ACC = 200.0, 25.0, 100.0, 1.0


def moved(pose, offset):
    return [pose[k] + (offset[k] if k < len(offset) else 0.0) for k in range(6)]


def send(client, kind, r):
    v = r.get("v", 0.0)
    if kind == "movej":
        return client.movej(r["joints"], r["speed"], 50.0, 0.0, True, rpctask.no_triggers(), False)
    if kind == "servoj":
        return client.servoj(r["joints"], v, 5.0, True, KP, KD, SMOOTH_VEL, SMOOTH_ACC)
    if kind in ("servoj_pose", "servol"):
        target = moved(list(client.get_tcp_pose()), r["offset"])
        near = list(client.get_actual_joints_position())
        method = client.servoj_pose if kind == "servoj_pose" else client.servol
        return method(target, v, 5.0, near, "", "", True, KP, KD, SMOOTH_VEL, SMOOTH_ACC)
    if kind == "servo_tcp":
        return client.servo_tcp(moved([0.0] * 6, r["offset"]), v, 5.0, "", True, KP, KD, SMOOTH_VEL, SMOOTH_ACC)
    if kind == "track_joint":
        client.trackClearQueue()
        enqueued = client.trackEnqueue(r["points"], True)
        if enqueued != 4:
            return 1000 + enqueued  # told apart from any end state
        return client.trackJointMotion(v, 5.0, True)
    if kind == "track_cart":
        here = list(client.get_tcp_pose())
        steps = 5
        points = [moved(here, [c * k / steps for c in r["offset"]]) for k in range(steps + 1)]
        client.trackClearQueue()
        enqueued = client.trackEnqueue(points, True)
        if enqueued != 4:
            return 1000 + enqueued
        return client.trackCartMotion(v, 1.0, True, "", "", 0.0)
    if kind == "spiral":
        here = list(client.get_tcp_pose())
        centre = moved(here, r["centre"])[:3] + [0.0, 0.0, 0.0]
        target = moved(here, r["target"])
        return client.move_spiral(centre, target, r["rev"], r["len"], r["r"], 0, v, 1.0, [], "", "", True,
                                  rpctask.no_triggers(), False)
    if kind == "record":
        started = client.start_record_track(r["name"], 0, "", "", r["interval"])
        moved_code = client.movej(r["joints"], r["speed"], 50.0, 0.0, True, rpctask.no_triggers(), False)
        stopped = client.stop_record_track()
        return moved_code if started >= 0 and stopped >= 0 else 2000 + min(started, stopped)
    if kind == "replay":
        return client.replay(r["name"], int(r["speed"]), 0)
    if kind == "stream":
        return stream(client, r)
    if kind == "fc_move":
        return force_move(client)
    if kind == "fc_mode":
        return force_mode_held(client, r["wait"])
    raise SystemExit("unknown kind " + kind)


def stream(client, r):
    from RPCRobot.ttypes import RealTimeControlData
    joint, travel, moving, hold = r["joint"], r["travel"], r["records"], r["hold"]

    def record(k):
        s = min(k, moving) / moving
        q = list(r["start"])
        q[joint] += travel * (s - math.sin(2.0 * math.pi * s) / (2.0 * math.pi))
        return RealTimeControlData(joint_pos_cmd=q, joint_vel_cmd=[], joint_torq_cmd=[], cart_pos_tool_wobj_cmd=[],
                                   cart_vel_tool_wobj_cmd=[], cart_ft_cmd=[], status=True)

    client.clear_realtime_data_queue()
    queued = client.realtime_data_enqueue([record(k) for k in range(1, moving + hold + 1)], True)
    if queued != 4:
        return 4000 + queued  # told apart from any end state
    # Loss check off: a dry queue holds the stream at its last record.
    stream_id = client.start_realtime_mode(0, 10.0, 0.0)
    if stream_id < 0:
        return 5000
    deadline = time.monotonic() + TIMEOUT
    if r["end"]:
        while client.get_realtime_data_queue_size() > 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.5)  # the filter settles on the last record
        client.end_realtime_mode()
    state = client.get_noneblock_taskstate(stream_id)
    while state in (0, 1, 2, 5) and time.monotonic() < deadline:
        time.sleep(0.01)
        state = client.get_noneblock_taskstate(stream_id)
    client.clear_realtime_data_queue()
    return state


def force_mode(client, active):
    deadline = time.monotonic() + TIMEOUT
    while client.fc_mode_is_active() != active and time.monotonic() < deadline:
        time.sleep(0.01)
    return client.fc_mode_is_active() == active


def force_on(client):
    z = [False, False, True, False, False, False]
    configured = client.fc_config(z, [0.0] * 6, [600.0] * 6, [0.05] * 6, [0.0] * 6, "", "", 1)
    started = client.fc_start()
    return configured >= 0 and started >= 0 and force_mode(client, True)


def force_move(client):
    if not force_on(client):
        return 3000  # told apart from any end state
    return client.fc_move(True)


def force_mode_held(client, wait):
    if not force_on(client):
        return 3000
    deadline = time.monotonic() + wait
    while client.fc_mode_is_active():
        if time.monotonic() >= deadline:
            force_off(client)
            return 3001
        time.sleep(0.05)
    return 4


def force_off(client):
    """Force control off: the stop that ended the move ends the mode too;
    should it stay on, fc_stop, once a second (a stop sent while one is
    still in progress is refused)."""
    deadline = time.monotonic() + TIMEOUT
    next_stop = time.monotonic() + 2.0
    while client.fc_mode_is_active() and time.monotonic() < deadline:
        if time.monotonic() >= next_stop:
            client.fc_stop()
            next_stop = time.monotonic() + 1.0
        time.sleep(0.05)


def main():
    kind, stubs, port, request = sys.argv[1], sys.argv[2], int(sys.argv[3]), json.loads(sys.argv[4])
    client, transport = rpctask.connect(stubs, port, TIMEOUT)
    try:
        code = send(client, kind, request)
        errors = client.get_last_error()
        out = {"code": code, "error": errors[-1] if errors else "", "version": client.get_robot_version()}
        if kind == "fc_move":
            force_off(client)
    finally:
        transport.close()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
