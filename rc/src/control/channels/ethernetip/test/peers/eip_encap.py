"""The encapsulation layer a scanner's TCP side reads: one packet is a
24-byte header whose bytes 2-3 give the length of the body behind it."""
import struct


def recv_packet(sock):
    """The next packet's header and body; EOFError when the adapter closes."""
    head = b""
    while len(head) < 24:
        chunk = sock.recv(24 - len(head))
        if not chunk:
            raise EOFError("closed")
        head += chunk
    length = struct.unpack_from("<H", head, 2)[0]
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            raise EOFError("closed")
        body += chunk
    return head, body
