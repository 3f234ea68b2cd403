"""The page's side of the conveyor limits end-to-end case, over the
controller's websocket on loopback:
- run <web port> <program>: asks for the program's run as a browser does,
  not waiting for its end (a running program answers only once it stops);
- after <web port>: the program's stop, then an ordinary request, each
  answered.
Prints one JSON object; a reply that never came is {"timeout": true}.

usage: conveyor_limits_client.py run <web port> <program, e.g. program/x.lua>
       conveyor_limits_client.py after <web port>
"""
import json
import os
import sys

import websocket

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webtask import ask_steps  # noqa: E402

# Long enough for a loaded machine under sanitizers.
TIMEOUT = 120


def main():
    port = int(sys.argv[2])
    report = {}
    if sys.argv[1] == "run":
        ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
        ws.send(json.dumps({"task": "runProg", "id": 1, "req": {"name": sys.argv[3]}}))
        ws.close()
        report["sent"] = True
    else:
        ask_steps(port, [("stop", "stop", None), ("ordinary", "getVersion", None)], report, TIMEOUT)
    print(json.dumps(report), flush=True)


if __name__ == "__main__":
    main()
