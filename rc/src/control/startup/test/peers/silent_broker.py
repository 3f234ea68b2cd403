"""A broker that never serves: listens on a loopback port, prints the port,
then takes connections and, by its mode, either never sends anything
("silent") or answers the first CONNECT with a CONNACK and then neither
reads nor answers anything more ("connack"). It prints "accepted" on
accepting and, in "connack" mode, "subscribe" once the client's first packet
after the CONNACK has begun to arrive. Runs until it is ended.

usage: silent_broker.py silent|connack
"""
import socket
import sys
import time

MAX_CONNECT = 65536  # no CONNECT of ours comes near it


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_packet(conn):
    """One MQTT packet's type byte and body (bounded), or None at the end."""
    head = conn.recv(1)
    if not head:
        return None
    length, shift = 0, 0
    for _ in range(4):
        b = conn.recv(1)
        if not b:
            return None
        length |= (b[0] & 0x7F) << shift
        shift += 7
        if not b[0] & 0x80:
            break
    if length > MAX_CONNECT:
        return None
    body = b""
    while len(body) < length:
        part = conn.recv(length - len(body))
        if not part:
            return None
        body += part
    return head[0], body


def main():
    mode = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    say(str(listener.getsockname()[1]))
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)
        say("accepted")
        if mode != "connack":
            continue
        packet = read_packet(conn)
        if packet is None or packet[0] >> 4 != 1:
            continue
        conn.sendall(bytes([0x20, 0x02, 0x00, 0x00]))
        # The next packet's first byte, then nothing is read any more.
        if conn.recv(1):
            say("subscribe")
        while True:
            time.sleep(3600)


if __name__ == "__main__":
    main()
