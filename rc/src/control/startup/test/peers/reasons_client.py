#!/usr/bin/python3
"""Clients of the controller's channels for the end-to-end test of what a
blocking call returns and what a refusal says: Debian's python3-thrift
(stubs generated from the controller's interface definition), pymodbus, a
websocket client and a plain socket on the command port, all on loopback.
Every scenario prints one JSON object and exits 0; the calling test judges
what it saw. Every socket has a time-out, and every loop a bound.

usage:
  reasons_client.py rpc <stubs folder> <port> <scenario> [arguments]
  reasons_client.py modbus <port> <scenario>
  reasons_client.py command <port> '<json list of commands>'
  reasons_client.py web <port> '<json list of requests>'
"""
import json
import socket
import sys
import time

import rpctask

TIMEOUT_S = 120
ROUNDS = 20
# A stale read is polled again until it shows the write, at most this long.
STALE_LIMIT_S = 2.0


def report(value):
    print(json.dumps(value), flush=True)


def rounds(write, read):
    """Writes 1, 0, 1, ... and reads each back at once: how many reads
    showed the old value, and how long each took to show the new one."""
    stale_ms = []
    results = []
    for k in range(ROUNDS):
        value = (k % 2) == 0
        written = time.monotonic()
        results.append(write(value))
        if read() != value:
            while read() != value and time.monotonic() - written < STALE_LIMIT_S:
                time.sleep(0.0005)
            stale_ms.append(round((time.monotonic() - written) * 1000.0, 1))
    return {"rounds": ROUNDS, "results": results, "stale": len(stale_ms), "stale_ms": stale_ms}


# ---- RPC ------------------------------------------------------------------

def rpc_client(stubs, port):
    return rpctask.connect(stubs, port, TIMEOUT_S)


def last_error(c):
    errors = c.get_last_error()
    return errors[-1] if errors else ""


def rpc(stubs, port, scenario, args):
    c, transport = rpc_client(stubs, port)
    out = {}
    if scenario == "up":
        out["power_on"] = c.power_on(True)
        out["enable"] = c.enable(True)
        out["state"] = list(c.get_robot_state())
    elif scenario == "rounds":
        output = int(args[0])
        out = rounds(lambda v: c.set_standard_digital_out(output, v, True),
                     lambda: c.get_standard_digital_out(output))
    elif scenario == "refusals":
        # Refused by the admission filter (7) and by the operation's own
        # check of its arguments (8); get_last_error right after each.
        out["resume"] = c.resume(True)
        out["resume_error"] = last_error(c)
        out["digital_out"] = c.set_standard_digital_out(99, True, True)
        out["digital_out_error"] = last_error(c)
        out["state"] = list(c.get_robot_state())
    elif scenario == "programs":
        # Blocking runs back to back: each is admitted when the one before
        # has returned.
        name = args[0]
        out["runs"] = []
        out["states_after"] = []
        for _ in range(int(args[1])):
            out["runs"].append(c.run_program(name, True))
            out["states_after"].append(list(c.get_robot_state()))
        out["error"] = last_error(c)
    elif scenario == "power_cycle":
        out["disable"] = c.disable(True)
        out["power_off"] = c.power_off(True)
        out["state_after_off"] = list(c.get_robot_state())
        out["power_on"] = c.power_on(True)
        out["power_on_error"] = last_error(c) if out["power_on"] != 4 else ""
        out["state_after_on"] = list(c.get_robot_state())
        # A power-on while a non-blocking power-off is still under way.
        out["disable_2"] = c.disable(True)
        off_id = c.power_off(False)
        out["power_on_during_off"] = c.power_on(True)
        out["power_on_during_off_error"] = last_error(c)
        # The robot reads off a little before the power-off task itself has
        # ended: wait for both, or a power-on may still meet the power-off.
        end = time.monotonic() + 30
        while (out["power_on_during_off"] != 4 and time.monotonic() < end and
               (c.get_robot_state()[0] != 4 or c.get_noneblock_taskstate(off_id) in (1, 2))):
            time.sleep(0.05)
        # An ended power-off stays on the dispatcher's list until its
        # manager's next pass (about a millisecond, longer on a loaded
        # machine), and a listed power-off still refuses a power-on; so a
        # refusal that names the power-off is asked again until the pass.
        out["power_on_after"] = c.power_on(True)
        end = time.monotonic() + 5
        while (out["power_on_after"] == 7 and "power-off is still in progress" in last_error(c) and
               time.monotonic() < end):
            time.sleep(0.01)
            out["power_on_after"] = c.power_on(True)
        out["enable"] = c.enable(True)
    elif scenario == "jog":
        # A blocking step jog of type args[0] on axis args[1]; get_last_error
        # after it.
        from RPCRobot.ttypes import MoveJogTaskParam
        param = MoveJogTaskParam(jog_direction=0, jog_type=int(args[0]), axis_num=int(args[1]), vel=20.0,
                                 jog_coordinate=0, use_step=True, step_jointValue=0.01, step_cartvalue=0.001)
        out["jog"] = c.move_jog(param, True)
        out["error"] = last_error(c)
        out["state"] = list(c.get_robot_state())
    elif scenario == "power_off_enabled":
        # The power taken from the enabled arm while a move has just been
        # given (no disable first), then the arm brought up and moved again.
        away = [0.5236, -0.2618, 1.3090, 0.0, 1.5708, 0.0]
        back = [0.0, 0.0, 1.5708, 0.0, 1.5708, 0.0]
        move_id = c.movej(away, 30.0, 50.0, 0.0, False, rpctask.no_triggers(), False)
        out["power_off"] = c.power_off(True)
        out["state_after_off"] = list(c.get_robot_state())
        end = time.monotonic() + 30
        while c.get_noneblock_taskstate(move_id) in (1, 2) and time.monotonic() < end:
            time.sleep(0.05)
        out["move_state"] = c.get_noneblock_taskstate(move_id)
        out["power_on"] = c.power_on(True)
        out["enable"] = c.enable(True)
        out["enable_error"] = last_error(c) if out["enable"] != 4 else ""
        out["state_after_enable"] = list(c.get_robot_state())
        out["move_back"] = c.movej(back, 30.0, 50.0, 0.0, True, rpctask.no_triggers(), False)
        out["move_back_error"] = last_error(c) if out["move_back"] != 4 else ""
    elif scenario == "force_pair":
        # Force-control mode started twice with the flange sensor on: from
        # the page (port args[0], "ret": its answer comes when the mode
        # ends) and then over RPC, each held. Then one fc_stop: it answers,
        # both modes end, the mode is off. The stop waits on a connection of
        # its own with a shorter time-out, so a stop that never ends is
        # reported, not waited out.
        import websocket
        ws = websocket.create_connection("ws://127.0.0.1:%d/" % int(args[0]), timeout=TIMEOUT_S)

        def page(request):
            request["ret"] = True
            ws.send(json.dumps(request))
            for _ in range(1000):
                msg = json.loads(ws.recv())
                if msg.get("task") == request["task"] and msg.get("id") == request["id"]:
                    return msg["res"]
            return None
        out["sensor_on"] = page({"task": "enableEndSensor", "id": 1, "req": {"enable": True}})
        ws.send(json.dumps({"task": "enableForceControl", "id": 2, "ret": True}))
        end = time.monotonic() + 30
        while not c.fc_mode_is_active() and time.monotonic() < end:
            time.sleep(0.05)
        out["active"] = c.fc_mode_is_active()
        second = c.fc_start()
        out["second_state"] = c.get_noneblock_taskstate(second)
        stopper, stopper_transport = rpctask.connect(stubs, port, 30)
        try:
            out["fc_stop"] = stopper.fc_stop()
        except Exception:  # noqa: BLE001 - the time-out is the finding
            out["fc_stop"] = "no answer"
        stopper_transport.close()
        ws.settimeout(30)
        out["page_mode"] = None
        try:
            while out["page_mode"] is None:
                msg = json.loads(ws.recv())
                if msg.get("task") == "enableForceControl" and msg.get("id") == 2:
                    out["page_mode"] = msg["res"]
        except Exception:  # noqa: BLE001 - a missing answer is the finding
            pass
        ws.settimeout(TIMEOUT_S)
        out["second_state_after"] = c.get_noneblock_taskstate(second)
        out["active_after"] = c.fc_mode_is_active()
        out["sensor_off"] = page({"task": "enableEndSensor", "id": 4, "req": {"enable": False}})
        ws.close()
    transport.close()
    report(out)


# ---- Modbus ---------------------------------------------------------------

def modbus(port, scenario):
    from pymodbus.client import ModbusTcpClient
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=30, retries=0)
    if not c.connect():
        raise RuntimeError("no connection to port %d" % port)
    out = {}
    if scenario == "rounds":
        # Coil 195 (wire address 194) is the standard digital output 3.
        def write(v):
            r = c.write_coil(194, v, slave=1)
            return getattr(r, "exception_code", 0) if r.isError() else 0

        def read():
            r = c.read_coils(194, 1, slave=1)
            return None if r.isError() else bool(r.bits[0])
        out = rounds(write, read)
    elif scenario == "input_registers":
        # The map has no input registers: every read of one is an illegal
        # data address.
        out["exceptions"] = []
        for address, count in ((0, 1), (119, 2), (500, 10), (65535, 1)):
            r = c.read_input_registers(address, count, slave=1)
            out["exceptions"].append(getattr(r, "exception_code", -1) if r.isError() else 0)
        r = c.read_holding_registers(0, 1, slave=1)
        out["still_serving"] = not r.isError()
    c.close()
    report(out)


# ---- the command port -------------------------------------------------------

def command(port, commands):
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
    replies = []
    for text in commands:
        if isinstance(text, list):  # ["wait_finish", limit s]: "isprogfinish" until "1"
            end = time.monotonic() + text[1]
            answer = ""
            while time.monotonic() < end:
                s.sendall(b"isprogfinish")
                answer = s.recv(4096).decode(errors="replace").strip()
                if answer == "1":
                    break
                time.sleep(0.1)
            replies.append(answer)
            continue
        s.sendall(text.encode())
        replies.append(s.recv(4096).decode(errors="replace").strip())
        # One command per read of the controller: the next one goes after
        # the reply.
    s.close()
    report({"replies": replies})


# ---- the websocket ------------------------------------------------------------

def web(port, requests):
    import websocket
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT_S)
    replies = []
    for request in requests:
        request["ret"] = True
        ws.send(json.dumps(request))
        for _ in range(1000):
            msg = json.loads(ws.recv())
            if msg.get("task") == request["task"] and "res" in msg:
                replies.append(msg)
                break
    ws.close()
    report({"replies": replies})


def main():
    kind = sys.argv[1]
    if kind == "rpc":
        rpc(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:])
    elif kind == "modbus":
        modbus(int(sys.argv[2]), sys.argv[3])
    elif kind == "command":
        command(int(sys.argv[2]), json.loads(sys.argv[3]))
    elif kind == "web":
        # "@file": the requests are too long for one argument
        given = sys.argv[3]
        if given.startswith("@"):
            with open(given[1:]) as f:
                given = f.read()
        web(int(sys.argv[2]), json.loads(given))


if __name__ == "__main__":
    main()
