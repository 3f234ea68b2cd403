#!/usr/bin/python3
"""Clients of the controller for the end-to-end test of the moves that the
RPC service and robot programs build through one shared operation: Debian's
python3-thrift with stubs generated from the controller's interface
definition, and a plain socket on the command port, both on loopback. Every
scenario prints one JSON object and exits 0; the calling test judges what
it saw. Every socket has a time-out, and every loop a bound.

usage:
  move_operations_client.py rpc <stubs folder> <port> '<json list of calls>'
      a call: [method, argument, ...]; the trigger record, where the method
      takes one, is added empty. Prints each call's result, the last error
      after it and the actual joints after it.
  move_operations_client.py programs <port> '<json list of program files>'
      runs each, waits for its end and prints getlasterror after it.
  move_operations_client.py serve
      answers requests of the above on standard input, one a line (serve.py).
"""
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reasons_client import last_error, report, rpc_client  # noqa: E402
from serve import serve  # noqa: E402

TIMEOUT_S = 120
FINISH_LIMIT_S = 60
# Methods whose trigger record stands at this argument position (from 0).
TRIGGER_AT = {"movej": 5, "movej2": 5, "movej_pose": 8, "movej_pose2": 8, "movel": 8, "movec": 10,
              "move_circle": 10, "tcp_move": 6, "wobj_move": 6, "spline": 6, "move_eaxis": 4}


def empty_op():
    from RPCRobot.ttypes import Op
    return Op(time_or_dist_1=0, trig_io_1=0, trig_value_1=False, trig_time_1=0.0, trig_dist_1=0.0, trig_event_1="",
              time_or_dist_2=0, trig_io_2=0, trig_value_2=False, trig_time_2=0.0, trig_dist_2=0.0, trig_event_2="")


def rpc(stubs, port, calls):
    c, transport = rpc_client(stubs, port)
    out = {"results": [], "errors": [], "joints": []}
    for call in calls:
        method, args = call[0], list(call[1:])
        if method in TRIGGER_AT:
            args.insert(TRIGGER_AT[method], empty_op())
        out["results"].append(getattr(c, method)(*args))
        out["errors"].append(last_error(c))
        out["joints"].append(list(c.get_actual_joints_position()))
    transport.close()
    return out


def ask(s, text):
    s.sendall(text.encode())
    return s.recv(4096).decode(errors="replace").strip()


def programs(port, names):
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
    out = {"runs": [], "finished": [], "errors": []}
    for name in names:
        out["runs"].append(ask(s, "run(%s)" % name))
        end = time.monotonic() + FINISH_LIMIT_S
        finished = ask(s, "isprogfinish")
        while finished != "1" and time.monotonic() < end:
            time.sleep(0.1)
            finished = ask(s, "isprogfinish")
        out["finished"].append(finished)
        out["errors"].append(ask(s, "getlasterror"))
    s.close()
    return out


def run(args):
    if args[0] == "rpc":
        return rpc(args[1], int(args[2]), json.loads(args[3]))
    if args[0] == "programs":
        return programs(int(args[1]), json.loads(args[2]))
    raise ValueError("no such request: %s" % args[0])


def main():
    if sys.argv[1] == "serve":
        serve(run)
    else:
        report(run(sys.argv[1:]))


if __name__ == "__main__":
    main()
