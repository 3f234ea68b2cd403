#!/usr/bin/python3
"""Every operation of the controller's RPC service, called by an independent
client, one table row per case.

Usage: rpc_operations.py <stubs folder> <port>

The stubs are generated from the controller's interface definition with
`thrift --gen py` into <stubs folder>/gen-py. Each row calls one operation
and judges its answer: the end state a good or a bad argument must give, a
getter against the status record read around it, a move against the joints
before and after it. The script prints one JSON object per row ("op",
"case", "ok", "got", "want", "loose") and a closing "summary" object with the
operations the service has and the ones the table never called; the calling
test asserts on these records. Rows marked loose only check that the
operation answers: their behaviour is still being built.

Every call has a time-out, so a hung operation shows as a failed row
("timeout") and the next row runs on a new connection; a dropped connection
("dropped") is reported the same way.
"""
import json
import math
import os
import shutil
import socket
import sys
import time

sys.path.insert(0, sys.argv[1] + "/gen-py")

from thrift.transport import TSocket, TTransport  # noqa: E402
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport.TTransport import TTransportException  # noqa: E402

from RPCRobot import RPCRobot  # noqa: E402
from RPCRobot.ttypes import (EAxisParam, EAxisSchemeParam, MoveJogTaskParam, Op, PointOp,  # noqa: E402
                             RealTimeControlData, TrajTimeParam)

PORT = int(sys.argv[2])
# Wall time one call may take before it counts as hung: the slowest rows
# (set_installation, shutdown, the recording's replay) take a few simulated
# seconds, which an overloaded machine stretched past 45 s of wall time.
CALL_TIMEOUT_S = 120.0
JOINTS = 6
TWO_PI = 6.283185307179586
DEG = math.pi / 180.0
# Task states.
FINISHED, ERROR, ILLEGAL, MISMATCH = 4, 6, 7, 8
ENDED = (3, 4, 5, 6, 7, 8, 9)
# How far a move must carry the arm to count as moved (rad, largest joint).
MOVED = 0.002
# The snapshot holds 32-bit floats; poses and joints compare to this.
SNAP_TOL = 1e-4
# A tool and a work object the table adds to the work cell and then names.
TOOL = "pyrpc_tool"
TOOL_POSE = [0.0, 0.0, 0.05, 0.0, 0.0, 0.0]
WOBJ = "pyrpc_wobj"
WOBJ_POSE = [0.1, 0.2, 0.3, 0.0, 0.0, 1.5708]
MISSING = "no_such_name"
# Where the Cartesian rows start: elbow and wrist bent.
WORK_JOINTS = [10 * math.pi / 180, -80 * math.pi / 180, 70 * math.pi / 180, -60 * math.pi / 180,
               -90 * math.pi / 180, 20 * math.pi / 180]
# kp, kd, smooth_vel, smooth_acc of the servo moves.
SERVO_GAINS = (200.0, 25.0, 100.0, 1.0)
# The factory access code of a controller whose settings leave it at its
# default, and one that is not it.
FACTORY_CODE = "Plank_QTZ"
WRONG_CODE = "not-the-access-code"


def identity():
    """Series, type, extension and serial number from the identity file the
    controller's home was copied with."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../home-template/util/robot_sn.json")
    with open(path) as f:
        sn = json.load(f)
    return [sn.get("series", ""), sn.get("type", ""), sn.get("ext", ""), sn.get("sn", "")]


def no_triggers():
    return Op(time_or_dist_1=0, trig_io_1=0, trig_value_1=False, trig_time_1=0.0, trig_dist_1=0.0, trig_event_1="",
              time_or_dist_2=0, trig_io_2=0, trig_value_2=False, trig_time_2=0.0, trig_dist_2=0.0, trig_event_2="")


class Failure(Exception):
    """A call that got no answer: "timeout" or "dropped"."""


class Client:
    def __init__(self):
        self.client = None
        self.transport = None
        self.connect()

    def connect(self):
        sock = TSocket.TSocket("127.0.0.1", PORT)
        sock.setTimeout(int(CALL_TIMEOUT_S * 1000))
        self.transport = TTransport.TBufferedTransport(sock)
        self.client = RPCRobot.Client(TBinaryProtocol.TBinaryProtocol(self.transport))
        self.transport.open()

    def call(self, op, *args):
        try:
            return getattr(self.client, op)(*args)
        except (socket.timeout, TimeoutError) as e:
            self.reconnect()
            raise Failure("timeout") from e
        except TTransportException as e:
            kind = "timeout" if "timed out" in str(e) else "dropped"
            self.reconnect()
            raise Failure(kind) from e
        except (ConnectionError, OSError) as e:
            self.reconnect()
            raise Failure("dropped") from e

    def reconnect(self):
        try:
            self.transport.close()
        except Exception:  # noqa: BLE001 - the old connection is gone either way
            pass
        self.connect()


# ---- What the table knows about the arm while it runs ----

class Arm:
    def __init__(self, c):
        self.c = c

    def status(self):
        return self.c.call("getRobotStatus")

    def joints(self, limit_s=20.0):
        """The measured joints once two reads 50 ms apart agree."""
        end = time.monotonic() + limit_s
        last = self.c.call("get_actual_joints_position")
        while time.monotonic() < end:
            time.sleep(0.05)
            now = self.c.call("get_actual_joints_position")
            if max((abs(a - b) for a, b in zip(now, last)), default=0.0) < 1e-6:
                return now
            last = now
        return last

    def at_rest(self, limit_s=20.0):
        """Waits until the commanded joint speeds are zero."""
        end = time.monotonic() + limit_s
        while time.monotonic() < end:
            if not self.c.call("robotmoving"):
                break
            time.sleep(0.05)
        return self.joints()

    def pose(self):
        self.at_rest()
        return list(self.status().cartActualPosition)

    # A task polled to its end has the wall time a blocking call has: restart
    # and shutdown wait some simulated seconds for a board that never
    # confirms, which a loaded machine stretched past 30 s.
    def poll(self, task_id, wanted=ENDED, limit_s=CALL_TIMEOUT_S):
        end = time.monotonic() + limit_s
        state = self.c.call("get_noneblock_taskstate", task_id)
        while state not in wanted and time.monotonic() < end:
            time.sleep(0.02)
            state = self.c.call("get_noneblock_taskstate", task_id)
        return state


def plus(values, deltas):
    return [v + d for v, d in zip(values, deltas)] + list(values[len(deltas):])


def differs(a, b):
    return max((abs(x - y) for x, y in zip(a, b)), default=0.0)


def close(a, b, tol=SNAP_TOL):
    return a is not None and b is not None and len(a) == len(b) and all(abs(x - y) <= tol for x, y in zip(a, b))


def close_pose(a, b, tol=SNAP_TOL):
    """Two poses x, y, z, rx, ry, rz: the angles compare modulo 2 pi (pi and
    -pi are one angle)."""
    if a is None or b is None or len(a) != 6 or len(b) != 6:
        return False
    wrap = [0.0, 0.0, 0.0] + [TWO_PI * round((x - y) / TWO_PI) for x, y in zip(a[3:], b[3:])]
    return all(abs(x - y - w) <= tol for x, y, w in zip(a, b, wrap))


# ---- Checks: each takes (answer, context) and returns (ok, what was wanted) ----

def state(*wanted):
    return lambda got, ctx: (got in wanted, "one of %s" % list(wanted) if len(wanted) > 1 else str(wanted[0]))


def refused():
    return state(MISMATCH)


def task_id(ends=None):
    """A non-blocking call: a task id (the counter starts at 16) whose polled
    state ends in `ends` (any end when None)."""
    def check(got, ctx):
        if not isinstance(got, int) or got < 16:
            return False, "a task id >= 16"
        end = ctx.arm.poll(got, ENDED if ends is None else ends)
        ctx.last_state = end
        ok = end in (ENDED if ends is None else ends)
        return ok, "a task id ending in %s (ended %s)" % (list(ends) if ends else "any end", end)
    return check


def task_id_running():
    """A non-blocking call whose task is still running or has ended: an id."""
    return lambda got, ctx: (isinstance(got, int) and got >= 16, "a task id >= 16")


def equals(value):
    return lambda got, ctx: (got == value, repr(value))


def near(values, tol=SNAP_TOL):
    return lambda got, ctx: (close(list(got), list(values), tol), "%r within %g" % (values, tol))


def length(n):
    return lambda got, ctx: (got is not None and len(got) == n and all(
        isinstance(x, bool) or not isinstance(x, float) or math.isfinite(x) for x in got), "%d finite values" % n)


def kind(*types):
    return lambda got, ctx: (isinstance(got, types), "an answer of type %s" % "/".join(t.__name__ for t in types))


def empty():
    return lambda got, ctx: (got is not None and len(got) == 0, "empty")


def answers():
    return lambda got, ctx: (True, "any answer")


def snapshot(field, tol=SNAP_TOL):
    """The getter equals the status record's field, read before and after it
    with the arm at rest."""
    def check(got, ctx):
        after = getattr(ctx.arm.status(), field)
        before = ctx.before_status
        want = getattr(before, field)
        same = close_pose if field.startswith("cart") and field.endswith("Position") else close
        ok = same(list(got), list(want), tol) and same(list(got), list(after), tol)
        return ok, "getRobotStatus.%s = %r within %g" % (field, list(want), tol)
    return check


def at_rest_zeros(n=6, tol=1e-3):
    return lambda got, ctx: (got is not None and len(got) == n and all(abs(x) <= tol for x in got),
                             "%d values, all within %g of 0 at rest" % (n, tol))


def fkine_of(field, tol=SNAP_TOL):
    """The flange pose: forward kinematics of the status record's joints with
    no tool and no work object."""
    def check(got, ctx):
        joints = list(getattr(ctx.before_status, field))
        want = ctx.c.call("cal_fkine", joints, [0.0] * 6, [0.0] * 6)
        return close_pose(list(got), list(want), tol), "cal_fkine(%s, 0, 0) = %r" % (field, list(want))
    return check


def io_field(field, index, value=None):
    """A single I/O getter equals its place in getRobotIOStatus (and `value`
    when given)."""
    def check(got, ctx):
        io = ctx.c.call("getRobotIOStatus")
        want = getattr(io, field)[index]
        ok = got == want and (value is None or got == value)
        return ok, "getRobotIOStatus.%s[%d] = %r%s" % (field, index, want, "" if value is None else ", %r" % value)
    return check


def moved(*wanted):
    """A move: the end state and joints that changed (the runner reads them
    before and after)."""
    wanted = wanted or (FINISHED,)

    def check(got, ctx):
        after = ctx.arm.at_rest()
        d = differs(after, ctx.before_joints)
        return got in wanted and d > MOVED, "end %s and the joints moved by more than %g (moved %.5f)" % (
            list(wanted), MOVED, d)
    check.move = True
    return check


def moved_by_id(*wanted):
    """A non-blocking move: its id, its polled end and joints that changed."""
    wanted = wanted or (FINISHED,)

    def check(got, ctx):
        if not isinstance(got, int) or got < 16:
            return False, "a task id >= 16"
        end = ctx.arm.poll(got, ENDED)
        after = ctx.arm.at_rest()
        d = differs(after, ctx.before_joints)
        return end in wanted and d > MOVED, "an id ending %s and the joints moved (ended %s, moved %.5f)" % (
            list(wanted), end, d)
    check.move = True
    return check


def still(*wanted):
    """A refused move: the answer, and the arm did not move."""
    def check(got, ctx):
        after = ctx.arm.joints()
        d = differs(after, ctx.before_joints)
        return got in wanted and d < MOVED, "%s and no motion (moved %.5f)" % (list(wanted), d)
    check.move = True
    return check


def refused_still():
    return still(MISMATCH)


def answers_saying(answer, reason):
    """`answer`, with `reason` in the error list's texts."""
    def check(got, ctx):
        errors = ctx.c.call("get_last_error")
        return got == answer and any(reason in e for e in errors), "%d and an error saying %r (got %r, %r)" % (
            answer, reason, got, errors)
    return check


def refused_saying(reason):
    """8, with `reason` in the error list's texts."""
    return answers_saying(MISMATCH, reason)


def refused_still_saying(reason):
    """A refused move that says why: 8, no motion, `reason` in the error
    list's texts."""
    no_motion, saying = refused_still(), refused_saying(reason)
    def check(got, ctx):
        (still_ok, still_text), (said, said_text) = no_motion(got, ctx), saying(got, ctx)
        return still_ok and said, still_text + "; " + said_text
    check.move = True
    return check


def spiral_end(radius, rise):
    """A radius and rise spiral about spiral_centre: finished, its end on the
    radius at the rise, hypot(radius, rise) from the centre (to 1 mm)."""
    def check(got, ctx):
        centre = spiral_centre(ctx)
        d = math.dist(ctx.arm.pose()[:3], centre[:3])
        return got == FINISHED and abs(d - math.hypot(radius, rise)) <= 0.001, (
            "end %d and the end %.4f m from the centre (ended %s, %.4f m)" % (
                FINISHED, math.hypot(radius, rise), got, d))
    check.move = True
    return check


# ---- The rows ----

class Row:
    def __init__(self, op, case, args, check, loose=False, settle=False):
        self.op, self.case, self.args, self.check, self.loose = op, case, args, check, loose
        # A getter of the status record, which is published every 10 ms:
        # read again (for up to SETTLE_S) until the change it follows shows.
        self.settle = settle


class Step:
    """Not a row: a call that puts the arm where the next rows need it."""
    def __init__(self, fn):
        self.fn = fn


SETTLE_S = 3.0


def R(op, case, args, check, loose=False):
    return Row(op, case, args, check, loose)


def RS(op, case, args, check):
    """A row whose getter reads the status record after a change."""
    return Row(op, case, args, check, settle=True)


def pose_plus(d):
    return lambda ctx: plus(ctx.p0, d)


def trig_op():
    return no_triggers()


def realtime_record(joints):
    return RealTimeControlData(joint_pos_cmd=list(joints), joint_vel_cmd=[], joint_torq_cmd=[],
                               cart_pos_tool_wobj_cmd=[], cart_vel_tool_wobj_cmd=[], cart_ft_cmd=[], status=True)


def eaxis_param():
    return EAxisParam(type=0, mode=0, ref_velo=1.0, ref_acc=2.0, ref_jerk=10.0, max_velo=0.25, max_acc=1.0,
                      encoder_type=0, encoder_resolution=524288, position_bias=0.0, screw_lead=0.01, invert=False,
                      position_limit=[-3.0, 3.0])


def scheme_param():
    return EAxisSchemeParam(type=0, axis_link=[0, -1, -1], base=[0.0] * 6, dh=[[0.0] * 4] * 3, install=0)


def jog(direction=0, jog_type=1, axis=0, vel=10.0, coordinate=0):
    return MoveJogTaskParam(jog_direction=direction, jog_type=jog_type, axis_num=axis, vel=vel,
                            jog_coordinate=coordinate, use_step=False, step_jointValue=0.0, step_cartvalue=0.0)


def traj(type_, vel, start, target, middle=(), tool="", wobj=""):
    return TrajTimeParam(start=list(start), target=list(target), middle=list(middle), qnear=[], type=type_, vel=vel,
                         acc=50.0 if type_ in (1, 3) else 1.0, circle=False, scale=0, tool=tool, wobj=wobj)


def spiral_centre(ctx):
    return [ctx.p0[0] - 0.02, ctx.p0[1], ctx.p0[2], 0.0, 0.0, 0.0]


def point_ops(poses):
    return [PointOp(pos=list(p), op=no_triggers()) for p in poses]


def rows_power():
    return [
        # Run whole, the executable's earlier cases leave the arm enabled;
        # alone (as ctest runs it), the table starts from the powered-off arm.
        R("get_robot_state", "powered off at start (4), or enabled by an earlier case (6)", (),
          lambda g, c: (len(g) == 4 and g[0] in (4, 6), "[4 or 6, ...]")),
        R("power_on", "blocking", (True,), state(FINISHED)),
        R("enable", "blocking", (True,), state(FINISHED)),
        RS("get_robot_state", "enabled: 6, as the status record", (),
          lambda g, c: (len(g) == 4 and g[0] == 6 == c.before_status.robotState, "[6, ...] = robotState")),
        R("collision_detect", "off for the simulated drives", (0,), state(FINISHED)),
        # The rest pose after start-up is the stretched arm, a singular pose
        # for Cartesian moves.
        R("movej", "to a working pose", (WORK_JOINTS, 50.0, 50.0, 0.0, True, no_triggers(), False), moved()),
        R("collision_detect", "negative", (-1,), refused()),
    ]


def rows_status():
    """Getters against the status record, the arm at rest."""
    S = snapshot
    return [
        R("get_actual_joints_position", "= jointActualPosition", (), S("jointActualPosition")),
        R("get_target_joints_position", "= jointExpectPosition", (), S("jointExpectPosition")),
        R("get_actual_joints_speed", "= jointActualVelocity", (), S("jointActualVelocity", 1e-3)),
        R("get_target_joints_speed", "= jointExpectVelocity", (), S("jointExpectVelocity", 1e-3)),
        R("get_actual_joints_acceleration", "= jointActualAccelera", (), S("jointActualAccelera", 0.05)),
        R("get_target_joints_acceleration", "= jointExpectAccelera", (), S("jointExpectAccelera", 0.05)),
        RS("get_actual_joints_torque", "= jointActualTorque", (), S("jointActualTorque", 0.05)),
        R("get_target_joints_torque", "six values", (), length(JOINTS)),
        R("get_tcp_pose", "= cartActualPosition", (), S("cartActualPosition")),
        R("get_tcp_speed", "= cartActualVelocity", (), S("cartActualVelocity", 1e-3)),
        R("get_tcp_acceleration", "= cartActualAccelera", (), S("cartActualAccelera", 0.05)),
        R("get_tcp_pose_command", "= cartExpectPosition", (), S("cartExpectPosition")),
        R("get_tcp_speed_command", "= cartExpectVelocity", (), S("cartExpectVelocity", 1e-3)),
        R("get_tcp_acceleration_command", "= cartExpectAccelera", (), S("cartExpectAccelera", 0.05)),
        R("get_tcp_pose_coord", "active tool and work object = cartActualPosition", ("", ""),
          S("cartActualPosition")),
        R("get_tcp_pose_coord", "unknown tool", (MISSING, ""), empty()),
        R("get_tcp_speed_coord", "at rest", ("", ""), at_rest_zeros()),
        R("get_tcp_speed_coord", "unknown work object", ("", MISSING), empty()),
        R("get_tcp_acceleration_coord", "at rest", ("", ""), at_rest_zeros(tol=0.05)),
        R("get_tcp_acceleration_coord", "unknown tool", (MISSING, ""), empty()),
        R("get_tcp_pose_command_coord", "active tool and work object = cartExpectPosition", ("", ""),
          S("cartExpectPosition")),
        R("get_tcp_pose_command_coord", "unknown tool", (MISSING, ""), empty()),
        R("get_tcp_speed_command_coord", "at rest", ("", ""), at_rest_zeros()),
        R("get_tcp_speed_command_coord", "unknown work object", ("", MISSING), empty()),
        R("get_tcp_acceleration_command_coord", "at rest", ("", ""), at_rest_zeros(tol=0.05)),
        R("get_tcp_acceleration_command_coord", "unknown tool", (MISSING, ""), empty()),
        R("get_flange_pose", "forward kinematics of the actual joints", (), fkine_of("jointActualPosition")),
        R("get_flange_pose_cmd", "forward kinematics of the commanded joints", (), fkine_of("jointExpectPosition")),
        R("get_flange_speed", "at rest", (), at_rest_zeros()),
        R("get_flange_speed_cmd", "at rest", (), at_rest_zeros()),
        R("get_flange_acceleration", "at rest", (), at_rest_zeros(tol=0.05)),
        R("get_flange_acceleration_cmd", "at rest", (), at_rest_zeros(tol=0.05)),
        R("get_tcp_force", "six values", (), length(6)),
        R("get_tcp_force_tool", "active tool", ("",), length(6)),
        R("get_tcp_force_tool", "unknown tool", (MISSING,), empty()),
        R("fc_get_ft", "six values", (), length(6)),
        R("get_ext_torque", "six values", (), length(JOINTS)),
        R("getRobotStatus", "joint lists of six, every drive ready, robot state Enable", (),
          lambda g, c: (len(g.jointActualPosition) == JOINTS and all(g.slaveReady) and len(g.slaveReady) == JOINTS
                        and g.robotState == 6 and list(g.driverTemperature) == list(g.jointTemperature),
                        "6 joints, ready, state 6, driver = joint temperature")),
        R("getRobotIOStatus", "the banks' sizes", (),
          lambda g, c: ([len(x) for x in (g.analogCurrentOutputs, g.analogVoltageOutputs, g.analogCurrentInputs,
                                          g.analogVoltageInputs, g.digitalInputs, g.digitalOutputs, g.toolIOIn,
                                          g.toolIOOut, g.toolButton, g.funRegisterInputs, g.funRegisterOutputs,
                                          g.boolRegisterInputs, g.boolRegisterOutputs, g.wordRegisterInputs,
                                          g.wordRegisterOutputs, g.floatRegisterInputs, g.floatRegisterOutputs)]
                        == [4, 4, 4, 4, 16, 16, 8, 8, 2, 16, 16, 64, 64, 32, 32, 32, 32], "4,4,4,4,16,16,8,8,2,...")),
        R("robotmoving", "at rest", (), equals(False)),
        # The arm is simulated: the controller drives the simulated bus.
        R("get_simulation_state", "on the simulated bus", (), equals(True)),
    ]


def rows_info():
    return [
        R("get_robot_version", "V<major>.<minor>.<patch>_<yyyymmdd>", (),
          lambda g, c: (isinstance(g, str) and g.startswith("V") and "_" in g and len(g.split("_")[-1]) == 8,
                        "V...._yyyymmdd")),
        R("get_hardware_clock", "milliseconds that never go back", (),
          lambda g, c: (g > 0 and c.c.call("get_hardware_clock") >= g, "positive, then not smaller")),
        R("get_current_project", "the project folder", (),
          lambda g, c: (g.endswith("/project/project_1"), ".../project/project_1")),
        R("get_files_list", "the project folder without its programs", (lambda c: (c.project,)),
          lambda g, c: (g.get("workcell") == 0 and g.get("program") == 0 and g.get("safety.json") == 1
                        and not any(k.endswith(".lua") for k in g), "workcell 0, program 0, safety.json 1")),
        R("get_files_list", "a folder that does not exist", (lambda c: (c.project + "/" + MISSING,)), empty()),
        R("get_files_list", "the root folder, outside the home", ("/",), empty()),
        R("get_files_list", "a climb out of the home", (lambda c: (c.project + "/../../..",)), empty()),
        R("get_robot_type", "series, type, extension, serial number of the identity file", (),
          lambda g, c: (list(g) == identity(), "%r" % identity())),
        R("log_info", "a line", ("pyrpc table",), equals(None)),
        R("clear_error_message", "pending errors dropped", (), equals(None)),
        R("get_last_error", "the recent errors as text", (),
          lambda g, c: (isinstance(g, list) and len(g) <= 8 and all(s.startswith("[0x") for s in g),
                        "at most 8 texts beginning [0x")),
        R("get_noneblock_taskstate", "an id never issued", (2000000000,), equals(0)),
    ]


def rows_io():
    return [
        R("set_standard_digital_out", "output 1 on, blocking", (1, True, True), state(FINISHED)),
        RS("get_standard_digital_out", "output 1 reads on", (1,), io_field("digitalOutputs", 0, True)),
        R("set_standard_digital_out", "output 1 off, not blocking", (1, False, False), task_id((FINISHED,))),
        R("set_standard_digital_out", "output 17", (17, True, True), refused()),
        R("set_standard_digital_out", "output 0", (0, True, False), refused()),
        R("get_standard_digital_out", "output 17", (17,), equals(False)),
        R("get_standard_digital_in", "input 1", (1,), io_field("digitalInputs", 0)),
        R("get_standard_digital_in", "input 17", (17,), equals(False)),
        R("set_tool_digital_out", "tool output 2 on", (2, True, True), state(FINISHED)),
        RS("get_tool_digital_out", "tool output 2 reads on", (2,), io_field("toolIOOut", 1, True)),
        R("set_tool_digital_out", "tool output 9", (9, True, True), refused()),
        R("get_tool_digital_out", "tool output 9", (9,), equals(False)),
        R("get_tool_digital_in", "tool input 1", (1,), io_field("toolIOIn", 0)),
        R("get_tool_digital_in", "tool input 0", (0,), equals(False)),
        R("get_config_digital_in", "input 1 = the function input", (1,),
          lambda g, c: (g == c.c.call("get_function_digital_in", 1), "get_function_digital_in(1)")),
        R("get_config_digital_in", "input 9", (9,), equals(False)),
        R("get_function_digital_in", "input 1", (1,), kind(bool)),
        R("get_function_digital_in", "input 9", (9,), equals(False)),
        R("get_function_digital_out", "output 1", (1,), kind(bool)),
        R("get_function_digital_out", "output 9", (9,), equals(False)),
        R("set_standard_analog_voltage_out", "output 1 at 2.5 V", (1, 2.5, True), state(FINISHED)),
        R("set_standard_analog_voltage_out", "10.5 V", (1, 10.5, True), refused()),
        R("set_standard_analog_voltage_out", "output 5", (5, 1.0, True), refused()),
        R("set_standard_analog_current_out", "output 2 at 12 mA", (2, 12.0, True), state(FINISHED)),
        R("set_standard_analog_current_out", "3.9 mA", (1, 3.9, True), refused()),
        R("set_analog_output_mode", "controller type 0 has no modes", (1, 0, True), refused()),
        R("get_standard_analog_voltage_in", "input 1", (1,), io_field("analogVoltageInputs", 0)),
        R("get_standard_analog_voltage_in", "input 5", (5,), equals(0.0)),
        R("get_standard_analog_current_in", "input 1", (1,), io_field("analogCurrentInputs", 0)),
        R("get_standard_analog_current_in", "input 0", (0,), equals(0.0)),
        R("get_tool_analog_voltage_in", "input 1", (1,), kind(float)),
        R("get_tool_analog_voltage_in", "input 3", (3,), equals(0.0)),
        R("set_digital_output_mode", "ordinary output, duty cycle 1", (3, 0, 0, 1), state(FINISHED)),
        R("set_digital_output_mode", "duty cycle 0", (3, 0, 0, 0), refused()),
        R("set_digital_output_mode", "type 2", (3, 2, 0, 50), refused()),
        R("set_digital_output_mode", "output 17", (17, 0, 0, 50), refused()),
        R("write_bool_reg", "register 1 on", (1, True), state(FINISHED)),
        R("write_bool_reg", "register 65", (65, True), refused()),
        R("write_word_reg", "70000 keeps its low 16 bits", (2, 70000), state(FINISHED)),
        RS("getRobotIOStatus", "word output 2 = 4464, bool output 1 on", (),
          lambda g, c: (g.wordRegisterOutputs[1] == 4464 and g.boolRegisterOutputs[0], "4464 and true")),
        R("write_word_reg", "register 33", (33, 1), refused()),
        R("write_float_reg", "register 3 = 1.5", (3, 1.5), state(FINISHED)),
        R("write_float_reg", "register 0", (0, 1.5), refused()),
        # No NaN or infinity reaches the field buses' word.
        R("write_float_reg", "NaN", (3, float("nan")), refused_saying("not a finite single-precision number")),
        R("write_float_reg", "past the float range", (3, 1e39), refused()),
        RS("getRobotIOStatus", "float output 3 still 1.5", (),
           lambda g, c: (g.floatRegisterOutputs[2] == 1.5, "1.5 (got %r)" % g.floatRegisterOutputs[2])),
        R("read_bool_reg", "input register 1", (1,), io_field("boolRegisterInputs", 0)),
        R("read_bool_reg", "register 65", (65,), equals(False)),
        R("read_word_reg", "input register 1", (1,), lambda g, c: (
            g == c.c.call("getRobotIOStatus").wordRegisterInputs[0] & 0xFFFF, "wordRegisterInputs[0] unsigned")),
        R("read_word_reg", "register 33", (33,), equals(0)),
        R("read_float_reg", "input register 1", (1,), io_field("floatRegisterInputs", 0)),
        R("read_float_reg", "register 33", (33,), equals(0.0)),
        R("get_function_reg_in", "register 1", (1,), io_field("funRegisterInputs", 0)),
        R("get_function_reg_in", "register 17", (17,), equals(False)),
        R("get_function_reg_out", "register 1", (1,), io_field("funRegisterOutputs", 0)),
        R("get_function_reg_out", "register 17", (17,), equals(False)),
        R("read_encoder_count", "a 32-bit count", (), lambda g, c: (-2 ** 31 <= g < 2 ** 31, "within 32 bits")),
    ]


def rows_ports():
    """RS485 and CAN: nothing arrives on the simulated box, so every read is
    empty; the raw writes are queued, the data writes find no recipe table
    of their size."""
    b = [1, 2, 3]
    big = [7] * 4096
    return [
        R("read_data_485", "no frame", (), empty()),
        R("read_raw_data_485", "4 bytes", (4,), empty()),
        R("read_raw_data_485_ht", "head and tail", ([1], [2]), empty()),
        R("read_raw_data_485_h", "head and length", ([1], 4), empty()),
        R("write_data_485", "a frame", (b,), kind(bool)),
        R("write_data_485", "no bytes", ([],), equals(False)),
        R("write_raw_data_485", "bytes", (b,), equals(True)),
        R("write_raw_data_485", "4097 bytes: cut to 4096", (big + [7],), equals(True)),
        R("write_raw_data_485_h", "bytes with a head", (b, [9]), equals(True)),
        R("write_raw_data_485_h", "head and bytes beyond 4096", (big, [9]), equals(False)),
        R("write_raw_data_485_ht", "bytes with head and tail", (b, [9], [8]), equals(True)),
        R("tool_read_data_485", "no frame", (), empty()),
        R("tool_read_raw_data_485", "4 bytes", (4,), empty()),
        R("tool_read_raw_data_485_h", "head and length", ([1], 4), empty()),
        R("tool_read_raw_data_485_ht", "head and tail", ([1], [2]), empty()),
        R("tool_write_data_485", "a frame", (b,), kind(bool)),
        R("tool_write_raw_data_485", "bytes", (b,), equals(True)),
        R("tool_write_raw_data_485", "4097 bytes", (big + [7],), equals(False)),
        R("tool_write_raw_data_485_h", "bytes with a head", (b, [9]), equals(True)),
        R("tool_write_raw_data_485_ht", "bytes with head and tail", (b, [9], [8]), equals(True)),
        R("tool_write_raw_data_485_ht", "head, bytes and tail beyond 4096", (big[:4094], [9], [8, 8]), equals(False)),
        R("read_data_can", "no frame", (), empty()),
        R("read_raw_data_can", "no frame", (), empty()),
        R("write_data_can", "a frame", (5, b), kind(bool)),
        R("write_data_can", "no bytes", (5, []), equals(False)),
        R("write_raw_data_can", "a negative id", (-1, b), equals(False)),
        R("write_raw_data_can", "33 bytes", (5, [0] * 33), equals(False)),
        R("set_baudrate_485", "a rate of 0", (0, True), refused()),
        R("set_baudrate_485", "115200, not blocking", (115200, False), task_id()),
        R("set_baudrate_can", "a negative rate", (-1, True), refused()),
        R("set_baudrate_can", "500000, not blocking", (500000, False), task_id()),
    ]


def rows_tools():
    return [
        R("set_tool_data_workcell", "a new tool", (TOOL, TOOL_POSE, [1.0, 0.0, 0.0, 0.02], []), state(FINISHED)),
        R("set_tool_data_workcell", "an empty name", ("", TOOL_POSE, [1.0, 0.0, 0.0, 0.0], []), refused()),
        R("set_tool_data_workcell", "a negative mass", (TOOL, TOOL_POSE, [-1.0, 0.0, 0.0, 0.0], []), refused()),
        R("get_tool_data", "the stored tool: pose, mass, centre, inertia", (TOOL,),
          near(TOOL_POSE + [1.0, 0.0, 0.0, 0.02] + [0.0] * 6, 1e-9)),
        R("get_tool_data", "an unknown tool", (MISSING,), empty()),
        R("get_tool_load", "the stored tool: mass, centre, three inertia values", (TOOL,),
          near([1.0, 0.0, 0.0, 0.02, 0.0, 0.0, 0.0], 1e-9)),
        R("get_tool_load", "the active tool: the payload of get_tool_data", ("",),
          lambda g, c: (len(g) == 10 and close(g, c.c.call("get_tool_data", "")[6:], 1e-9),
                        "10 values = get_tool_data('')[6:16]")),
        R("set_wobj_workcell", "a new work object", (WOBJ, WOBJ_POSE), state(FINISHED)),
        R("set_wobj_workcell", "five values", (WOBJ, WOBJ_POSE[:5]), refused()),
        R("get_wobj", "the stored work object", (WOBJ,), near(WOBJ_POSE, 1e-9)),
        R("get_wobj", "an unknown work object", (MISSING,), empty()),
        R("get_base", "the base frame", (), near([0.0] * 6, 1e-9)),
        R("get_installation", "rotations about y and z", (), near([0.0, 0.0], 1e-9)),
        R("set_installation", "while enabled", ([0.0, 0.0],), state(ERROR)),
        R("get_home_pose", "six joints", (), length(JOINTS)),
        R("set_tool_data", "the tool at the flange, active", ("", [0.0] * 6, [0.0] * 4, [0.0] * 6),
          state(FINISHED)),
        RS("get_tcp_offset", "the active tool", (), near([0.0] * 6, 1e-6)),
        R("set_tool_data", "a 31-character name", ("x" * 31, [0.0] * 6, [], []), refused()),
        R("set_tool_data", "five values", ("", [0.0] * 5, [], []), refused()),
        R("set_wobj", "the base, active", ("base", [0.0] * 6), state(FINISHED)),
        R("set_wobj", "five values", ("base", [0.0] * 5), refused()),
        R("set_wobj_offset", "cleared", ([0.0] * 6, False), state(FINISHED)),
        R("set_wobj_offset", "five values", ([0.0] * 5, True), refused()),
        R("set_load_data", "35 kg", ([35.0, 0.0, 0.0, 0.0],), state(FINISHED)),
        R("set_load_data", "35.0001 kg", ([35.0001, 0.0, 0.0, 0.0],), refused()),
        R("set_load_data", "three values", ([1.0, 0.0, 0.0],), refused()),
        R("set_load_data", "no payload", ([0.0, 0.0, 0.0, 0.0],), state(FINISHED)),
    ]


def rows_kinematics():
    return [
        R("cal_fkine", "the standing joints = the TCP pose", (lambda c: (c.q0, [], [])), lambda g, c: (
            close_pose(g, c.p0, 1e-4), "get_tcp_pose %r" % c.p0)),
        R("cal_fkine", "five joints", (lambda c: (c.q0[:5], [], [])), empty()),
        R("cal_fkine", "a five-value tool", (lambda c: (c.q0, [0.0] * 5, [])), empty()),
        R("cal_ikine", "the TCP pose seeded by the standing joints", (lambda c: (c.p0, c.q0, [], [])),
          lambda g, c: (close(g, c.q0, 1e-4), "the standing joints %r" % c.q0)),
        R("cal_ikine", "a shifted pose, seeded by the actual joints", (lambda c: (plus(c.p0, [0.02]), [], [], [])),
          lambda g, c: (len(g) == JOINTS and close_pose(c.c.call("cal_fkine", list(g), [], []), plus(c.p0, [0.02]),
                                                        1e-4),
                        "joints whose forward kinematics is the pose")),
        R("cal_ikine", "five pose values", (lambda c: (c.p0[:5], [], [], [])), empty()),
        R("cal_traj_time", "a joint move at 50 %", (lambda c: (traj(1, 50.0, c.q0, plus(c.q0, [0.2])),)),
          lambda g, c: (g > 0, "a positive duration (ms)")),
        R("cal_traj_time", "type 0", (lambda c: (traj(0, 50.0, c.q0, c.q0),)), equals(-1)),
        R("cal_traj_time", "type 5 at 5.01 m/s", (lambda c: (traj(5, 5.01, c.p0, c.p0, tool="default", wobj="base"),)),
          equals(-1)),
        R("cal_traj_time", "type 6 without a middle pose",
          (lambda c: (traj(6, 0.1, c.p0, c.p0, tool="default", wobj="base"),)), equals(-1)),
        R("reach_check", "the standing pose is reachable",
          (lambda c: ([0.0] * 6, [0.0] * 6, [0.0] * 6, c.q0, [c.p0])),
          lambda g, c: (g.result and g.index == 0, "result true, index 0")),
        R("reach_check", "a five-value tool", (lambda c: ([0.0] * 6, [0.0] * 6, [0.0] * 5, c.q0, [c.p0])),
          lambda g, c: (not g.result and g.index == 0 and g.singularity_type == 0, "false, 0, 0")),
        R("path_offset_cal", "no tool, no work object", (lambda c: (
            0, [c.p0, plus(c.p0, [0.05])], "", "", [0.0, 0.0], [0.0, 0.0], [0.0, 0.0], 0.0, [0.0, 0.0], 0, [0, 0],
            [0.0, 0.0, 1.0], False)), lambda g, c: (g.status_code == 0, "status_code 0")),
        R("path_offset_cal", "an unknown tool", (lambda c: (
            0, [c.p0, plus(c.p0, [0.05])], MISSING, "", [0.0, 0.0], [0.0, 0.0], [0.0, 0.0], 0.0, [0.0, 0.0], 0,
            [0, 0], [0.0, 0.0, 1.0], False)), lambda g, c: (g.status_code == MISMATCH, "status_code 8")),
    ]


def rows_moves():
    """Each good move carries the arm away and a later one brings it back;
    each bad one is refused and the arm stays."""
    T = no_triggers()
    dq = [0.1, -0.08, 0.1, -0.1, 0.1, -0.1]
    back = [-x for x in dq]
    q = lambda c, d: plus(c.q0, d)  # noqa: E731
    return [
        # Joint moves.
        R("movej", "to the standing joints plus dq", (lambda c: (q(c, dq), 50.0, 50.0, 0.0, True, T, False)),
          moved()),
        R("movej2", "back at 30 deg/s", (lambda c: (c.q0, 30 * DEG, 100 * DEG, 0.0, True, T, False)), moved()),
        R("movej", "five joints", (lambda c: (c.q0[:5], 50.0, 50.0, 0.0, True, T, False)), refused_still()),
        R("movej", "a joint at 6.3 rad", (lambda c: ([6.3] + c.q0[1:], 50.0, 50.0, 0.0, True, T, False)),
          refused_still()),
        R("movej", "speed 100.5 %", (lambda c: (q(c, dq), 100.5, 50.0, 0.0, True, T, False)), refused_still()),
        R("movej", "blend 60: the task's own check", (lambda c: (q(c, dq), 50.0, 50.0, 60.0, True, T, False)),
          refused_still()),
        R("movej", "blend 60, not blocking: the id answers the refusal",
          (lambda c: (q(c, dq), 50.0, 50.0, 60.0, False, T, False)), task_id((MISMATCH,))),
        R("movej2", "9 rad/s", (lambda c: (q(c, dq), 9.0, 1.0, 0.0, True, T, False)), refused_still()),
        R("movej2", "not blocking: its id", (lambda c: (q(c, dq), 30 * DEG, 100 * DEG, 0.0, False, T, False)),
          moved_by_id()),
        Step(lambda c: c.refresh()),
        R("movej_pose", "back to the start pose", (lambda c: (c.start_pose, 50.0, 50.0, 0.0, c.start_joints, "", "",
                                                              True, T, False)), moved()),
        Step(lambda c: c.refresh()),
        R("movej_pose", "five values", (lambda c: (c.p0[:5], 50.0, 50.0, 0.0, [], "", "", True, T, False)),
          refused_still()),
        R("movej_pose", "an unknown tool", (lambda c: (c.p0, 50.0, 50.0, 0.0, [], MISSING, "", True, T, False)),
          refused_still()),
        R("movej_pose2", "2 cm up, named tool at the flange and base", (lambda c: (
            plus(c.p0, [0, 0, 0.02]), 30 * DEG, 100 * DEG, 0.0, c.q0, "default", "base", True, T, False)), moved()),
        R("movej_pose2", "a = 0", (lambda c: (c.p0, 30 * DEG, 0.0, 0.0, [], "", "", True, T, False)),
          refused_still()),
        R("movel", "back down 2 cm", (lambda c: (c.p0, 0.1, 1.0, 0.0, [], "", "", True, T, False)), moved()),
        R("movel", "speed 0.000005", (lambda c: (c.p0, 0.000005, 1.0, 0.0, [], "", "", True, T, False)),
          refused_still()),
        R("movel", "a negative blend", (lambda c: (c.p0, 0.1, 1.0, -0.001, [], "", "", True, T, False)),
          refused_still()),
        R("movel", "an unknown work object", (lambda c: (c.p0, 0.1, 1.0, 0.0, [], "", MISSING, True, T, False)),
          refused_still()),
        # Circles, from the start pose through (+2, +2) cm to (+4, 0) cm.
        R("movec", "an arc through two poses", (lambda c: (
            plus(c.p0, [0.02, 0.02]), plus(c.p0, [0.04, 0.0]), 0.1, 1.0, 0.0, 0, [], "", "", True, T, False, 0.0)),
          moved()),
        R("movec", "a seven-value p2", (lambda c: (
            plus(c.p0, [0.02, 0.02]), c.p0 + [0.0], 0.1, 1.0, 0.0, 0, [], "", "", True, T, False, 0.0)),
          refused_still()),
        Step(lambda c: c.back_to_start()),
        R("move_circle", "a full circle", (lambda c: (
            plus(c.p0, [0.02, 0.02]), plus(c.p0, [0.04, 0.0]), 0.1, 1.0, 0.0, 0, [], "", "", True, T, False)),
          lambda g, c: (g == FINISHED and differs(c.arm.at_rest(), c.q0) < 1e-3, "4 and back where it began")),
        R("move_circle", "speed 0", (lambda c: (
            plus(c.p0, [0.02, 0.02]), plus(c.p0, [0.04, 0.0]), 0.0, 1.0, 0.0, 0, [], "", "", True, T, False)),
          refused_still()),
        # Relative moves.
        R("tcp_move", "2 cm along the tool's z", (lambda c: ([0, 0, 0.02, 0, 0, 0], 0.1, 1.0, 0.0, "", True, T,
                                                              False)), moved()),
        R("tcp_move", "five values", (lambda c: ([0, 0, 0.02, 0, 0], 0.1, 1.0, 0.0, "", True, T, False)),
          refused_still()),
        R("tcp_move_2p", "back: the difference of two poses", (lambda c: (
            [0, 0, 0.05, 0, 0, 0], [0, 0, 0.03, 0, 0, 0], 0.1, 1.0, 0.0, "", "", True, T, False)), moved()),
        R("tcp_move_2p", "speed 5.01", (lambda c: (
            [0, 0, 0.05, 0, 0, 0], [0, 0, 0.03, 0, 0, 0], 5.01, 1.0, 0.0, "", "", True, T, False)), refused_still()),
        R("wobj_move", "2 cm along the work object's x", (lambda c: ([0.02, 0, 0, 0, 0, 0], 0.1, 1.0, 0.0, "", True, T,
                                                                     False)), moved()),
        R("wobj_move", "an unknown work object", (lambda c: ([0.02, 0, 0, 0, 0, 0], 0.1, 1.0, 0.0, MISSING, True, T,
                                                             False)), refused_still()),
        R("wobj_move_2p", "back", (lambda c: ([0.02, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0], 0.1, 1.0, 0.0, "", "", True,
                                              T, False)), moved()),
        R("wobj_move_2p", "an unknown tool", (lambda c: ([0.02, 0, 0, 0, 0, 0], [0] * 6, 0.1, 1.0, 0.0, MISSING,
                                                         WOBJ, True, T, False)), refused_still()),
        Step(lambda c: c.back_to_start()),
        # Splines.
        R("spline", "through three poses", (lambda c: (
            [plus(c.p0, [0.01, 0.01]), plus(c.p0, [0.02, 0.0]), plus(c.p0, [0.03, 0.01])], 0.1, 1.0, "", "", True, T,
            0.0, False)), moved()),
        R("spline", "a five-value point", (lambda c: (
            [plus(c.p0, [0.01]), c.p0[:5]], 0.1, 1.0, "", "", True, T, 0.0, False)), refused_still()),
        R("spline", "speed 6", (lambda c: ([plus(c.p0, [0.01]), c.p0], 6.0, 1.0, "", "", True, T, 0.0, False)),
          refused_still()),
        R("spline", "500 poses, beyond the path table", (lambda c: (
            [plus(c.p0, [0.0001 * i]) for i in range(1, 501)], 0.1, 1.0, "", "", True, T, 0.0, False)),
          refused_still()),
        R("spline_op", "back through two poses", (lambda c: (
            point_ops([plus(c.p0, [0.02, 0.02]), c.start_pose]), 0.1, 1.0, "", "", True, T, 0.0, False)), moved()),
        R("spline_op", "a seven-value point", (lambda c: (
            point_ops([c.p0 + [0.0]]), 0.1, 1.0, "", "", True, T, 0.0, False)), refused_still()),
        R("spline_op", "500 poses, beyond the path table", (lambda c: (
            point_ops([plus(c.p0, [0.0001 * i]) for i in range(1, 501)]), 0.1, 1.0, "", "", True, T, 0.0, False)),
          refused_still()),
        Step(lambda c: c.back_to_start()),
        # Spiral: 1.5 turns about a vertical axis 2 cm along -x, rising 1 cm,
        # its radius growing to 3 cm.
        R("move_spiral", "1.5 turns about a vertical axis", (lambda c: (
            spiral_centre(c), [], 1.5, 0.01, 0.03, 0, 0.1, 1.0, [], "", "", True, T, False)), moved()),
        # Mode 2 is not the service's target mode: the same spiral, ending
        # hypot(3 cm, 1 cm) from its centre, not a move to a target never read.
        Step(lambda c: c.back_to_start()),
        R("move_spiral", "mode 2 turns as mode 0", (lambda c: (
            spiral_centre(c), [], 1.5, 0.01, 0.03, 2, 0.1, 1.0, [], "", "", True, T, False)),
          spiral_end(0.03, 0.01)),
        R("move_spiral", "speed 5.0001", (lambda c: (
            spiral_centre(c), [], 1.5, 0.01, 0.03, 0, 5.0001, 1.0, [], "", "", True, T, False)), refused_still()),
        R("move_spiral", "a seven-value centre", (lambda c: (
            spiral_centre(c) + [0.0], [], 1.5, 0.01, 0.03, 0, 0.1, 1.0, [], "", "", True, T, False)), refused_still()),
        R("move_spiral", "mode 1 with a five-value p2", (lambda c: (
            spiral_centre(c), c.p0[:5], 1.5, 0.01, 0.03, 1, 0.1, 1.0, [], "", "", True, T, False)),
          refused_still()),
        Step(lambda c: c.back_to_start()),
        # Speed moves.
        R("speedj", "joint 1 at 0.1 rad/s for 500 ms", ([0.1, 0, 0, 0, 0, 0], 1.0, 500, True), moved()),
        R("speedj", "a = 50.1", ([0.1, 0, 0, 0, 0, 0], 50.1, 500, True), refused_still()),
        R("speedj", "five speeds", ([0.1, 0, 0, 0, 0], 1.0, 500, True), refused_still()),
        R("speedl", "1 cm/s up for 500 ms", ([0, 0, 0.01, 0, 0, 0], 1.0, 500, True), moved()),
        R("speedl", "seven values", ([0, 0, 0.01, 0, 0, 0, 0], 1.0, 500, True), refused_still()),
        R("speed_stop", "no speed move running", (True,), state(FINISHED)),
        Step(lambda c: c.back_to_start()),
        # Servo moves: one target each, the last task ends at its target.
        R("servoj", "one joint target", (lambda c: (q(c, [0.02]), 0.5, 1.0, True, *SERVO_GAINS)), moved()),
        R("servoj", "3.93 rad/s", (lambda c: (q(c, [0.02]), 3.93, 1.0, True, *SERVO_GAINS)),
          refused_still()),
        R("servoj", "eight values", (lambda c: (q(c, [0.02]) + [0.0, 0.0], 0.5, 1.0, True, *SERVO_GAINS)),
          refused_still()),
        Step(lambda c: c.refresh()),
        R("servoj_pose", "one pose target", (lambda c: (plus(c.p0, [0, 0, 0.01]), 0.5, 1.0, c.q0, "", "", True, *SERVO_GAINS)), moved()),
        R("servoj_pose", "x = 6.3", (lambda c: ([6.3] + c.p0[1:], 0.5, 1.0, [], "", "", True, *SERVO_GAINS)),
          refused_still()),
        Step(lambda c: c.refresh()),
        R("servol", "one linear target", (lambda c: (plus(c.p0, [0, 0, -0.01]), 0.1, 1.0, c.q0, "", "", True, *SERVO_GAINS)), moved()),
        R("servol", "an unknown tool", (lambda c: (c.p0, 0.1, 1.0, [], MISSING, "", True, *SERVO_GAINS)),
          refused_still()),
        R("servo_tcp", "1 cm along the tool's z", ([0, 0, 0.01, 0, 0, 0], 0.1, 1.0, "", True, *SERVO_GAINS),
          moved()),
        R("servo_tcp", "speed 5.01", ([0, 0, 0.01, 0, 0, 0], 5.01, 1.0, "", True, *SERVO_GAINS),
          refused_still()),
        Step(lambda c: c.back_to_start()),
        # Jogging: started without blocking, ended by stop_manual_move.
        R("move_jog", "joint 1 at 10 %", (jog(direction=0, jog_type=1, axis=0, vel=10.0), False),
          task_id_running()),
        Step(lambda c: time.sleep(0.3)),
        R("stop_manual_move", "ends the jog", (True,),
          lambda g, c: (g == FINISHED and differs(c.arm.at_rest(), c.before_joints) > MOVED,
                        "4 and the jog moved the arm")),
        R("move_jog", "vel 0", (jog(vel=0.0), True), refused_still()),
        R("move_jog", "direction 2", (jog(direction=2), True), refused_still()),
        R("move_jog", "jog type 0", (jog(jog_type=0), True), refused_still()),
        R("move_jog", "coordinate 4", (jog(coordinate=4), True), refused_still()),
        Step(lambda c: c.back_to_start()),
    ]


def rows_eaxis():
    """No external axes on the simulated bus and no schemes in the project:
    the handler's checks and the tasks' refusals."""
    T = no_triggers()
    return [
        R("get_eaxis_info", "no external axes", (), empty()),
        R("set_eaxis_param", "no axis eaxis1 on the bus", (0, eaxis_param(), True), state(ERROR)),
        R("add_eaxis_scheme", "scheme 1 into a project without schemes", (0, True), state(FINISHED)),
        R("set_eaxiss_scheme_param", "scheme 1 on an axis the bus does not have", (0, scheme_param(), True),
          state(ERROR)),
        R("delete_eaxis_scheme", "the added scheme 1", (0, True), state(FINISHED)),
        R("delete_eaxis_scheme", "scheme 1 again, now missing", (0, True), state(ERROR)),
        R("enable_eaxis_scheme", "a scheme that does not exist", (MISSING,), state(ERROR)),
        R("disable_eaxis_scheme", "a scheme that does not exist", (MISSING,), state(ERROR, FINISHED)),
        R("move_eaxis", "a scheme missing from the project", ([MISSING], [[0.0, 0.0, 0.0]], [0.1], True, T),
          refused()),
        R("move_eaxis", "a two-value target", (["eaxis_scheme_1"], [[0.0, 0.0]], [0.1], True, T), refused()),
        R("move_eaxis", "no scheme", ([], [], [], True, T), refused()),
        R("movej2_eaxis", "a scheme missing from the project", (lambda c: (
            c.q0, 0.5, 1.0, 0.0, [MISSING], [[0.0] * 3], [0.1], True, T, False)), refused_still()),
        R("movej2_eaxis", "five joints", (lambda c: (
            c.q0[:5], 0.5, 1.0, 0.0, [MISSING], [[0.0] * 3], [0.1], True, T, False)), refused_still()),
        R("movej2_pose_eaxis", "a five-value pose", (lambda c: (
            c.p0[:5], 0.5, 1.0, 0.0, [], "", "", [MISSING], [[0.0] * 3], [0.1], True, T, False)), refused_still()),
        R("movej2_pose_eaxis", "a scheme missing from the project", (lambda c: (
            c.p0, 0.5, 1.0, 0.0, [], "", "", [MISSING], [[0.0] * 3], [0.1], True, T, False)), refused_still()),
        R("movel_eaxis", "a five-value pose", (lambda c: (
            c.p0[:5], 0.1, 1.0, 0.0, [], "", "", [MISSING], [[0.0] * 3], [0.1], True, T, False)), refused_still()),
        R("movel_eaxis", "speed 5.1", (lambda c: (
            c.p0, 5.1, 1.0, 0.0, [], "", "", [MISSING], [[0.0] * 3], [0.1], True, T, False)), refused_still()),
        R("movec_eaxis", "a scheme missing from the project", (lambda c: (
            plus(c.p0, [0.02, 0.02]), plus(c.p0, [0.04]), 0.1, 1.0, 0.0, [], "", "", [MISSING], [[0.0] * 3], [0.1],
            True, T, False, 0, 0.0)), refused_still()),
        R("move_circle_eaxis", "a five-value p2", (lambda c: (
            plus(c.p0, [0.02, 0.02]), c.p0[:5], 0.1, 1.0, 0.0, 0, [], "", "", [MISSING], [[0.0] * 3], [0.1], True, T,
            False)), refused_still()),
        R("move_jog_eaxis", "an empty name", ("", 1, 0.1, True), refused()),
        R("move_jog_eaxis", "vel -1", ("eaxis1", 1, -1.0, True), refused()),
        R("move_fixed", "an eaxis speed of 0.000001", ("", "", 0, 100, ["eaxis_scheme_1"], [[0.0] * 3], [0.000001],
                                                       True, T, False), refused_still()),
        R("move_fixed", "a two-value target", ("", "", 0, 100, ["eaxis_scheme_1"], [[0.0] * 2], [0.1], True, T,
                                               False), refused_still()),
    ]


def rows_stream_and_track():
    def rec(c):
        return [realtime_record(c.q0)] * 5
    return [
        R("get_realtime_data_queue_size", "empty", (), equals(0)),
        R("realtime_data_enqueue", "an empty list", ([], True), refused()),
        R("realtime_data_enqueue", "eleven joint values, beyond the record", ([realtime_record([0.0] * 11)], True),
          refused()),
        R("realtime_data_enqueue", "five records", (lambda c: (rec(c), True)), state(FINISHED)),
        R("get_realtime_data_queue_size", "five queued", (), equals(5)),
        R("clear_realtime_data_queue", "clears them", (), state(FINISHED)),
        R("clear_realtime_data_queue", "an empty queue", (), state(ERROR)),
        R("end_realtime_mode", "no stream running", (), task_id((FINISHED,))),
        R("start_realtime_mode", "joint positions, lost after 0.1 s", (0, 20.0, 0.1), task_id_running()),
        R("end_realtime_mode", "ends the stream", (), task_id((FINISHED,))),
        Step(lambda c: c.arm.at_rest()),
        R("getQueueSize", "empty", (), equals(0)),
        R("trackJointMotion", "an empty queue", (0.5, 1.0, True), refused_still()),
        R("trackEnqueue", "two joint points", (lambda c: ([plus(c.q0, [0.05]), plus(c.q0, [0.1])], True)),
          state(FINISHED)),
        R("getQueueSize", "two queued", (), equals(2)),
        R("trackJointMotion", "speed 4 rad/s", (4.0, 1.0, True), refused_still()),
        R("trackClearQueue", "clears them", (), state(FINISHED)),
        R("trackEnqueueOp", "a five-value point", (lambda c: (point_ops([plus(c.q0, [0.05]), c.q0[:5]]), True)),
          refused()),
        R("trackEnqueueOp", "two joint points", (lambda c: (point_ops([plus(c.q0, [0.05]), plus(c.q0, [0.1])]),
                                                            True)), state(FINISHED)),
        R("trackJointMotion", "drains the queue", (0.5, 1.0, True), moved()),
        Step(lambda c: c.back_to_start()),
        R("trackCartMotion", "an empty queue", (0.1, 1.0, True, "", "", 0.0), refused_still()),
        R("trackCartMotion", "speed 5.01", (5.01, 1.0, True, "", "", 0.0), refused_still()),
        R("track_enqueue_op_vel", "a five-value point", (lambda c: (point_ops([c.p0[:5]]), True)), refused()),
        R("track_cart_vel_motion", "a = 0", (0.0, "", "", True), refused_still()),
        R("trackClearQueue", "an empty queue", (), answers()),
    ]


LASER_RING = 2048  # the laser sample ring's samples


def fill_laser_ring(ctx):
    """Empties the laser sample ring, then writes it full."""
    ctx.c.call("reset_laser_track")
    for i in range(LASER_RING):
        answer = ctx.c.call("write_laser_search_pos", [float(i), 0.0, 0.0, 0.0, 0.0, 0.0])
        if answer != FINISHED:
            raise Failure("sample %d answered %r" % (i, answer))


def rows_seam_and_record():
    return [
        R("set_laser_track_params", "plane 6, lists of two", (6, 100, 10, [1.0, 1.0], [0.1, 0.1], [0.0, 0.0],
                                                              [0.0, 0.0], [0.01, 0.01], [0.5, 0.5], False, False),
          state(FINISHED)),
        R("set_laser_track_params", "plane 7", (7, 100, 10, [1.0, 1.0], [0.1, 0.1], [0.0, 0.0], [0.0, 0.0],
                                                [0.01, 0.01], [0.5, 0.5], False, False), refused()),
        R("set_laser_track_params", "three gains", (6, 100, 10, [1.0, 1.0], [0.1, 0.1, 0.1], [0.0, 0.0], [0.0, 0.0],
                                                    [0.01, 0.01], [0.5, 0.5], False, False), refused()),
        R("write_laser_search_pos", "five values", ([0.0] * 5,), refused()),
        R("write_laser_search_pos", "seven values", ([0.0] * 7,), state(FINISHED)),
        # Nothing tracks, so nothing takes the samples: the ring fills.
        Step(fill_laser_ring),
        R("write_laser_search_pos", "a full ring", ([0.0] * 6,),
          answers_saying(ERROR, "the laser sample ring is full: the tracker has not yet taken its %d samples"
                         % LASER_RING)),
        R("reset_laser_track", "empties the samples", (), state(FINISHED)),
        R("enable_laser_track", "on", (), answers()),
        R("disable_laser_track", "off", (), answers()),
        R("start_record_track", "mode 2", ("pyrpc", 2, "", "", 0.05), refused()),
        R("start_record_track", "interval 0", ("pyrpc", 1, "", "", 0.0), refused()),
        # A recording by time of a joint move, then its replay from where
        # the recording begins: the recorder's thread takes its first sample
        # at its own pace, which a simulation running ahead of a loaded
        # machine can place after the move has begun.
        R("start_record_track", "every 50 ms", ("pyrpc", 1, "", "", 0.05), task_id((FINISHED,))),
        Step(lambda c: c.c.call("movej", plus(c.q0, [0.1, 0.05]), 50.0, 50.0, 0.0, True, no_triggers(), False)),
        R("stop_record_track", "ends the recording", (), task_id((FINISHED,))),
        Step(lambda c: c.recording_written("pyrpc")),
        R("get_files_list", "the recording is a file", (lambda c: (c.project + "/replay",)),
          lambda g, c: (g.get("pyrpc") == 1, "pyrpc -> 1")),
        # A track's name becomes a file name of the listings: no control
        # byte (an escape, a line end, NUL) and no folder in it.
        R("start_record_track", "a name with an escape", ("esc\x1b[2Jtrack", 1, "", "", 0.05),
          refused_saying("The file name holds a control character")),
        R("start_record_track", "a name with a line end", ("line\n[pop]track", 1, "", "", 0.05),
          refused_saying("The file name holds a control character")),
        R("start_record_track", "a name with a carriage return", ("cr\rtrack", 0, "", "", 0.05),
          refused_saying("The file name holds a control character")),
        R("start_record_track", "a name with NUL", ("nul\x00track", 1, "", "", 0.05),
          refused_saying("The file name holds a control character")),
        R("start_record_track", "a name with a folder", ("sub/track", 1, "", "", 0.05),
          refused_saying("The file name holds a '/'")),
        R("start_record_track", "the name ..", ("..", 1, "", "", 0.05),
          refused_saying("The file name names a folder")),
        R("get_files_list", "no file of a refused name", (lambda c: (c.project + "/replay",)),
          lambda g, c: ("pyrpc" in g and not any(n.startswith(("esc", "line", "cr", "nul", "sub")) for n in g),
                        "pyrpc and none of the refused names (got %r)" % sorted(g))),
        Step(lambda c: c.to_recording_start("pyrpc")),
        R("replay", "an empty name", ("", 100, 0), refused_still()),
        R("replay", "mode 2", ("pyrpc", 100, 2), refused_still()),
        R("replay", "speed -1", ("pyrpc", -1, 0), refused_still()),
        R("replay", "a file that does not exist", (MISSING, 100, 0), refused_still()),
        # A copy of the recording under a name no track can have is not
        # played back, in the replay folder or a sub-folder of it.
        Step(lambda c: c.copy_recording("pyrpc", "esc\x1b[2Jpyrpc")),
        Step(lambda c: c.copy_recording("pyrpc", "sub/line\npyrpc")),
        R("replay", "a name with an escape", ("esc\x1b[2Jpyrpc", 100, 0),
          refused_still_saying("The file name holds a control character")),
        R("replay", "a name with a line end in a sub-folder, Cartesian", ("sub/line\npyrpc", 100, 1),
          refused_still_saying("The file name holds a control character")),
        R("replay", "the recording, joint by joint", ("pyrpc", 100, 0), moved()),
        Step(lambda c: c.back_to_start()),
    ]


def rows_force():
    d6 = [False, False, True, False, False, False]
    z6 = [0.0] * 6
    return [
        R("fc_config", "all zeros, no tool", (d6, z6, [100.0] * 6, [5.0] * 6, z6, "", "", 0), task_id((FINISHED,))),
        R("fc_config", "a five-value damp", (d6, z6, [100.0] * 5, [5.0] * 6, z6, "", "", 0),
          refused_saying("damp has 5 values, not 6")),
        R("fc_config", "max_vel 5.01", (d6, z6, [100.0] * 6, [0.0, 0.0, 5.01, 0.0, 0.0, 0.0], z6, "", "", 0),
          refused_saying("max_vel[3] 5.01 is outside -5 to 5")),
        R("fc_config", "an unknown tool", (d6, z6, [100.0] * 6, [5.0] * 6, z6, MISSING, "", 0), refused()),
        R("fc_guard_act", "guard on", (d6, [50.0] * 6, "", "", 0, 0), task_id((FINISHED,))),
        R("fc_guard_act", "force property 2", (d6, [50.0] * 6, "", "", 0, 2),
          refused_saying("force_property 2 is neither 0 nor 1")),
        R("fc_guard_deact", "guard off", (), task_id((FINISHED,))),
        R("fc_force_set_value", "sensor z = 0", (d6, z6), task_id((FINISHED,))),
        R("fc_force_set_value", "five values", (d6, [0.0] * 5), refused_saying("ref_ft has 5 values, not 6")),
        R("fc_force_set_value", "1000.5 N, past the sensor's range", (d6, [0.0, 0.0, 1000.5, 0.0, 0.0, 0.0]),
          refused_saying("ref_ft[3] 1000.5 is outside -1000 to 1000")),
        R("fc_wait_pos", "a position condition", (z6, [0.01] * 6, False, 100, 1000), task_id((FINISHED,))),
        R("fc_wait_pos", "five ranges", (z6, [0.01] * 5, False, 100, 1000),
          refused_saying("range has 5 values, not 6")),
        R("fc_wait_vel", "6.3 rad/s", ([0.0, 0.0, 0.0, 6.3, 0.0, 0.0], [0.01] * 6, False, 100, 1000),
          refused_saying("middle[4] 6.3 is outside -6.283185307 to 6.283185307")),
        R("fc_wait_vel", "a speed condition", (z6, [0.01] * 6, False, 100, 1000), task_id((FINISHED,))),
        R("fc_wait_ft", "-1000 N m is inside", ([0.0, 0.0, 0.0, 0.0, 0.0, -1000.0], [1.0] * 6, False, 100, 1000),
          task_id((FINISHED,))),
        R("fc_wait_ft", "1000.5 N", ([1000.5, 0.0, 0.0, 0.0, 0.0, 0.0], [1.0] * 6, False, 100, 1000),
          refused_saying("middle[1] 1000.5 is outside -1000 to 1000")),
        R("fc_wait_logic", "three values", ([0, 0, 0],), task_id((FINISHED,))),
        R("fc_wait_logic", "two values", ([0, 0],), refused()),
        R("fc_start", "no force sensor: ends in error", (), task_id((ERROR,))),
        R("fc_mode_is_active", "off", (), equals(False)),
        R("fc_move", "not blocking, then stopped", (False,), task_id_running()),
        R("stop", "ends the force move", (True,), state(FINISHED)),
        R("fc_stop", "no force control running", (), state(FINISHED)),
    ]


def rows_system_values():
    return [
        R("set_system_value_bool", "a variable that does not exist", (MISSING, True), refused()),
        R("set_system_value_double", "a variable that does not exist", (MISSING, 1.0), refused()),
        R("set_system_value_str", "an empty name", ("", "x"), refused()),
        R("set_system_value_list", "a variable that does not exist", (MISSING, [1.0]), refused()),
        R("get_system_value_bool", "a variable that does not exist", (MISSING,), equals(False)),
        R("get_system_value_double", "a variable that does not exist", (MISSING,), equals(-1.0)),
        R("get_system_value_str", "an empty name", ("",), equals("")),
        R("get_system_value_list", "a variable that does not exist", (MISSING,), empty()),
        R("get_system_value_lists", "a dotted name", ("a.b",), empty()),
    ]


def rows_modbus():
    return [
        R("modbus_add_signal", "signal type 4", ("127.0.0.1", 1, 0, 4, "pyrpc_signal"), refused()),
        R("modbus_add_signal", "slave 256", ("127.0.0.1", 256, 0, 0, "pyrpc_far"), state(ERROR)),
        R("modbus_add_signal", "address 2^31-1", ("127.0.0.1", 1, 2147483647, 0, "pyrpc_far"), state(ERROR)),
        R("modbus_read", "a refused signal was not added", ("pyrpc_far",), equals(65536)),
        R("modbus_add_signal", "a coil signal", ("127.0.0.1", 1, 0, 0, "pyrpc_signal"), state(FINISHED)),
        R("modbus_read", "no slave answers", ("pyrpc_signal",), kind(int)),
        R("modbus_read", "a signal no device has", (MISSING,), equals(65536)),
        R("modbus_write", "marked for writing", ("pyrpc_signal", 1), state(FINISHED)),
        R("modbus_write", "a signal no device has", (MISSING, 1), refused()),
        R("modbus_write_multiple_regs", "two registers", (1, "pyrpc_signal", 2, [1, 2]), state(FINISHED)),
        R("modbus_set_frequency", "10 Hz", ("pyrpc_signal", 10), equals(None)),
        R("modbus_write_multiple_coils", "an empty name", (1, "", 1, [1]), refused()),
        R("modbus_write_multiple_coils", "two coils", (1, "pyrpc_signal", 2, [1, 0]), state(FINISHED)),
        R("modbus_write_multiple_regs", "a negative length", (1, "pyrpc_signal", -1, [1]), refused()),
        R("modbus_delete_signal", "removes it", ("pyrpc_signal",), state(FINISHED)),
    ]


def rows_options():
    return [
        R("enable_speed_optimization", "on", (), state(FINISHED)),
        R("disable_speed_optimization", "off", (), state(FINISHED)),
        R("enable_acc_optimization", "on", (), state(FINISHED)),
        R("disable_acc_optimization", "off", (), state(FINISHED)),
        R("enable_singularity_control", "on", (), state(FINISHED)),
        R("disable_singularity_control", "off", (), state(FINISHED)),
        R("enable_vibration_control", "on", (), state(FINISHED)),
        R("disable_vibration_control", "off", (), state(FINISHED)),
        R("enable_combine_motion", "on", (), state(FINISHED)),
        R("disable_combine_motion", "off", (), state(FINISHED)),
        R("combine_motion_config", "type 8", (8, 0, 1.0, 0.01, 0.0, 0.0, 0.0, [100, 100], False, []), refused()),
        R("combine_motion_config", "type 2 with one dwell time", (2, 0, 1.0, 0.01, 0.0, 0.0, 0.0, [100], False, []),
          refused()),
        R("combine_motion_config", "type 1", (1, 0, 1.0, 0.01, 0.0, 0.0, 0.0, [100, 100], False, []),
          state(FINISHED)),
        R("set_blend_ahead", "101 %", (101, 1), refused()),
        R("set_blend_ahead", "-1 %", (-1, 1), refused()),
        R("set_blend_ahead", "0 %: count mode", (0, 1), state(FINISHED)),
        R("set_blend_ahead", "50 %", (50, 1), state(FINISHED)),
        R("set_hand_teach_parameter", "seven joint scales", (0, [50] * 7, [50] * 6, 0, [True] * 6), refused()),
        R("set_hand_teach_parameter", "a joint scale of 0: the task's own check", (0, [0] + [50] * 5, [50] * 6, 0,
                                                                                   [True] * 6), refused()),
        R("set_hand_teach_parameter", "all at 50", (0, [50] * 6, [50] * 6, 0, [True] * 6), state(FINISHED)),
        R("change_recipe", "the default stream recipe", (), state(FINISHED)),
    ]


def rows_calibration():
    def same_as(getter):
        return lambda g, c: (g == FINISHED and c.c.call(getter) == c.saved[getter], "4 and %s unchanged" % getter)

    def read_before(getter, args):
        """The call's arguments, with `getter` read just before the call."""
        def make(c):
            c.saved[getter] = c.c.call(getter)
            return args
        return make

    def refused_as_before(getter):
        return lambda g, c: (g == MISMATCH and c.c.call(getter) == c.saved[getter], "8 and %s unchanged" % getter)

    def kinematic_rows(link, place, value):
        rows = [[0.0] * 5 for _ in range(JOINTS)]
        rows[link][place] = value
        return rows
    return [
        R("get_origin_DH", "six rows of five", (), lambda g, c: (len(g) == JOINTS and all(len(r) == 5 for r in g),
                                                              "6 x 5")),
        R("get_calib_DH", "nominal plus the deltas: six rows of five", (),
          lambda g, c: (len(g) == JOINTS and all(len(r) == 5 for r in g), "6 x 5")),
        R("get_pos_bias", "six zero offsets", (), length(JOINTS)),
        R("set_kinematic_calibration_params", "five rows", ([[0.0] * 5] * 5,), refused()),
        R("set_kinematic_calibration_params", "a short row beyond the joints", ([[0.0] * 5] * 6 + [[0.0] * 4],),
          refused()),
        # Finite but no link: the chain's poses would be endless, and a saved
        # calibration would carry them into every start.
        R("set_kinematic_calibration_params", "a link 1e300 m longer",
          read_before("get_calib_DH", (kinematic_rows(1, 0, 1e300),)), refused_as_before("get_calib_DH")),
        R("set_kinematic_calibration_params", "an offset d just past 10 m",
          read_before("get_calib_DH", (kinematic_rows(0, 2, -10.001),)), refused_as_before("get_calib_DH")),
        R("set_kinematic_calibration_params", "a twist past a whole turn",
          read_before("get_calib_DH", (kinematic_rows(3, 4, 6.3),)), refused_as_before("get_calib_DH")),
        R("set_kinematic_calibration_params", "a zero offset of -1e300 rad",
          read_before("get_pos_bias", (kinematic_rows(2, 3, -1e300),)), refused_as_before("get_pos_bias")),
        R("set_kinematic_calibration_params", "zero deltas twice: the zero offsets stay", ([[0.0] * 5] * 6,),
          lambda g, c: (g == FINISHED and c.c.call("set_kinematic_calibration_params", [[0.0] * 5] * 6) == FINISHED
                        and close(c.c.call("get_pos_bias"), c.saved["get_pos_bias"], 1e-12),
                        "4, 4 and get_pos_bias unchanged")),
        R("get_dynamic_calibration_params", "six rows of four", (),
          lambda g, c: (len(g) == JOINTS and all(len(r) == 4 for r in g), "6 x 4")),
        R("set_dynamic_calibration_params", "the values read back", (lambda c: (c.saved["get_dynamic_calibration_params"],)),
          same_as("get_dynamic_calibration_params")),
        R("set_dynamic_calibration_params", "a row of three", ([[0.0] * 4] * 5 + [[0.0] * 3],), refused()),
        R("set_dynamic_calibration_params", "a term in w^2 |w| of 1e308: its friction at speed is infinite",
          read_before("get_dynamic_calibration_params", ([[0.0, 0.0, 0.0, 1e308]] + [[0.0] * 4] * 5,)),
          refused_as_before("get_dynamic_calibration_params")),
        R("get_stiffness_calibration_params", "six rows of three", (),
          lambda g, c: (len(g) == JOINTS and all(len(r) == 3 for r in g), "6 x 3")),
        R("set_stiffness_calibration_params", "the values read back",
          (lambda c: (c.saved["get_stiffness_calibration_params"],)), same_as("get_stiffness_calibration_params")),
        R("set_stiffness_calibration_params", "five rows", ([[0.0] * 3] * 5,), refused()),
        R("set_stiffness_calibration_params", "a k1 of 1e308: its twist at load is infinite",
          read_before("get_stiffness_calibration_params", ([[1e308, 0.0, 0.0]] + [[0.0] * 3] * 5,)),
          refused_as_before("get_stiffness_calibration_params")),
        R("get_vibration_calibration_params", "six rows of three", (),
          lambda g, c: (len(g) == JOINTS and all(len(r) == 3 for r in g), "6 x 3")),
        R("save_kinematic_calibration_params", "a wrong access code", (WRONG_CODE,), refused()),
        R("save_kinematic_calibration_params", "the code in another letter case", (FACTORY_CODE.lower(),),
          refused()),
        R("save_kinematic_calibration_params", "the code and a blank", (FACTORY_CODE + " ",), refused()),
        R("save_kinematic_calibration_params", "the access code", (FACTORY_CODE,), state(FINISHED)),
        R("save_dynamic_calibration_params", "a wrong access code", (WRONG_CODE,), refused()),
        R("save_dynamic_calibration_params", "the access code", (FACTORY_CODE,), state(FINISHED)),
        R("save_stiffness_calibration_params", "a wrong access code", (WRONG_CODE,), refused()),
        R("save_stiffness_calibration_params", "the access code", (FACTORY_CODE,), state(FINISHED)),
        R("set_kinematic_calibration_info", "a wrong access code", (WRONG_CODE, "x"), refused()),
        R("set_kinematic_calibration_info", "the access code", (FACTORY_CODE, "pyrpc"), state(FINISHED)),
        R("set_dynamic_calibration_info", "a wrong access code", (WRONG_CODE, "x"), refused()),
        R("set_dynamic_calibration_info", "the access code", (FACTORY_CODE, "pyrpc"), state(FINISHED)),
        R("set_vibration_calibration_info", "a wrong access code", (WRONG_CODE, "x"), refused()),
        R("set_vibration_calibration_info", "the access code", (FACTORY_CODE, "pyrpc"), state(FINISHED)),
        R("upload_robot_param_to_toolboard", "a wrong access code", (WRONG_CODE,), refused()),
    ]


def rows_servo_params():
    return [
        R("get_motor_pole_pair_number", "six values", (), length(JOINTS)),
        R("get_motor_stator_slots", "six values", (), length(JOINTS)),
        R("get_axis_ratio", "six values", (), length(JOINTS)),
        R("get_axis_motor_rated_current", "six values", (), length(JOINTS)),
        R("get_axis_motor_kt", "six values", (), length(JOINTS)),
        R("get_joint_motion_params", "one row per joint", (), lambda g, c: (len(g) == JOINTS, "6 rows")),
        R("set_servo_config", "value -1", (0, 10, -1, 0, True), refused()),
        R("set_servo_config", "axis 6", (6, 10, 1, 0, True), refused()),
        R("apply_servo_config", "axis 6", (6, True), refused()),
        R("apply_servo_config", "axis -1", (-1, True), refused()),
        R("set_servo_file_params", "axis 6", (6, 10, "x", 1.0, 0.0), refused()),
        R("set_servo_file_params", "an empty name", (0, 10, "", 1.0, 0.0), refused()),
    ]


def settled(read, wanted, limit_s=SETTLE_S):
    """The value `read` gives once it satisfies `wanted`, or the last one."""
    end = time.monotonic() + limit_s
    value = read()
    while not wanted(value) and time.monotonic() < end:
        time.sleep(0.02)
        value = read()
    return value


def paused_move(got, ctx):
    program = settled(lambda: ctx.c.call("get_robot_state")[1], lambda v: v == 3)
    # The move takes the pause on its own cycle, after the pause task ends.
    move = settled(lambda: ctx.c.call("get_noneblock_taskstate", ctx.slow), lambda v: v == 2)
    return got == FINISHED and program == 3 and move == 2, \
        "4, program state 3 and the move paused (2) (program %d, move %d)" % (program, move)


def resumed_move(got, ctx):
    moving = settled(lambda: ctx.c.call("robotmoving"), bool)
    # The move runs again on its own cycle, after the resume task ends.
    move = settled(lambda: ctx.c.call("get_noneblock_taskstate", ctx.slow), lambda v: v == 1)
    return got == FINISHED and move == 1 and moving, \
        "4 and the move running again (move %d, moving %s)" % (move, moving)


def stopped_move(got, ctx):
    if not isinstance(got, int) or got < 16:
        return False, "a task id"
    end = ctx.arm.poll(got)
    move = ctx.arm.poll(ctx.slow)
    program = settled(lambda: ctx.c.call("get_robot_state")[1], lambda v: v == 0)
    short = ctx.slow_target[0] - ctx.arm.at_rest()[0]
    return end == FINISHED and move in (3, 4) and program == 0 and short > 0.1, \
        "an id ending 4, the move ended short of its target, program state 0 " \
        "(ended %s, move %s, %.3f rad short, program %d)" % (end, move, short, program)


def rows_control():
    """Speed, modes and the program and task controls; the arm stays enabled
    until the last rows."""
    return [
        R("speed", "37.9 %", (37.9,), state(FINISHED)),
        R("get_global_speed", "truncated", (), equals(37)),
        R("speed", "100.5 %", (100.5,), refused()),
        R("speed", "not a number", (float("nan"),), refused()),
        R("speed", "100 %", (100.0,), state(FINISHED)),
        R("set_teach_speed", "0", (0,), refused()),
        R("set_teach_speed", "101", (101,), refused()),
        R("set_teach_speed", "12", (12,), state(FINISHED)),
        R("get_teach_speed", "12", (), equals(12)),
        R("set_teach_pendant", "off", (False,), state(FINISHED)),
        R("set_teach_pendant", "on", (True,), state(FINISHED)),
        R("set_pendant_type", "jog type 1", (1,), state(FINISHED)),
        R("collision_detection_reset", "clears the flag", (), state(FINISHED)),
        R("switch_mode", "3", (3,), refused()),
        R("switch_mode", "-1", (-1,), refused()),
        R("simulation", "on", (True, True), state(FINISHED)),
        RS("get_simulation_state", "on", (), equals(True)),
        R("simulation", "off, not blocking", (False, False), task_id((FINISHED,))),
        # With nothing running the dispatcher refuses the task controls.
        R("pause", "nothing running: refused", (True,), state(ILLEGAL)),
        R("resume", "nothing paused: refused", (True,), state(ILLEGAL)),
        R("stop", "nothing running: refused", (True,), state(ILLEGAL)),
        # A slow joint move paused, resumed and stopped; another aborted.
        Step(lambda c: c.start_slow_move()),
        R("pause", "a running move", (True,), paused_move),
        R("resume", "the paused move", (True,), resumed_move),
        R("stop", "not blocking: the running move", (False,), stopped_move),
        Step(lambda c: c.start_slow_move()),
        R("abort", "the running move", (True,),
          lambda g, c: (g == FINISHED and c.arm.poll(c.slow) == 9, "4 and the move ending 9 (aborted)")),
        Step(lambda c: c.back_to_start()),
        R("teach_mode", "hand guiding, not blocking", (False,), task_id_running()),
        R("end_teach_mode", "ends it", (True,), state(FINISHED)),
        R("run_program", "the sample program", ("sample.lua", True), moved()),
        # The program state leaves Running only when the dispatcher next sees
        # a listed task end after the program's own.
        Step(lambda c: c.program_stopped()),
        R("run_program", "a program that does not exist", (MISSING + ".lua", True), state(ERROR)),
        Step(lambda c: c.program_stopped()),
        RS("get_robot_state", "program state Stopped after the failed program", (),
          lambda g, c: (g[1] == 0, "program state 0")),
        R("log_error", "pauses: answers when the pause ended", ("pyrpc table",), equals(None)),
        R("disable", "blocking", (True,), state(FINISHED)),
        R("power_off", "blocking", (True,), state(FINISHED)),
        RS("get_robot_state", "powered off again", (), lambda g, c: (len(g) == 4 and g[0] == 4, "[4, ...]")),
        R("set_installation", "one value while powered off", ([0.0],), refused()),
        # Shutdown and restart on the simulated box: no power board confirms,
        # so each powers the arm off and ends in error; the controller stays.
        R("restart", "not blocking: no board to confirm", (False,), task_id((ERROR,))),
        R("shutdown", "not blocking: no board to confirm", (False,), task_id((ERROR,))),
        R("rpc_heartbeat", "a beat that leaves the interval", (-5,), equals(None)),
    ]


class Context:
    def __init__(self, c):
        self.c = c
        self.arm = Arm(c)
        self.before_status = None
        self.before_joints = None
        self.last_state = None
        self.project = ""
        self.saved = {}
        self.start_joints = None
        self.start_pose = None
        self.q0 = None
        self.p0 = None
        self.slow = None
        self.slow_target = None

    def refresh(self):
        self.q0 = list(self.arm.at_rest())
        self.p0 = list(self.arm.pose())

    def start_slow_move(self):
        """A joint move of joint 1 by 1 rad at 5 %, not blocking, once it runs."""
        self.refresh()
        self.slow_target = plus(self.q0, [1.0])
        self.slow = self.c.call("movej", self.slow_target, 5.0, 50.0, 0.0, False, no_triggers(), False)
        self.arm.poll(self.slow, (1,) + ENDED)
        end = time.monotonic() + 10.0
        while not self.c.call("robotmoving") and time.monotonic() < end:
            time.sleep(0.01)

    def program_stopped(self):
        self.c.call("speed", 100.0)
        end = time.monotonic() + 5.0
        while self.c.call("get_robot_state")[1] != 0 and time.monotonic() < end:
            time.sleep(0.02)

    def recording_written(self, name):
        """Until the project's replay folder lists `name`, for at most a minute of
        wall time: the stop only ends the recording, whose thread then writes
        and syncs the file at its own pace (seconds on a busy disk)."""
        end = time.monotonic() + 60.0
        while self.c.call("get_files_list", self.project + "/replay").get(name) != 1 and time.monotonic() < end:
            time.sleep(0.05)

    def copy_recording(self, name, to):
        """A copy of the project's recording `name` as `to` (below the
        replay folder), as a peer's file upload could place it."""
        folder = os.path.join(self.project, "replay")
        os.makedirs(os.path.dirname(os.path.join(folder, to)), exist_ok=True)
        shutil.copyfile(os.path.join(folder, name), os.path.join(folder, to))

    def to_recording_start(self, name):
        """To the first joint sample of the project's recording `name` (the
        project's folder as the controller names it, on this machine)."""
        with open(os.path.join(self.project, "replay", name)) as f:
            first = json.load(f)["replay"][0][:JOINTS]
        if differs(self.arm.joints(), first) > 1e-4:
            self.c.call("movej", first, 50.0, 50.0, 0.0, True, no_triggers(), False)
        self.refresh()

    def back_to_start(self):
        if self.start_joints is not None and differs(self.arm.joints(), self.start_joints) > 1e-4:
            self.c.call("movej", self.start_joints, 50.0, 50.0, 0.0, True, no_triggers(), False)
        self.refresh()


def resolve(args, ctx):
    return args(ctx) if callable(args) else args


def jsonable(v):
    if v is None or isinstance(v, (bool, int, float, str)):
        return v if not (isinstance(v, float) and not math.isfinite(v)) else repr(v)
    if isinstance(v, (list, tuple)):
        return [jsonable(x) for x in v]
    if isinstance(v, dict):
        return {str(k): jsonable(x) for k, x in v.items()}
    if hasattr(v, "__dict__"):
        return {k: jsonable(x) for k, x in vars(v).items()}
    return repr(v)


def run_row(row, ctx):
    record = {"op": row.op, "case": row.case, "loose": row.loose}
    began = time.monotonic()
    try:
        if getattr(row.check, "move", False):
            ctx.before_joints = ctx.arm.at_rest()
        ctx.before_status = ctx.arm.status()
        got = ctx.c.call(row.op, *resolve(row.args, ctx))
        ok, want = row.check(got, ctx)
        end = time.monotonic() + SETTLE_S
        while row.settle and not ok and time.monotonic() < end:
            time.sleep(0.02)
            ctx.before_status = ctx.arm.status()
            got = ctx.c.call(row.op, *resolve(row.args, ctx))
            ok, want = row.check(got, ctx)
        record.update(ok=bool(ok), got=jsonable(got), want=want)
    except Failure as e:
        record.update(ok=False, got=str(e), want="an answer")
    except Exception as e:  # noqa: BLE001 - a row's failure is reported, never fatal
        record.update(ok=False, got="%s: %s" % (type(e).__name__, e), want="an answer")
    record["ms"] = int((time.monotonic() - began) * 1000)
    print(json.dumps(record), flush=True)
    return record


def main():
    c = Client()
    ctx = Context(c)
    groups = [rows_power, rows_status, rows_info, rows_io, rows_ports, rows_tools, rows_kinematics, rows_moves,
              rows_eaxis, rows_stream_and_track, rows_seam_and_record, rows_force, rows_system_values, rows_modbus,
              rows_options, rows_calibration, rows_servo_params, rows_control]
    called = set()
    failed = 0
    count = 0
    for group in groups:
        rows = group()
        for row in rows:
            if isinstance(row, Step):
                try:
                    row.fn(ctx)
                except Exception as e:  # noqa: BLE001
                    print(json.dumps({"step": group.__name__, "error": "%s: %s" % (type(e).__name__, e)}), flush=True)
                continue
            if ctx.q0 is None and group is not rows_power:
                ctx.project = c.call("get_current_project")
                ctx.refresh()
                ctx.start_joints, ctx.start_pose = list(ctx.q0), list(ctx.p0)
                for getter in ("get_pos_bias", "get_dynamic_calibration_params", "get_stiffness_calibration_params"):
                    ctx.saved[getter] = c.call(getter)
            record = run_row(row, ctx)
            called.add(row.op)
            count += 1
            failed += 0 if record["ok"] else 1
        if ctx.q0 is not None and group in (rows_kinematics, rows_tools):
            ctx.refresh()
    methods = sorted(m for m in dir(RPCRobot.Iface) if not m.startswith("_"))
    print(json.dumps({"summary": True, "rows": count, "failed": failed, "methods": len(methods),
                      "called": len(called), "missing": [m for m in methods if m not in called]}), flush=True)


if __name__ == "__main__":
    main()
