"""One ordinary request on each of the controller's request ports, by the
clients a user would take: python3-thrift on the RPC port (stubs generated
from the controller's interface), pymodbus on the Modbus TCP port and a
websocket client on each browser port. Prints one JSON object with what
each answered (or the error it met); the calling test judges it. Every
socket has a time-out.

usage: storm_client.py <stubs folder> <rpc port> <modbus port> <web port>...
"""
import json
import sys

import rpctask
from webtask import command

TIMEOUT_S = 60


def rpc(stubs, port):
    client, transport = rpctask.connect(stubs, port, TIMEOUT_S)
    try:
        return list(client.get_robot_state())
    finally:
        transport.close()


def modbus(port):
    from pymodbus.client import ModbusTcpClient
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=TIMEOUT_S, retries=0)
    if not c.connect():
        raise RuntimeError("no connection to port %d" % port)
    try:
        r = c.read_holding_registers(0, 10, slave=1)
        if r.isError():
            raise RuntimeError("exception %s" % getattr(r, "exception_code", "?"))
        return list(r.registers)
    finally:
        c.close()


def web(port):
    import websocket
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT_S)
    try:
        reply = command(ws, {"task": "getVersion", "id": 1}, match_id=False)
        return bool(reply.get("res", {}).get("success", reply.get("res") is not None))
    finally:
        ws.close()


def attempt(out, key, call):
    try:
        out[key] = call()
    except Exception as e:  # reported, judged by the test
        out[key + "_error"] = repr(e)


def main():
    stubs, rpc_port, modbus_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    out = {}
    attempt(out, "rpc", lambda: rpc(stubs, rpc_port))
    attempt(out, "modbus", lambda: modbus(modbus_port))
    for port in sys.argv[4:]:
        attempt(out, "web_" + port, lambda: web(int(port)))
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
