"""The device side of the Modbus script-function test: a pymodbus TCP server
on 127.0.0.1:<port> with two units of their own tables, so a write that
reaches the wrong unit shows. Unit 1: holding registers 0-19 hold 100 +
address; unit 7: 700 + address; every coil of both is off. Addresses are
zero-based, as on the wire; written values are kept. Runs until terminated.

  modbus_units.py serve <port>
  modbus_units.py read <port> <unit> holding|coils <address> <count>
      prints the values read, by an independent client, as one JSON list
"""
import asyncio
import json
import sys

SIZE = 20


def serve(port):
    from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
    from pymodbus.server import StartAsyncTcpServer

    def unit(base):
        return ModbusSlaveContext(
            di=ModbusSequentialDataBlock(0, [False] * SIZE),
            co=ModbusSequentialDataBlock(0, [False] * SIZE),
            hr=ModbusSequentialDataBlock(0, [base + a for a in range(SIZE)]),
            ir=ModbusSequentialDataBlock(0, [base + a for a in range(SIZE)]),
            zero_mode=True,
        )

    context = ModbusServerContext(slaves={1: unit(100), 7: unit(700)}, single=False)
    asyncio.run(StartAsyncTcpServer(context=context, address=("127.0.0.1", port), allow_reuse_address=True))


def read(port, unit, kind, address, count):
    from pymodbus.client import ModbusTcpClient

    c = ModbusTcpClient("127.0.0.1", port=port, timeout=10, retries=0)
    if not c.connect():
        raise RuntimeError("no connection to port %d" % port)
    if kind == "holding":
        r = c.read_holding_registers(address, count, slave=unit)
        values = list(r.registers)
    else:
        r = c.read_coils(address, count, slave=unit)
        values = [1 if b else 0 for b in r.bits[:count]]
    c.close()
    print(json.dumps(values))


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(int(sys.argv[2]))
    else:
        read(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
