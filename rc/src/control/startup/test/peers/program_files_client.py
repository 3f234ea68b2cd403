"""The browser side of the program-files end-to-end test: over one
connection to the controller's websocket port it saves block programs
whose one Script block runs the given Lua code ("saveProg") and runs each
("runProg"), as the web interface does, in this order: a log name with
control bytes, the process log emptied, the EtherCAT log appended to, a
track recorded and stopped a thousand times over, a plain log file
written; last an ordinary request.
Prints one JSON object: each program's save and run replies under its
name, and the ordinary reply.

usage: program_files_client.py <port> <process log name> <EtherCAT log name>
"""
import json
import sys

import websocket

from webtask import asker

TIMEOUT = 120


def block_program(code):
    return json.dumps({"modules": [{"tag": "Main", "id": "m", "tasks": [
        {"tag": "Script", "id": "s1", "params": {"type": "text", "val": code}}]}]})


def main():
    port, process_log, ec_log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    programs = [
        ("control_bytes", r"file_operate('pf\1\2\27[31m\n\r\t', 0) write_file('x') file_operate('', 2)"),
        ("process_log", "file_operate('%s', 0) write_file('for' .. 'ged') file_operate('', 2)" % process_log),
        ("ec_log", "file_operate('%s', 1) write_file('for' .. 'ged') file_operate('', 2)" % ec_log),
        # Stops past the file tasks' queue (256), the first while the
        # recording runs.
        ("record", "start_record_track('pf_track', 1, '', '', 0.05) sleep_ms(500) "
                   "for i = 1, 1000 do stop_record_track() end sleep_ms(500)"),
        ("plain", "file_operate('pf_plain.txt', 0) write_file('ok') file_operate('', 2)"),
    ]
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ask = asker(ws)
    try:
        for name, code in programs:
            path = "program/pf/%s.jspf" % name
            saved = ask("saveProg", {"name": path, "prog": block_program(code)})
            report[name] = {"save": saved, "run": ask("runProg", {"name": path})}
        report["ordinary"] = ask("getVersion")
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
