"""A hostile editor of the cell's event rules and variables, for the
end-to-end test of the documents a peer fills: prints what it saw as one
JSON object and never asserts (the calling test judges).

usage: rules_variables_client.py rules <web port> <rules>
         adds <rules> rules at new indexes 0 .. <rules> - 1 over the
         websocket (in batches; a request the task queue has no room for is
         sent again), then one at a new index, an update of index 0, a
         delete of index 1 and the new index again; and lists the rules.
       rules_variables_client.py message <web port> <program>
         adds a rule whose message holds line ends: it shows a message when
         a program starts running; then runs <program>, and records a track
         whose tool name holds a line end; then starts a track whose name
         is longer than a file name can be.
       rules_variables_client.py refusals <web port> <program>
         asks for a task of a name with line ends in it, and runs <program>
         from a start line with line ends in it (refused on an arm that is
         not enabled).
       rules_variables_client.py variables <stubs> <rpc port> <web port> <names>
         reads and sets <names> variables of plug-in domains nobody made,
         over RPC (python3-thrift) and the websocket, then saves the
         project; then adds one plug-in variable and reads it back.
       rules_variables_client.py budget <web port> <MiB> <adds>
         adds text variables of <MiB> MiB each until one is refused (at
         most <adds>), deletes them and adds a small one.
       rules_variables_client.py listing <web port> <MiB> <adds>
         adds <adds> text variables of <MiB> MiB each, asks for the
         variable listing and then for "update" on the same connection,
         deletes the variables and asks for the listing again.
"""
import json
import sys

import websocket

import rpctask
from webtask import asker

TIMEOUT = 120
BATCH = 100


def web(port):
    return websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)


def rule(index, msg="m"):
    # TCP speed rising above a speed no arm reaches: a rule that never fires.
    return {"index": index, "type": 6, "num": 0, "op": 2, "value": 1.0e9, "custom": "",
            "action": {"type": 4, "num": 0, "value": 0, "msg": msg}}


def add_many(ws, count):
    """Adds rules 0 .. count - 1, sending again what the queue refused;
    the replies of the rules added at last (their "res")."""
    todo = list(range(count))
    seq = 1000
    stored = 0
    while todo:
        batch, todo = todo[:BATCH], todo[BATCH:]
        sent = {}
        for index in batch:
            seq += 1
            ws.send(json.dumps({"task": "addRobotEvent", "id": seq, "ret": True, "req": rule(index)}))
            sent[seq] = index
        while sent:
            msg = json.loads(ws.recv())
            if msg.get("task") != "addRobotEvent" or msg.get("id") not in sent:
                continue
            index = sent.pop(msg["id"])
            if msg["res"]["success"]:
                stored += 1
            elif "queue is full" in msg["res"]["error"]:
                todo.append(index)
            else:
                return {"stored": stored, "refused": index, "res": msg["res"]}
    return {"stored": stored}


def rules(port, count):
    ws = web(port)
    ask = asker(ws)
    report = {"fill": add_many(ws, count)}
    report["past"] = ask("addRobotEvent", rule(count))["res"]
    report["update"] = ask("updateRobotEvent", rule(0, "updated"))["res"]
    report["delete"] = ask("deleteRobotEvent", {"index": 1})["res"]
    report["again"] = ask("addRobotEvent", rule(count))["res"]
    listed = ask("getRobotEvent", {})["res"]
    report["listed"] = len(listed.get("list", []))
    report["indexes"] = sorted(r["index"] for r in listed.get("list", []))[:3] + \
        sorted(r["index"] for r in listed.get("list", []))[-2:]
    print(json.dumps(report))


def message(port, program):
    ws = web(port)
    ask = asker(ws)
    report = {"rule": ask("addRobotEvent", {"index": 7, "type": 2, "num": 0, "op": 0, "value": 2, "custom": "",
                                            "action": {"type": 4, "num": 0, "value": 0,
                                                       "msg": "started\n[pop_stop]forged stop\r\n[pop]forged"}})["res"]}
    report["run"] = ask("runProg", {"name": program})["res"]
    report["track"] = ask("startRecordTrack", {"name": "e2e_track", "mode": 1, "tcp": "t\n[pop]forged track",
                                               "user": "w", "interval": 0.5})["res"]
    report["track_stop"] = ask("stopRecordTrack", {})["res"]
    # A name one byte longer than a file name can be.
    report["long_track"] = ask("startRecordTrack", {"name": "n" * 256, "mode": 1, "interval": 0.5})["res"]
    # Names holding a control byte: no recording starts under one, and no
    # file of such a name is read back; a plain name's still is.
    report["control_track"] = ask("startRecordTrack", {"name": "line\n[pop]track", "mode": 1, "interval": 0.5})["res"]
    report["control_params"] = ask("getRecordTrackParams", {"name": "esc\x1b[2Jtrack"})["res"]
    report["plain_params"] = ask("getRecordTrackParams", {"name": "plain_track"})["res"]
    print(json.dumps(report))


def refusals(port, program):
    ws = web(port)
    ask = asker(ws)
    report = {"undefined": ask("no_such\r\n[pop]forged task")["res"]}
    report["run"] = ask("runProg", {"name": program, "startLine": "\r\n[pop]forged line"})["res"]
    print(json.dumps(report))


def variables(stubs, rpc_port, web_port, names):
    client, transport = rpctask.connect(stubs, rpc_port, TIMEOUT)
    report = {"rpc": {"double": [], "bool": [], "text": [], "list": [], "set": []}}
    for k in range(names):
        r = report["rpc"]
        r["double"].append(client.get_system_value_double("ghost%d.a" % k))
        r["bool"].append(client.get_system_value_bool("ghost%d.b" % k))
        r["text"].append(client.get_system_value_str("ghost%d.c" % k))
        r["list"].append(client.get_system_value_list("ghost%d.d" % k))
        r["set"].append(client.set_system_value_double("ghost%d.e" % k, 1.0))
    ws = web(web_port)
    ask = asker(ws)
    report["set_init"] = ask("setValueInit", {"name": "ghostweb.x", "type": 1, "persistent": False, "value": 2})["res"]
    report["delete"] = ask("deleteValue", {"name": "ghostweb.y"})["res"]
    # The listing is answered without the request's id.
    ws.send(json.dumps({"task": "getValueList", "id": 1, "ret": True, "req": {"name": "ghostlist"}}))
    listed = json.loads(ws.recv())
    while listed.get("task") != "getValueList":
        listed = json.loads(ws.recv())
    report["list"] = listed
    report["save"] = ask("saveProject", {})["res"]
    report["add"] = ask("addValue", {"name": "weld.speed", "type": 1, "persistent": False, "value": 4.5})["res"]
    report["read_back"] = client.get_system_value_double("weld.speed")
    transport.close()
    print(json.dumps(report))


def budget(port, mib, adds):
    """Adds up to <adds> text variables of <mib> MiB each until one is
    refused, deletes those stored and adds a small one."""
    ws = web(port)
    ask = asker(ws)
    text = "v" * (mib << 20)
    report = {"stored": 0}
    for k in range(adds):
        res = ask("addValue", {"name": "big%d" % k, "type": 2, "persistent": False, "value": text})["res"]
        if not res["success"]:
            report["refused"] = res
            break
        report["stored"] += 1
    report["deleted"] = [ask("deleteValue", {"name": "big%d" % k})["res"]["success"]
                         for k in range(report["stored"])]
    report["small"] = ask("addValue", {"name": "small", "type": 1, "persistent": False, "value": 1})["res"]
    print(json.dumps(report))


def listing(port, mib, adds):
    ws = web(port)
    ask = asker(ws)
    text = "v" * (mib << 20)
    report = {"added": [ask("addValue", {"name": "big%d" % k, "type": 2, "persistent": False, "value": text})
                        ["res"]["success"] for k in range(adds)]}

    def listed():
        ws.send(json.dumps({"task": "getValueList"}))
        while True:
            msg = json.loads(ws.recv())
            if msg.get("task") == "getValueList":
                return msg

    try:
        report["big"] = listed()
        ws.send(json.dumps({"task": "update"}))
        while json.loads(ws.recv()).get("task") != "update":
            pass
        report["served"] = True
    except (websocket.WebSocketException, OSError) as e:
        report["closed"] = "%s: %s" % (type(e).__name__, e)
        print(json.dumps(report))
        return
    report["deleted"] = [ask("deleteValue", {"name": "big%d" % k})["res"]["success"] for k in range(adds)]
    report["small"] = listed()
    print(json.dumps(report))


def main():
    scenario = sys.argv[1]
    if scenario == "rules":
        rules(int(sys.argv[2]), int(sys.argv[3]))
    elif scenario == "message":
        message(int(sys.argv[2]), sys.argv[3])
    elif scenario == "refusals":
        refusals(int(sys.argv[2]), sys.argv[3])
    elif scenario == "variables":
        variables(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif scenario == "budget":
        budget(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    elif scenario == "listing":
        listing(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit("unknown scenario " + scenario)


if __name__ == "__main__":
    main()
