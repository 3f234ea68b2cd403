#!/usr/bin/python3
"""An exclusive owner and a stranger's input-only connection beside it, in
plain sockets: the owner (RegisterSession and Forward_Open on TCP 44818
from <owner ip>) sends its O->T data on UDP 2222 at its RPI, run mode,
word register input 1 = 0x4C4F, the speed override 100 %; the stranger
(from <stranger ip>) opens an input-only connection with the longest
time-out the adapter grants (RPI 10 s, multiplier x512), which lives
without a heartbeat for the whole run.
Once the "silent" file appears in <control dir> the owner falls silent
(its session stays open); once "close" appears the stranger closes its
connection by Forward_Close; then a new owner opens from <owner ip> and
sends until "end" appears, then closes. One JSON object a line: {"event": ..., ...}.

Usage: eip_owner_lost_client.py <adapter ip> <owner ip> <stranger ip> <control dir>
"""
import json
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../channels/ethernetip/test/peers"))
from eip_encap import recv_packet  # noqa: E402

adapter, owner_ip, stranger_ip, control = sys.argv[1:5]
CM_PATH = bytes([0x20, 0x06, 0x24, 0x01])
OWNER = bytes([0x20, 0x04, 0x2C, 0x96, 0x2C, 0x64])
INPUT_ONLY = bytes([0x20, 0x04, 0x2C, 0x98, 0x2C, 0x64])
VENDOR = 0x4242
# O->T of the owner: the sequence count, the run/idle header, assembly 150
# (276 bytes); T->O: the count and assembly 100 (412 bytes).
OWNER_OT, INPUT_OT, TO_SIZE = 2 + 4 + 276, 2, 2 + 412
OWNER_RPI_US = 50000
# x32 the RPI: 1.6 s, far above a loaded sender's jitter.
OWNER_MULTIPLIER = 3


def say(event, **fields):
    fields["event"] = event
    print(json.dumps(fields), flush=True)


def quit_asked():
    """The test has ended: whatever step this is, the peer ends with it."""
    if os.path.exists(os.path.join(control, "quit")):
        sys.exit(0)


def wait_file(name):
    while not os.path.exists(os.path.join(control, name)):
        quit_asked()
        time.sleep(0.02)


class Session:
    def __init__(self, source):
        self.sock = socket.create_connection((adapter, 44818), timeout=10, source_address=(source, 0))
        self.sock.sendall(struct.pack("<HHII8sI", 0x65, 4, 0, 0, b"\0" * 8, 0) + struct.pack("<HH", 1, 0))
        head, _ = recv_packet(self.sock)
        self.handle = struct.unpack_from("<I", head, 4)[0]

    def request(self, service, data):
        """The connection manager's answer: general status, extended status, data."""
        mr = bytes([service, len(CM_PATH) // 2]) + CM_PATH + data
        cpf = struct.pack("<IHH", 0, 0, 2) + struct.pack("<HH", 0, 0) + struct.pack("<HH", 0xB2, len(mr)) + mr
        self.sock.sendall(struct.pack("<HHII8sI", 0x6F, len(cpf), self.handle, 0, b"\0" * 8, 0) + cpf)
        _, body = recv_packet(self.sock)
        reply = body[16:]
        general, extra = reply[2], reply[3]
        extended = struct.unpack_from("<H", reply, 4)[0] if extra else 0
        return general, extended, reply[4 + 2 * extra:]


def forward_open(session, serial, path, ot_size, rpi_us, multiplier, to_id):
    data = bytes([0x0A, 0x0E]) + struct.pack("<IIHHI", 0, to_id, serial, VENDOR, 0x01020304)
    data += bytes([multiplier, 0, 0, 0]) + struct.pack("<IHIH", rpi_us, ot_size | 0x4000, rpi_us, TO_SIZE | 0x4000)
    general, extended, reply = session.request(0x54, data + bytes([0x01, len(path) // 2]) + path)
    ot_id = struct.unpack_from("<I", reply, 0)[0] if general == 0 else 0
    return general, extended, ot_id


def forward_close(session, serial, path):
    data = bytes([0x0A, 0x0E]) + struct.pack("<HHIBB", serial, VENDOR, 0x01020304, len(path) // 2, 0) + path
    return session.request(0x4E, data)[:2]


def owner_data(ot_id, seq):
    assembly = bytearray(276)
    struct.pack_into("<H", assembly, 20, 0x4C4F)
    # The speed override as a PLC keeps it, 100 %: a zero there would hold
    # the move this peer's loss must stop.
    struct.pack_into("<f", assembly, 212, 100.0)
    payload = struct.pack("<HI", seq & 0xFFFF, 1) + bytes(assembly)
    return struct.pack("<HHHII", 2, 0x8002, 8, ot_id, seq) + struct.pack("<HH", 0xB1, len(payload)) + payload


io = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
io.bind((owner_ip, 2222))


def send_until(ot_id, seq, stop):
    while not stop():
        quit_asked()
        io.sendto(owner_data(ot_id, seq), (adapter, 2222))
        seq += 1
        time.sleep(OWNER_RPI_US / 1e6)
    return seq


owner = Session(owner_ip)
general, extended, ot_id = forward_open(owner, 1, OWNER, OWNER_OT, OWNER_RPI_US, OWNER_MULTIPLIER, 0x0100)
say("owner", general=general, extended=extended)
# The owner's data flow before and while the stranger opens beside it.
started = time.time()
seq = send_until(ot_id, 1, lambda: time.time() - started > 0.5)
stranger = Session(stranger_ip)
general, extended, _ = forward_open(stranger, 2, INPUT_ONLY, INPUT_OT, 10000000, 7, 0x0200)
say("stranger", general=general, extended=extended)
seq = send_until(ot_id, seq, lambda: os.path.exists(os.path.join(control, "silent")))
say("silent")
wait_file("close")
say("stranger closed", status=list(forward_close(stranger, 2, INPUT_ONLY)))

again = Session(owner_ip)
general, extended, ot_id = forward_open(again, 3, OWNER, OWNER_OT, OWNER_RPI_US, OWNER_MULTIPLIER, 0x0300)
say("owner again", general=general, extended=extended)
send_until(ot_id, 1, lambda: os.path.exists(os.path.join(control, "end")))
say("owner closed", status=list(forward_close(again, 3, OWNER)))
