"""A browser client of the external-axis end-to-end test: sends each request
of a JSON list over the controller's websocket, one after the other, each
answered before the next is sent, and prints the replies as one JSON list.

A list in a request written {"repeat": v, "times": n} is sent as n
copies of v, so that a request of any size can be asked for on the command
line.

usage: eaxis_move_client.py <port> <requests json>
"""
import json
import sys

import websocket

import webtask

TIMEOUT = 240


def widened(value):
    """The value with each {"repeat": v, "times": n} made n copies of v."""
    if isinstance(value, dict):
        if set(value) == {"repeat", "times"}:
            return [widened(value["repeat"])] * int(value["times"])
        return {k: widened(v) for k, v in value.items()}
    if isinstance(value, list):
        return [widened(v) for v in value]
    return value


def main():
    port = int(sys.argv[1])
    requests = widened(json.loads(sys.argv[2]))
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    replies = [webtask.command(ws, request) for request in requests]
    ws.close()
    print(json.dumps(replies))


if __name__ == "__main__":
    main()
