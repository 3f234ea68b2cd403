"""The browser side of the task-seams end-to-end test, over the controller's
websocket port as the user interface speaks it. Prints one JSON object:

  "calibrate": the reply to a four-point tool calibration whose four poses
               share one orientation;
  "error_list": the "list" of the first error-list broadcast that holds a
               record of that calibration (empty when none came within the
               limit);
  "learn": the reply to the vibration-learning switch with "active" true;

or, with the phase learn_one, only "learn": the same switch with "active" 1
(not the JSON literal true).

usage: task_seams_client.py <port> calibrate|learn_one
"""
import json
import sys
import time

import websocket

from webtask import reply_within as command

TIMEOUT = 60
ERROR_LIMIT = 20.0  # s of wall time for the record to reach the list


def main():
    port = int(sys.argv[1])
    phase = sys.argv[2]
    ws = websocket.create_connection("ws://127.0.0.1:%d" % port, timeout=TIMEOUT)
    report = {}
    if phase == "learn_one":
        report["learn"] = command(ws, {"task": "vibrationLearn", "id": 5, "ret": True, "req": {"active": 1}})
        ws.close()
        print(json.dumps(report))
        return
    # The error list goes to the pages that asked for the I/O view.
    command(ws, {"task": "ioInfo", "id": 1}, 5)
    one = [0.1, 0.2, 0.3]
    rows = [[0.4, 0.1, 0.2] + one, [0.5, 0.1, 0.2] + one, [0.4, 0.2, 0.2] + one, [0.4, 0.1, 0.3] + one,
            [0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0]]
    report["calibrate"] = command(ws, {"task": "calibrateTcpCoord", "id": 2, "ret": True,
                                       "req": {"type": 4, "ori": 0, "data": rows}})
    report["error_list"] = []
    end = time.time() + ERROR_LIMIT
    while time.time() < end:
        listed = command(ws, {"task": "getErrorList", "id": 3}, 2)
        lines = listed.get("list", []) if listed else []
        if any("Tcp calibration error" in line for line in lines):
            report["error_list"] = lines
            break
        time.sleep(0.2)
    report["learn"] = command(ws, {"task": "vibrationLearn", "id": 4, "ret": True, "req": {"active": True}})
    ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
