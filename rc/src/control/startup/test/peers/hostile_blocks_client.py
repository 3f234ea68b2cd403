"""The browser side of the hostile block-program end-to-end test: saves
block programs through the program editor's "saveProg" and runs each with
"runProg", as the web interface does. Their I/O blocks carry texts where
numbers belong, texts that would set the marker output if they were
pasted into the Lua program as code; one program calls a
block program nested past the translator's bound and sets an output after
the call; then the test's oversized program runs, one that names the test's
Lua program as its sub-program, and last a plain one.
Prints every reply as one JSON object.

usage: hostile_blocks_client.py <port> <marker output> <output after the call> <plain output>
  <block levels past the bound> <oversized program> <Lua program in the program folder>
"""
import json
import sys

import websocket

from webtask import asker

TIMEOUT = 300


def main_module(tasks):
    return {"modules": [{"tag": "Main", "id": "m", "tasks": tasks}]}


def nested(levels):
    opened = '{"modules":[{"tag":"Main","id":"m","tasks":['
    closed = "]}]}"
    for _ in range(levels):
        opened += '{"tag":"Group","tasks":['
        closed += "]}"
    return opened + closed


def main():
    port, marker, after_call, plain = (int(a) for a in sys.argv[1:5])
    levels, oversized, lua_program = int(sys.argv[5]), sys.argv[6], sys.argv[7]
    injected = "set_standard_digital_out(%d,true)" % marker
    # name: (block, the number's key, its text): the text would run the
    # marker's call as the call's first argument.
    hostile = {
        "set_output": ({"tag": "Set", "params": {"type": "do", "val": False}}, "var", injected + " or 1"),
        "set_mode": ({"tag": "Set", "params": {"type": "do", "var": 2, "val": False}}, "mode", injected + " or 0"),
        "set_analog": ({"tag": "Set", "params": {"type": "ao", "val": 0}}, "var", injected + " or 1"),
        "wait_input": ({"tag": "Wait", "params": {"type": "di", "val": False}}, "var", injected + " or 1"),
        "if_input": ({"tag": "If", "params": {"type": "di", "val": False}}, "var", injected + " or 1"),
    }
    report = {"hostile": {}}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ask = asker(ws)
    try:
        for name, (block, key, text) in hostile.items():
            block["id"] = "a"
            block["params"][key] = text
            program = "program/e2e/%s.jspf" % name
            saved = ask("saveProg", {"name": program, "prog": json.dumps(main_module([block]))})
            report["hostile"][name] = {"text": text, "save": saved, "run": ask("runProg", {"name": program})}
        ask("saveProg", {"name": "program/e2e/too_deep.jspf", "prog": nested(levels)})
        ask("saveProg", {"name": "program/e2e/calls_deep.jspf", "prog": json.dumps(main_module([
            {"tag": "Subprogram", "id": "s", "params": {"type": "file", "name": "e2e/too_deep.jspf"}},
            {"tag": "Set", "id": "b", "params": {"type": "do", "var": after_call, "val": True}}]))})
        report["calls_deep"] = ask("runProg", {"name": "program/e2e/calls_deep.jspf"})
        report["oversized"] = ask("runProg", {"name": oversized})
        ask("saveProg", {"name": "program/e2e/calls_lua.jspf", "prog": json.dumps(main_module([
            {"tag": "Subprogram", "id": "s", "params": {"type": "file", "name": lua_program}}]))})
        report["calls_lua"] = ask("runProg", {"name": "program/e2e/calls_lua.jspf"})
        ask("saveProg", {"name": "program/e2e/plain.jspf", "prog": json.dumps(main_module([
            {"tag": "Set", "id": "c", "params": {"type": "do", "var": plain, "val": True}}]))})
        report["plain"] = ask("runProg", {"name": "program/e2e/plain.jspf"})
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
