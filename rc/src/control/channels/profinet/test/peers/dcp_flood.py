#!/usr/bin/python3
"""A stranger on the link flooding the device with permanent sets whose
values alternate, at a steady pace within the device's answer budget: set k
(its own transaction) carries the name "flood-even" and IP 10.77.0.20 for an
even k, "flood-odd" and 10.77.0.21 for an odd one, and the last of n sets
"flood-last-<n>" and 10.77.0.22, values no earlier set had (netmask
255.255.255.0, gateway 10.77.0.2 for all). Every set must be answered with both blocks taken
(scapy's pnio_dcp layer dissects the answers). <answered file> is made the
moment the last set's answer arrives (for a test that stops the device
then); with "identify" an identify must then name the last set's values.
With "answered" (for a device whose answer budget counts the ticks of a
clock that may fall behind the wall) a set may go unanswered, but every
answer must say taken, and the last set is repeated until it is answered.

argv: interface, device MAC, sets, sets per second, answered file,
["identify"], ["answered"].
Prints "ok <check>" lines and "figure <name> <value>"; exits 1 with the
failed check."""
import os
import socket
import struct
import sys
import threading
import time

from scapy.all import Ether, get_if_hwaddr
from scapy.contrib.pnio import ProfinetIO  # noqa: F401 (binds the DCP layers to their frame ids)
from scapy.contrib.pnio_dcp import ProfinetDCP

IFACE, DEVICE = sys.argv[1], sys.argv[2].lower()
SETS, RATE, ANSWERED = int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
IDENTIFY = "identify" in sys.argv[6:]
ANSWERED_ONLY = "answered" in sys.argv[6:]
SELF = get_if_hwaddr(IFACE).lower()
ETH_P_PROFINET = 0x8892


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


def values(k):
    if k == SETS - 1:
        return "flood-last-%d" % SETS, 22
    return ("flood-even", 20) if k % 2 == 0 else ("flood-odd", 21)


def request(frame_id, dst, service, xid, blocks):
    head = struct.pack(">HBBIHH", frame_id, service, 0, xid, 1, len(blocks))
    return mac_bytes(dst) + mac_bytes(SELF) + struct.pack(">H", ETH_P_PROFINET) + head + blocks


def set_request(k):
    name, last = values(k)
    ip = struct.pack(">III", 0x0A4D0000 | last, 0xFFFFFF00, 0x0A4D0002)
    blocks = block(2, 2, b"\x00\x01" + name.encode()) + block(1, 2, b"\x00\x01" + ip)
    return request(0xFEFD, DEVICE, 4, 0x7000 + k, blocks)


# The device's frames, taken by a plain socket (scapy's sniffer falls behind
# a flood on a loaded machine) and dissected afterwards.
sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_PROFINET))
sock.bind((IFACE, ETH_P_PROFINET))
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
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
            # Frame id, service, type and xid of the last set's answer.
            if frame[14:22] == struct.pack(">HBBI", 0xFEFD, 4, 1, 0x7000 + SETS - 1):
                open(ANSWERED, "w").close()


listener = threading.Thread(target=listen, daemon=True)
listener.start()
start = time.monotonic()
for k in range(SETS):
    # Paced on absolute times, so that a late send does not push the rest.
    delay = start + k / RATE - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    sock.send(set_request(k))
elapsed = time.monotonic() - start
print("figure flood_seconds %.3f" % elapsed, flush=True)
end = time.monotonic() + (5 if ANSWERED_ONLY else 2)
repeat = time.monotonic() + 0.5
while not os.path.exists(ANSWERED) and time.monotonic() < end:
    if ANSWERED_ONLY and time.monotonic() > repeat:
        sock.send(set_request(SETS - 1))
        repeat = time.monotonic() + 0.1
    time.sleep(0.01)
# The answers still on their way.
time.sleep(0.2)

answered = {}
for frame in frames:
    p = Ether(frame)
    if ProfinetDCP in p and p[ProfinetDCP].service_id == 4 and p[ProfinetDCP].service_type == 1:
        answered[p[ProfinetDCP].xid] = [(b.option, b.sub_option, b.response, b.response_sub_option, b.block_error)
                                        for b in p[ProfinetDCP].dcp_blocks]
print("figure answered %d" % len(answered), flush=True)
# Each answer block: the control option's response (5, 4) naming the block
# it answers (name 2/2, IP suite 1/2) and its error (0: taken).
wrong = [k for k in range(SETS) if answered.get(0x7000 + k) != [(5, 4, 2, 2, 0), (5, 4, 1, 2, 0)]
         and (not ANSWERED_ONLY or 0x7000 + k in answered or k == SETS - 1)]
if wrong:
    print("first unanswered or refused: %d %s" % (wrong[0], answered.get(0x7000 + wrong[0])), flush=True)
if ANSWERED_ONLY:
    check(not wrong, "the last set and every one of the %d answered, both blocks taken" % len(answered))
else:
    check(not wrong, "every one of %d sets answered, both blocks taken" % SETS)

if not IDENTIFY:
    listening[0] = False
    listener.join()
    print("done", flush=True)
    sys.exit(0)
frames.clear()
sock.send(request(0xFEFE, "01:0e:cf:00:00:00", 5, 0x6FFF, b"\xff\xff\x00\x00"))
end = time.monotonic() + 3
identity = None
while identity is None and time.monotonic() < end:
    for frame in list(frames):
        p = Ether(frame)
        if ProfinetDCP in p and p[ProfinetDCP].xid == 0x6FFF:
            identity = p[ProfinetDCP]
    time.sleep(0.01)
listening[0] = False
listener.join()
check(identity is not None, "identify answered")
name, last = values(SETS - 1)
names = [b.name_of_station.decode() for b in identity.dcp_blocks if (b.option, b.sub_option) == (2, 2)]
ips = [b.ip for b in identity.dcp_blocks if (b.option, b.sub_option) == (1, 2)]
check(names == [name], "name of station %s (got %s)" % (name, names))
check(ips == ["10.77.0.%d" % last], "IP 10.77.0.%d (got %s)" % (last, ips))
print("done", flush=True)
