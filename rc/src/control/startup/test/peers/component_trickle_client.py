"""The browser side of the end-to-end tests of an external task service that
trickles its answer a byte at a time, or never answers: over the controller's
websocket port it registers a link "slow" to the service and connects it,
then calls the service's "trickle" function. With "wait" it waits for that call's reply,
then asks for the list of connected links and calls the service's "after"
through a second link "next", as a client goes on after a failed call; with
"leave" it goes as soon as the call is sent (the call runs on). Every request
but the left call blocking and with "ret". Prints every reply as one JSON
object and never asserts: the calling test judges.

usage: component_trickle_client.py <websocket port> <service port> wait|leave
"""
import json
import sys

import websocket

from webtask import command

TIMEOUT = 120


def main():
    port, service, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    replies = {}
    error = None
    try:
        def ask(key, ident, task, req):
            replies[key] = command(ws, {"task": task, "id": ident, "block": True, "ret": True, "req": req})["res"]

        ask("create", 1, "createKestrelCom", {"name": "slow", "ip": "127.0.0.1", "port": service})
        ask("connect", 2, "connectKestrelCom", {"name": "slow"})
        call = {"com_name": "slow", "task_name": "trickle", "arg": "{}"}
        if mode == "leave":
            ws.send(json.dumps({"task": "callKestrelTask", "id": 3, "block": True, "req": call}))
        else:
            ask("call", 3, "callKestrelTask", call)
            ask("list", 4, "getKestrelCom", {})
            ask("create_next", 5, "createKestrelCom", {"name": "next", "ip": "127.0.0.1", "port": service})
            ask("connect_next", 6, "connectKestrelCom", {"name": "next"})
            ask("call_next", 7, "callKestrelTask", {"com_name": "next", "task_name": "after", "arg": "{}"})
    except Exception as e:  # noqa: BLE001 - reported to the test
        error = repr(e)
    finally:
        ws.close()
    print(json.dumps({"replies": replies, "error": error}), flush=True)


if __name__ == "__main__":
    main()
