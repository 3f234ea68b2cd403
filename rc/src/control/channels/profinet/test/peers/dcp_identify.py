#!/usr/bin/python3
"""Strangers' identify requests with long response delays, then a
controller's own identify with no delay: the controller's answer must not
wait for theirs. scapy frames the requests and dissects the answers.

argv: interface, device MAC. Prints "ok <check>" lines; exits 1 with the
failed check."""
import struct
import sys
import time

from scapy.all import AsyncSniffer, Ether, Raw, conf, get_if_hwaddr, sendp
from scapy.contrib.pnio import ProfinetIO
from scapy.contrib.pnio_dcp import DCP_SERVICE_ID_IDENTIFY, ProfinetDCP

conf.verb = 0
IFACE, DEVICE = sys.argv[1], sys.argv[2].lower()
SELF = get_if_hwaddr(IFACE).lower()
IDENTIFY_MC = "01:0e:cf:00:00:00"
ALL = b"\xff\xff\x00\x00"
seen = []
sniffer = AsyncSniffer(iface=IFACE, store=False, prn=lambda p: seen.append((time.monotonic(), p)))
sniffer.start()
time.sleep(0.5)


def check(cond, why):
    if not cond:
        print("FAIL " + why, flush=True)
        sniffer.stop()
        sys.exit(1)
    print("ok " + why, flush=True)


def identify_frame(src, xid, factor):
    head = struct.pack(">BBIHH", DCP_SERVICE_ID_IDENTIFY, 0, xid, factor, len(ALL))
    return Ether(dst=IDENTIFY_MC, src=src, type=0x8892) / ProfinetIO(frameID=0xFEFE) / Raw(head + ALL)


def identify(src, xid, factor):
    sendp(identify_frame(src, xid, factor), iface=IFACE)


def answered(xid, to, since):
    return [t for t, p in seen if t >= since and p.src.lower() == DEVICE and p.dst.lower() == to
            and ProfinetIO in p and p[ProfinetIO].frameID == 0xFEFF and ProfinetDCP in p and p[ProfinetDCP].xid == xid]


def requested(xid, since):
    return [t for t, p in seen if t >= since and p.src.lower() == SELF and ProfinetIO in p
            and p[ProfinetIO].frameID == 0xFEFE and bytes(p[ProfinetIO].payload)[2:6] == struct.pack(">I", xid)]


def wait_answer(xid, to, since, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = answered(xid, to, since)
        if got:
            return got[0] - since
        time.sleep(0.01)
    return None


# The device's share of a delay factor: (the MAC's last two bytes modulo the
# factor) x 10 ms. The factor that makes it longest, and one that makes it
# about half a second.
mac = bytes.fromhex(DEVICE.replace(":", ""))
spread = mac[4] << 8 | mac[5]
longest = max(range(2, 6401), key=lambda f: spread % f)
long_ms = spread % longest * 10
short = [f for f in range(2, 6401) if 300 <= spread % f * 10 <= 900]
check(long_ms >= 5000, "a delay factor that holds an answer %d ms" % long_ms)
check(bool(short), "a delay factor that holds an answer under a second")
short_ms = spread % short[0] * 10

# A stranger's answer waits long; a second stranger's for half a second.
t0 = time.monotonic()
identify("02:00:00:00:66:01", 0x6601, longest)
identify("02:00:00:00:66:02", 0x6602, short[0])
time.sleep(0.1)
identify(SELF, 0x6603, 0)
delay = wait_answer(0x6603, SELF, t0, 2.0)
check(delay is not None, "the controller's identify answered beside a stranger's waiting one")
got = wait_answer(0x6602, "02:00:00:00:66:02", t0, 3.0)
check(got is not None and got >= short_ms / 1000 - 0.05, "the second stranger answered after its own delay")
check(not answered(0x6601, "02:00:00:00:66:01", t0), "the long delay not cut short")

# Every place taken by strangers with long delays, from as many sources:
# the controller's request still gets in.
time.sleep(0.3)  # the answer budget refills
t1 = time.monotonic()
for k in range(16):
    identify("02:00:00:00:67:%02x" % k, 0x6700 + k, longest)
time.sleep(0.1)
identify(SELF, 0x6604, 1)
check(wait_answer(0x6604, SELF, t1, 2.0) is not None, "the controller's identify answered with every place taken")

# A repeat of a waiting request gets one answer, not two. Both go out in
# one send, back to back: two sends of their own can lie further apart on a
# loaded machine than the answer's delay, and a repeat that comes after the
# answer is a new request.
time.sleep(0.3)
t2 = time.monotonic()
sendp([identify_frame(SELF, 0x6605, short[0])] * 2, iface=IFACE)
check(wait_answer(0x6605, SELF, t2, 3.0) is not None, "a repeated identify answered")
time.sleep(0.3)
check(len(requested(0x6605, t2)) == 2, "the identify went out twice")
check(len(answered(0x6605, SELF, t2)) == 1, "a repeated identify answered once")
sniffer.stop()
print("done", flush=True)
