"""The browser side of the project end-to-end test: manages projects
through the controller's websocket port as the user interface does and
prints, as one JSON object, every reply.

usage: project_client.py <port> add_switch|delete <template>
"""
import json
import sys

import websocket

from webtask import command

TIMEOUT = 120


def add_switch(ws, template, report):
    report["list_before"] = command(ws, {"task": "getProjectList", "id": 1})
    report["add"] = command(ws, {"task": "addProject", "id": 2, "req": {"name": "cell2", "template": template}})
    report["add_again"] = command(ws, {"task": "addProject", "id": 3, "req": {"name": "cell2", "template": template}})
    report["add_outside"] = command(ws, {"task": "addProject", "id": 4,
                                         "req": {"name": "../escape", "template": template}})
    report["list_after"] = command(ws, {"task": "getProjectList", "id": 5})
    report["switch"] = command(ws, {"task": "switchProject", "id": 6, "req": {"name": "cell2"}})


def delete(ws, template, report):
    report["switch_back"] = command(ws, {"task": "switchProject", "id": 7, "req": {"name": template}})
    report["delete"] = command(ws, {"task": "deleteProject", "id": 8, "req": {"name": "cell2"}})
    report["delete_again"] = command(ws, {"task": "deleteProject", "id": 9, "req": {"name": "cell2"}})
    report["list_end"] = command(ws, {"task": "getProjectList", "id": 10})


def main():
    port = int(sys.argv[1])
    phase = sys.argv[2]
    template = sys.argv[3]
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        {"add_switch": add_switch, "delete": delete}[phase](ws, template, report)
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
