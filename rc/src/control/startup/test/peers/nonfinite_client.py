"""The peers of the non-finite end-to-end test: an RPC client (python3-thrift,
stubs generated from the controller's interface definition), a browser-side
websocket client and a plain socket on the TCP command port, each sending
the controller tools, work objects, offsets, payloads, kinematics arguments
and speeds no arm has, and reading back what the getters then say. Prints
what it saw as one JSON object and never asserts: the calling test judges.

usage: nonfinite_client.py rpc <stubs> <port> <rated payload kg> <target joints json> <web port>
       nonfinite_client.py web <port>
       nonfinite_client.py web_move <port> <rated payload kg> refused|good
       nonfinite_client.py speed <command port> <argument>...
       nonfinite_client.py crawl <stubs> <port> <target joints json>|stop
       nonfinite_client.py rpc_named <stubs> <port>
"""
import json
import math
import socket
import sys
import time

NAN = float("nan")
INF = float("inf")
TIMEOUT = 120

GOOD_TOOL = [0.01, -0.02, 0.12, 0.0, 0.0, 0.3]
GOOD_PAYLOAD = [1.5, 0.0, 0.0, 0.05]
GOOD_INERTIA = [0.01, 0.0, 0.0, 0.01, 0.0, 0.02]


def finite_or_text(values):
    """JSON has no NaN: a list as numbers, or as texts where one is not finite."""
    return [v if math.isfinite(v) else repr(v) for v in values]


def with_value(values, place, value):
    out = list(values)
    out[place] = value
    return out


def close(got, want, tolerance=1e-6):
    return len(got) == len(want) and all(abs(a - b) <= tolerance for a, b in zip(got, want))


def settle(done, limit_s=20):
    """Until done() holds or the limit has passed."""
    end = time.monotonic() + limit_s
    while not done() and time.monotonic() < end:
        time.sleep(0.01)


def tool_load_shown(web_port, differs_from):
    """The active tool's own payload (mass, centre of mass) as the status
    page shows it ("Coordinate", "tool_load"): once its mass differs from
    `differs_from`, or what it shows after 20 s."""
    import websocket
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % web_port, timeout=TIMEOUT)
    try:
        end = time.monotonic() + 20
        while True:
            ws.send(json.dumps({"task": "update"}))
            msg = json.loads(ws.recv())
            while msg.get("task") != "update":
                msg = json.loads(ws.recv())
            load = msg.get("Coordinate", {}).get("tool_load", [])
            if (load and load[0] != differs_from) or time.monotonic() > end:
                return load
            time.sleep(0.01)
    finally:
        ws.close()


def rpc(stubs, port, rated, target, web_port):
    sys.path.insert(0, stubs + "/gen-py")
    from thrift.protocol import TBinaryProtocol
    from thrift.transport import TSocket, TTransport
    from RPCRobot import RPCRobot
    from RPCRobot.ttypes import Op

    sock = TSocket.TSocket("127.0.0.1", port)
    sock.setTimeout(TIMEOUT * 1000)
    transport = TTransport.TBufferedTransport(sock)
    c = RPCRobot.Client(TBinaryProtocol.TBinaryProtocol(transport))
    transport.open()
    ops = Op(time_or_dist_1=0, trig_io_1=0, trig_value_1=False, trig_time_1=0.0, trig_dist_1=0.0, trig_event_1="",
             time_or_dist_2=0, trig_io_2=0, trig_value_2=False, trig_time_2=0.0, trig_dist_2=0.0, trig_event_2="")
    out = {}
    out["power_on"] = c.power_on(True)
    out["enable"] = c.enable(True)
    out["good_tool"] = c.set_tool_data("nf_good", GOOD_TOOL, GOOD_PAYLOAD, GOOD_INERTIA)
    out["good_wobj"] = c.set_wobj("nf_table", [0.3, 0.1, 0.0, 0.0, 0.0, 0.2])

    def getters():
        return {"tcp_offset": finite_or_text(c.get_tcp_offset()), "tool": finite_or_text(c.get_tool_data("")),
                "wobj": finite_or_text(c.get_wobj("")), "cell_default": finite_or_text(c.get_tool_data("default")),
                "cell_base": finite_or_text(c.get_wobj("base"))}

    good_wobj = [0.3, 0.1, 0.0, 0.0, 0.0, 0.2]

    def shows_good():
        return (close(c.get_tcp_offset(), GOOD_TOOL) and close(c.get_wobj(""), good_wobj))

    # The status snapshot follows within a few of its 10 ms periods.
    settle(shows_good)
    out["before"] = getters()
    edge = 10.0 * rated
    over = math.nextafter(edge, INF)
    refused = [
        ("tool offset x NaN", lambda: c.set_tool_data("nf_bad", with_value(GOOD_TOOL, 0, NAN), GOOD_PAYLOAD, [])),
        ("tool offset z inf", lambda: c.set_tool_data("nf_bad", with_value(GOOD_TOOL, 2, INF), GOOD_PAYLOAD, [])),
        ("tool offset y 10.001 m", lambda: c.set_tool_data("nf_bad", with_value(GOOD_TOOL, 1, 10.001), [], [])),
        ("tool offset rx NaN", lambda: c.set_tool_data("nf_bad", with_value(GOOD_TOOL, 3, NAN), [], [])),
        ("tool offset rz -inf", lambda: c.set_tool_data("nf_bad", with_value(GOOD_TOOL, 5, -INF), [], [])),
        ("payload mass NaN", lambda: c.set_tool_data("nf_bad", GOOD_TOOL, with_value(GOOD_PAYLOAD, 0, NAN), [])),
        ("payload mass inf", lambda: c.set_tool_data("nf_bad", GOOD_TOOL, with_value(GOOD_PAYLOAD, 0, INF), [])),
        ("payload mass 1e308", lambda: c.set_tool_data("nf_bad", GOOD_TOOL, with_value(GOOD_PAYLOAD, 0, 1e308), [])),
        ("payload mass past ten times rated",
         lambda: c.set_tool_data("nf_bad", GOOD_TOOL, with_value(GOOD_PAYLOAD, 0, over), [])),
        ("payload mass negative", lambda: c.set_tool_data("nf_bad", GOOD_TOOL, with_value(GOOD_PAYLOAD, 0, -0.1), [])),
        ("centre of mass NaN", lambda: c.set_tool_data("nf_bad", GOOD_TOOL, with_value(GOOD_PAYLOAD, 3, NAN), [])),
        ("centre of mass 10.5 m", lambda: c.set_tool_data("nf_bad", GOOD_TOOL, with_value(GOOD_PAYLOAD, 1, 10.5), [])),
        ("inertia NaN", lambda: c.set_tool_data("nf_bad", GOOD_TOOL, GOOD_PAYLOAD, with_value(GOOD_INERTIA, 1, NAN))),
        ("inertia Iyy negative",
         lambda: c.set_tool_data("nf_bad", GOOD_TOOL, GOOD_PAYLOAD, with_value(GOOD_INERTIA, 3, -0.01))),
        ("wobj inf", lambda: c.set_wobj("nf_bad", [INF, 0, 0, 0, 0, 0])),
        ("wobj rz NaN", lambda: c.set_wobj("nf_bad", [0, 0, 0, 0, 0, NAN])),
        ("wobj z -11 m", lambda: c.set_wobj("nf_bad", [0, 0, -11.0, 0, 0, 0])),
        ("wobj offset NaN", lambda: c.set_wobj_offset([NAN, 0, 0, 0, 0, 0], True)),
        ("wobj offset inf", lambda: c.set_wobj_offset([0, 0, 0, 0, INF, 0], True)),
        ("wobj offset 12 m", lambda: c.set_wobj_offset([0, 12.0, 0, 0, 0, 0], True)),
        ("load mass NaN", lambda: c.set_load_data([NAN, 0, 0, 0])),
        ("load centre inf", lambda: c.set_load_data([1.0, 0, INF, 0])),
        ("load centre 10.5 m", lambda: c.set_load_data([1.0, 0, 0, 10.5])),
        ("work-cell tool NaN", lambda: c.set_tool_data_workcell("default", with_value(GOOD_TOOL, 0, NAN),
                                                                GOOD_PAYLOAD, GOOD_INERTIA)),
        ("work-cell tool mass 1e308", lambda: c.set_tool_data_workcell("default", GOOD_TOOL,
                                                                       with_value(GOOD_PAYLOAD, 0, 1e308), [])),
        ("work-cell wobj inf", lambda: c.set_wobj_workcell("base", [0, INF, 0, 0, 0, 0])),
        ("new work-cell wobj NaN", lambda: c.set_wobj_workcell("nf_new", [0, 0, 0, NAN, 0, 0])),
    ]
    out["refused"] = [{"case": name, "result": call()} for name, call in refused]
    q = list(target)
    kinematics = [
        ("cal_fkine joint NaN", lambda: c.cal_fkine(with_value(q, 2, NAN), [], [])),
        ("cal_fkine joint inf", lambda: c.cal_fkine(with_value(q, 0, INF), [], [])),
        ("cal_fkine tool inf", lambda: c.cal_fkine(q, [0, 0, INF, 0, 0, 0], [])),
        ("cal_fkine wobj 11 m", lambda: c.cal_fkine(q, [], [11.0, 0, 0, 0, 0, 0])),
        ("cal_ikine pose inf", lambda: c.cal_ikine([INF, 0, 0.5, 0, 0, 0], [], [], [])),
        ("cal_ikine pose NaN", lambda: c.cal_ikine([0.3, 0.1, 0.5, NAN, 0, 0], q, [], [])),
        ("cal_ikine seed NaN", lambda: c.cal_ikine([0.3, 0.1, 0.5, 0, 0, 0], with_value(q, 4, NAN), [], [])),
        ("cal_ikine wobj NaN", lambda: c.cal_ikine([0.3, 0.1, 0.5, 0, 0, 0], [], [], [0, 0, 0, NAN, 0, 0])),
    ]
    out["kinematics"] = [{"case": name, "result": finite_or_text(call())} for name, call in kinematics]
    out["fkine_good"] = finite_or_text(c.cal_fkine(q, [], []))
    # Time for a change to reach the snapshot, had any refusal let one by.
    time.sleep(0.2)
    out["after"] = getters()
    # The edge itself is a payload the model takes: the tool's own, which
    # the status page shows (RPC's getters answer the payload in force).
    out["edge_mass"] = c.set_tool_data("nf_edge", GOOD_TOOL, with_value(GOOD_PAYLOAD, 0, edge), [])
    out["edge_tool"] = finite_or_text(tool_load_shown(web_port, GOOD_PAYLOAD[0]))
    out["good_again"] = c.set_tool_data("nf_good", GOOD_TOOL, GOOD_PAYLOAD, GOOD_INERTIA)
    out["movej"] = c.movej(q, 50.0, 50.0, 0.0, True, ops, False)
    transport.close()
    return out


def web(port):
    import websocket

    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    next_id = [100]

    def command(task, req):
        next_id[0] += 1
        ws.send(json.dumps({"task": task, "id": next_id[0], "ret": True, "req": req}))
        while True:
            msg = json.loads(ws.recv())
            if msg.get("task") == task and msg.get("id") == next_id[0]:
                return msg

    def raw(task, text):
        """A request written by hand: numbers JSON cannot carry."""
        next_id[0] += 1
        ws.send('{"task": "%s", "id": %d, "ret": true, "req": %s}' % (task, next_id[0], text))
        return next_id[0]

    tool = {"name": "nf_web", "xyz": [0.0, 0.0, 0.1], "rpy": [0.0, 0.0, 0.0], "mass": 1.0,
            "centroid": [0.0, 0.0, 0.02], "inertiatensor": [0.01, 0, 0, 0.01, 0, 0.01]}
    user = {"name": "nf_web_user", "xyz": [0.1, 0.0, 0.0], "rpy": [0.0, 0.0, 0.0]}
    joints = [0.1, -0.2, 0.3, 0.1, 0.2, 0.0]
    out = {"good_tool": command("setCoordTcp", tool)}
    cases = [
        ("setCoordTcp", "x 10.5 m", dict(tool, xyz=[10.5, 0, 0])),
        ("setCoordTcp", "mass 1e308", dict(tool, mass=1e308)),
        ("setCoordTcp", "centre -20 m", dict(tool, centroid=[0, -20.0, 0])),
        ("setCoordTcp", "inertia Izz negative", dict(tool, inertiatensor=[0.01, 0, 0, 0.01, 0, -0.5])),
        ("setCoordUser", "z 1e308", dict(user, xyz=[0, 0, 1e308])),
        ("addCoordTcp", "mass 1e308", dict(tool, name="nf_web_new", mass=1e308)),
        ("modifyCoordTcp", "x 11 m", dict(tool, name="default", xyz=[11.0, 0, 0])),
        ("addCoordUser", "y -1e308", dict(user, name="nf_web_new", xyz=[0, -1e308, 0])),
        ("modifyCoordUser", "x 10.01 m", dict(user, name="base", xyz=[10.01, 0, 0])),
        ("calKine", "forward with a tool 50 m out", {"type": 0, "joint": joints, "tcp": [50.0, 0, 0, 0, 0, 0],
                                                     "wobj": [0, 0, 0, 0, 0, 0]}),
    ]
    out["refused"] = [{"task": task, "case": name, "reply": command(task, req)} for task, name, req in cases]
    # Out of every number's range, and not numbers at all.
    raws = [
        ("setCoordTcp", "mass 1e999",
         '{"name": "nf_web", "xyz": [0, 0, 0.1], "rpy": [0, 0, 0], "mass": 1e999, "centroid": [0, 0, 0]}'),
        ("setCoordTcp", "x NaN",
         '{"name": "nf_web", "xyz": [NaN, 0, 0.1], "rpy": [0, 0, 0], "mass": 1, "centroid": [0, 0, 0]}'),
        ("calKine", "inverse with an infinite pose",
         '{"type": 1, "joint": [0, 0, 0, 0, 0, 0], "cartesian": [Infinity, 0, 0.5, 0, 0, 0]}'),
        ("calKine", "forward with a joint 1e999",
         '{"type": 0, "joint": [1e999, 0, 0, 0, 0, 0]}'),
    ]
    sent = {raw(task, text): {"task": task, "case": name} for task, name, text in raws}
    # A good request after them: its reply comes after any of theirs.
    next_id[0] += 1
    good_id = next_id[0]
    ws.send(json.dumps({"task": "calKine", "id": good_id, "ret": True,
                        "req": {"type": 0, "joint": joints, "tcp": [0, 0, 0, 0, 0, 0], "wobj": [0, 0, 0, 0, 0, 0]}}))
    # The server answers a text it cannot read with a refusal that names no
    # task (it could read none).
    out["unreadable"] = []
    while True:
        msg = json.loads(ws.recv())
        if msg.get("id") in sent and msg.get("task") == sent[msg["id"]]["task"]:
            sent[msg["id"]]["reply"] = msg
        if msg.get("task") == "" and msg.get("id") == 0:
            out["unreadable"].append(msg)
        if msg.get("task") == "calKine" and msg.get("id") == good_id:
            out["good_kine"] = msg
            break
    out["refused_raw"] = list(sent.values())
    ws.close()
    return out


def web_move(port, rated, which):
    """Moves whose request carries a tool or work object of its own (names
    the cell lacks): `which` "refused", values no arm has, each in the forms
    that read one; "good", one with a payload an arm may carry."""
    import websocket
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    next_id = [300]

    def move(task, req):
        next_id[0] += 1
        ws.send(json.dumps({"task": task, "id": next_id[0], "block": True, "ret": True, "req": req}))
        while True:
            msg = json.loads(ws.recv())
            if msg.get("task") == task and msg.get("id") == next_id[0]:
                return msg

    ws.send(json.dumps({"task": "update"}))
    msg = json.loads(ws.recv())
    while msg.get("task") != "update":
        msg = json.loads(ws.recv())
    # A centimetre down from where the tool stands in the base frame: the
    # tool and work object below are the active tool's offset and the base,
    # so the target means the same in them.
    pose = msg["Position"]["cartesian_base"]
    target = with_value(pose, 2, pose[2] - 0.01)
    tool = {"name": "nf_move_ghost", "val": msg["Coordinate"]["tool_offset"], "mass": 1.5,
            "centroid": [0.0, 0.0, 0.05]}
    user = {"name": "nf_move_ghost_user", "val": [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]}
    if which == "good":
        out = move("movel", {"pos": target, "speed": 0.1, "tcp": tool, "user": user})
    else:
        cases = [
            ("tool 9 km long", {"tcp": dict(tool, val=[0, 0, 9000.0, 0, 0, 0])}),
            ("tool x 10.5 m", {"tcp": dict(tool, val=[10.5, 0, 0, 0, 0, 0])}),
            ("payload -50 kg", {"tcp": dict(tool, mass=-50.0)}),
            ("payload past ten times the rated one", {"tcp": dict(tool, mass=10.0 * rated * 1.01)}),
            ("centre of mass 500 m out", {"tcp": dict(tool, centroid=[0, 0, 500.0])}),
            ("work object y -11 m", {"user": dict(user, val=[0, -11.0, 0, 0, 0, 0])}),
        ]
        out = []
        for task, speed in (("movel", 0.1), ("movejPose", 20), ("movejPose2", 0.5)):
            for name, frames in cases:
                req = dict({"pos": target, "speed": speed}, **frames)
                out.append({"task": task, "case": name, "reply": move(task, req)})
    ws.close()
    return out


def crawl(stubs, port, what):
    """A non-blocking movej to the target at a percent speed of 1e-6, or
    ("stop") the stop that ends it."""
    import rpctask
    c, transport = rpctask.connect(stubs, port, TIMEOUT)
    try:
        if what == "stop":
            return {"stop": c.stop(True)}
        return {"movej": c.movej(json.loads(what), 1e-6, 50.0, 0.0, False, rpctask.no_triggers(), False)}
    finally:
        transport.close()


SPIRAL_CENTRE = [0.4, 0.1, 0.3, 3.1, 0.0, 0.0]


def jog_param(direction, vel, step=0.0):
    """A joint jog of the second axis in the base frame; `step` the joint step."""
    from RPCRobot.ttypes import MoveJogTaskParam
    return MoveJogTaskParam(jog_direction=direction, jog_type=2, axis_num=1, vel=vel, jog_coordinate=0,
                            use_step=False, step_jointValue=step, step_cartvalue=0.0)


def eaxis_param(**spoiled):
    """An axis record of the interface's start values, with `spoiled` laid over them."""
    from RPCRobot.ttypes import EAxisParam
    values = dict(type=0, mode=0, ref_velo=1.0, ref_acc=2.0, ref_jerk=10.0, max_velo=0.25, max_acc=1.0,
                  encoder_type=0, encoder_resolution=524288, position_bias=0.0, screw_lead=0.01, invert=False,
                  position_limit=[-3.0, 3.0])
    values.update(spoiled)
    return EAxisParam(**values)


def eaxis_scheme(**spoiled):
    """A scheme record of one axis, with `spoiled` laid over it."""
    from RPCRobot.ttypes import EAxisSchemeParam
    values = dict(type=0, axis_link=[0, -1, -1], base=[0.0] * 6, dh=[[0.0, 0.0, 0.0, 0.0]], install=0)
    values.update(spoiled)
    return EAxisSchemeParam(**values)


def stream_record(joints):
    from RPCRobot.ttypes import RealTimeControlData
    return RealTimeControlData(joint_pos_cmd=list(joints), joint_vel_cmd=[], joint_torq_cmd=[],
                               cart_pos_tool_wobj_cmd=[], cart_vel_tool_wobj_cmd=[], cart_ft_cmd=[], status=True)


def rpc_named(stubs, port):
    """Refused calls whose values only the task's own check at submission
    refuses: each one's answer, the last error after it and the version."""
    import rpctask
    c, transport = rpctask.connect(stubs, port, TIMEOUT)
    calls = [
        ("movel q_near NaN", lambda: c.movel([0.4, 0.1, 0.3, 3.1, 0.0, 0.0], 0.1, 1.0, 0.0,
                                             [0.1, 0.2, NAN, 0.4, 0.5, 0.6], "", "", True,
                                             rpctask.no_triggers(), False)),
        ("tool x NaN", lambda: c.set_tool_data("nf_named", with_value(GOOD_TOOL, 0, NAN), GOOD_PAYLOAD, [])),
        ("wobj z -11 m", lambda: c.set_wobj("nf_named", [0.0, 0.0, -11.0, 0.0, 0.0, 0.0])),
        ("work-cell tool mass -2 kg", lambda: c.set_tool_data_workcell("nf_named", GOOD_TOOL,
                                                                        with_value(GOOD_PAYLOAD, 0, -2.0), [])),
        ("tool name of 31 characters", lambda: c.set_tool_data("n" * 31, GOOD_TOOL, GOOD_PAYLOAD, [])),
        # Refused by the shared move operations before any task exists.
        ("movej a NaN joint", lambda: c.movej([0.1, 0.2, NAN, 0.4, 0.5, 0.6], 50.0, 50.0, 0.0, True,
                                             rpctask.no_triggers(), False)),
        ("movej speed 120 %", lambda: c.movej([0.1, 0.2, 0.3, 0.4, 0.5, 0.6], 120.0, 50.0, 0.0, True,
                                             rpctask.no_triggers(), False)),
        ("movel acceleration NaN", lambda: c.movel([0.4, 0.1, 0.3, 3.1, 0.0, 0.0], 0.1, NAN, 0.0, [], "", "", True,
                                                   rpctask.no_triggers(), False)),
        ("movec p1 of five values", lambda: c.movec([0.4, 0.1, 0.3, 3.1, 0.0], [0.4, 0.2, 0.3, 3.1, 0.0, 0.0], 0.1,
                                                    1.0, 0.0, 0, [], "", "", True, rpctask.no_triggers(), False,
                                                    0.0)),
        ("spline a NaN way point", lambda: c.spline([[0.4, 0.1, 0.3, 3.1, 0.0, 0.0], [0.4, 0.2, NAN, 3.1, 0.0, 0.0]],
                                                    0.1, 1.0, "", "", True, rpctask.no_triggers(), 0.0, False)),
        ("speedj acceleration 60", lambda: c.speedj([0.0, 0.0, 0.0, 0.0, 0.0, 0.1], 60.0, 1000, True)),
        ("tcp_move radius -1", lambda: c.tcp_move([0.0, 0.0, 0.01, 0.0, 0.0, 0.0], 0.1, 1.0, -1.0, "", True,
                                                  rpctask.no_triggers(), False)),
        # The frame setters' own checks.
        ("wobj offset of five values", lambda: c.set_wobj_offset([0.0, 0.0, 0.01, 0.0, 0.0], True)),
        ("load data of three values", lambda: c.set_load_data([1.0, 0.0, 0.0])),
        ("load mass 40 kg", lambda: c.set_load_data([40.0, 0.0, 0.0, 0.0])),
        ("work-cell tool without a name", lambda: c.set_tool_data_workcell("", GOOD_TOOL, GOOD_PAYLOAD, [])),
        ("work-cell wobj name of 31 characters", lambda: c.set_wobj_workcell("w" * 31, GOOD_TOOL)),
        ("wobj name with a zero byte", lambda: c.set_wobj("nf\x00named", GOOD_TOOL)),
        ("work-cell wobj name with a zero byte", lambda: c.set_wobj_workcell("nf\x00cell", GOOD_TOOL)),
        ("tool offset of five values", lambda: c.set_tool_data("nf_named", GOOD_TOOL[:5], GOOD_PAYLOAD, [])),
        # The jogs and the spiral, refused by the shared move operations.
        ("move_jog direction 2", lambda: c.move_jog(jog_param(2, 50.0), True)),
        ("move_jog speed 120 %", lambda: c.move_jog(jog_param(0, 120.0), True)),
        ("move_jog step NaN", lambda: c.move_jog(jog_param(1, 50.0, step=NAN), True)),
        ("move_jog_eaxis speed -1", lambda: c.move_jog_eaxis("nf_rail", 0, -1.0, True)),
        ("move_spiral v 6", lambda: c.move_spiral(SPIRAL_CENTRE, SPIRAL_CENTRE, 2.0, 0.05, 0.03, 0, 6.0, 0.5, [], "",
                                                  "", True, rpctask.no_triggers(), False)),
        ("move_spiral mode 1, p2 of five values",
         lambda: c.move_spiral(SPIRAL_CENTRE, SPIRAL_CENTRE[:5], 2.0, 0.05, 0.03, 1, 0.1, 0.5, [], "", "", True,
                               rpctask.no_triggers(), False)),
        # The scheme lists and the tracking queue.
        ("move_eaxis naming no scheme", lambda: c.move_eaxis([], [], [], True, rpctask.no_triggers())),
        ("move_fixed with a scheme not configured",
         lambda: c.move_fixed("", "", 0, 0, ["nf_rail"], [[0.1, 0.0, 0.0]], [0.1], True, rpctask.no_triggers(),
                              False)),
        ("trackEnqueue a NaN point", lambda: c.trackEnqueue([[0.1, 0.2, 0.3, 0.4, 0.5, 0.6],
                                                             [0.1, 0.2, 0.3, 0.4, NAN, 0.6]], True)),
        # The external-axis records, the replay, the weave record and the
        # calibration calls, refused by the service's own checks.
        ("set_eaxis_param ref_velo NaN", lambda: c.set_eaxis_param(0, eaxis_param(ref_velo=NAN), True)),
        ("set_eaxis_param encoder resolution 0",
         lambda: c.set_eaxis_param(1, eaxis_param(encoder_resolution=0), True)),
        ("set_eaxiss_scheme_param two axis numbers",
         lambda: c.set_eaxiss_scheme_param(0, eaxis_scheme(axis_link=[0, 1]), True)),
        ("set_eaxiss_scheme_param a NaN DH value",
         lambda: c.set_eaxiss_scheme_param(0, eaxis_scheme(dh=[[0.0, 0.0, 0.0, 0.0], [0.0, 0.0, NAN, 0.0]]), True)),
        ("replay mode 2", lambda: c.replay("nf_path", 50, 2)),
        ("replay a file not there", lambda: c.replay("nf_no_such_path", 50, 0)),
        ("combine_motion_config type 9",
         lambda: c.combine_motion_config(9, 0, 1.0, 0.001, 0.0, 0.0, 0.0, [100, 100], False, [])),
        ("combine_motion_config one dwell time",
         lambda: c.combine_motion_config(2, 0, 1.0, 0.001, 0.0, 0.0, 0.0, [100], False, [])),
        ("combine_motion_config fq 40 Hz",
         lambda: c.combine_motion_config(2, 0, 40.0, 0.001, 0.0, 0.0, 0.0, [100, 100], False, [])),
        ("combine_motion_config amp 0.2 m at 2.5 Hz",
         lambda: c.combine_motion_config(2, 0, 2.5, 0.2, 0.0, 0.0, 0.0, [100, 100], False, [])),
        ("fc_config a NaN reference", lambda: c.fc_config([True] * 6, [0.0, 0.0, NAN, 0.0, 0.0, 0.0], [100.0] * 6,
                                                      [0.5] * 6, [0.0] * 6, "", "", 0)),
        ("fc_wait_ft a middle of 1000.5 N", lambda: c.fc_wait_ft([1000.5, 0.0, 0.0, 0.0, 0.0, 0.0], [1.0] * 6, False,
                                                                 100, 1000)),
        ("realtime_data_enqueue a NaN in the third record",
         lambda: c.realtime_data_enqueue([stream_record([0.1] * 6), stream_record([0.1] * 6),
                                          stream_record([0.1, 0.1, 0.1, 0.1, NAN, 0.1])], True)),
        ("set_dynamic_calibration_params a NaN",
         lambda: c.set_dynamic_calibration_params([[0.1] * 4] * 2 + [[0.1, NAN, 0.1, 0.1]] + [[0.1] * 4] * 3)),
        ("set_kinematic_calibration_params five rows", lambda: c.set_kinematic_calibration_params([[0.0] * 5] * 5)),
        ("save_kinematic_calibration_params a wrong passwd",
         lambda: c.save_kinematic_calibration_params("nf_wrong")),
        # The setters' own ranges and list lengths.
        ("switch_mode 5", lambda: c.switch_mode(5)),
        ("set_teach_speed 0", lambda: c.set_teach_speed(0)),
        ("speed 150", lambda: c.speed(150.0)),
        ("set_baudrate_485 0", lambda: c.set_baudrate_485(0, True)),
        ("set_servo_config joint 9", lambda: c.set_servo_config(9, 1, 2, 3, True)),
        ("fc_wait_logic of two values", lambda: c.fc_wait_logic([1, 0])),
        ("modbus_add_signal type 7", lambda: c.modbus_add_signal("127.0.0.1", 1, 0, 7, "nf_signal")),
    ]
    out = []
    try:
        for name, call in calls:
            result = call()
            errors = c.get_last_error()
            out.append({"case": name, "result": result, "error": errors[-1] if errors else "",
                        "version": c.get_robot_version()})
    finally:
        transport.close()
    return {"calls": out}


def speed(port, args):
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    buf = [b""]

    def ask(text):
        s.sendall(text.encode())
        while b"\n" not in buf[0]:
            data = s.recv(4096)
            if not data:
                raise EOFError("closed")
            buf[0] += data
        line, buf[0] = buf[0].split(b"\n", 1)
        return line.decode().strip()

    out = {"replies": [{"arg": arg, "reply": ask("speed(%s)" % arg)} for arg in args]}
    s.close()
    return out


def main():
    mode = sys.argv[1]
    if mode == "rpc":
        result = rpc(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), json.loads(sys.argv[5]), int(sys.argv[6]))
    elif mode == "web":
        result = web(int(sys.argv[2]))
    elif mode == "web_move":
        result = web_move(int(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
    elif mode == "rpc_named":
        result = rpc_named(sys.argv[2], int(sys.argv[3]))
    elif mode == "crawl":
        result = crawl(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        result = speed(int(sys.argv[2]), sys.argv[3:])
    print(json.dumps(result, allow_nan=False, default=repr))


if __name__ == "__main__":
    main()
