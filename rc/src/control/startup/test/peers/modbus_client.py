"""The master side of the Modbus end-to-end test: a pymodbus TCP client on
loopback. Runs the operations given as one JSON list and prints one JSON list
of their results, in order.

Operations (addresses are wire addresses, reference - 1):
  ["holding", address, count]          -> {"registers": [...]} or {"exception": code}
  ["coils", address, count]            -> {"bits": [...]} or {"exception": code}
  ["discrete", address, count]         -> as "coils"
  ["input", address, count]            -> as "holding"
  ["write_coil", address, 0|1]         -> {"ok": true} or {"exception": code}
  ["write_coils", address, [bits]]     -> as "write_coil"
  ["write_register", address, value]   -> as "write_coil"
  ["write_registers", address, [values]] -> as "write_coil"
  ["crowd", clients, reads, silent]    -> {"served": [reads answered per client],
                                           "silent_open": bool}
     `clients` masters read holding registers 1-120 `reads` times each, all
     at once, while `silent` further connections stay silent (one of them
     with half a request sent); afterwards each silent one must still be
     open. The client's own connection is closed meanwhile.
  ["flood", writes]                     -> {"flood_answered": n, "sent": writes}
     one connection sends `writes` requests that write the 16 general
     digital outputs (coils 193-208), back to back in one piece; once its
     first answer is in, this client's own connection reads holding register
     1 and, when that is answered, counts the answers the flood has had.

usage: modbus_client.py <port> '<json list of operations>'
"""
import json
import socket
import struct
import sys
import threading

from pymodbus.client import ModbusTcpClient

TIMEOUT = 30


def client(port):
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=TIMEOUT, retries=0)
    if not c.connect():
        raise RuntimeError("no connection to port %d" % port)
    return c


def answer(result, key=None, count=None):
    if result.isError():
        return {"exception": getattr(result, "exception_code", -1)}
    if key == "registers":
        return {"registers": list(result.registers)}
    if key == "bits":
        return {"bits": [1 if b else 0 for b in result.bits[:count]]}
    return {"ok": True}


def crowd(port, clients, reads, silent):
    quiet = []
    for k in range(silent):
        s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        if k == 0:
            # Half of a read request: the header promises six bytes, one comes.
            s.sendall(bytes([0, 1, 0, 0, 0, 6, 1]))
        quiet.append(s)
    served = [0] * clients
    masters = [client(port) for _ in range(clients)]
    start = threading.Barrier(clients)

    def work(i):
        start.wait()
        for _ in range(reads):
            r = masters[i].read_holding_registers(0, 120, slave=1)
            if not r.isError() and len(r.registers) == 120:
                served[i] += 1

    threads = [threading.Thread(target=work, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for m in masters:
        m.close()
    still_open = True
    for s in quiet:
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                still_open = False
        except BlockingIOError:
            pass
        except OSError:
            still_open = False
        s.close()
    return {"served": served, "silent_open": still_open}


def flood(port, c, writes):
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    frames = b"".join(struct.pack(">HHHBBHHBH", k, 0, 9, 1, 15, 192, 16, 2, 0xFFFF if k % 2 else 0)
                      for k in range(writes))
    s.sendall(frames)
    answer_bytes = 12  # header, function, address, count
    got = b""
    while len(got) < answer_bytes:
        got += s.recv(answer_bytes - len(got))
    r = c.read_holding_registers(0, 1, slave=1)
    s.setblocking(False)
    try:
        while True:
            more = s.recv(65536)
            if not more:
                break
            got += more
    except BlockingIOError:
        pass
    s.close()
    return {"flood_answered": len(got) // answer_bytes, "sent": writes, "read": not r.isError()}


def run(port, ops):
    c = client(port)
    out = []
    for op in ops:
        kind = op[0]
        if kind == "holding":
            out.append(answer(c.read_holding_registers(op[1], op[2], slave=1), "registers"))
        elif kind == "input":
            out.append(answer(c.read_input_registers(op[1], op[2], slave=1), "registers"))
        elif kind == "coils":
            out.append(answer(c.read_coils(op[1], op[2], slave=1), "bits", op[2]))
        elif kind == "discrete":
            out.append(answer(c.read_discrete_inputs(op[1], op[2], slave=1), "bits", op[2]))
        elif kind == "write_coil":
            out.append(answer(c.write_coil(op[1], bool(op[2]), slave=1)))
        elif kind == "write_coils":
            out.append(answer(c.write_coils(op[1], [bool(b) for b in op[2]], slave=1)))
        elif kind == "write_register":
            out.append(answer(c.write_register(op[1], op[2], slave=1)))
        elif kind == "write_registers":
            out.append(answer(c.write_registers(op[1], op[2], slave=1)))
        elif kind == "crowd":
            # The crowd counts every connection: this one leaves meanwhile.
            c.close()
            out.append(crowd(port, op[1], op[2], op[3]))
            c = client(port)
        elif kind == "flood":
            out.append(flood(port, c, op[1]))
        else:
            raise ValueError("unknown operation %r" % (kind,))
    c.close()
    return out


if __name__ == "__main__":
    print(json.dumps(run(int(sys.argv[1]), json.loads(sys.argv[2]))))
