"""The browser side of the component-service end-to-end test: over the
controller's websocket port it registers a link to the stand-in external task
service, connects it, lists it, calls a function of the service, sends
requests with missing keys, closes the link and lists again; every request
blocking and with "ret". Prints every reply as one JSON object.

usage: component_client.py <websocket port> <service port>
"""
import json
import sys

import websocket

from webtask import command

TIMEOUT = 60


def main():
    port = int(sys.argv[1])
    service = int(sys.argv[2])
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    replies = {}
    error = None
    try:
        def ask(key, ident, task, req):
            replies[key] = command(ws, {"task": task, "id": ident, "block": True, "ret": True, "req": req})

        ask("create", 1, "createKestrelCom", {"name": "vision", "ip": "127.0.0.1", "port": service})
        ask("list_unconnected", 2, "getKestrelCom", {})
        ask("connect", 3, "connectKestrelCom", {"name": "vision"})
        ask("list_connected", 4, "getKestrelCom", {})
        ask("call", 5, "callKestrelTask", {"com_name": "vision", "task_name": "echo", "arg": "{\"part\":7}"})
        ask("call_unknown", 6, "callKestrelTask", {"com_name": "nobody", "task_name": "echo", "arg": ""})
        ask("call_without_arg", 7, "callKestrelTask", {"com_name": "vision", "task_name": "echo"})
        ask("create_without_ip", 8, "createKestrelCom", {"name": "other", "port": service})
        ask("connect_without_name", 9, "connectKestrelCom", {})
        ask("close", 10, "closeKestrelCom", {"name": "vision"})
        ask("list_closed", 11, "getKestrelCom", {})
    except Exception as e:  # noqa: BLE001 - reported to the test
        error = repr(e)
    finally:
        ws.close()
    print(json.dumps({"replies": replies, "error": error}))


if __name__ == "__main__":
    main()
