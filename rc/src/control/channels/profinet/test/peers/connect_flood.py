#!/usr/bin/python3
"""A hostile station flooding the connection manager's port with Connect
calls from forged IPv4 sources, over plain raw sockets: Ethernet, IPv4 and
UDP headers written here around two calls scapy's pnio_rpc layers build
once, a sound Connect of the device's 13-slot plan and one whose blocks
are cut short, each from every source. Each of several processes sends
the frames in turn for a while: back to back, or at a pace of its own.

Usage: connect_flood.py <source dir> <interface> <device MAC> <device IP>
       <first source IP> <sources> <seconds> <processes> [<frames a second>]
Prints "connect_frames=<n>", the frames sent in all.
"""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(sys.argv[1], "libs/pnio/test/peers"))
import pnio_requests as pn  # noqa: E402
from scapy.all import get_if_hwaddr  # noqa: E402
from frame_flood import flood  # noqa: E402

IFACE, DEVICE_MAC, DEVICE_IP = sys.argv[2], sys.argv[3], sys.argv[4]
FIRST, SOURCES = struct.unpack("!I", socket.inet_aton(sys.argv[5]))[0], int(sys.argv[6])
SECONDS, PROCESSES = float(sys.argv[7]), int(sys.argv[8])
RATE = float(sys.argv[9]) if len(sys.argv) > 9 else 0.0


def checksum(header):
    total = sum(struct.unpack("!%dH" % (len(header) // 2), header))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame(source_ip, payload):
    # UDP without its optional checksum; the IPv4 header's own is needed.
    udp = struct.pack("!HHHH", 34964, 34964, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                     struct.pack("!I", source_ip), socket.inet_aton(DEVICE_IP))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    own = bytes.fromhex(get_if_hwaddr(IFACE).replace(":", ""))
    return bytes.fromhex(DEVICE_MAC.replace(":", "")) + own + b"\x08\x00" + ip + udp


SOUND = bytes(pn.rpc(0, pn.connect_blocks(pn.device_plan()), seq=1))
CALLS = [SOUND, SOUND[:-40]]


if __name__ == "__main__":
    frames = [frame(FIRST + k, c) for k in range(SOURCES) for c in CALLS]
    print("connect_frames=%d" % flood(IFACE, SECONDS, PROCESSES, lambda k: frames, RATE), flush=True)
