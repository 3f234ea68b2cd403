"""The browser side of the confined-folders end-to-end test.

usage: confined_folders_client.py <port> task <request JSON>
         sends the one request over the websocket as the user interface does
         and prints the reply;
       confined_folders_client.py <port> fetch <name>...
         asks the same port's static file server for each name and prints
         {name: [body length, sha256 of the body]}.
"""
import hashlib
import http.client
import json
import sys

import websocket

from webtask import command

TIMEOUT = 120


def task(port, text):
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        return command(ws, json.loads(text))
    finally:
        ws.close()


def fetch(port, names):
    out = {}
    for name in names:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
        try:
            conn.request("GET", "/" + name)
            body = conn.getresponse().read()
        finally:
            conn.close()
        out[name] = [len(body), hashlib.sha256(body).hexdigest()]
    return out


def main():
    port = int(sys.argv[1])
    if sys.argv[2] == "task":
        print(json.dumps(task(port, sys.argv[3])))
    else:
        print(json.dumps(fetch(port, sys.argv[3:])))


if __name__ == "__main__":
    main()
