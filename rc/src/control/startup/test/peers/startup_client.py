"""The browser side of the start-up end-to-end test: what a new user's page
does first on a controller started from the template home, over the
controller's websocket port. Prints, as one JSON object, every reply.

usage: startup_client.py <port> errors
       startup_client.py <port> projects <archive folder>
       startup_client.py <port> blocks <program>

errors:   the error list as the page shows it ("ioInfo" registers the page
          for the broadcasts, "getErrorList" asks for the list; an empty
          list is not sent, so the page listens for a while)
projects: a project added from the current one, exported into the archive
          folder, imported under a new name; the program lists of the
          current project
blocks:   the program run from the page ("runProg"), and the program list
"""
import json
import sys
import time

import websocket

from webtask import command

TIMEOUT = 120
LISTEN_SECONDS = 3.0


def errors(ws, _args, report):
    ws.send(json.dumps({"task": "ioInfo", "id": 1}))
    ws.send(json.dumps({"task": "getErrorList", "id": 2}))
    lists = []
    end = time.time() + LISTEN_SECONDS
    ws.settimeout(0.2)
    while time.time() < end:
        try:
            msg = json.loads(ws.recv())
        except websocket.WebSocketTimeoutException:
            continue
        if msg.get("task") == "getErrorList":
            lists.append(msg.get("list", []))
    report["lists"] = lists


def projects(ws, args, report):
    archive = args[0] + "/copied_project.tar"
    report["add"] = command(ws, {"task": "addProject", "id": 1,
                                 "req": {"name": "copied", "template": "project_1"}})
    report["export"] = command(ws, {"task": "exportProject", "id": 2,
                                    "req": {"name": "copied", "path": archive}})
    report["import"] = command(ws, {"task": "importProject", "id": 3,
                                    "req": {"name": "imported", "path": archive}})
    report["projects"] = command(ws, {"task": "getProjectList", "id": 4})
    report["programs"] = command(ws, {"task": "loadProgList", "id": 5, "req": {"path": "program"}})


def blocks(ws, args, report):
    report["programs"] = command(ws, {"task": "loadProgList", "id": 1, "req": {"path": "program"}})
    report["run"] = command(ws, {"task": "runProg", "id": 2, "req": {"name": args[0]}})


def main():
    port = int(sys.argv[1])
    phase = sys.argv[2]
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        {"errors": errors, "projects": projects, "blocks": blocks}[phase](ws, sys.argv[3:], report)
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
