#!/usr/bin/python3
"""A flood of DCP requests of one shape from forged sources, far above the
device's answer budgets, while a controller (this end's own MAC) asks for
its device by name, identifies all, and gets the device's name, ten times a
second each.

Shapes: "all" identify-all; "other" identify by another station's name;
"get" gets of the name sent to the device.

Every one of the controller's requests must be answered, but those of the
flood's own shape: a forged request cannot be told from the controller's
of the same shape, so that count is only printed. A flood that names
another station is never answered and costs nothing. The device answers a
flood no more than its budget (kAnswerBurst at once, then one per 10 ms).

argv: interface, device MAC, device name, shape. Prints "ok <check>" and
"figure <name> <value>" lines; exits 1 with the failed check."""
import random
import struct
import sys
import threading
import time

from dcp_frames import IDENTIFY_ALL, IDENTIFY_MC, DeviceFrames, block, check, request
from scapy.all import get_if_hwaddr

IFACE, DEVICE, NAME, SHAPE = sys.argv[1], sys.argv[2].lower(), sys.argv[3].encode(), sys.argv[4]
SELF = get_if_hwaddr(IFACE).lower()
ANSWER_BURST, ANSWER_REFILL_S = 20, 0.010
FLOOD_RATE, FLOOD_S = 2000.0, 2.5
ASKS, ASK_EVERY_S = 20, 0.1
NAMED_XID, ALL_XID, GET_XID = 0x71000000, 0x72000000, 0x73000000


def forged_source(rng):
    return "02:%02x:%02x:%02x:%02x:%02x" % tuple(rng.randrange(256) for _ in range(5))


def flood_frame(rng, k):
    src = forged_source(rng)
    xid = 0x50000000 + k
    if SHAPE == "all":
        return request(src, IDENTIFY_MC, 0xFEFE, 5, xid, IDENTIFY_ALL)
    if SHAPE == "other":
        return request(src, IDENTIFY_MC, 0xFEFE, 5, xid, block(2, 2, b"another-station"))
    if SHAPE == "get":
        return request(src, DEVICE, 0xFEFD, 3, xid, b"\x02\x02")
    raise SystemExit("no shape " + SHAPE)


device = DeviceFrames(IFACE, DEVICE)
sent = [0]
flood_ended = [0.0]


def flood():
    rng = random.Random(7)
    start = time.monotonic()
    k = 0
    while time.monotonic() - start < FLOOD_S:
        # Paced on absolute times in batches of 10 ms.
        due = int((time.monotonic() - start) * FLOOD_RATE)
        while k < due:
            device.send(flood_frame(rng, k))
            k += 1
        time.sleep(0.002)
    sent[0] = k
    flood_ended[0] = time.monotonic() - start


started = time.monotonic()
flooding = threading.Thread(target=flood)
flooding.start()
time.sleep(0.3)
for k in range(ASKS):
    device.send(request(SELF, IDENTIFY_MC, 0xFEFE, 5, NAMED_XID + k, block(2, 2, NAME)))
    device.send(request(SELF, IDENTIFY_MC, 0xFEFE, 5, ALL_XID + k, IDENTIFY_ALL))
    device.send(request(SELF, DEVICE, 0xFEFD, 3, GET_XID + k, b"\x02\x02"))
    time.sleep(ASK_EVERY_S)
flooding.join()
time.sleep(0.5)
device.stop()


SELF_BYTES = bytes(int(x, 16) for x in SELF.split(":"))
# The transactions of the device's answers to the controller: identify
# answers (frame id 0xFEFF) and get answers (0xFEFD, service 3, type 1).
own = {struct.unpack_from(">I", f, 18)[0] for f in device.frames if f[0:6] == SELF_BYTES and (
    struct.unpack_from(">H", f, 14)[0] == 0xFEFF or f[14:18] == b"\xfe\xfd\x03\x01")}
answered = {name: len([k for k in range(ASKS) if xid + k in own])
            for name, xid in (("named", NAMED_XID), ("all", ALL_XID), ("get", GET_XID))}
to_flood = len([f for f in device.frames if f[0:6] != SELF_BYTES])
rate = sent[0] / flood_ended[0]
budget = ANSWER_BURST + flood_ended[0] / ANSWER_REFILL_S
print("figure flood-rate %.0f" % rate, flush=True)
for name in ("named", "all", "get"):
    print("figure %s-answered %d/%d" % (name, answered[name], ASKS), flush=True)
print("figure flood-answered %d (its budget %.0f)" % (to_flood, budget), flush=True)
check(rate >= 10 / ANSWER_REFILL_S, "the flood ran at ten times its budget or more")
check(answered["named"] == ASKS, "every identify by the device's name answered")
for name in ("all", "get"):
    if name != SHAPE:
        check(answered[name] == ASKS, "every %s answered beside a flood of %s" % (name, SHAPE))
if SHAPE == "other":
    check(to_flood == 0, "no request naming another station answered")
else:
    # The controller's own request of the shape shares the flood's budget;
    # the device's ticks and this end's clock start and end a few
    # milliseconds apart, a refill or so.
    check(to_flood + answered[SHAPE] <= budget + 5, "the flood answered within its budget")
print("done", flush=True)
