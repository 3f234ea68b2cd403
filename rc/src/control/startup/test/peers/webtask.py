"""One request of a browser client over the controller's websocket: sent
with "ret" so that the controller answers it, then received until its
reply. The reply is the message of the same task and id; with
match_id=False, of the same task carrying "res" (one request at a time).
asker(ws) numbers a client's requests itself: ask(name, req)."""

import json


def command(ws, request, match_id=True):
    request["ret"] = True
    ws.send(json.dumps(request))
    while True:
        msg = json.loads(ws.recv())
        if msg.get("task") != request["task"]:
            continue
        if (msg.get("id") == request.get("id")) if match_id else ("res" in msg):
            return msg


def asker(ws):
    seq = [0]

    def ask(name, req=None):
        seq[0] += 1
        request = {"task": name, "id": seq[0]}
        if req is not None:
            request["req"] = req
        return command(ws, request)

    return ask
