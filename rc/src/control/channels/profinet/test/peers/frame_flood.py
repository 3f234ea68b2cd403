#!/usr/bin/python3
"""A hostile station flooding the link with the frames it is given, over
plain raw sockets: each of several processes sends its frames in turn, for
a while, back to back (as fast as the machine lets it: a send the link's
queue refuses is counted as not sent and the next one tried) or at a pace
of its own. The LLDP and Connect floods send their frames through flood().

Usage: frame_flood.py <interface> <seconds> <processes> <frame hex>...
Prints "flood_frames=<n>", the frames sent in all.
"""
import multiprocessing
import socket
import sys
import time


def _send(interface, seconds, frames, rate, index, counts):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((interface, 0))
    sent = tried = 0
    start = time.monotonic()
    end = start + seconds
    while True:
        for data in frames:
            try:
                s.send(data)
                sent += 1
            except OSError:
                pass
            tried += 1
            # The clock is read every 50 sends, not every send.
            if tried % 50 == 0:
                now = time.monotonic()
                if now >= end:
                    counts[index] = sent
                    return
                # Paced on absolute times, so that a late send does not slow the rest.
                if rate > 0 and start + sent / rate > now:
                    time.sleep(start + sent / rate - now)


def flood(interface, seconds, processes, frames_of, rate=0.0):
    """Sends frames_of(k) from process k, at `rate` frames a second each
    (0: back to back), for `seconds`; returns the frames sent in all."""
    counts = multiprocessing.Array("q", processes)
    workers = [multiprocessing.Process(target=_send, args=(interface, seconds, frames_of(k), rate, k, counts))
               for k in range(processes)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return sum(counts)


if __name__ == "__main__":
    frames = [bytes.fromhex(h) for h in sys.argv[4:]]
    sent = flood(sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), lambda k: frames)
    print("flood_frames=%d" % sent, flush=True)
