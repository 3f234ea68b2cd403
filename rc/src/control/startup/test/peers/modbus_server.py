"""The device side of the Modbus master end-to-end test: a pymodbus TCP
server on 127.0.0.1:<port>, unit 1 (any unit is answered), runs until it is
terminated. Holding and input registers 0-19 hold 100 + address, coils and
discrete inputs 0-19 are on at odd addresses (zero-based, as on the wire);
written values are kept.

Beside it, a device that never answers: <silent address>:<port> accepts
every connection and reads what comes, but sends nothing back. And, when
a third address is given, a slow device there: it answers reads of holding
registers (100 + address, as above), in order, but its first answer on
every connection comes 1.5 s after the request, past the master's time-out.
And, when a fourth address is given, a device there that answers reads of
holding registers at once (100 + address) but every write with its function
code alone, an answer that does not confirm the write.

usage: modbus_server.py <port> <silent address> [<slow address> [<unconfirming address>]]
"""
import asyncio
import socket
import struct
import sys
import threading
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer

SIZE = 20


def silent(address, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(8)
    held = []

    def swallow(conn):
        while conn.recv(256):
            pass

    while True:
        conn, _ = listener.accept()
        held.append(conn)
        threading.Thread(target=swallow, args=(conn,), daemon=True).start()


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        more = conn.recv(n - len(data))
        if not more:
            return None
        data += more
    return data


def slow(address, port, unconfirming=False):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(8)

    def serve(conn):
        first = not unconfirming
        while True:
            header = read_exactly(conn, 7)
            if header is None:
                return
            tid, _, length, unit = struct.unpack(">HHHB", header)
            pdu = read_exactly(conn, length - 1)
            if unconfirming and pdu is not None and len(pdu) >= 5 and pdu[0] in (5, 6, 15, 16):
                conn.sendall(struct.pack(">HHHBB", tid, 0, 2, unit, pdu[0]))
                continue
            if pdu is None or len(pdu) < 5 or pdu[0] != 3:
                return
            start, count = struct.unpack(">HH", pdu[1:5])
            values = b"".join(struct.pack(">H", 100 + start + k) for k in range(count))
            answer = struct.pack(">HHHBBB", tid, 0, 3 + len(values), unit, 3, len(values)) + values
            if first:
                time.sleep(1.5)
                first = False
            conn.sendall(answer)

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    port = int(sys.argv[1])
    threading.Thread(target=silent, args=(sys.argv[2], port), daemon=True).start()
    if len(sys.argv) > 3:
        threading.Thread(target=slow, args=(sys.argv[3], port), daemon=True).start()
    if len(sys.argv) > 4:
        threading.Thread(target=slow, args=(sys.argv[4], port, True), daemon=True).start()
    registers = [100 + a for a in range(SIZE)]
    bits = [a % 2 == 1 for a in range(SIZE)]
    device = ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, list(bits)),
        co=ModbusSequentialDataBlock(0, list(bits)),
        hr=ModbusSequentialDataBlock(0, list(registers)),
        ir=ModbusSequentialDataBlock(0, list(registers)),
        zero_mode=True,
    )
    context = ModbusServerContext(slaves=device, single=True)
    asyncio.run(StartAsyncTcpServer(context=context, address=("127.0.0.1", port), allow_reuse_address=True))


if __name__ == "__main__":
    main()
