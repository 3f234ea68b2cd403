#!/usr/bin/python3
"""Requests whose source is a group address (broadcast, the DCP identify
multicast, an IP multicast MAC) or none (all zeros), as a stranger would
send to have the device answer to every station: identify all, a get of the
name and a permanent set of a new name, from each. No answer may come from
the device, to any address; then an identify from this end's own address
must be answered with the name the device had (the sets were not taken).

argv: interface, device MAC, expected name.
Prints "ok <check>" lines and "figure <name> <value>"; exits 1 with the
failed check."""
import socket
import struct
import sys
import threading
import time

from scapy.all import Ether, get_if_hwaddr
from scapy.contrib.pnio import ProfinetIO  # noqa: F401 (binds the DCP layers to their frame ids)
from scapy.contrib.pnio_dcp import ProfinetDCP

IFACE, DEVICE, EXPECT = sys.argv[1], sys.argv[2].lower(), sys.argv[3]
SELF = get_if_hwaddr(IFACE).lower()
ETH_P_PROFINET = 0x8892
SOURCES = ["ff:ff:ff:ff:ff:ff", "01:0e:cf:00:00:00", "01:00:5e:00:00:01", "00:00:00:00:00:00"]


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.split(":"))


def check(cond, why):
    if not cond:
        print("FAIL " + why, flush=True)
        sys.exit(1)
    print("ok " + why, flush=True)


def block(option, sub, value):
    b = struct.pack(">BBH", option, sub, len(value)) + value
    return b + (b"\0" if len(value) % 2 else b"")


def request(src, dst, frame_id, service, xid, blocks):
    head = struct.pack(">HBBIHH", frame_id, service, 0, xid, 1, len(blocks))
    return mac_bytes(dst) + mac_bytes(src) + struct.pack(">H", ETH_P_PROFINET) + head + blocks


sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_PROFINET))
sock.bind((IFACE, ETH_P_PROFINET))
frames = []
listening = [True]


def listen():
    sock.settimeout(0.05)
    while listening[0]:
        try:
            frame, where = sock.recvfrom(2048)
        except socket.timeout:
            continue
        if where[2] != socket.PACKET_OUTGOING and frame[6:12] == mac_bytes(DEVICE):
            frames.append(frame)


listener = threading.Thread(target=listen, daemon=True)
listener.start()
time.sleep(0.2)
xid = 0x8100
for src in SOURCES:
    sock.send(request(src, "01:0e:cf:00:00:00", 0xFEFE, 5, xid, b"\xff\xff\x00\x00"))
    sock.send(request(src, DEVICE, 0xFEFD, 3, xid + 1, struct.pack(">BB", 2, 2)))
    sock.send(request(src, DEVICE, 0xFEFD, 4, xid + 2, block(2, 2, b"\x00\x01" + b"group-name")))
    xid += 3
# Identify answers wait for their spread (at most a second at factor 1).
time.sleep(1.5)
answers = [f for f in frames if f[14:16] in (b"\xfe\xff", b"\xfe\xfd")]
print("figure group_source_answers %d" % len(answers), flush=True)
for f in answers:
    print("answer to %s: %s" % (":".join("%02x" % b for b in f[:6]), f[14:40].hex()), flush=True)
check(not answers, "no request from a group address or none answered")

frames.clear()
sock.send(request(SELF, "01:0e:cf:00:00:00", 0xFEFE, 5, 0x81FF, b"\xff\xff\x00\x00"))
end = time.monotonic() + 3
identity = None
while identity is None and time.monotonic() < end:
    for frame in list(frames):
        p = Ether(frame)
        if ProfinetDCP in p and p[ProfinetDCP].xid == 0x81FF:
            identity = p[ProfinetDCP]
    time.sleep(0.01)
listening[0] = False
check(identity is not None, "the identify from a station answered")
names = [b.name_of_station.decode() for b in identity.dcp_blocks if (b.option, b.sub_option) == (2, 2)]
check(names == [EXPECT], "name of station %s (got %s)" % (EXPECT, names))
print("done", flush=True)
