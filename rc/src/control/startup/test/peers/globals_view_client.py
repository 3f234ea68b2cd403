"""The browser side of the globals-view end-to-end test: starts the program
it is given (a few tables, each holding the previous one twice, so that the
globals unfold into 2^40 paths), asks for the variable view on one
connection until the program's marker shows, then on a second connection
once more, stops the program and asks a last time. Prints one JSON object:
the node count and reply size of each view, and the replies of the tasks.

usage: globals_view_client.py <port> <program>
"""
import json
import sys
import time

import websocket

from webtask import command

TIMEOUT = 120


def nodes(view):
    """The entries of every "Global" tree of a getValueList reply."""
    count, open_ = 0, [n for n in view.get("Global", [])]
    while open_:
        node = open_.pop()
        if isinstance(node.get("value"), list):
            count += len(node["value"])
            open_.extend(node["value"])
    return count


def names(view):
    return [n["name"] for g in view.get("Global", []) for n in g["value"]]


def main():
    port, program = int(sys.argv[1]), sys.argv[2]
    report = {}
    a = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    b = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        # Its answer would come at the program's end: none is asked for.
        a.send(json.dumps({"task": "runProg", "id": 1, "req": {"name": program}}))
        end = time.monotonic() + TIMEOUT
        view = {}
        while time.monotonic() < end:
            a.send(json.dumps({"task": "getValueList", "id": 2, "ret": True}))
            text = a.recv()
            view = json.loads(text)
            if view.get("task") == "getValueList" and "marker" in names(view):
                break
            time.sleep(0.05)
        report["first"] = {"nodes": nodes(view), "bytes": len(text), "names": sorted(names(view))}
        b.send(json.dumps({"task": "getValueList", "id": 3, "ret": True}))
        second = b.recv()
        report["second"] = {"nodes": nodes(json.loads(second)), "bytes": len(second)}
        a.send(json.dumps({"task": "stop", "id": 4, "ret": True}))
        report["after_stop"] = command(b, {"task": "setCompilerDebugMode", "id": 5, "req": {"debug": True}})
    finally:
        a.close()
        b.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
