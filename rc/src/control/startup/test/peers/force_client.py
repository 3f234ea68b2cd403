"""The RPC side of the force sensor end-to-end test: an independent client
(Debian's python3-thrift, stubs generated from the controller's interface
definition) that sets the payload, reads the flange wrench, arms the force
guard and runs force-controlled moves as a user's program on another
machine would. Each phase prints one JSON object; the calling test judges
it. Every socket has a time-out, so nothing here hangs a test.

usage: force_client.py <stubs folder> <port> read|load <mass> <cx> <cy> <cz>|guard|unguard|press <depth>
"""
import json
import sys
import time

sys.path.insert(0, sys.argv[1] + "/gen-py")

from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402

from RPCRobot import RPCRobot  # noqa: E402

PORT = int(sys.argv[2])
# A blocking call is given this long (ms) before the client gives up.
TIMEOUT_MS = 120000
Z = [False, False, True, False, False, False]


def connect():
    sock = TSocket.TSocket("127.0.0.1", PORT)
    sock.setTimeout(TIMEOUT_MS)
    transport = TTransport.TBufferedTransport(sock)
    client = RPCRobot.Client(TBinaryProtocol.TBinaryProtocol(transport))
    transport.open()
    return client, transport


def settled_ft(client, before, limit_s=20.0):
    """The flange wrench once it has left `before` (a re-zero taken by the
    arm cycle and published) and then held for a tenth of a second, or the
    last read after the limit."""
    end = time.monotonic() + limit_s
    now = client.fc_get_ft()
    while time.monotonic() < end and max(abs(a - b) for a, b in zip(now, before)) < 1e-3:
        time.sleep(0.01)
        now = client.fc_get_ft()
    time.sleep(0.1)
    return client.fc_get_ft()


def phase_read(client, args):
    return {"ft": client.fc_get_ft(), "flange": client.get_flange_pose()}


def phase_load(client, args):
    mass, cx, cy, cz = (float(a) for a in args)
    before = client.fc_get_ft()
    result = client.set_load_data([mass, cx, cy, cz])
    return {"result": result, "before": before, "ft": settled_ft(client, before),
            "flange": client.get_flange_pose()}


def wait_active(client, wanted, limit_s=20.0):
    end = time.monotonic() + limit_s
    while client.fc_mode_is_active() != wanted and time.monotonic() < end:
        time.sleep(0.01)
    return client.fc_mode_is_active()


def configure_press(client, target):
    """Pressing straight down in the base's axes (work-object axes, no work
    object) with the target force on z."""
    return client.fc_config(Z, [0, 0, target, 0, 0, 0], [600] * 6, [0.05] * 6, [0] * 6, "", "", 1)


def phase_guard(client, args):
    """A press towards 25 N with the guard at 20 N on z (given as -20: its
    sign is not looked at): the guard's record
    among the errors a client reads, the move held by the stop."""
    out = {"config": configure_press(client, 25.0),
           "guard": client.fc_guard_act(Z, [0, 0, -20.0, 0, 0, 0], "", "", 1, 0),
           "start": client.fc_start()}
    out["active"] = wait_active(client, True)
    out["move"] = client.fc_move(False)
    errors = []
    end = time.monotonic() + 60.0
    while time.monotonic() < end and not any("Force guard alerts" in e for e in errors):
        time.sleep(0.05)
        errors = client.get_last_error()
    out["errors"] = errors
    out["ft"] = client.fc_get_ft()
    out["move_state"] = client.get_noneblock_taskstate(out["move"])
    out["stop"] = client.fc_stop()
    out["active_after"] = wait_active(client, False)
    return out


def phase_unguard(client, args):
    """The guard switched off again (a task id; the test watches it go)."""
    return {"unguard": client.fc_guard_deact()}


def phase_press(client, args):
    """A blocking force-controlled move that ends once the tool point has
    stayed `depth` below where it started (+-0.5 mm) for 0.2 s."""
    depth = float(args[0])
    out = {"config": configure_press(client, 10.0), "start": client.fc_start()}
    # The mode's start clears the waits set before it: the wait is set once
    # force control is on.
    out["active"] = wait_active(client, True)
    out["wait"] = client.fc_wait_pos([0, 0, -depth, 0, 0, 0], [0, 0, 0.0005, 0, 0, 0], False, 200, 600000)
    out["logic"] = client.fc_wait_logic([1, 0, 0])
    began = time.monotonic()
    out["move"] = client.fc_move(True)
    out["move_wall_s"] = time.monotonic() - began
    out["flange"] = client.get_flange_pose()
    out["ft"] = client.fc_get_ft()
    out["stop"] = client.fc_stop()
    out["active_after"] = wait_active(client, False)
    return out


PHASES = {"read": phase_read, "load": phase_load, "guard": phase_guard, "unguard": phase_unguard,
          "press": phase_press}

if __name__ == "__main__":
    client, transport = connect()
    try:
        print(json.dumps(PHASES[sys.argv[3]](client, sys.argv[4:])), flush=True)
    finally:
        transport.close()
