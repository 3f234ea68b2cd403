#!/usr/bin/python3
"""A class-1 scanner's UDP side for the adapter's I/O tests, in plain
sockets: O->T packets of an open exclusive-owner connection at its RPI
(run, then two idle ones, then run), the T->O packets it gets back, and the
packets a hostile peer would send on the same port. Prints one JSON object.

Usage: eip_io_peer.py <adapter ip> <scanner ip> <stranger ip> <O->T id> <T->O id> <packets> <rpi ms> <O->T size>
"""
import json
import select
import socket
import struct
import sys
import time

adapter, scanner, stranger = sys.argv[1], sys.argv[2], sys.argv[3]
ot_id, to_id = int(sys.argv[4]), int(sys.argv[5])
packets, rpi, size = int(sys.argv[6]), int(sys.argv[7]) / 1000.0, int(sys.argv[8])

io = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
io.bind((scanner, 2222))
other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
other.bind((stranger, 0))


def packet(conn, seq, count, header, data):
    body = struct.pack("<H", count) + (struct.pack("<I", header) if header is not None else b"") + data
    return struct.pack("<HHHII", 2, 0x8002, 8, conn, seq) + struct.pack("<HH", 0x00B1, len(body)) + body


def pattern(k):
    # Starts below 0x64, so it never begins like the idle or hostile fills.
    return bytes(((k % 100) + i) & 0xFF for i in range(size))


received = []


def collect(until):
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return
        ready, _, _ = select.select([io], [], [], left)
        if not ready:
            continue
        data, source = io.recvfrom(4096)
        received.append((data, source))


seq = 0
start = time.monotonic()
for k in range(packets):
    seq += 1
    idle = k in (packets // 2, packets // 2 + 1)
    data = bytes([0x77]) * size if idle else pattern(k)
    io.sendto(packet(ot_id, seq, seq & 0xFFFF, 0 if idle else 1, data), (adapter, 2222))
    collect(start + (k + 1) * rpi)
elapsed = time.monotonic() - start

# What a hostile or confused peer sends; none of it may reach the assembly.
last_good = seq
hostile = [
    (io, packet(ot_id ^ 0x5555, seq + 1, 1, 1, bytes([0xEE]) * size)),  # unknown id
    (other, packet(ot_id, seq + 1, 1, 1, bytes([0xDD]) * size)),  # another address
    (io, packet(ot_id, seq + 1, 1, 1, bytes([0xDD]) * (size - 1))),  # one byte short
    (io, packet(ot_id, seq + 1, 1, 1, bytes([0xDD]) * (size + 1))),  # one byte long
    (io, packet(ot_id, 1, 1, 1, bytes([0xCC]) * size)),  # an old sequence number
    (io, packet(ot_id, seq, 1, 1, bytes([0xCC]) * size)),  # the last one again
    (io, b"\x02\x00"),  # cut short
    (io, packet(ot_id, seq + 1, 1, 1, bytes([0xDD]) * size)[:-3]),  # item length past the datagram
    (io, struct.pack("<H", 3) + packet(ot_id, seq + 1, 1, 1, bytes([0xDD]) * size)[2:]),  # three items
    (io, bytes(1500)),  # over-long
]
for sock, data in hostile:
    sock.sendto(data, (adapter, 2222))
time.sleep(0.05)
seq += 1
final = pattern(200)
io.sendto(packet(ot_id, seq, seq & 0xFFFF, 1, final), (adapter, 2222))
collect(time.monotonic() + 0.3)

to_packets = []
for data, source in received:
    if len(data) < 20:
        to_packets.append({"bad": True})
        continue
    count, t1, l1, conn, s = struct.unpack_from("<HHHII", data)
    t2, l2, c = struct.unpack_from("<HHH", data, 14)
    to_packets.append({"items": count, "type1": t1, "len1": l1, "conn": conn, "seq": s, "type2": t2,
                       "len2": l2, "count": c, "length": len(data), "from": source[0], "port": source[1],
                       "head": list(data[20:24])})
print(json.dumps({"sent": packets + 1, "seconds": elapsed, "last_good": last_good,
                  "hostile": len(hostile), "final_head": list(final[:4]), "received": to_packets}))
