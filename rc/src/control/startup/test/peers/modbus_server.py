"""The device side of the Modbus master end-to-end test: a pymodbus TCP
server on 127.0.0.1:<port>, unit 1 (any unit is answered), runs until it is
terminated. Holding and input registers 0-19 hold 100 + address, coils and
discrete inputs 0-19 are on at odd addresses (zero-based, as on the wire);
written values are kept.

Beside it, a device that never answers: <silent address>:<port> accepts
every connection and reads what comes, but sends nothing back.

usage: modbus_server.py <port> <silent address>
"""
import asyncio
import socket
import sys
import threading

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


def main():
    port = int(sys.argv[1])
    threading.Thread(target=silent, args=(sys.argv[2], port), daemon=True).start()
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
