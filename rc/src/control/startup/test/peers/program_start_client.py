"""Starts a robot program as a browser would, for the shutdown end-to-end
test: over the controller's websocket, powers the arm on and enables it
(each answered), then asks for the program's run without waiting for its end
(no "ret": a running program's answer comes only when it stops). Prints one
JSON object with the answers and never asserts: the calling test judges.

usage: program_start_client.py <web port> <program name, e.g. program/x.lua>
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
ws.send(json.dumps({"task": "runProg", "id": 3, "req": {"name": NAME}}))
ws.close()
print(json.dumps(report), flush=True)
