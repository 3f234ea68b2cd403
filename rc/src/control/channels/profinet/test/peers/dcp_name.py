#!/usr/bin/python3
"""A short DCP exchange with the device: identify all (scapy's layers frame
the request and dissect the answer), check its name of station, then
optionally set a new name permanently and check the set's block error, as
many times over as asked (each set its own transaction, each answer checked).

argv: interface, device MAC, expected name, [new name, expected error,
[times]].
Prints "ok <check>" lines; exits 1 with the failed check."""
import struct
import sys
import time

from dcp_frames import IDENTIFY_ALL, IDENTIFY_MC, block, check
from scapy.all import AsyncSniffer, Ether, Raw, conf, get_if_hwaddr, sendp
from scapy.contrib.pnio import ProfinetIO
from scapy.contrib.pnio_dcp import DCP_SERVICE_ID_IDENTIFY, DCP_SERVICE_ID_SET, ProfinetDCP

conf.verb = 0
IFACE, DEVICE, EXPECT = sys.argv[1], sys.argv[2].lower(), sys.argv[3]
SELF = get_if_hwaddr(IFACE).lower()
seen = []
sniffer = AsyncSniffer(iface=IFACE, store=False, prn=seen.append)
sniffer.start()
time.sleep(0.5)


def ask(dst, frame_id, service, xid, blocks, answer_id):
    head = struct.pack(">BBIHH", service, 0, xid, 1, len(blocks))
    sendp(Ether(dst=dst, src=SELF, type=0x8892) / ProfinetIO(frameID=frame_id) / Raw(head + blocks), iface=IFACE)
    end = time.monotonic() + 3
    while time.monotonic() < end:
        for p in seen:
            if p.src.lower() == DEVICE and ProfinetIO in p and p[ProfinetIO].frameID == answer_id \
                    and ProfinetDCP in p and p[ProfinetDCP].xid == xid:
                return p
        time.sleep(0.01)
    return None


p = ask(IDENTIFY_MC, 0xFEFE, DCP_SERVICE_ID_IDENTIFY, 0x5001, IDENTIFY_ALL, 0xFEFF)
check(p is not None, "identify all answered")
names = [b.name_of_station.decode() for b in p[ProfinetDCP].dcp_blocks if (b.option, b.sub_option) == (2, 2)]
check(names == [EXPECT], "name of station %s (got %s)" % (EXPECT, names))
if len(sys.argv) > 5:
    name_block = block(2, 2, b"\x00\x01" + sys.argv[4].encode())
    for k in range(int(sys.argv[6]) if len(sys.argv) > 6 else 1):
        p = ask(DEVICE, 0xFEFD, DCP_SERVICE_ID_SET, 0x5002 + k, name_block, 0xFEFD)
        check(p is not None, "set %d answered" % k)
        errors = [b.block_error for b in p[ProfinetDCP].dcp_blocks]
        check(errors == [int(sys.argv[5])], "set %d error %s (got %s)" % (k, sys.argv[5], errors))
sniffer.stop()
