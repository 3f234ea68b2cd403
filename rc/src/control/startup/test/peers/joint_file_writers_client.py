"""The writers of the concurrent-saves end-to-end test: two RPC connections
(python3-thrift, stubs generated from the controller's own interface
definition) and two websocket connections (python3-websocket) change
different servo entries of one joint's file at the same moment, round by
round: set_servo_file_params on ids 10 and 17, "writeServoParameter" on id 9
and "switchJointAbsComp" (id 95). After each round the file is read as it
is on disk. Prints what it saw as one JSON object and never asserts: the
calling test judges.

usage: joint_file_writers_client.py <stubs> <rpc port> <web port> <joint
       file> <rounds>
Round r writes 1000 + 10 r + k for the k-th of ids 9, 10, 17, and turns the
compensation on in odd rounds.
"""
import json
import sys
import threading

import websocket

import rpctask
from webtask import asker

STUBS = sys.argv[1]
RPC, WEB = int(sys.argv[2]), int(sys.argv[3])
JOINT_FILE = sys.argv[4]
ROUNDS = int(sys.argv[5])
TIMEOUT = 120


def rpc_client():
    return rpctask.connect(STUBS, RPC, TIMEOUT)


def web_client():
    return websocket.create_connection("ws://127.0.0.1:%d/" % WEB, timeout=TIMEOUT)


def main():
    rpcs = [rpc_client(), rpc_client()]
    sockets = [web_client(), web_client()]
    page, switch = (asker(ws) for ws in sockets)
    report = {"rounds": []}
    for r in range(ROUNDS):
        value = lambda k: 1000.0 + 10 * r + k  # noqa: E731
        active = r % 2 == 1
        start = threading.Barrier(4)
        replies = {}

        def writer(name, call):
            start.wait()
            replies[name] = call()

        writers = [
            ("page", lambda: page("writeServoParameter",
                                  {"axis_num": 0, "id": 9, "qFmt": 1, "value": value(0)})["res"]),
            ("rpc_a", lambda: rpcs[0][0].set_servo_file_params(0, 10, "speed loop gain", value(1), 1.0)),
            ("rpc_b", lambda: rpcs[1][0].set_servo_file_params(0, 17, "position loop gain", value(2), 1.0)),
            ("switch", lambda: switch("switchJointAbsComp", {"num": 0, "active": active})["res"]),
        ]
        threads = [threading.Thread(target=writer, args=w) for w in writers]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        with open(JOINT_FILE) as f:
            on_disk = {str(e["id"]): e["value"] for e in json.load(f)["servo_list"]}
        report["rounds"].append({"replies": replies, "on_disk": on_disk})
    # The page still reads what the last round wrote.
    report["read_back"] = page("readServoParameter", {"axis_num": 0, "id": 9})
    for ws in sockets:
        ws.close()
    for _, transport in rpcs:
        transport.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
