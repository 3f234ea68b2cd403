"""DCP frames by hand on a raw socket, for the peers that send what scapy
would not frame (a group address as source) or faster than its sniffer
keeps up with (a flood): the framing, the checks' output lines, and a
listener that keeps every frame the device sends."""
import socket
import struct
import sys
import threading
import time

from scapy.all import Ether
from scapy.contrib.pnio import ProfinetIO  # noqa: F401 (binds the DCP layers to their frame ids)
from scapy.contrib.pnio_dcp import ProfinetDCP

ETH_P_PROFINET = 0x8892
IDENTIFY_MC = "01:0e:cf:00:00:00"
IDENTIFY_ALL = b"\xff\xff\x00\x00"


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.split(":"))


def check(cond, why):
    if not cond:
        print("FAIL " + why, flush=True)
        sys.exit(1)
    print("ok " + why, flush=True)


def block(option, sub, value):
    b = struct.pack(">BBH", option, sub, len(value)) + value
    return b + (b"\0" if len(value) % 2 else b"")


def request(src, dst, frame_id, service, xid, blocks):
    head = struct.pack(">HBBIHH", frame_id, service, 0, xid, 1, len(blocks))
    return mac_bytes(dst) + mac_bytes(src) + struct.pack(">H", ETH_P_PROFINET) + head + blocks


class DeviceFrames:
    """Sends on `iface` and keeps, in `frames`, each frame the device with
    MAC `device` sends there, taken on a thread of its own from a plain
    socket (scapy's sniffer falls behind a flood on a loaded machine);
    `on_frame(frame)` sees each as it comes."""

    def __init__(self, iface, device, on_frame=None):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_PROFINET))
        self.sock.bind((iface, ETH_P_PROFINET))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.frames = []
        self._device = mac_bytes(device)
        self._on_frame = on_frame
        self._listening = True
        self._thread = threading.Thread(target=self._listen, daemon=True)
        self._thread.start()

    def _listen(self):
        self.sock.settimeout(0.05)
        while self._listening:
            try:
                frame, where = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            if where[2] != socket.PACKET_OUTGOING and frame[6:12] == self._device:
                self.frames.append(frame)
                if self._on_frame is not None:
                    self._on_frame(frame)

    def send(self, frame):
        self.sock.send(frame)

    def dcp_answer(self, xid, seconds):
        """The DCP layer of the device's frame with transaction `xid`, once it
        has come (within `seconds`), else None."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for frame in list(self.frames):
                p = Ether(frame)
                if ProfinetDCP in p and p[ProfinetDCP].xid == xid:
                    return p[ProfinetDCP]
            time.sleep(0.01)
        return None

    def stop(self):
        self._listening = False
        self._thread.join()
