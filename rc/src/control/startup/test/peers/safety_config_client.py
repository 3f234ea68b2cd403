"""The pages of the safety-configuration end-to-end test: one asks the
controller's websocket port for a ROM write before anything was downloaded
(no configuration mode either); then, the boards brought into OP by a power
on and off, it leads the board into configuration mode and downloads the
project's own safety document, edited by the given members, once alone and
once while a second page keeps taking the board into configuration mode
again; then the ROM write and the way out. Prints every reply as one JSON
object, and whether the safety file changed under the first ROM write; a
reply that never came is {"timeout": true}.
With "leave" for the generation, a page of the older board brings the
boards into OP, takes its board into configuration mode and has a pending
download cancelled (the board leaves the mode with it), then asks for the
download of the project's document and goes away without its reply.

usage: safety_config_client.py <port> <home> <generation: older | 5in1 | leave> [<members as JSON>]
"""
import hashlib
import json
import sys
import threading
import time

import websocket

from webtask import asker

# The download waits for the board's acknowledgement (about 10 s, more on
# a loaded machine under sanitizers).
TIMEOUT = 120


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def leave(port, home):
    with open(home + "/project/project_1/safety.json") as f:
        config = json.load(f)
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ask = asker(ws)
    report = {}
    for step in ("powerOn", "powerOff", "safetyEnterConfigMode", "cancelSafetySetParameter"):
        report[step] = ask(step)
    ws.send(json.dumps({"task": "setSafetyParameter", "id": 100, "req": {"config": config}, "ret": True}))
    ws.close()
    print(json.dumps(report))


def main():
    port, home, generation = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    if generation == "leave":
        leave(port, home)
        return
    members = json.loads(sys.argv[4])
    older = generation == "older"
    path = home + "/project/project_1/" + ("safety.json" if older else "safety_2.json")
    set_task = "setSafetyParameter" if older else "setSafetyParameter5in1"
    rom_task = "safetyWriteRom" if older else "safetyWriteRom5in1"
    with open(path) as f:
        config = json.load(f)
    config.update(members)
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ask = asker(ws)
    try:
        before = digest(path)
        report["rom_first"] = ask(rom_task)
        report["file_kept"] = digest(path) == before
        report["power_on"] = ask("powerOn")
        report["power_off"] = ask("powerOff")
        report["enter"] = ask("safetyEnterConfigMode")
        report["set_alone"] = ask(set_task, {"config": config})
        report["enter_again"] = ask("safetyEnterConfigMode")

        done = threading.Event()

        def second_page():
            other = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
            ask_other = asker(other)
            try:
                while not done.is_set():
                    ask_other("safetyEnterConfigMode")
                    time.sleep(0.2)
            finally:
                other.close()

        helper = threading.Thread(target=second_page)
        helper.start()
        try:
            report["set_helped"] = ask(set_task, {"config": config})
        finally:
            done.set()
            helper.join()
        report["rom"] = ask(rom_task)
        report["exit"] = ask("safetyExitConfigMode")
    except websocket.WebSocketTimeoutException:
        report["timeout"] = True
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
