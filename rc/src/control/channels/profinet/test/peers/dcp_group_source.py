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
import struct
import sys
import time

from dcp_frames import IDENTIFY_ALL, IDENTIFY_MC, DeviceFrames, block, check, request
from scapy.all import get_if_hwaddr

IFACE, DEVICE, EXPECT = sys.argv[1], sys.argv[2].lower(), sys.argv[3]
SELF = get_if_hwaddr(IFACE).lower()
SOURCES = ["ff:ff:ff:ff:ff:ff", IDENTIFY_MC, "01:00:5e:00:00:01", "00:00:00:00:00:00"]

device = DeviceFrames(IFACE, DEVICE)
time.sleep(0.2)
xid = 0x8100
for src in SOURCES:
    device.send(request(src, IDENTIFY_MC, 0xFEFE, 5, xid, IDENTIFY_ALL))
    device.send(request(src, DEVICE, 0xFEFD, 3, xid + 1, struct.pack(">BB", 2, 2)))
    device.send(request(src, DEVICE, 0xFEFD, 4, xid + 2, block(2, 2, b"\x00\x01" + b"group-name")))
    xid += 3
# Identify answers wait for their spread (at most a second at factor 1).
time.sleep(1.5)
answers = [f for f in device.frames if f[14:16] in (b"\xfe\xff", b"\xfe\xfd")]
print("figure group_source_answers %d" % len(answers), flush=True)
for f in answers:
    print("answer to %s: %s" % (":".join("%02x" % b for b in f[:6]), f[14:40].hex()), flush=True)
check(not answers, "no request from a group address or none answered")

device.frames.clear()
device.send(request(SELF, IDENTIFY_MC, 0xFEFE, 5, 0x81FF, IDENTIFY_ALL))
identity = device.dcp_answer(0x81FF, 3)
device.stop()
check(identity is not None, "the identify from a station answered")
names = [b.name_of_station.decode() for b in identity.dcp_blocks if (b.option, b.sub_option) == (2, 2)]
check(names == [EXPECT], "name of station %s (got %s)" % (EXPECT, names))
print("done", flush=True)
