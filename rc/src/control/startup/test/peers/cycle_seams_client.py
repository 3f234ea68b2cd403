"""The browser side of the cycle seams end-to-end test: asks the
controller's websocket port for one "update" and prints, as one JSON
object, what the status shows of the arm's pose and of the dual-robot
partner.

usage: cycle_seams_client.py <port>
"""
import json
import sys

import websocket

TIMEOUT = 60


def main():
    port = int(sys.argv[1])
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        ws.send(json.dumps({"task": "update"}))
        while True:
            msg = json.loads(ws.recv())
            if msg.get("task") == "update":
                break
    finally:
        ws.close()
    print(json.dumps({"position": msg.get("Position"), "sync": msg.get("SyncInfo"),
                      "simulation": msg.get("System", {}).get("simulation")}))


if __name__ == "__main__":
    main()
