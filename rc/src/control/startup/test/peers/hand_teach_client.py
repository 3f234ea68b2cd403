"""The browser side of the hand-teaching end-to-end case: over the
controller's websocket it sets the force-control defaults hand teaching
scales and starts hand teaching with the sensor, as the page does; or it
only sets the defaults; or it asks for one status update, to show the port
still serves. Prints one JSON object; the calling test judges it. Every
socket has a time-out.

usage: hand_teach_client.py <port> start <defaults req json> <teach req json>
       hand_teach_client.py <port> defaults <defaults req json>
       hand_teach_client.py <port> serve
"""
import json
import sys

import websocket

from webtask import asker

TIMEOUT = 60
# How long the start waits for hand teaching's own reply: the task runs
# until it is stopped, so none may come before the client leaves.
TEACH_REPLY_S = 2


def main():
    port = int(sys.argv[1])
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ask = asker(ws)
    out = {}
    try:
        if sys.argv[2] == "start":
            out["defaults"] = ask("setDefaultForceControlParameters", json.loads(sys.argv[3]))
            ws.send(json.dumps({"task": "sensorHandTeach", "id": 100, "req": json.loads(sys.argv[4])}))
            out["teach_sent"] = True
            ws.settimeout(TEACH_REPLY_S)
            try:
                while True:
                    msg = json.loads(ws.recv())
                    if msg.get("task") == "sensorHandTeach":
                        out["teach"] = msg
                        break
            except websocket.WebSocketTimeoutException:
                pass
        elif sys.argv[2] == "defaults":
            out["defaults"] = ask("setDefaultForceControlParameters", json.loads(sys.argv[3]))
        else:
            ws.send(json.dumps({"task": "update"}))
            while True:
                msg = json.loads(ws.recv())
                if msg.get("task") == "update":
                    out["update"] = "Position" in msg
                    break
    finally:
        ws.close()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
