"""The browser side of the deep-JSON end-to-end test: sends each program
and hook task a request nested a million levels deep, then a normal task on
the same connection; setSyncMove with an array for "req"; and runs the two
block programs it is given. Prints every reply as one JSON object.

usage: deep_json_client.py <port> <depth> <program at the bound> <program one past it>
"""
import json
import sys

import websocket

from webtask import command

TIMEOUT = 300
NAMES = ["runProg", "stepRunProg", "setBreakpoint", "setCompilerDebugMode",
         "addHookFun", "removeHookFun", "stopHookFun", "changeHandleEvent"]


def refusal(ws, text):
    """The reply to a request the server cannot read: it carries no name
    the client sent, only "res"."""
    ws.send(text)
    while True:
        msg = json.loads(ws.recv())
        if "res" in msg:
            return msg


def main():
    port, depth = int(sys.argv[1]), int(sys.argv[2])
    at_bound, one_past = sys.argv[3], sys.argv[4]
    deep = "[" * depth + "]" * depth
    report = {"deep": {}, "after": {}}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        for k, name in enumerate(NAMES):
            text = '{"task":"%s","id":%d,"ret":true,"req":%s}' % (name, 100 + k, deep)
            report["deep"][name] = refusal(ws, text)
            report["after"][name] = command(ws, {"task": "setCompilerDebugMode", "id": 200 + k,
                                                 "req": {"debug": False}})
        report["sync_array"] = refusal(ws, json.dumps({"task": "setSyncMove", "id": 300, "ret": True,
                                                       "req": [1, True, "10.0.0.1"]}))
        report["run_bound"] = command(ws, {"task": "runProg", "id": 400, "req": {"name": at_bound}})
        report["run_past"] = command(ws, {"task": "runProg", "id": 401, "req": {"name": one_past}})
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
