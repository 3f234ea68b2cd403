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
import struct
import sys
import time

from dcp_frames import IDENTIFY_ALL, IDENTIFY_MC, DeviceFrames, block, check, request
from scapy.all import Ether, get_if_hwaddr
from scapy.contrib.pnio_dcp import ProfinetDCP

IFACE, DEVICE = sys.argv[1], sys.argv[2].lower()
SETS, RATE, ANSWERED = int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
IDENTIFY = "identify" in sys.argv[6:]
ANSWERED_ONLY = "answered" in sys.argv[6:]
SELF = get_if_hwaddr(IFACE).lower()


def values(k):
    if k == SETS - 1:
        return "flood-last-%d" % SETS, 22
    return ("flood-even", 20) if k % 2 == 0 else ("flood-odd", 21)


def set_request(k):
    name, last = values(k)
    ip = struct.pack(">III", 0x0A4D0000 | last, 0xFFFFFF00, 0x0A4D0002)
    blocks = block(2, 2, b"\x00\x01" + name.encode()) + block(1, 2, b"\x00\x01" + ip)
    return request(SELF, DEVICE, 0xFEFD, 4, 0x7000 + k, blocks)


def mark_answered(frame):
    # Frame id, service, type and xid of the last set's answer.
    if frame[14:22] == struct.pack(">HBBI", 0xFEFD, 4, 1, 0x7000 + SETS - 1):
        open(ANSWERED, "w").close()


# The device's frames, dissected afterwards.
device = DeviceFrames(IFACE, DEVICE, mark_answered)
start = time.monotonic()
for k in range(SETS):
    # Paced on absolute times, so that a late send does not push the rest.
    delay = start + k / RATE - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    device.send(set_request(k))
elapsed = time.monotonic() - start
print("figure flood_seconds %.3f" % elapsed, flush=True)
end = time.monotonic() + (5 if ANSWERED_ONLY else 2)
repeat = time.monotonic() + 0.5
while not os.path.exists(ANSWERED) and time.monotonic() < end:
    if ANSWERED_ONLY and time.monotonic() > repeat:
        device.send(set_request(SETS - 1))
        repeat = time.monotonic() + 0.1
    time.sleep(0.01)
# The answers still on their way.
time.sleep(0.2)

answered = {}
for frame in device.frames:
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
    device.stop()
    print("done", flush=True)
    sys.exit(0)
device.frames.clear()
device.send(request(SELF, IDENTIFY_MC, 0xFEFE, 5, 0x6FFF, IDENTIFY_ALL))
identity = device.dcp_answer(0x6FFF, 3)
device.stop()
check(identity is not None, "identify answered")
name, last = values(SETS - 1)
names = [b.name_of_station.decode() for b in identity.dcp_blocks if (b.option, b.sub_option) == (2, 2)]
ips = [b.ip for b in identity.dcp_blocks if (b.option, b.sub_option) == (1, 2)]
check(names == [name], "name of station %s (got %s)" % (name, names))
check(ips == ["10.77.0.%d" % last], "IP 10.77.0.%d (got %s)" % (last, ips))
print("done", flush=True)
