#!/usr/bin/python3
"""An IO controller's engineering side speaking DCP to the device: scapy's
Ethernet and PROFINET layers frame the requests, scapy's pnio_dcp layer
dissects the answers, which are checked field by field. Every frame the
device sends is written to a pcap for tshark.

argv: interface, device MAC, pcap path, flag folder. Halfway it asks the
test to restart the device's stack (writes <flags>/restart, waits for
<flags>/restarted). Prints "ok <check>" lines and "figure <name> <value>";
exits 1 with the failed check's reason."""
import ctypes
import os
import socket
import struct
import sys
import time

from scapy.all import AsyncSniffer, Ether, Raw, conf, get_if_hwaddr, sendp, wrpcap
from scapy.contrib.pnio import ProfinetIO
from scapy.contrib.pnio_dcp import (DCP_SERVICE_ID_GET, DCP_SERVICE_ID_IDENTIFY, DCP_SERVICE_ID_SET,
                                    ProfinetDCP)

conf.verb = 0
IFACE, DEVICE, PCAP, FLAGS = sys.argv[1], sys.argv[2].lower(), sys.argv[3], sys.argv[4]
IDENTIFY_MC = "01:0e:cf:00:00:00"
SO_ATTACH_FILTER = 26
seen = []
sniffer = AsyncSniffer(iface=IFACE, store=False, prn=lambda p: seen.append((time.monotonic(), p)))
sniffer.start()
time.sleep(0.5)
xid = [0x1000]
SELF = get_if_hwaddr(IFACE).lower()


def fail(why):
    print("FAIL " + why, flush=True)
    sniffer.stop()
    wrpcap(PCAP, [p for _, p in seen if p.src.lower() == DEVICE])
    sys.exit(1)


def check(cond, why):
    if not cond:
        fail(why)
    print("ok " + why, flush=True)


def block(option, sub, value=b""):
    b = struct.pack(">BBH", option, sub, len(value)) + value
    return b + (b"\0" if len(value) % 2 else b"")


def dcp(frame_id, dst, service, blocks, delay=0, data_length=None):
    xid[0] += 1
    n = len(blocks) if data_length is None else data_length
    head = struct.pack(">BBIHH", service, 0, xid[0], delay, n)
    return Ether(dst=dst, src=SELF, type=0x8892) / ProfinetIO(frameID=frame_id) / Raw(head + blocks), xid[0]


def answers(x, since, wait, frame_id):
    end = time.monotonic() + wait
    while time.monotonic() < end:
        got = [(t, p) for t, p in seen if t >= since and p.src.lower() == DEVICE and ProfinetIO in p
               and p[ProfinetIO].frameID == frame_id and ProfinetDCP in p and p[ProfinetDCP].xid == x]
        if got:
            return got
        time.sleep(0.01)
    return []


def ask(frame_id, dst, service, blocks, answer_id, wait=5.0, delay=0):
    p, x = dcp(frame_id, dst, service, blocks, delay)
    t = time.monotonic()
    sendp(p, iface=IFACE)
    got = answers(x, t, wait, answer_id)
    if not got:
        return None, None
    # The delay on the wire: the capture's time of the request and of its
    # answer.
    sent = [q for _, q in seen if q.src.lower() == SELF and ProfinetDCP in q and q[ProfinetDCP].xid == x]
    return got[0][1], float(got[0][1].time - sent[0].time) if sent else got[0][0] - t


def blocks_of(p):
    if ProfinetDCP not in p:
        # scapy dissects no hello: its blocks are laid out as an identify
        # response's, so they are read as one.
        raw = bytearray(bytes(p[ProfinetIO].payload))
        raw[0], raw[1] = DCP_SERVICE_ID_IDENTIFY, 1
        p = ProfinetDCP(bytes(raw))
    return {(b.option, b.sub_option): b for b in p[ProfinetDCP].dcp_blocks}


def identify(blocks, delay=1, wait=5.0):
    return ask(0xFEFE, IDENTIFY_MC, DCP_SERVICE_ID_IDENTIFY, blocks, 0xFEFF, wait, delay)


def get(options):
    p, _ = ask(0xFEFD, DEVICE, DCP_SERVICE_ID_GET, b"".join(struct.pack("BB", o, s) for o, s in options), 0xFEFD)
    return p


def set_errors(blocks):
    p, _ = ask(0xFEFD, DEVICE, DCP_SERVICE_ID_SET, blocks, 0xFEFD)
    if p is None:
        fail("set answered")
    return [(b.response, b.response_sub_option, b.block_error) for b in p[ProfinetDCP].dcp_blocks]


def name_of(p):
    return blocks_of(p)[(2, 2)].name_of_station.decode()


def ip_of(p):
    b = blocks_of(p)[(1, 2)]
    return (b.ip, b.netmask, b.gateway)


# ---- identify ---------------------------------------------------------------------
p, delay = identify(block(0xFF, 0xFF))
check(p is not None, "identify all answered")
print("figure identify_all_ms %.1f" % (delay * 1000), flush=True)
check(p.dst.lower() == SELF, "identify answer addressed to the requester")
check(p[ProfinetDCP].service_id == DCP_SERVICE_ID_IDENTIFY and p[ProfinetDCP].service_type == 1, "identify response service")
b = blocks_of(p)
check(name_of(p) == "valtor-zuruv-dev", "identify name of station")
check(b[(2, 3)].vendor_id == 0xFEED and b[(2, 3)].device_id == 0xBEEF, "identify vendor and device id")
check(ip_of(p) == ("10.77.0.1", "255.255.255.0", "10.77.0.2"), "identify IP suite")
check(b[(1, 2)].block_info == 1, "identify IP set")
check(bytes(b[(2, 4)])[6] == 1, "identify role IO device")
check(b[(6, 1)].device_initiative == 1, "identify device initiative hello")
check(b[(2, 6)].alias_name.decode() == "port-001.valtor-zuruv-dev", "identify alias name")
check(bytes(b[(2, 1)])[6:18] == b"valtor-zuruv", "identify type of station")

p, _ = identify(block(2, 2, b"valtor-zuruv-dev"))
check(p is not None, "identify by matching name answered")
p, _ = identify(block(2, 2, b"other-station"), wait=1.0)
check(p is None, "identify by another name not answered")

# The spread: factor 50 puts the answer at (MAC % 50) x 10 ms.
mac = bytes.fromhex(DEVICE.replace(":", ""))
expect = ((mac[4] << 8 | mac[5]) % 50) * 10
p, delay = identify(block(0xFF, 0xFF), delay=50, wait=expect / 1000 + 3)
check(p is not None, "identify with spread answered")
print("figure identify_spread_expected_ms %d" % expect, flush=True)
print("figure identify_spread_ms %.1f" % (delay * 1000), flush=True)
# The device counts the spread on the controller's clock, which in the tests
# is paced to wall time only within a step on loaded cores: an answer sent at
# once fails this, one a fraction of a millisecond off the wire's time does
# not.
check(delay * 1000 >= expect - max(10, expect * 0.05), "identify answer not before its spread")

# ---- get and set -----------------------------------------------------------------
p = get([(2, 2), (1, 2), (2, 9)])
check(p is not None and name_of(p) == "valtor-zuruv-dev", "get name of station")
check(ip_of(p) == ("10.77.0.1", "255.255.255.0", "10.77.0.2"), "get IP suite")
errors = [(c.response, c.response_sub_option, c.block_error) for c in p[ProfinetDCP].dcp_blocks if c.option == 5]
check(errors == [(2, 9, 2)], "get of an unknown suboption answers its error")

check(set_errors(block(2, 2, b"\x00\x01robot-cell-7")) == [(2, 2, 0)], "set name permanent accepted")
check(name_of(get([(2, 2)])) == "robot-cell-7", "get the set name")
check(set_errors(block(2, 2, b"\x00\x01Bad_Name")) == [(2, 2, 3)], "set of an invalid name refused")
check(name_of(get([(2, 2)])) == "robot-cell-7", "refused name changed nothing")
ip = bytes([10, 77, 0, 9, 255, 255, 255, 0, 10, 77, 0, 2])
check(set_errors(block(1, 2, b"\x00\x00" + ip)) == [(1, 2, 0)], "set IP suite temporary accepted")
check(ip_of(get([(1, 2)])) == ("10.77.0.9", "255.255.255.0", "10.77.0.2"), "get the set IP suite")
bad = bytes([10, 77, 0, 9, 255, 0, 255, 0, 10, 77, 0, 2])
check(set_errors(block(1, 2, b"\x00\x01" + bad)) == [(1, 2, 3)], "set of a broken netmask refused")
check(set_errors(block(1, 1, b"\x00\x01" + mac)) == [(1, 1, 5)], "set of the MAC refused")
check(set_errors(block(5, 3, b"\x00\x00\x01\x00")) == [(5, 3, 0)], "set signal accepted")
p, _ = identify(block(2, 2, b"robot-cell-7"))
check(p is not None, "identify by the new name answered")

# ---- malformed and flooding --------------------------------------------------------
for raw in (struct.pack(">BBIHH", DCP_SERVICE_ID_GET, 0, 77, 0, 200) + b"\x02\x02",  # data length past the frame
            struct.pack(">BBIHH", DCP_SERVICE_ID_SET, 0, 78, 0, 8) + b"\x02\x02\x01\x00abcd",  # block past the data
            struct.pack(">BBIHH", DCP_SERVICE_ID_GET, 0, 79, 0, 3) + b"\x02\x02\x01"):  # odd get list
    t = time.monotonic()
    sendp(Ether(dst=DEVICE, src=SELF, type=0x8892) / ProfinetIO(frameID=0xFEFD) / Raw(raw), iface=IFACE)
time.sleep(0.5)
check(not [1 for tt, q in seen if tt >= t - 0.5 and q.src.lower() == DEVICE and ProfinetDCP in q
           and q[ProfinetDCP].xid in (77, 78, 79)], "malformed frames not answered")
check(get([(2, 2)]) is not None, "device answers after malformed frames")

time.sleep(0.3)  # the answer budget refills
# The answers are read from a packet socket of their own that the kernel
# fills with the device's frames only (a filter on the source address): the
# capture above sees the flood's own frames as well, thousands within a few
# milliseconds, which fill its buffer and drop the answers behind them.
mac = bytes.fromhex(DEVICE.replace(":", ""))
filter_code = [(0x20, 0, 0, 6),                                  # ld [6]: source, first four bytes
               (0x15, 0, 3, struct.unpack(">I", mac[:4])[0]),    # jeq, else drop
               (0x28, 0, 0, 10),                                 # ldh [10]: its last two bytes
               (0x15, 0, 1, struct.unpack(">H", mac[4:])[0]),    # jeq, else drop
               (0x06, 0, 0, 0x40000),                            # keep the frame
               (0x06, 0, 0, 0)]                                  # drop it
filter_buffer = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *c) for c in filter_code))
answer_socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x8892))
answer_socket.setsockopt(socket.SOL_SOCKET, SO_ATTACH_FILTER,
                         struct.pack("HL", len(filter_code), ctypes.addressof(filter_buffer)))
answer_socket.bind((IFACE, 0x8892))
# Frames built first, then sent as fast as a raw socket takes them.
FLOOD = 2000
frames, sent = [], []
for i in range(FLOOD):
    q, x = dcp(0xFEFE, IDENTIFY_MC, DCP_SERVICE_ID_IDENTIFY, block(0xFF, 0xFF), delay=1)
    frames.append(bytes(q))
    sent.append(x)
raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
raw.bind((IFACE, 0))
flood_start = time.monotonic()
for f in frames:
    raw.send(f)
flood = time.monotonic() - flood_start
raw.close()
time.sleep(1.0)
answer_socket.setblocking(False)
sent_xids = set(sent)
answered = []
while True:
    try:
        q = Ether(answer_socket.recv(2048))
    except BlockingIOError:
        break
    if ProfinetDCP in q and q[ProfinetDCP].xid in sent_xids:
        answered.append(q)
answer_socket.close()
print("figure flood_requests %d" % FLOOD, flush=True)
print("figure flood_seconds %.2f" % flood, flush=True)
print("figure flood_answers %d" % len(answered), flush=True)
check(0 < len(answered) <= 21 + int(100 * (flood + 1.0)), "identify flood answered within the budget")

# ---- restart: the permanent name stays, the temporary IP suite goes ----------------
time.sleep(0.5)
restart_at = time.monotonic()
open(os.path.join(FLAGS, "restart"), "w").close()
end = time.monotonic() + 20
while not os.path.exists(os.path.join(FLAGS, "restarted")):
    if time.monotonic() > end:
        fail("stack restarted")
    time.sleep(0.05)
time.sleep(0.5)
hello = [q for tt, q in seen if tt >= restart_at and q.src.lower() == DEVICE and ProfinetIO in q
         and q[ProfinetIO].frameID == 0xFEFC]
check(len(hello) == 1 and hello[0].dst.lower() == "01:0e:cf:00:00:01", "hello at start")
check(name_of(hello[0]) == "robot-cell-7", "hello carries the kept name")
lldp = [q for tt, q in seen if tt >= restart_at and q.src.lower() == DEVICE and q.type == 0x88CC]
check(len(lldp) >= 1 and lldp[0].dst.lower() == "01:80:c2:00:00:0e", "LLDP at start")
p, _ = identify(block(2, 2, b"robot-cell-7"))
check(p is not None and name_of(p) == "robot-cell-7", "the permanent name survives the restart")
check(ip_of(p) == ("10.77.0.1", "255.255.255.0", "10.77.0.2"), "the temporary IP suite does not")

# ---- factory reset -------------------------------------------------------------------
check(set_errors(block(5, 5, b"\x00\x00")) == [(5, 5, 0)], "factory reset accepted")
p = get([(2, 2), (1, 2)])
check(name_of(p) == "valtor-zuruv-dev", "factory reset brings the configured name back")
check(ip_of(p) == ("10.77.0.1", "255.255.255.0", "10.77.0.2"), "and the configured IP suite")
# The second LLDP frame is due 5 s after the first: waited for, within the
# same 5.5 s as ever.
end = time.monotonic() + 5.5
while True:
    lldp = [q for tt, q in seen if tt >= restart_at and q.src.lower() == DEVICE and q.type == 0x88CC]
    if len(lldp) >= 2 or time.monotonic() > end:
        break
    time.sleep(0.05)
check(len(lldp) >= 2, "LLDP again after 5 s")
if len(lldp) >= 2:
    t0 = [tt for tt, q in seen if q is lldp[0]][0]
    t1 = [tt for tt, q in seen if q is lldp[1]][0]
    print("figure lldp_interval_s %.2f" % (t1 - t0), flush=True)

sniffer.stop()
wrpcap(PCAP, [q for _, q in seen if q.src.lower() == DEVICE])
print("done", flush=True)
