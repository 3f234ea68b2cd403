"""The peers of the cross-channel end-to-end test: a browser-side websocket
client, an RPC client (python3-thrift, stubs generated from the controller's
interface definition) and plain sockets on the TCP command and feedback
ports, all on loopback, acting on one robot program at a time. Prints what
it saw as one JSON object and never asserts: the calling test judges.

The test and this script meet through files in <dir>: this script writes
"loaded" once the looping program runs with every client busy, and waits for
the test's "measured" before it goes on.

usage: cross_channel_client.py <dir> <stubs> <web port> <rpc port>
       <command port> <feedback port> <target json>
"""
import json
import os
import socket
import sys
import threading
import time

import websocket

DIR, STUBS = sys.argv[1], sys.argv[2]
WEB, RPC, COMMAND, FEEDBACK = (int(x) for x in sys.argv[3:7])
TARGET = json.loads(sys.argv[7])
TIMEOUT = 120
sys.path.insert(0, STUBS + "/gen-py")

from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402
from RPCRobot import RPCRobot  # noqa: E402
from webtask import reply_within as command  # noqa: E402

report = {"states": {}}


def rpc_client():
    sock = TSocket.TSocket("127.0.0.1", RPC)
    sock.setTimeout(TIMEOUT * 1000)
    transport = TTransport.TBufferedTransport(sock)
    client = RPCRobot.Client(TBinaryProtocol.TBinaryProtocol(transport))
    transport.open()
    return client, transport


def connect():
    return websocket.create_connection("ws://127.0.0.1:%d/" % WEB, timeout=TIMEOUT)


class Poller(threading.Thread):
    """Polls "update" as fast as the answers come: the heartbeat of web
    moves, the program state's witness and the update rate's measure."""

    def __init__(self):
        super().__init__(daemon=True)
        self.ws = connect()
        self.samples = []  # (arrival, joints, program_state)
        self.stop = threading.Event()
        self.error = None

    def run(self):
        try:
            while not self.stop.is_set():
                self.ws.send(json.dumps({"task": "update"}))
                msg = json.loads(self.ws.recv())
                if msg.get("task") == "update":
                    self.samples.append((time.monotonic(), msg["Position"]["joint"],
                                         msg["StateMachine"]["program_state"]))
        except Exception as e:  # noqa: BLE001 - reported to the test
            self.error = repr(e)
        finally:
            self.ws.close()

    def program_state(self):
        return self.samples[-1][2] if self.samples else None

    def wait_state(self, wanted, limit=TIMEOUT):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if self.program_state() == wanted:
                return True
            time.sleep(0.01)
        return False


class Load(threading.Thread):
    """Keeps one channel busy until told to stop; counts its answers."""

    def __init__(self, body):
        super().__init__(daemon=True)
        self.body = body
        self.stop = threading.Event()
        self.count = 0
        self.error = None

    def run(self):
        try:
            self.body(self)
        except Exception as e:  # noqa: BLE001
            self.error = repr(e)


def rpc_getters(load):
    client, transport = rpc_client()
    while not load.stop.is_set():
        client.get_actual_joints_position()
        client.getRobotStatus()
        load.count += 1
    transport.close()


def feedback_stream(load):
    f = socket.create_connection(("127.0.0.1", FEEDBACK), timeout=30)
    data = b""
    while not load.stop.is_set():
        d = f.recv(65536)
        if not d:
            raise EOFError("feedback closed")
        data += d
        load.count += len(data) // 1468
        data = data[len(data) // 1468 * 1468:]
    f.close()


def tcp_ask(s, text):
    s.sendall(text.encode())
    reply = b""
    while not reply.endswith(b"\n"):
        d = s.recv(4096)
        if not d:
            break
        reply += d
    return reply.decode().strip()


def wait_file(name, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.path.exists(os.path.join(DIR, name)):
            return True
        time.sleep(0.05)
    return False


def still(poller, seconds):
    """Whether the joints the updates show stay put for `seconds`, once the
    arm has had the time to brake."""
    time.sleep(1.0)
    mark = len(poller.samples)
    time.sleep(seconds)
    seen = [j for (_, j, _) in poller.samples[mark:]]
    return len(seen) > 2 and all(j == seen[0] for j in seen)


def variables(a, rpc, poller):
    """Global variables from the page, read and written by a program that
    then waits on one, and the page's variable view meanwhile."""
    v = {}

    def add(request_id, req):
        reply = command(a, {"task": "addValue", "id": request_id, "ret": True, "req": req})
        return reply["res"]["success"]

    v["add_count"] = add(20, {"name": "g_count", "type": 1, "persistent": True, "value": 0})
    v["add_times"] = add(21, {"name": "g_times", "type": 3, "persistent": False, "value": []})
    v["add_speed"] = add(22, {"name": "weld.speed", "type": 1, "persistent": True, "value": 2.5})
    v["add_again"] = add(23, {"name": "g_count", "type": 1, "persistent": True, "value": 7})
    rpc.run_program("variables.lua", False)
    v["running"] = poller.wait_state(2)
    # The program has written g_count once it stands in its wait.
    during = None
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        during = command(a, {"task": "getValueList", "id": 24})
        names = [n["name"] for g in during["Global"] for n in g["value"]]
        if "held" in names:
            break
        time.sleep(0.05)
    v["during"] = during
    release = command(a, {"task": "setValueInit", "id": 25, "ret": True,
                          "req": {"name": "g_count", "type": 1, "persistent": True,
                                  "only_value": True, "value": 100}})
    v["release"] = release["res"]["success"]
    v["ended"] = poller.wait_state(0)
    v["after"] = command(a, {"task": "getValueList", "id": 26})
    v["plugins"] = json.dumps(command(a, {"task": "getPluginValueList", "id": 27})["values"], separators=(",", ":"))
    return v


def main():
    poller = Poller()
    poller.start()
    a = connect()
    rpc, rpc_transport = rpc_client()
    tcp = socket.create_connection(("127.0.0.1", COMMAND), timeout=TIMEOUT)
    try:
        report["powerOn"] = command(a, {"task": "powerOn", "id": 1, "ret": True})["res"]["success"]
        report["enable"] = command(a, {"task": "enable", "id": 2, "ret": True})["res"]["success"]

        # The update rate one client sees while a blocking move holds the
        # other client's request.
        sent = time.monotonic()
        reply = command(a, {"task": "movej", "id": 3, "block": True, "ret": True,
                            "req": {"pos": TARGET, "speed": 20}})
        replied = time.monotonic()
        during = [s for s in poller.samples if sent < s[0] < replied]
        report["blocking_movej"] = reply["res"]["success"]
        report["updates_during_move"] = len(during)
        report["move_seconds"] = replied - sent

        # The looping program, started over RPC, with every channel busy.
        report["run_program"] = rpc.run_program("loop.lua", False)
        report["states"]["after_rpc_start"] = poller.wait_state(2)
        loads = {"rpc": Load(rpc_getters), "feedback": Load(feedback_stream)}
        for load in loads.values():
            load.start()
        time.sleep(1.0)
        report["program_state_loaded"] = poller.program_state()
        open(os.path.join(DIR, "loaded"), "w").close()
        report["measured"] = wait_file("measured", 240)
        for load in loads.values():
            load.stop.set()
            load.join(30)
        report["loads"] = {k: {"count": v.count, "error": v.error} for k, v in loads.items()}

        # Paused from the websocket, resumed over TCP, stopped over RPC.
        report["pause"] = command(a, {"task": "pause", "id": 4, "ret": True})["res"]["success"]
        report["states"]["paused"] = poller.wait_state(3)
        report["still_while_paused"] = still(poller, 1.0)
        report["resume"] = tcp_ask(tcp, "resume")
        report["states"]["resumed"] = poller.wait_state(2)
        mark = len(poller.samples)
        time.sleep(1.0)
        report["moving_after_resume"] = len({tuple(j) for (_, j, _) in poller.samples[mark:]}) > 2
        report["stop"] = rpc.stop(True)
        report["states"]["stopped"] = poller.wait_state(0)
        report["still_after_stop"] = still(poller, 1.0)

        # A program with a script error, from the websocket: it ends, and
        # the error list the page shows holds its record.
        run = command(a, {"task": "runProg", "id": 5, "ret": True, "req": {"name": "program/broken.lua"}})
        report["run_broken"] = run["res"]
        time.sleep(0.5)
        report["states"]["broken_ended"] = poller.wait_state(0)
        # The error list goes to the pages that asked for the I/O view
        # ("ioInfo" registers a page for what the server broadcasts).
        command(a, {"task": "ioInfo", "id": 6}, 5)
        report["error_list"] = command(a, {"task": "getErrorList", "id": 7}, 10)

        # The sandbox: the program moves only if no door out was open.
        report["run_sandbox"] = rpc.run_program("sandbox.lua", True)
        report["states"]["sandbox_ended"] = poller.wait_state(0)
        report["sandbox_rest"] = poller.samples[-1][1]

        # run(<program>) over TCP: starts, runs, and a stop ends it.
        report["tcp_run"] = tcp_ask(tcp, "run(loop.lua)")
        report["states"]["tcp_running"] = poller.wait_state(2)
        report["tcp_stop"] = tcp_ask(tcp, "stop")
        report["states"]["tcp_stopped"] = poller.wait_state(0)

        report["variables"] = variables(a, rpc, poller)
    except Exception as e:  # noqa: BLE001
        report["error"] = repr(e)
    finally:
        poller.stop.set()
        poller.join(30)
        report["poller_error"] = poller.error
        a.close()
        rpc_transport.close()
        tcp.close()
        open(os.path.join(DIR, "loaded"), "w").close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
