"""One request of a browser client over the controller's websocket: sent
with "ret" so that the controller answers it, then received until its
reply. The reply is the message of the same task and id; with
match_id=False, of the same task carrying "res" (one request at a time).
asker(ws) numbers a client's requests itself: ask(name, req).
ask_steps(port, steps, report, timeout) sends a list of them over a
connection of its own. reply_within(ws, request, limit) sends the request
as it is and waits for the next message of its task, or gives up."""

import json

import websocket


def command(ws, request, match_id=True):
    request["ret"] = True
    ws.send(json.dumps(request))
    while True:
        msg = json.loads(ws.recv())
        if msg.get("task") != request["task"]:
            continue
        if (msg.get("id") == request.get("id")) if match_id else ("res" in msg):
            return msg


def reply_within(ws, request, limit=None):
    """Sends the request as given and receives until a message of its task;
    None when `limit` seconds pass first (a request the server answers only
    when it has something to say). The connection keeps its own time-out
    afterwards."""
    ws.send(json.dumps(request))
    before = ws.gettimeout()
    if limit is not None:
        ws.settimeout(limit)
    try:
        while True:
            msg = json.loads(ws.recv())
            if msg.get("task") == request["task"]:
                return msg
    except websocket.WebSocketTimeoutException:
        return None
    finally:
        ws.settimeout(before)


def asker(ws):
    seq = [0]

    def ask(name, req=None):
        seq[0] += 1
        request = {"task": name, "id": seq[0]}
        if req is not None:
            request["req"] = req
        return command(ws, request)

    return ask


def ask_steps(port, steps, report, timeout):
    """Each (key, name, req) of steps in order over one new connection to
    the port, its reply kept in report under key; a reply that never came
    is {"timeout": True} and ends the steps."""
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=timeout)
    ask = asker(ws)
    try:
        for key, name, req in steps:
            try:
                report[key] = ask(name, req)
            except websocket.WebSocketTimeoutException:
                report[key] = {"timeout": True}
                return
    finally:
        ws.close()
