"""The far end of the Modbus RTU master test: a pymodbus RTU server on the
serial device <tty> (one end of a pseudo-terminal pair), unit 7 only, runs
until it is terminated. Holding and input registers 0-19 hold 200 +
address, coils and discrete inputs 0-19 are on at even addresses
(zero-based, as on the wire); written values are kept. Once it serves it
writes "ready" to standard output.

usage: modbus_rtu_server.py <tty>
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer

SIZE = 20
UNIT = 7


def main():
    registers = [200 + a for a in range(SIZE)]
    bits = [a % 2 == 0 for a in range(SIZE)]
    device = ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, list(bits)),
        co=ModbusSequentialDataBlock(0, list(bits)),
        hr=ModbusSequentialDataBlock(0, list(registers)),
        ir=ModbusSequentialDataBlock(0, list(registers)),
        zero_mode=True,
    )
    context = ModbusServerContext(slaves={UNIT: device}, single=False)
    print("ready", flush=True)
    asyncio.run(StartAsyncSerialServer(context=context, framer=ModbusRtuFramer, port=sys.argv[1], baudrate=115200))


if __name__ == "__main__":
    main()
