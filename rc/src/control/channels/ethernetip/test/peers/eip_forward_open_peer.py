#!/usr/bin/python3
"""A scanner's explicit side for the adapter's connection manager test:
RegisterSession and SendRRData on TCP 44818 built with scapy's
scapy.contrib.enipTCP, carrying Forward_Open / Forward_Close to the
Connection Manager (class 6, instance 1), well-formed and not; then class-1
I/O on UDP 2222 through the connection it opened. Prints one JSON object.

Usage: eip_forward_open_peer.py <adapter ip> <scanner ip> [hog <owner ip> | cycle <n> [hold]]

With "hog": the scanner's address opens input-only connections until one is
refused (at most 16 tried), then a scanner on <owner ip> opens the exclusive
owner; prints what each was answered.

With "cycle": opens and closes <n> input-only connections one after the
other, as a scanner that reconnects in a loop does; with "hold" it first
opens one it keeps (an RPI of 10 s, so it outlasts the run without I/O).
Prints what each was answered.
"""
import json
import select
import socket
import struct
import sys
import time

from eip_encap import recv_packet
from scapy.contrib.enipTCP import ENIPTCP, ENIPRegisterSession, ENIPSendRRData, EncapsulatedPacket, ItemData

adapter, scanner = sys.argv[1], sys.argv[2]
CM_PATH = bytes([0x20, 0x06, 0x24, 0x01])
OWNER = bytes([0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64])
TO_ID = 0x0BADF00D


INPUT_ONLY = bytes([0x20, 0x04, 0x24, 0x97, 0x2C, 0x98, 0x2C, 0x64])


def forward_open(serial, path=OWNER, ot_size=282, to_size=414, mult=7, originator=0x01020304, rpi_us=10000):
    data = bytes([0x0A, 0x0E]) + struct.pack("<IIHHI", 0, TO_ID, serial, 0x4242, originator)
    data += bytes([mult, 0, 0, 0]) + struct.pack("<IHIH", rpi_us, ot_size | 0x4000, rpi_us, to_size | 0x4000)
    return data + bytes([0x01, len(path) // 2]) + path


def forward_close(serial, path=OWNER):
    return bytes([0x0A, 0x0E]) + struct.pack("<HHIBB", serial, 0x4242, 0x01020304, len(path) // 2, 0) + path


def register_from(address):
    """A TCP connection from `address` with its registered session."""
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    connection.bind((address, 0))
    connection.settimeout(20)
    connection.connect((adapter, 44818))
    # scapy leaves the encapsulation's length to the caller, and its item
    # data field is little-endian text: given reversed, it goes out in order.
    connection.sendall(bytes(ENIPTCP(commandId=0x65, length=4,
                                     commandSpecificData=ENIPRegisterSession(protocolVersion=1, options=0))))
    head, body = recv_packet(connection)
    return connection, struct.unpack_from("<I", head, 4)[0]


tcp, session = register_from(scanner)


def request(service, data, path=CM_PATH, on=None):
    connection, handle = on if on is not None else (tcp, session)
    mr = bytes([service, len(path) // 2]) + path + data
    items = EncapsulatedPacket(itemCount=2, item=[ItemData(typeId=0x0000, length=0, data=b""),
                                                   ItemData(typeId=0x00B2, length=len(mr), data=mr[::-1])])
    specific = ENIPSendRRData(interfaceHandle=0, timeout=10, encapsulatedPacket=items)
    packet = ENIPTCP(commandId=0x6F, session=handle, length=len(bytes(specific)), commandSpecificData=specific)
    connection.sendall(bytes(packet))
    head, body = recv_packet(connection)
    # interface handle, time-out, item count, null item, data item header
    mr_reply = body[6 + 2 + 4 + 4:]
    general = mr_reply[2]
    extra = mr_reply[3]
    extended = [struct.unpack_from("<H", mr_reply, 4 + 2 * k)[0] for k in range(extra)]
    return {"service": mr_reply[0], "general": general, "extended": extended,
            "data": mr_reply[4 + 2 * extra:].hex()}


if len(sys.argv) > 3 and sys.argv[3] == "hog":
    # Input-only connections with a heartbeat of 0 bytes; their time-out
    # (10 ms x 512) outlasts the run.
    held = []
    for serial in range(0x100, 0x110):
        reply = request(0x54, forward_open(serial, path=INPUT_ONLY, ot_size=0))
        held.append(reply)
        if reply["general"] != 0:
            break
    owner = register_from(sys.argv[4])
    result = {"input_only": held, "owner": request(0x54, forward_open(0x200, originator=0x0A0B0C0D), on=owner)}
    owner[0].close()
    tcp.close()
    print(json.dumps(result))
    sys.exit(0)

if len(sys.argv) > 3 and sys.argv[3] == "cycle":
    result = {}
    if len(sys.argv) > 5 and sys.argv[5] == "hold":
        result["held"] = request(0x54, forward_open(0x300, path=INPUT_ONLY, ot_size=0, rpi_us=10000000))
    cycled = []
    for k in range(int(sys.argv[4])):
        serial = 0x400 + k
        cycled.append({"open": request(0x54, forward_open(serial, path=INPUT_ONLY, ot_size=0, rpi_us=10000000)),
                       "close": request(0x4E, forward_close(serial, path=INPUT_ONLY))})
    result["cycled"] = cycled
    tcp.close()
    print(json.dumps(result))
    sys.exit(0)

out = {"session": session}
out["open"] = request(0x54, forward_open(0x77))
ot_id = struct.unpack_from("<I", bytes.fromhex(out["open"]["data"]))[0] if out["open"]["general"] == 0 else 0
out["again"] = request(0x54, forward_open(0x77))
out["owned"] = request(0x54, forward_open(0x78))
out["cut"] = request(0x54, forward_open(0x79)[:20])
out["garbage_path"] = request(0x54, forward_open(0x7A, path=bytes([0x20, 0x04, 0xEE, 0x00, 0x2C, 0x96, 0x2C, 0x64])))
out["wrong_size"] = request(0x5B, forward_open(0x7B))  # 16-bit parameters in a Large_Forward_Open

# Class-1 I/O through the opened connection.
io = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
io.bind((scanner, 2222))
received = 0
to_ids = set()
for seq in range(1, 31):
    body = struct.pack("<HI", seq, 1) + bytes([seq]) * 276
    io.sendto(struct.pack("<HHHII", 2, 0x8002, 8, ot_id, seq) + struct.pack("<HH", 0x00B1, len(body)) + body,
              (adapter, 2222))
    until = time.monotonic() + 0.01
    while True:
        left = until - time.monotonic()
        if left <= 0:
            break
        if select.select([io], [], [], left)[0]:
            data = io.recv(4096)
            received += 1
            to_ids.add(struct.unpack_from("<I", data, 6)[0])
out["to_received"] = received
out["to_ids"] = sorted(to_ids)
out["close"] = request(0x4E, forward_close(0x77))
out["close_again"] = request(0x4E, forward_close(0x77))
out["ot_id"] = ot_id
tcp.close()
print(json.dumps(out))
