"""The browser side of the cloud end-to-end test: sends the cloud tasks
through the controller's websocket port as the user interface does and
prints, as one JSON object, every reply.

usage: cloud_client.py <port> tasks <project>
       cloud_client.py <port> setip <broker address> true|false
"""
import json
import sys

import websocket

from webtask import command

TIMEOUT = 120


def tasks(ws, project, report):
    report["info"] = command(ws, {"task": "cloudGetInfo", "id": 31})
    report["recover"] = command(ws, {"task": "cloudRecoverProject", "id": 32, "req": {"name": "cell1"}})
    report["check"] = command(ws, {"task": "cloudCheckUpdate", "id": 33})
    report["list"] = command(ws, {"task": "cloudRequireProjectList", "id": 34})
    report["download"] = command(ws, {"task": "cloudSoftwareUpdate", "id": 35})
    report["backup"] = command(ws, {"task": "cloudBackupProject", "id": 36, "req": {"name": project}})


def setip(ws, address, connect, report):
    report["set"] = command(ws, {"task": "cloudSetIP", "id": 37,
                                 "req": {"ip": address, "connect": connect == "true"}})


def main():
    port = int(sys.argv[1])
    phase = sys.argv[2]
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        if phase == "tasks":
            tasks(ws, sys.argv[3], report)
        else:
            setip(ws, sys.argv[3], sys.argv[4], report)
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
