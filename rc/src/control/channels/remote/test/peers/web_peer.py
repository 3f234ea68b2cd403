"""A browser-side peer of the web server for the tests: plays one scenario
against ws://127.0.0.1:<port>/ and http://127.0.0.1:<port>/ and prints what it
saw as one JSON object on standard output. The test judges it.

usage: web_peer.py <scenario> <port>
"""
import http.client
import json
import socket
import sys

import websocket

TIMEOUT = 30


def connect(port, **kw):
    return websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT, **kw)


def ask(ws, request):
    ws.send(json.dumps(request) if not isinstance(request, str) else request)
    return json.loads(ws.recv())


def control(port):
    a = connect(port)
    b = connect(port)
    seen = {}
    seen["a_first"] = ask(a, {"task": "ioInfo"})["has_control"]
    seen["a_second"] = ask(a, {"task": "ioInfo"})["has_control"]
    seen["b_first"] = ask(b, {"task": "ioInfo"})["has_control"]
    seen["b_second"] = ask(b, {"task": "ioInfo"})["has_control"]
    b.send(json.dumps({"task": "preemptControl"}))
    seen["b_after_preempt"] = ask(b, {"task": "ioInfo"})["has_control"]
    seen["a_after_preempt"] = ask(a, {"task": "ioInfo"})["has_control"]
    b.close()
    # The close reaches the server before the next request is answered
    # only eventually: ask until A is alone (its flag turns true).
    flags = []
    for _ in range(50):
        flags.append(ask(a, {"task": "ioInfo"})["has_control"])
        if flags[-1]:
            break
    seen["a_alone_flags"] = flags
    # A connection that never registered takes control from nobody.
    c = connect(port)
    c.send(json.dumps({"task": "preemptControl"}))
    ask(c, {"task": "update"})  # the preemption has been handled
    seen["a_after_unregistered_preempt"] = ask(a, {"task": "ioInfo"})["has_control"]
    a.close()
    c.close()
    return seen


def refusals(port):
    ws = connect(port)
    seen = {}
    seen["not_json"] = ask(ws, "not json at all")
    seen["no_task"] = ask(ws, {"id": 3})
    seen["unknown"] = ask(ws, {"task": "noSuchTask", "id": 41})
    seen["parse_error"] = ask(ws, {"task": "probe", "id": 42, "fail": True})
    seen["ret_reply"] = ask(ws, {"task": "probe", "id": 43, "ret": True})
    # Without "ret": true no reply comes; the next answer is the update.
    ws.send(json.dumps({"task": "probe", "id": 44, "ret": 1}))
    seen["after_ret_1"] = ask(ws, {"task": "update"})["task"]
    ws.close()
    return seen


def http_get(port, path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    c.request("GET", path)
    r = c.getresponse()
    body = r.read().decode("latin-1")
    out = {"status": r.status, "body": body, "type": r.getheader("Content-Type")}
    c.close()
    return out


def files(port):
    paths = ["/", "/a.svg", "/page.html?x=1", "/two%20words.txt", "/two+words.txt", "/../secret.txt",
             "/sub/../../secret.txt", "/missing.txt", "/outside.txt", "/sub",
             "/plugins_custom/pal/ui.js", "/mesh/arm.stl", "/dist_resource/r.png", "/plugins_custom/leak.txt",
             "/plugins_custom/../secret.txt", "/elsewhere/secret.txt"]
    return {p: http_get(port, p) for p in paths}


def handshake(port, origin=None, host=None):
    kw = {}
    if origin is not None:
        kw["origin"] = origin
    if host is not None:
        kw["host"] = host
    try:
        ws = connect(port, **kw)
        ws.close()
        return 101
    except websocket.WebSocketBadStatusException as e:
        return e.status_code
    except Exception as e:  # noqa: BLE001 - reported to the test
        return str(e)


def origins(port):
    return {
        "none": handshake(port),
        "same_host": handshake(port, "http://127.0.0.1:8080", "127.0.0.1:%d" % port),
        "same_host_case": handshake(port, "http://LOCALHOST", "localhost:%d" % port),
        "foreign": handshake(port, "http://evil.example", "127.0.0.1:%d" % port),
        "null": handshake(port, "null", "127.0.0.1:%d" % port),
        "listed": handshake(port, "https://Panel.Example:9000", "127.0.0.1:%d" % port),
        "no_scheme": handshake(port, "127.0.0.1", "127.0.0.1:%d" % port),
    }


def limits(port):
    seen = {}
    held = [connect(port) for _ in range(3)]
    try:
        extra = connect(port)
        seen["fourth"] = "open"
        extra.close()
    except Exception:  # noqa: BLE001
        seen["fourth"] = "refused"
    for ws in held:
        ws.close()
    # Connections that closed make room again (the server notices each
    # close a little later).
    seen["after_close"] = "refused"
    for _ in range(50):
        try:
            ws = connect(port)
            seen["after_close"] = ask(ws, {"task": "update"})["task"]
            ws.close()
            break
        except Exception:  # noqa: BLE001
            import time
            time.sleep(0.1)
    # A message above the limit closes its connection with 1009.
    ws = connect(port)
    ws.send("x" * 5000)
    try:
        frame = ws.recv_data_frame(True)
        seen["oversize"] = frame[1].data[:2].hex() if frame[0] == websocket.ABNF.OPCODE_CLOSE else "data"
    except Exception as e:  # noqa: BLE001
        seen["oversize"] = "closed:" + type(e).__name__
    return seen


def errors(port):
    a = connect(port)
    b = connect(port)
    ask(a, {"task": "ioInfo"})  # only A is registered
    b.send(json.dumps({"task": "getErrorList"}))
    seen = {"a_first": [json.loads(a.recv()), json.loads(a.recv())]}
    # B is not registered: its next answer is the one to its own update.
    seen["b_next"] = ask(b, {"task": "update"})["task"]
    # The log list was drained; the history is still there.
    a.send(json.dumps({"task": "getErrorList"}))
    seen["a_second"] = json.loads(a.recv())["task"]
    seen["a_after"] = ask(a, {"task": "update"})["task"]
    b.send(json.dumps({"task": "uiLog", "req": {"info": ["first line", 7, "second line", "third\r\n[pop]line\nends"]}}))
    b.send(json.dumps({"task": "uiLog"}))
    b.send(json.dumps({"task": "tcpDisconnect", "req": {"port": 2000}}))
    seen["b_last"] = ask(b, {"task": "tcpInfo"})["task"]
    a.close()
    b.close()
    return seen


def motion(port):
    """A motion task with "ret", then an update: which answer comes first."""
    ws = connect(port)
    ws.send(json.dumps({"task": "probeMove", "id": 8, "ret": True}))
    ws.send(json.dumps({"task": "update"}))
    # A task the app port never drops, with "ret", behind them: the one
    # submission worker takes the tasks in arrival order and answers each
    # before it takes the next, so the motion task's reply, had it one, is
    # in before this one's. Its reply ends the wait for one that a dropped
    # task must never get.
    ws.send(json.dumps({"task": "probe", "id": 9, "ret": True}))
    answers = []
    while True:
        task = json.loads(ws.recv())["task"]
        if task == "probe":
            break
        answers.append(task)
    while "update" not in answers:
        answers.append(json.loads(ws.recv())["task"])
    ws.close()
    return {"answers": sorted(answers)}


def readers(port):
    """Requests a task reads through the management requests' reader, each
    sent as written (the last one as a binary frame that is not UTF-8); every
    reply as its text came."""
    ws = connect(port)
    unit = 'ab"\\\n\t\u00e9/'
    requests = [
        ("small", '{"task":"probeRead","id":5,"ret":true,"req":{"path":"/a","content":"x","count":3}}'),
        ("large", json.dumps({"task": "probeRead", "id": 6, "ret": True,
                              "req": {"path": "/big", "content": unit * (1 << 17), "count": -2}},
                             ensure_ascii=False)),
        ("first_of_twice", '{"task":"probeRead","id":7,"id":8,"ret":true,'
                           '"req":{"path":"/first","path":"/second","content":""},'
                           '"req":{"path":"/third","content":"t"}}'),
        ("escaped", '{"task":"probeRead","id":9,"ret":true,'
                    '"req":{"path":"\\u00e9\\n","content":"\\ud83d\\ude00\\u0000z"}}'),
        ("not_a_text", '{"task":"probeRead","id":10,"ret":true,"req":{"path":"/a","content":5}}'),
        ("no_req", '{"task":"probeRead","id":11,"ret":true}'),
    ]
    seen = {}
    for key, request in requests:
        ws.send(request)
        seen[key] = ws.recv()
    ws.send_binary(b'{"task":"probeRead","id":12,"ret":true,"req":{"path":"/\xff","content":"\xc3"}}')
    seen["not_utf8"] = ws.recv()
    ws.close()
    return seen


def held(port):
    """Open, heard once (a "ping"), then held until the server closes it."""
    ws = connect(port)
    ws.send(json.dumps({"task": "ping"}))
    try:
        frame = ws.recv_data_frame(True)
        code = frame[1].data[:2].hex() if frame[0] == websocket.ABNF.OPCODE_CLOSE else "data"
    except Exception as e:  # noqa: BLE001
        code = "closed:" + type(e).__name__
    return {"close": code}


def main():
    scenario, port = sys.argv[1], int(sys.argv[2])
    result = {"control": control, "refusals": refusals, "files": files, "origins": origins,
              "limits": limits, "errors": errors,
              "motion": motion, "held": held, "readers": readers}[scenario](port)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
