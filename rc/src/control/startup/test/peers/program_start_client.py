"""Starts a robot program as a browser would, for the shutdown end-to-end
test: over the controller's websocket, powers the arm on and enables it
(each answered), then asks for the program's run without waiting for its end
(no "ret": a running program's answer comes only when it stops); with a
third argument, first adds a hook script of that Lua text that runs, not
waited for, as each program starts. Prints one JSON object with the answers
and never asserts: the calling test judges.

usage: program_start_client.py <web port> <program name, e.g. program/x.lua>
                               [hook script text]
"""
import json
import sys

import websocket

from webtask import command

PORT, NAME = int(sys.argv[1]), sys.argv[2]

ws = websocket.create_connection("ws://127.0.0.1:%d/" % PORT, timeout=120)
report = {
    "powerOn": command(ws, {"task": "powerOn", "id": 1})["res"],
    "enable": command(ws, {"task": "enable", "id": 2})["res"],
}
if len(sys.argv) > 3:
    hook = {"name": "stop_case_hook", "type": "before_run_prog", "text": sys.argv[3], "sync": False,
            "use_file": False}
    report["hook"] = command(ws, {"task": "addHookFun", "id": 4, "req": hook})["res"]
ws.send(json.dumps({"task": "runProg", "id": 3, "req": {"name": NAME}}))
ws.close()
print(json.dumps(report), flush=True)
