"""A broker that never serves: listens on a loopback port, prints the port,
then takes connections and, by its mode, either never sends anything
("silent"), or answers the first CONNECT with a CONNACK and then neither
reads nor answers anything more ("connack"), or serves every connection
(CONNACK, SUBACK, PINGRESP) but delivers QoS 2 messages on the first topic
a client subscribes and never releases them, so that each stays in flight
("qos2"), or answers every CONNECT with a CONNACK refusing it with return
code 5, not authorized, and closes the connection ("refuse"). It prints
"accepted" on accepting; in "connack" mode "subscribe" once the client's
first packet after the CONNACK has begun to arrive; in "qos2" mode "held"
once a client has acknowledged the first delivery (PUBREC), for each
connection; in "refuse" mode "refused" after each refusal. Runs until it is
ended.

usage: silent_broker.py silent|connack|qos2|refuse
"""
import socket
import struct
import sys
import threading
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


HELD_DELIVERIES = 50
REFUSED_NOT_AUTHORIZED = 5  # a CONNACK's return code


def publish_qos2(topic, packet_id):
    body = struct.pack(">H", len(topic)) + topic + struct.pack(">H", packet_id) + b"{}"
    return bytes([0x34, len(body)]) + body


def serve_unreleased(conn):
    """CONNACK, SUBACKs and PINGRESPs; QoS 2 deliveries that are never released."""
    conn.sendall(bytes([0x20, 0x02, 0x00, 0x00]))
    delivered = held = False
    while True:
        packet = read_packet(conn)
        if packet is None:
            return
        kind, body = packet[0] >> 4, packet[1]
        if kind == 8:  # SUBSCRIBE: its packet id, then the first topic
            conn.sendall(bytes([0x90, 0x03]) + body[:2] + b"\x00")
            if not delivered:
                delivered = True
                topic = body[4:4 + struct.unpack(">H", body[2:4])[0]]
                for packet_id in range(1, HELD_DELIVERIES + 1):
                    conn.sendall(publish_qos2(topic, packet_id))
        elif kind == 12:  # PINGREQ
            conn.sendall(bytes([0xD0, 0x00]))
        elif kind == 5 and not held:  # PUBREC: the flow waits for a PUBREL
            held = True
            say("held")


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
        if mode == "qos2":
            packet = read_packet(conn)
            if packet is not None and packet[0] >> 4 == 1:
                threading.Thread(target=serve_unreleased, args=(conn,), daemon=True).start()
            continue
        if mode == "refuse":
            packet = read_packet(conn)
            if packet is not None and packet[0] >> 4 == 1:
                conn.sendall(bytes([0x20, 0x02, 0x00, REFUSED_NOT_AUTHORIZED]))
                say("refused")
            conn.close()
            held.remove(conn)
            continue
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
