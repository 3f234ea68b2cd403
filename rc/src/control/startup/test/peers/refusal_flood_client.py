#!/usr/bin/python3
"""A peer that is refused call after call on the RPC port, for the
end-to-end test of the error list under a flood of refusals: Debian's
python3-thrift with stubs generated from the controller's interface
definition, on loopback. Every scenario prints one JSON object and exits 0;
the calling test judges what it saw. Every socket has a time-out, and every
loop a bound.

usage:
  refusal_flood_client.py <stubs folder> <port> up
  refusal_flood_client.py <stubs folder> <port> errors
  refusal_flood_client.py <stubs folder> <port> flood <calls>
  refusal_flood_client.py <stubs folder> <port> bus_ports
  refusal_flood_client.py <stubs folder> <port> parallel_flood <connections> <calls>
  refusal_flood_client.py <stubs folder> <port> move_flood <calls>
"""
import json
import sys
import threading

import rpctask

TIMEOUT_S = 120
# The last call of a flood: its reason names this value.
LAST_VALUE = -777777


def report(value):
    print(json.dumps(value), flush=True)


def last_error(c):
    errors = c.get_last_error()
    return errors[-1] if errors else ""


def flood(c, calls):
    """`calls` refused calls in turn: a command the admission filter
    refuses (resume with no program paused), one refused by its own check
    of an index (the same reason each time), and baud rates below 1 (a new
    value, so a new reason, each time); the last call's value is
    LAST_VALUE."""
    answers = {}
    for k in range(calls - 1):
        turn = k % 4
        if turn == 0:
            got = c.resume(True)
        elif turn == 1:
            got = c.set_standard_digital_out(99, True, True)
        elif turn == 2:
            got = c.set_baudrate_485(-1 - k, True)
        else:
            got = c.set_baudrate_can(-1 - k, True)
        answers[str(got)] = answers.get(str(got), 0) + 1
    got = c.set_baudrate_485(LAST_VALUE, True)
    answers[str(got)] = answers.get(str(got), 0) + 1
    return answers


# A joint target inside the arm's ranges (joint 3's is +-2.9671 rad), and
# the third joint's value of the move_flood's last call, beyond that range
# and inside the +-2 pi every joint value must keep.
INSIDE = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]
LAST_JOINT = 3.7777


def move_flood(c, calls):
    """`calls` moves refused call after call with the arm not enabled: one
    inside the joint ranges (the admission's own record), one with a NaN
    trigger time (an unusable value), one beyond joint 3's range (a new
    value, so a new detail, each time) and one at a speed of 120 %; the
    last call's third joint is LAST_JOINT."""
    answers = {}
    nan = float("nan")
    for k in range(calls - 1):
        turn = k % 4
        q = list(INSIDE)
        speed = 50.0
        op = rpctask.no_triggers()
        if turn == 1:
            op.time_or_dist_1 = 1
            op.trig_time_1 = nan
        elif turn == 2:
            q[2] = 3.0 + k * 1e-4
        elif turn == 3:
            speed = 120.0
        got = c.movej(q, speed, 50.0, 0.0, True, op, False)
        answers[str(got)] = answers.get(str(got), 0) + 1
    q = list(INSIDE)
    q[2] = LAST_JOINT
    got = c.movej(q, 50.0, 50.0, 0.0, True, rpctask.no_triggers(), False)
    answers[str(got)] = answers.get(str(got), 0) + 1
    return answers


def bus_ports(c):
    """Each refused RS485 or CAN call, then get_last_error's newest entry."""
    big = [1] * 4097
    marker = [2] * 257
    calls = [
        ("write_raw_data_485_h", lambda: c.write_raw_data_485_h(big, [1])),
        ("write_raw_data_485_ht", lambda: c.write_raw_data_485_ht([1], big, [1])),
        ("tool_write_raw_data_485", lambda: c.tool_write_raw_data_485(big)),
        ("read_raw_data_485", lambda: c.read_raw_data_485(0)),
        ("tool_read_raw_data_485", lambda: c.tool_read_raw_data_485(4097)),
        ("read_raw_data_485_h", lambda: c.read_raw_data_485_h([], 4)),
        ("tool_read_raw_data_485_h", lambda: c.tool_read_raw_data_485_h([1], -5)),
        ("read_raw_data_485_ht", lambda: c.read_raw_data_485_ht([1], marker)),
        ("write_raw_data_can", lambda: c.write_raw_data_can(-3, [1])),
        ("write_raw_data_can", lambda: c.write_raw_data_can(5, [1] * 33)),
        ("write_data_can", lambda: c.write_data_can(12345, [1])),
    ]
    out = []
    for name, call in calls:
        got = call()
        out.append({"call": name, "answer": got if isinstance(got, bool) else len(got),
                    "error": last_error(c)})
    return out


def parallel_flood(stubs, port, connections, calls):
    """`calls` refused calls (resume with no program paused) on each of
    `connections` connections at once: the answers counted."""
    answers = {}
    lock = threading.Lock()

    def flood_one():
        c, transport = rpctask.connect(stubs, port, TIMEOUT_S)
        for _ in range(calls):
            got = str(c.resume(True))
            with lock:
                answers[got] = answers.get(got, 0) + 1
        transport.close()

    threads = [threading.Thread(target=flood_one) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(TIMEOUT_S)
    return {"answers": answers}


def main():
    stubs, port, scenario = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if scenario == "parallel_flood":
        report(parallel_flood(stubs, port, int(sys.argv[4]), int(sys.argv[5])))
        return
    c, transport = rpctask.connect(stubs, port, TIMEOUT_S)
    out = {}
    if scenario == "up":
        out["power_on"] = c.power_on(True)
        out["enable"] = c.enable(True)
    elif scenario == "errors":
        out["errors"] = list(c.get_last_error())
    elif scenario == "flood":
        out["answers"] = flood(c, int(sys.argv[4]))
        out["errors"] = list(c.get_last_error())
        # The service still answers, and a call it can carry out is done.
        out["state"] = list(c.get_robot_state())
        out["output"] = c.set_standard_digital_out(3, True, True)
        out["output_read"] = c.get_standard_digital_out(3)
    elif scenario == "move_flood":
        out["answers"] = move_flood(c, int(sys.argv[4]))
        out["errors"] = list(c.get_last_error())
        out["state"] = list(c.get_robot_state())
        out["output"] = c.set_standard_digital_out(3, False, True)
        out["output_read"] = c.get_standard_digital_out(3)
    elif scenario == "bus_ports":
        out["calls"] = bus_ports(c)
    transport.close()
    report(out)


if __name__ == "__main__":
    main()
