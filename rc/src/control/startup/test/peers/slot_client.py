"""A real client of a full server, for the connection-slot end-to-end test.

Prints one line as soon as its connection is open ("open"), one per answer
("answer <n> <value>"), and a last JSON line with the figures it measured on
its own clock (wall time): {"open": bool, "answers": n, "first_answer_s":
seconds from the connect to the first answer, "error": text or absent}.
Every socket has a time-out, so nothing here can hang the test.

usage:
  slot_client.py rpc <stubs folder> <port> <calls> [blocking <program>]
      Thrift client (stubs generated from the controller's interface into
      <stubs folder>/gen-py): <calls> get_robot_state calls one second
      apart; with "blocking", one run_program(<program>, True) instead,
      which returns only when the program has ended.
  slot_client.py modbus <port> <reads>
      pymodbus master: <reads> reads of holding registers 1-10, one second
      apart.
"""
import json
import sys
import time

TIMEOUT_S = 120


def say(text):
    print(text, flush=True)


def run_rpc(stubs, port, calls, blocking_program):
    sys.path.insert(0, stubs + "/gen-py")
    from thrift.protocol import TBinaryProtocol
    from thrift.transport import TSocket, TTransport
    from RPCRobot import RPCRobot

    sock = TSocket.TSocket("127.0.0.1", port)
    sock.setTimeout(TIMEOUT_S * 1000)
    transport = TTransport.TBufferedTransport(sock)
    client = RPCRobot.Client(TBinaryProtocol.TBinaryProtocol(transport))
    start = time.monotonic()
    transport.open()
    say("open")
    out = {"open": True, "answers": 0}
    try:
        if blocking_program:
            result = client.run_program(blocking_program, True)
            out["answers"] = 1
            out["first_answer_s"] = time.monotonic() - start
            say("answer 1 %d" % result)
            out["result"] = result
        else:
            for n in range(calls):
                state = client.get_robot_state()
                if n == 0:
                    out["first_answer_s"] = time.monotonic() - start
                out["answers"] = n + 1
                say("answer %d %s" % (n + 1, list(state)[:1]))
                if n + 1 < calls:
                    time.sleep(1.0)
    finally:
        transport.close()
    return out


def run_modbus(port, reads):
    from pymodbus.client import ModbusTcpClient

    start = time.monotonic()
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=TIMEOUT_S, retries=0)
    if not c.connect():
        return {"open": False, "answers": 0}
    say("open")
    out = {"open": True, "answers": 0}
    try:
        for n in range(reads):
            r = c.read_holding_registers(0, 10)
            if r.isError():
                out["error"] = "exception %s" % getattr(r, "exception_code", "?")
                break
            if n == 0:
                out["first_answer_s"] = time.monotonic() - start
            out["answers"] = n + 1
            say("answer %d %d" % (n + 1, len(r.registers)))
            if n + 1 < reads:
                time.sleep(1.0)
    finally:
        c.close()
    return out


def main():
    kind = sys.argv[1]
    try:
        if kind == "rpc":
            blocking = sys.argv[6] if len(sys.argv) > 6 and sys.argv[5] == "blocking" else None
            out = run_rpc(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), blocking)
        else:
            out = run_modbus(int(sys.argv[2]), int(sys.argv[3]))
    except Exception as e:  # reported, judged by the test
        out = {"open": False, "answers": 0, "error": repr(e)}
    say(json.dumps(out))


if __name__ == "__main__":
    main()
