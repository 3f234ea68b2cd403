"""The browser side of the websocket end-to-end test: drives the controller's
websocket port as the user interface does and prints what it saw as one JSON
object. Client A commands (power on, enable, a blocking joint move, a linear
move, refused requests); client B polls "update" on the same port the whole
time, which is also the heartbeat that keeps web moves alive.

Then the handshakes of the origin check on the browser port and the app's
port: a foreign page is refused with 403, a client without Origin served.

usage: web_motion_client.py <port> <joint target json> <pose target json> <app port>
"""
import json
import sys
import threading
import time

import websocket

TIMEOUT = 240


def connect(port):
    return websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)


class Poller(threading.Thread):
    """Client B: "update" after "update", each answer stamped on arrival."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.ws = connect(port)
        self.samples = []  # (arrival, joints)
        self.stop = threading.Event()
        self.error = None

    def run(self):
        try:
            while not self.stop.is_set():
                self.ws.send(json.dumps({"task": "update"}))
                msg = json.loads(self.ws.recv())
                if msg.get("task") == "update":
                    self.samples.append((time.monotonic(), msg["Position"]["joint"]))
                time.sleep(0.02)
        except Exception as e:  # noqa: BLE001 - reported to the test
            self.error = repr(e)
        finally:
            self.ws.close()


def until_reply(ws, wanted, seen):
    """Receives until every name in `wanted` has its reply; keeps all."""
    got = {}
    while not all(w in got for w in wanted):
        msg = json.loads(ws.recv())
        seen.append(msg)
        got.setdefault(msg.get("task"), msg)
    return got


def command(ws, request, seen):
    ws.send(json.dumps(request))
    return until_reply(ws, [request["task"]], seen)[request["task"]]


def at_rest(ws):
    """Updates until two in a row show the same joints."""
    last = None
    for _ in range(400):
        ws.send(json.dumps({"task": "update"}))
        msg = json.loads(ws.recv())
        joints = msg["Position"]["joint"]
        if joints == last:
            return msg
        last = joints
        time.sleep(0.05)
    return msg


def handshake(port, origin=None):
    try:
        kw = {"origin": origin} if origin else {}
        ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT, **kw)
        ws.send(json.dumps({"task": "ping"}))
        ws.send(json.dumps({"task": "update"}))
        answer = json.loads(ws.recv())["task"]
        ws.close()
        return answer
    except websocket.WebSocketBadStatusException as e:
        return e.status_code


def main():
    port = int(sys.argv[1])
    q1 = json.loads(sys.argv[2])
    p2 = json.loads(sys.argv[3])
    app_port = int(sys.argv[4])
    report = {"replies": {}}
    seen = []

    poller = Poller(port)
    poller.start()
    a = connect(port)
    report["start_update"] = at_rest(a)["Position"]["joint"]

    report["replies"]["powerOn"] = command(a, {"task": "powerOn", "id": 1, "ret": True}, seen)
    report["replies"]["enable"] = command(a, {"task": "enable", "id": 2, "ret": True}, seen)

    # A blocking joint move: the server's worker waits for its end, the
    # server keeps answering B meanwhile.
    sent = time.monotonic()
    report["replies"]["movej"] = command(
        a, {"task": "movej", "id": 3, "block": True, "ret": True, "req": {"pos": q1, "speed": 30}}, seen)
    replied = time.monotonic()
    report["updates_during_movej"] = [j for (t, j) in poller.samples if sent < t < replied]
    report["movej_rest"] = at_rest(a)["Position"]["joint"]

    # A linear move, and while it runs two requests that cannot become a
    # task: both answered with an error, the move goes on to its end.
    a.send(json.dumps({"task": "movel", "id": 4, "ret": True, "req": {"pos": p2, "speed": 0.1}}))
    a.send(json.dumps({"task": "noSuchTask", "id": 5}))
    a.send("{this is not json")
    got = until_reply(a, ["movel", "noSuchTask", ""], seen)
    report["replies"]["movel"] = got["movel"]
    report["replies"]["unknown"] = got["noSuchTask"]
    report["replies"]["bad_json"] = got[""]
    # The order the answers came in: the refusals come at once, long
    # before the move's end.
    report["answer_order"] = [m.get("task") for m in seen[-3:]]
    rest = at_rest(a)
    report["movel_rest"] = rest["Position"]["joint"]
    report["final_state"] = rest["StateMachine"]

    # A slow blocking joint move back to the start; once B sees the arm
    # move, a stop from the same port reaches it while the worker still
    # waits for the move's end.
    mark = len(poller.samples)
    a.send(json.dumps({"task": "movej", "id": 6, "block": True, "ret": True,
                       "req": {"pos": report["start_update"], "speed": 5}}))
    for _ in range(3000):
        now = poller.samples[-1][1] if poller.samples else None
        if len(poller.samples) > mark + 2 and now != poller.samples[mark][1]:
            break
        time.sleep(0.02)
    a.send(json.dumps({"task": "stop", "id": 7, "ret": True}))
    got = until_reply(a, ["movej", "stop"], seen)
    report["replies"]["stopped_movej"] = got["movej"]
    report["replies"]["stop"] = got["stop"]
    report["stopped_rest"] = at_rest(a)["Position"]["joint"]

    poller.stop.set()
    poller.join(30)
    report["poller_error"] = poller.error
    report["updates_total"] = len(poller.samples)
    a.close()
    report["handshakes"] = {
        "foreign": handshake(port, "http://evil.example"),
        "app_foreign": handshake(app_port, "http://evil.example"),
        "none": handshake(port),
        "app_none": handshake(app_port),
    }
    print(json.dumps(report))


if __name__ == "__main__":
    main()
