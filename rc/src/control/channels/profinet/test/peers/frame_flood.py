#!/usr/bin/python3
"""A hostile station flooding the link with the frames it is given, over
plain raw sockets: each of several processes sends the frames in turn,
back to back, for a while (as fast as the machine lets it: a send the
link's queue refuses is counted as not sent and the next one tried).

Usage: frame_flood.py <interface> <seconds> <processes> <frame hex>...
Prints "flood_frames=<n>", the frames sent in all.
"""
import multiprocessing
import socket
import sys
import time


def flood(interface, seconds, frames, index, counts):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((interface, 0))
    sent = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for _ in range(64):
            for data in frames:
                try:
                    s.send(data)
                    sent += 1
                except OSError:
                    pass
    counts[index] = sent


if __name__ == "__main__":
    interface, seconds, processes = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    frames = [bytes.fromhex(h) for h in sys.argv[4:]]
    counts = multiprocessing.Array("q", processes)
    workers = [multiprocessing.Process(target=flood, args=(interface, seconds, frames, k, counts))
               for k in range(processes)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print("flood_frames=%d" % sum(counts), flush=True)
