#!/usr/bin/python3
"""An independent RPC client of the controller, for the end-to-end tests.

Usage: rpc_client.py <stubs folder> <port> <scenario> [arguments...]

The stubs are generated from the controller's interface definition with
`thrift --gen py` into <stubs folder>/gen-py. Every scenario prints one JSON
object per line ("key": value) and exits 0; a failed expectation is for the
calling test to judge, so the script reports what it saw and never asserts.
Every socket has a time-out, so nothing here can hang a test.
"""
import fcntl
import json
import math
import select
import socket
import struct
import sys
import termios
import threading
import time

sys.path.insert(0, sys.argv[1] + "/gen-py")

from thrift.Thrift import TApplicationException, TMessageType  # noqa: E402
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402

from RPCRobot import RPCRobot  # noqa: E402
from RPCRobot.ttypes import Op, RealTimeControlData  # noqa: E402

PORT = int(sys.argv[2])
TIMEOUT_MS = 120000
# The watchdog interval the motion case leaves behind: an hour (ms).
QUIET_WATCHDOG_MS = 3600000


def report(**values):
    print(json.dumps(values), flush=True)


def connect():
    sock = TSocket.TSocket("127.0.0.1", PORT)
    sock.setTimeout(TIMEOUT_MS)
    transport = TTransport.TBufferedTransport(sock)
    protocol = TBinaryProtocol.TBinaryProtocol(transport)
    client = RPCRobot.Client(protocol)
    transport.open()
    return client, transport


def no_triggers():
    return Op(time_or_dist_1=0, trig_io_1=0, trig_value_1=False, trig_time_1=0.0, trig_dist_1=0.0, trig_event_1="",
              time_or_dist_2=0, trig_io_2=0, trig_value_2=False, trig_time_2=0.0, trig_dist_2=0.0, trig_event_2="")


def poll_state(client, task_id, wanted, limit_s):
    """Polls a non-blocking task's state until it is one of `wanted` or the
    limit passes; the last state seen."""
    end = time.monotonic() + limit_s
    state = client.get_noneblock_taskstate(task_id)
    while state not in wanted and time.monotonic() < end:
        time.sleep(0.01)
        state = client.get_noneblock_taskstate(task_id)
    return state


def settled_joints(client, limit_s=20.0, expect=None):
    """The measured joints once two reads 0.2 s apart agree (the drives
    follow the last set-point with a lag), or the last read after the
    limit. With `expect`, once they are within 1e-5 rad of it instead:
    on a loaded machine the status record may not have been refreshed
    between two reads, so two equal reads do not show the arm at rest."""
    end = time.monotonic() + limit_s
    last = client.get_actual_joints_position()
    while time.monotonic() < end:
        if expect is not None and all(abs(a - b) < 1e-5 for a, b in zip(last, expect)):
            break
        time.sleep(0.2)
        now = client.get_actual_joints_position()
        if expect is None and now == last:
            break
        last = now
    return last


def scenario_motion(args):
    """Power, enable, a blocking joint move and the joints it reached; a
    non-blocking move and its polled end; refusals."""
    target = [float(x) for x in args[0].split(",")]
    back = [float(x) for x in args[1].split(",")]
    client, transport = connect()
    # Before power-on the dispatcher's filter refuses a move: its id still
    # answers the refusal.
    early = client.movej(target, 50.0, 50.0, 0.0, False, no_triggers(), False)
    report(step="refused_by_filter", id=early, state=client.get_noneblock_taskstate(early))
    report(step="power_on", result=client.power_on(True))
    report(step="enable", result=client.enable(True))
    report(step="movej", result=client.movej(target, 50.0, 50.0, 0.0, True, no_triggers(), False))
    report(step="joints", value=settled_joints(client))
    report(step="target_joints", value=client.get_target_joints_position())
    status = client.getRobotStatus()
    report(step="status", expect=status.jointExpectPosition, actual=status.jointActualPosition,
           driver=status.driverTemperature, temperature=status.jointTemperature, ready=status.slaveReady,
           robot_state=status.robotState, torques_sent=status.jointExtraTorque is not None)
    io = client.getRobotIOStatus()
    report(step="io", sizes=[len(io.analogCurrentOutputs), len(io.analogVoltageOutputs), len(io.analogCurrentInputs),
                             len(io.analogVoltageInputs), len(io.digitalInputs), len(io.digitalOutputs),
                             len(io.toolIOIn), len(io.toolIOOut), len(io.toolButton), len(io.funRegisterInputs),
                             len(io.funRegisterOutputs), len(io.boolRegisterInputs), len(io.boolRegisterOutputs),
                             len(io.wordRegisterInputs), len(io.wordRegisterOutputs), len(io.floatRegisterInputs),
                             len(io.floatRegisterOutputs)])
    report(step="tcp_pose", value=client.get_tcp_pose(), coord=client.get_tcp_pose_coord("", ""),
           unknown_tool=client.get_tcp_pose_coord("no such tool", ""))

    # Forward kinematics of where the arm stands, in the active tool and
    # work object, and the four state bytes.
    fk = client.cal_fkine(settled_joints(client), [], [])
    report(step="kinematics", fk=fk, tcp=client.get_tcp_pose(), state=list(client.get_robot_state()))

    task_id = client.movej(back, 50.0, 50.0, 0.0, False, no_triggers(), False)
    report(step="movej_nonblocking", id=task_id, state=poll_state(client, task_id, (3, 4, 6, 7, 8, 9), 100.0))
    report(step="joints_back", value=settled_joints(client))

    # Refusals: a handler check (speed 0) answers 8 and submits nothing; a
    # blend value the task's own check refuses still gives an id whose state
    # is its end state.
    report(step="bad_speed", result=client.movej(target, 0.0, 50.0, 0.0, False, no_triggers(), False))
    refused = client.movej(target, 50.0, 50.0, 60.0, False, no_triggers(), False)
    report(step="refused_nonblocking", id=refused, state=client.get_noneblock_taskstate(refused))
    report(step="refused_blocking", result=client.movej(target, 50.0, 50.0, 60.0, True, no_triggers(), False))
    report(step="unknown_id", state=client.get_noneblock_taskstate(2000000000))
    report(step="unbuilt", result=client.cal_traj_time(RPCRobot.TrajTimeParam(
        start=[], target=[], middle=[], qnear=[], type=0, vel=0.0, acc=0.0, circle=False, scale=0, tool="", wobj="")))
    report(step="speed", good=client.speed(37.9), global_speed=client.get_global_speed(), bad=client.speed(100.5))
    report(step="teach_speed", zero=client.set_teach_speed(0), one=client.set_teach_speed(1),
           read=client.get_teach_speed(), high=client.set_teach_speed(101))
    report(step="switch_mode", high=client.switch_mode(3), negative=client.switch_mode(-1))
    report(step="collision", off=client.collision_detect(0), negative=client.collision_detect(-1),
           on=client.collision_detect(1))
    client.rpc_heartbeat(-5)
    report(step="heartbeat", answered=True)
    # A beat arms the controller's heartbeat watchdog, which stops the robot
    # after three silent polls of its interval (1 s of wall time): the later
    # cases of this process stream and move without beating, and that stop
    # would land in whichever ran then. The interval is made longer than
    # the whole run.
    client.rpc_heartbeat(QUIET_WATCHDOG_MS)
    transport.close()


def scenario_unknown(args):
    """A method name the service does not have, then a normal call on the
    same connection."""
    client, transport = connect()
    protocol = client._oprot
    protocol.writeMessageBegin(args[0], TMessageType.CALL, 77)
    protocol.writeStructBegin("args")
    protocol.writeFieldStop()
    protocol.writeStructEnd()
    protocol.writeMessageEnd()
    protocol.trans.flush()
    iprot = client._iprot
    name, mtype, seqid = iprot.readMessageBegin()
    error = TApplicationException()
    error.read(iprot)
    iprot.readMessageEnd()
    report(name=name, type=mtype, seqid=seqid, error_type=error.type, message=error.message)
    report(after=client.get_global_speed())
    transport.close()


def scenario_idle(args):
    """`count` idle connections, then one more client that calls."""
    count = int(args[0])
    idle = []
    for _ in range(count):
        sock = TSocket.TSocket("127.0.0.1", PORT)
        sock.setTimeout(TIMEOUT_MS)
        sock.open()
        idle.append(sock)
    client, transport = connect()
    joints = client.get_actual_joints_position()
    report(idle=len(idle), joints=len(joints))
    transport.close()
    for sock in idle:
        sock.close()


def raw_message(name, body):
    """A strict binary-protocol call message."""
    head = struct.pack(">iI", -2147418111, len(name)) + name.encode() + struct.pack(">i", 1)
    return head + body


def scenario_overlimit(args):
    """A message over the limits closes its own connection; another client
    keeps working before and after."""
    client, transport = connect()
    report(before=len(client.get_actual_joints_position()))
    results = {}
    for kind in ("string", "list", "message"):
        sock = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        if kind == "string":
            # get_tcp_force_tool(tool) with a declared 2 MiB tool name.
            body = struct.pack(">bhi", 11, 1, 2 * 1024 * 1024) + b"x" * 1024
            message = raw_message("get_tcp_force_tool", body)
        elif kind == "list":
            # movej(joints_list) declaring 200 000 doubles.
            body = struct.pack(">bhbi", 15, 1, 4, 200000) + b"\0" * 1024
            message = raw_message("movej", body)
        else:
            # move_eaxis(scheme_name) with 32 names of 1 MiB, each within
            # the string bound, 32 MiB in all.
            name = struct.pack(">i", 1 << 20) + b"n" * (1 << 20)
            body = struct.pack(">bhbi", 15, 1, 11, 32) + name * 32 + b"\0"
            message = raw_message("move_eaxis", body)
        try:
            sock.sendall(message)
            data = sock.recv(4096)
            results[kind] = "closed" if data == b"" else "answered"
        except socket.timeout:
            results[kind] = "open"
        except (ConnectionResetError, BrokenPipeError):
            results[kind] = "closed"
        sock.close()
    report(string=results["string"], list=results["list"], message=results["message"])
    report(after=len(client.get_actual_joints_position()))
    transport.close()


def long_message_start(names):
    """The first `names` of 32 names of 1 MiB of a move_eaxis call: a
    message within every bound of one connection, stopped inside."""
    name = struct.pack(">i", 1 << 20) + b"n" * (1 << 20)
    return raw_message("move_eaxis", struct.pack(">bhbi", 15, 1, 11, 32) + name * names)


def peer_state(sock):
    """"closed" when the server has ended the connection, else "open"."""
    sock.settimeout(2)
    try:
        return "closed" if sock.recv(4096) == b"" else "answered"
    except socket.timeout:
        return "open"
    except (ConnectionResetError, BrokenPipeError):
        return "closed"


def wait_taken(sock, limit_s=60.0):
    """Waits until the server has taken every byte sent on `sock` (or ended
    it), so that peers are read one after the other."""
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        # Readable mid-message means ended: the server sends nothing else.
        if select.select([sock], [], [], 0)[0]:
            return
        try:
            unsent = struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
        except OSError:
            return
        if unsent == 0:
            return
        time.sleep(0.01)


def stopped_inside(part):
    """A connection that has sent `part` of a message and then nothing,
    once the server's socket has taken it (or the server has ended it)."""
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    try:
        sock.sendall(part)
    except (ConnectionResetError, BrokenPipeError):
        pass
    wait_taken(sock)
    return sock


def scenario_budget(args):
    """`peers` connections, one after the other, each sending 12 MiB of a
    long message and then nothing; meanwhile another client calls. Then the
    stopped peers leave and one more sends as much."""
    peers = int(args[0])
    client, transport = connect()
    part = long_message_start(12)
    report(sent=len(part))
    stopped = []
    for _ in range(peers):
        stopped.append(stopped_inside(part))
    states = [peer_state(sock) for sock in stopped]
    report(open=states.count("open"), closed=states.count("closed"),
           joints=len(client.get_actual_joints_position()))
    for sock in stopped:
        sock.close()
    time.sleep(1)
    late = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    late.sendall(part)
    wait_taken(late)
    report(late=peer_state(late), after=len(client.get_actual_joints_position()))
    late.close()
    transport.close()


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def scenario_presize(args):
    """`peers` connections, each sending only the head of a spline_op call
    whose pose list declares 100 000 points, then nothing; reports the
    resident memory of process `pid` before and with them all stopped,
    how many the server ended, and a call of another client meanwhile."""
    peers, pid = int(args[0]), int(args[1])
    client, transport = connect()
    head = raw_message("spline_op", struct.pack(">bhbi", 15, 1, 12, 100000))
    before = resident_kib(pid)
    stopped = []
    for _ in range(peers):
        sock = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        sock.sendall(head)
        wait_taken(sock)
        stopped.append(sock)
    # The server makes its room as the head comes: give it a moment.
    time.sleep(0.5)
    during = resident_kib(pid)
    states = [peer_state(sock) for sock in stopped]
    report(before_kib=before, during_kib=during, open=states.count("open"), closed=states.count("closed"),
           joints=len(client.get_actual_joints_position()))
    for sock in stopped:
        sock.close()
    transport.close()


def scenario_strings(args):
    """`fill` connections each stopped inside a long message (as the
    budget's), then `peers` more, each sending only the head of a call
    whose string declares 1 MiB and then nothing: by turns the call's name
    (the unversioned form, whose first word is the name's length) and the
    argument of get_tcp_force_tool. Reports the resident memory of process
    `pid` before and with them all stopped, which of the string peers the
    server ended, and a call of another client meanwhile."""
    fill, peers, pid = int(args[0]), int(args[1]), int(args[2])
    client, transport = connect()
    part = long_message_start(12)
    heads = [struct.pack(">i", 1 << 20),
             raw_message("get_tcp_force_tool", struct.pack(">bhi", 11, 1, 1 << 20))]
    before = resident_kib(pid)
    stopped = []
    for _ in range(fill):
        stopped.append(stopped_inside(part))
    # Taken by the server's socket is not yet read by its connection: the
    # long messages draw the budget before the strings come.
    time.sleep(1)
    declaring = []
    for k in range(peers):
        sock = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        sock.sendall(heads[k % 2])
        wait_taken(sock)
        declaring.append(sock)
    # The server makes its room as the head comes: give it a moment.
    time.sleep(0.5)
    during = resident_kib(pid)
    fill_states = [peer_state(sock) for sock in stopped]
    states = [peer_state(sock) for sock in declaring]
    report(sent=len(part), head_bytes=[len(h) for h in heads], before_kib=before, during_kib=during,
           fill_open=fill_states.count("open"), open="".join("o" if s == "open" else "c" for s in states),
           joints=len(client.get_actual_joints_position()))
    for sock in stopped + declaring:
        sock.close()
    transport.close()


def scenario_flood(args):
    """`count` connections one after the other, each sending a movej that
    declares 200 000 doubles and waiting for its close, then after 1.1 s
    one more; then another client calls. Reports the closes seen and the
    time they took."""
    count = int(args[0])
    message = raw_message("movej", struct.pack(">bhbi", 15, 1, 4, 200000))
    start = time.monotonic()
    closed = 0
    for k in range(count + 1):
        if k == count:
            time.sleep(1.1)
        sock = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        try:
            sock.sendall(message)
            if sock.recv(4096) == b"":
                closed += 1
        except (ConnectionResetError, BrokenPipeError):
            closed += 1
        except socket.timeout:
            pass
        sock.close()
    report(closed=closed, seconds=time.monotonic() - start)
    client, transport = connect()
    report(after=len(client.get_actual_joints_position()))
    transport.close()


def scenario_logflood(args):
    """A line "flood start" after a pause of 1.1 s (it carries the count of
    lines earlier cases left out, if any), then `count` log_info calls of
    `size` bytes each ("flood <i> " and x's), one clear_error_message (a line
    of the controller's own) and, 1.1 s later, the line "flood end". Reports
    the calls answered and the time they took, then whether another client
    is served."""
    count, size = int(args[0]), int(args[1])
    client, transport = connect()
    time.sleep(1.1)
    client.log_info("flood start")
    start = time.monotonic()
    answered = 0
    for i in range(count):
        client.log_info(("flood %d " % i).ljust(size, "x"))
        answered += 1
    client.clear_error_message()
    report(answered=answered, seconds=time.monotonic() - start)
    time.sleep(1.1)
    client.log_info("flood end")
    transport.close()
    other, other_transport = connect()
    report(after=len(other.get_actual_joints_position()))
    other_transport.close()


def scenario_taskflood(args):
    """`connections` clients at once, each making `count` trackClearQueue
    calls back to back (blocking, on an empty queue: each a task of the RPC
    channel); then one clear_error_message (a line of the controller's own)
    and, 1.1 s later, one more call (it carries the count of the flood's
    last lines left out). Reports the calls answered, the end states they
    answered and the time they took, then whether another client is
    served."""
    connections, count = int(args[0]), int(args[1])
    answered = [0] * connections
    states = set()
    lock = threading.Lock()

    def flood(k):
        client, transport = connect()
        for _ in range(count):
            state = client.trackClearQueue()
            answered[k] += 1
            with lock:
                states.add(state)
        transport.close()

    client, transport = connect()
    time.sleep(1.1)
    start = time.monotonic()
    threads = [threading.Thread(target=flood, args=(k,)) for k in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    client.clear_error_message()
    report(answered=sum(answered), states=sorted(states), seconds=time.monotonic() - start)
    time.sleep(1.1)
    client.trackClearQueue()
    transport.close()
    other, other_transport = connect()
    report(after=len(other.get_actual_joints_position()))
    other_transport.close()


def scenario_modes(args):
    """Simulation on, a move in simulation, simulation off (not blocking,
    its id polled) and the joints then; operating-mode requests."""
    target = [float(x) for x in args[0].split(",")]
    client, transport = connect()
    report(step="power_on", result=client.power_on(True))
    report(step="enable", result=client.enable(True))
    before = settled_joints(client)
    report(step="joints_before", value=before)
    report(step="simulation_on", result=client.simulation(True, True))
    report(step="movej_simulated", result=client.movej(target, 50.0, 50.0, 0.0, True, no_triggers(), False))
    report(step="joints_simulated", value=settled_joints(client, expect=target))
    off = client.simulation(False, False)
    report(step="simulation_off", id=off, state=poll_state(client, off, (3, 4, 6, 7, 8, 9), 20.0))
    report(step="joints_after", value=settled_joints(client, expect=before))
    report(step="switch_mode", auto=client.switch_mode(1), manual=client.switch_mode(0), remote=client.switch_mode(2))
    transport.close()


def cycloid(start, amplitude, duration, k, tick=0.004):
    """Record k (time k * tick) of a cycloidal joint move from `start` by
    `amplitude` over `duration`, at rest at both ends; the calling test
    computes the same values."""
    s = min(1.0, k * tick / duration)
    return [q + a * (s - math.sin(2.0 * math.pi * s) / (2.0 * math.pi)) for q, a in zip(start, amplitude)]


def joint_record(joints, status=True):
    return RealTimeControlData(joint_pos_cmd=list(joints), joint_vel_cmd=[], joint_torq_cmd=[],
                               cart_pos_tool_wobj_cmd=[], cart_vel_tool_wobj_cmd=[], cart_ft_cmd=[], status=status)


def wait_queue_empty(client, limit_s):
    end = time.monotonic() + limit_s
    size = client.get_realtime_data_queue_size()
    while size > 0 and time.monotonic() < end:
        time.sleep(0.01)
        size = client.get_realtime_data_queue_size()
    return size


def added_errors(before, after):
    """The records a bounded error history gained: it drops its oldest
    entries and appends new ones, so `after` is a tail of `before` followed
    by them. Equal texts count as different records."""
    for dropped in range(len(before) + 1):
        kept = before[dropped:]
        if after[:len(kept)] == kept:
            return after[len(kept):]
    return after


def scenario_stream(args):
    """The streaming operations: the queue's own checks and the stream
    starts refused for their filter bandwidth; a joint stream
    queued ahead, followed to its end and stopped by end_realtime_mode; a
    second stream whose feed stops in mid-swing, lost after its
    com_lost_time."""
    start = [float(x) for x in args[0].split(",")]
    amplitude = [float(x) for x in args[1].split(",")]
    duration = float(args[2])
    moving, held, cut = int(args[3]), int(args[4]), int(args[5])
    bandwidth, lost_time = float(args[6]), float(args[7])
    client, transport = connect()
    report(step="power_on", result=client.power_on(True))
    report(step="enable", result=client.enable(True))
    # The simulated drives report the current they are commanded, not the
    # arm's dynamics, so collision detection (left on by an earlier test)
    # would see the model's gravity torque as a collision.
    report(step="collision_off", result=client.collision_detect(0))

    # The queue on its own: no stream takes anything.
    report(step="queue_checks", empty_size=client.get_realtime_data_queue_size(),
           clear_empty=client.clear_realtime_data_queue(), enqueue_none=client.realtime_data_enqueue([], True),
           bad_mode=client.start_realtime_mode(7, bandwidth, 0.0),
           overlong=client.realtime_data_enqueue([joint_record([0.0] * 11)], True))
    # Cut-offs the 4 ms stream filter cannot follow, just past its bounds
    # and far past them: the cycle's Nyquist frequency 1 / (2 x 4 ms) and the
    # cut-off of a 60 s time constant, 1 / (2 pi x 60 s).
    nyquist = 1.0 / (2.0 * 0.004)
    slowest = 1.0 / (2.0 * math.pi * 60.0)
    rows = []
    for cut_off in (math.nextafter(nyquist, math.inf), 1e308, math.nextafter(slowest, 0.0), 1e-300):
        before = list(client.get_last_error())
        answer = client.start_realtime_mode(0, cut_off, 0.0)
        rows.append({"answer": answer, "errors": added_errors(before, list(client.get_last_error()))})
    report(step="bandwidth_refusals", rows=rows)
    ten = client.realtime_data_enqueue([joint_record(start)] * 10, True)
    report(step="ten_queued", result=ten, size=client.get_realtime_data_queue_size(),
           clear=client.clear_realtime_data_queue(), size_after=client.get_realtime_data_queue_size())
    idle_stop = client.end_realtime_mode()
    report(step="end_without_stream", id=idle_stop, state=poll_state(client, idle_stop, (4, 6, 7, 8, 9), 20.0))

    # Followed: the moving records, then the target held; queued before the
    # start in two lists. With com_lost_time 0 the empty queue after the
    # last record is no loss: the stream holds until end_realtime_mode.
    records = [joint_record(cycloid(start, amplitude, duration, k)) for k in range(1, moving + held + 1)]
    half = len(records) // 2
    report(step="queued", first=client.realtime_data_enqueue(records[:half], True),
           second=client.realtime_data_enqueue(records[half:], True), size=client.get_realtime_data_queue_size())
    stream = client.start_realtime_mode(0, bandwidth, 0.0)
    left = wait_queue_empty(client, 120.0)
    report(step="followed", id=stream, left=left, state=client.get_noneblock_taskstate(stream),
           joints=settled_joints(client))
    stop = client.end_realtime_mode()
    report(step="ended", stop_state=poll_state(client, stop, (4, 6, 7, 8, 9), 20.0),
           stream_state=poll_state(client, stream, (4, 6, 7, 8, 9), 20.0), joints=settled_joints(client))

    # Lost: back towards the start, the feed stops at full speed.
    back = [-a for a in amplitude]
    target = cycloid(start, amplitude, duration, moving + held)
    lost_records = [joint_record(cycloid(target, back, duration, k)) for k in range(1, cut + 1)]
    report(step="lost_queued", result=client.realtime_data_enqueue(lost_records, True))
    lost = client.start_realtime_mode(0, bandwidth, lost_time)
    report(step="lost", id=lost, state=poll_state(client, lost, (4, 6, 7, 8, 9), 120.0),
           size=client.get_realtime_data_queue_size(), joints=settled_joints(client))
    transport.close()


def scenario_silent(args):
    """A joint stream whose client falls silent in mid-swing with the loss
    check off: the records of the swing's first part are queued, then no
    more come. The stream runs on and the arm is read once it rests; then
    end_realtime_mode ends the stream."""
    start = [float(x) for x in args[0].split(",")]
    amplitude = [float(x) for x in args[1].split(",")]
    duration = float(args[2])
    cut = int(args[3])
    bandwidth = float(args[4])
    client, transport = connect()
    report(step="power_on", result=client.power_on(True))
    report(step="enable", result=client.enable(True))
    report(step="collision_off", result=client.collision_detect(0))
    records = [joint_record(cycloid(start, amplitude, duration, k)) for k in range(1, cut + 1)]
    report(step="queued", result=client.realtime_data_enqueue(records, True))
    stream = client.start_realtime_mode(0, bandwidth, 0.0)
    left = wait_queue_empty(client, 120.0)
    joints = settled_joints(client)
    report(step="silent", id=stream, left=left, state=client.get_noneblock_taskstate(stream), joints=joints)
    stop = client.end_realtime_mode()
    report(step="ended", stop_state=poll_state(client, stop, (4, 6, 7, 8, 9), 20.0),
           stream_state=poll_state(client, stream, (4, 6, 7, 8, 9), 20.0), joints=settled_joints(client))
    transport.close()


def scenario_takeover(args):
    """A servo move while a planned move runs (both admitted): the servo
    takes the arm and ends at its target; then the planned move's end state,
    a blocking stop and a blocking move to `last`."""
    far = [float(x) for x in args[0].split(",")]
    last = [float(x) for x in args[1].split(",")]
    client, transport = connect()
    report(step="power_on", result=client.power_on(True))
    report(step="enable", result=client.enable(True))
    report(step="collision_off", result=client.collision_detect(0))
    start = client.get_actual_joints_position()
    planned = client.movej(far, 10.0, 10.0, 0.0, False, no_triggers(), False)
    end = time.monotonic() + 60.0
    now = client.get_actual_joints_position()
    while abs(now[0] - start[0]) < 0.005 and time.monotonic() < end:
        time.sleep(0.01)
        now = client.get_actual_joints_position()
    under_way = client.get_noneblock_taskstate(planned)
    servo_target = list(now)
    servo_target[1] += 0.01
    servo = client.servoj(servo_target, 0.5, 1.0, False, 200.0, 25.0, 100.0, 1.0)
    report(step="taken_over", under_way=under_way, servo=servo,
           servo_state=poll_state(client, servo, (4, 6, 7, 8, 9), 60.0),
           planned_state=poll_state(client, planned, (4, 6, 7, 8, 9), 60.0))
    report(step="stop", result=client.stop(True))
    report(step="next_move", result=client.movej(last, 50.0, 50.0, 0.0, True, no_triggers(), False),
           joints=settled_joints(client, expect=last))
    transport.close()


SCENARIOS = {"motion": scenario_motion, "takeover": scenario_takeover, "unknown": scenario_unknown, "idle": scenario_idle,
             "overlimit": scenario_overlimit, "budget": scenario_budget, "flood": scenario_flood, "presize": scenario_presize,
             "logflood": scenario_logflood, "taskflood": scenario_taskflood,
             "strings": scenario_strings,
             "modes": scenario_modes,
             "stream": scenario_stream, "silent": scenario_silent}

if __name__ == "__main__":
    SCENARIOS[sys.argv[3]](sys.argv[4:])
