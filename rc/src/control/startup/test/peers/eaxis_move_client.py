"""A browser client of the external-axis end-to-end test: sends each request
of a JSON list over the controller's websocket, one after the other, each
answered before the next is sent, and prints the replies as one JSON list.

usage: eaxis_move_client.py <port> <requests json>
"""
import json
import sys

import websocket

import webtask

TIMEOUT = 240


def main():
    port = int(sys.argv[1])
    requests = json.loads(sys.argv[2])
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    replies = [webtask.command(ws, request) for request in requests]
    ws.close()
    print(json.dumps(replies))


if __name__ == "__main__":
    main()
