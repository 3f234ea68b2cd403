"""The framing every PROFINET IO controller peer of the device's tests
speaks, built on scapy's PROFINET layers: connectionless RPC calls over
UDP 34964 (repeated on silence, the device's own calls kept aside), the
answer to the device's ApplicationReady, the cyclic output frame and its
cycle counter, the frame id of a received RT frame, and the tshark capture
of the wire.

Importing it runs nothing but putting the codec peers' folder
(libs/pnio/test/peers, for pnio_requests) on sys.path.
"""
import ctypes
import os
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), *[os.pardir] * 7, "libs", "pnio", "test",
                                "peers"))
import pnio_requests as pn  # noqa: E402
from scapy.all import Dot1Q, Ether  # noqa: E402
from scapy.contrib.pnio import PNIORealTimeCyclicDefaultRawData, PNIORealTimeCyclicPDU, ProfinetIO  # noqa: E402
from scapy.contrib.pnio_rpc import IODControlRes, PNIOServiceResPDU  # noqa: E402
from scapy.layers.dcerpc import DceRpc4  # noqa: E402

PORT = 34964
# Data status of a good output frame: primary, valid, run, no problem.
DATA_STATUS_GOOD = 0x35


class RpcLink:
    """The controller's end of the connection manager: calls to the device
    and the answers to the device's own calls."""

    def __init__(self, device_ip):
        self.device_ip = device_ip
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("0.0.0.0", PORT))
        self.sequence = 0
        # Datagrams sent and received: what a capture of the link holds at
        # least.
        self.sent = 0
        self.received = 0
        # The device's own calls (rpc, datagram) that came while a response
        # was awaited.
        self.pending = []

    def receive(self, timeout):
        """One datagram and its source, or (None, None) after `timeout` s."""
        self.sock.settimeout(max(timeout, 0.001))
        try:
            answer = self.sock.recvfrom(65535)
        except socket.timeout:
            return None, None
        self.received += 1
        return answer

    def send(self, datagram):
        self.sock.sendto(datagram, (self.device_ip, PORT))
        self.sent += 1

    def call(self, opnum, blocks, seq=None, tries=3, raw=None):
        """A call and its response (rpc, datagram), repeated on silence as a
        connectionless RPC client does; (None, None) when the device never
        answered. `raw` sends those bytes in place of the built request."""
        if seq is None:
            self.sequence += 1
            seq = self.sequence
        request = raw if raw is not None else bytes(pn.rpc(opnum, blocks, seq=seq))
        for _ in range(tries):
            self.send(request)
            deadline = time.time() + 2.0
            while time.time() < deadline:
                data, _ = self.receive(deadline - time.time())
                if data is None:
                    break
                rpc = DceRpc4(data)
                if rpc.ptype == 2 and rpc.seqnum == seq and str(rpc.act_id) == pn.ACTIVITY:
                    return rpc, data
                self.pending.append((rpc, data))
        return None, None

    def answer_application_ready(self, wait=5.0, answer=True, seen_call=None, ended=None, tail=1.5):
        """Waits for the device's ApplicationReady and answers it (unless
        `answer` is false); the number of times it came. `seen_call(rpc)`
        is told of each. Unanswered, it waits all of `wait`, or, once
        `ended()` (looked at every 50 ms) says the AR is over, `tail`
        seconds more: a call that still came would be counted."""
        seen = 0
        deadline = time.time() + wait
        while time.time() < deadline:
            if ended is not None and ended():
                deadline = min(deadline, time.time() + tail)
                ended = None
            if self.pending:
                rpc, _ = self.pending.pop(0)
            else:
                left = deadline - time.time()
                data, _ = self.receive(left if ended is None else min(left, 0.05))
                if data is None:
                    if ended is None:
                        break
                    continue
                rpc = DceRpc4(data)
            if rpc.ptype != 0 or str(rpc.if_id) != pn.CONTROLLER_IF or rpc.opnum != 4:
                continue
            seen += 1
            if seen_call is not None:
                seen_call(rpc)
            if not answer:
                continue
            block = rpc.blocks[0]
            res = IODControlRes(ARUUID=block.ARUUID, SessionKey=block.SessionKey, ControlCommand_Done=1)
            res.block_type = 0x8112
            reply = DceRpc4(ptype="response", flags1=0x0A, endian=rpc.endian, opnum=4, seqnum=rpc.seqnum,
                            if_id=pn.CONTROLLER_IF, object=rpc.object, act_id=rpc.act_id) / \
                PNIOServiceResPDU(status=0, blocks=[res])
            self.send(bytes(reply))
            return seen
        return seen


def status_of(rpc):
    return int(rpc[PNIOServiceResPDU].status)


def blocks_of(rpc):
    return rpc[PNIOServiceResPDU].blocks


def output_frame(device, own, frame_id, sdu, counter=0, status=DATA_STATUS_GOOD):
    """A cyclic output frame of the controller (VLAN priority 6)."""
    return (Ether(dst=device, src=own) / Dot1Q(prio=6, vlan=0) / ProfinetIO(frameID=frame_id) /
            PNIORealTimeCyclicPDU(data=[PNIORealTimeCyclicDefaultRawData(data=sdu)], cycleCounter=counter,
                                  dataStatus=status, transferStatus=0))


def set_cycle_counter(frame, counter):
    """Puts `counter` into the built output frame `frame` (a bytearray)."""
    frame[-4:-2] = (counter & 0xFFFF).to_bytes(2, "big")


# SO_ATTACH_FILTER and SO_RCVBUFFORCE of <asm-generic/socket.h>; python's
# socket module lacks both.
SO_ATTACH_FILTER = 26
SO_RCVBUFFORCE = 33


def deep_receive_queue(sock):
    """A receive queue of 16 MiB on `sock` (root may go past rmem_max): a
    peer that a loaded machine stalls for a while must find the frames of
    that while still queued. The default queue holds about a tenth of a
    second of a link's RT frames."""
    sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 16 << 20)


# The classic BPF programs attached, kept alive with their sockets.
_filters = []


def keep_only_frame_id(sock, frame_id):
    """Lets only the PROFINET frames of `frame_id` reach the packet socket
    `sock`, with or without their VLAN tag (the kernel may have taken the
    tag off): the kernel drops every other frame before it is queued.
    A peer that waits for a few frames among a thousand RT frames a second
    falls behind them on a loaded machine, and a full receive queue then
    drops the very frame it waits for; its times would be its own lag's."""
    # ldh [12]; ethertype 0x8892: frame id at 14; 0x8100: 0x8892 at 16, frame id at 18.
    code = [
        (0x28, 0, 0, 12),
        (0x15, 0, 2, 0x8892),
        (0x28, 0, 0, 14),
        (0x15, 5, 6, frame_id),
        (0x15, 0, 5, 0x8100),
        (0x28, 0, 0, 16),
        (0x15, 0, 3, 0x8892),
        (0x28, 0, 0, 18),
        (0x15, 0, 1, frame_id),
        (0x06, 0, 0, 0x40000),
        (0x06, 0, 0, 0),
    ]
    program = ctypes.create_string_buffer(b"".join(struct.pack("HBBI", *i) for i in code))
    _filters.append(program)
    sock.setsockopt(socket.SOL_SOCKET, SO_ATTACH_FILTER,
                    struct.pack("HL", len(code), ctypes.addressof(program)))


def mark_frame(own):
    """A frame for the capture alone (to our own address, of the local
    experimental ethertype, which no device stack takes): once the capture
    file holds it, it holds everything the link carried before it, and a
    quiet link need not be waited out for a second."""
    address = bytes.fromhex(own.replace(":", ""))
    return address + address + b"\x88\xb5" + b"capture mark".ljust(46, b"\0")


def frame_id_of(frame):
    """The frame id and the offset of the C_SDU of a received RT frame, or
    (None, 0) when it is none."""
    at = 12
    if frame[at:at + 2] == b"\x81\x00":
        at += 4
    if frame[at:at + 2] != b"\x88\x92" or len(frame) < at + 4:
        return None, 0
    return struct.unpack_from("!H", frame, at + 2)[0], at + 4


class CaptureFile:
    """What a growing pcapng file holds whole: how many frames, and the time
    (s since the epoch) of the last (-1 while none); read block by block by
    each block's own length from where the last reading stopped."""

    def __init__(self, pcap):
        self.pcap = pcap
        self.offset = 0
        self.units = []
        self.last = -1.0
        self.frames = 0

    def read(self):
        try:
            f = open(self.pcap, "rb")
        except OSError:
            return
        with f:
            f.seek(self.offset)
            while self.block(f):
                pass

    def block(self, f):
        """One whole block, or False (a block tshark has not written out
        whole yet is read again next time)."""
        head = f.read(8)
        if len(head) < 8:
            return False
        kind, length = struct.unpack("<II", head)
        if length < 12 or length % 4 or length > 1 << 24:
            return False
        body = f.read(length - 8)
        if len(body) < length - 8:
            return False
        self.offset += length
        if kind == 0x0A0D0D0A:
            # A section in this machine's byte order, or none read at all.
            if struct.unpack_from("<I", body)[0] != 0x1A2B3C4D:
                self.offset = 1 << 62
                return False
            self.units = []
        elif kind == 1:
            # Options after link type, reserved and snap length; if_tsresol
            # (9) gives the unit, microseconds without.
            unit = 1e-6
            at = 8
            while at + 4 <= len(body) - 4:
                code, size = struct.unpack_from("<HH", body, at)
                if code == 0:
                    break
                if code == 9 and size >= 1:
                    v = body[at + 4]
                    unit = 2.0 ** -(v & 0x7F) if v & 0x80 else 10.0 ** -v
                at += 4 + (size + 3) // 4 * 4
            if len(self.units) < 64:
                self.units.append(unit)
        elif kind == 6 and len(body) >= 12:
            interface, high, low = struct.unpack_from("<III", body)
            if interface < len(self.units):
                self.last = ((high << 32) | low) * self.units[interface]
                self.frames += 1
        return True


def await_capture(pcap, timeout=30.0, frames=None, mark=None):
    """Waits until a running capture into `pcap` has written out every
    frame sent before the call: tshark holds frames back for a while (the
    kernel's ring, its own buffer), and a capture stopped at once loses the
    last. Done when the file holds `frames` frames if given (what the
    caller knows it sent and received); else when it holds a frame stamped
    after the call (the link is busy, or `mark()`, called once the call's
    time is taken, has put one on it), or has not grown for a second (it is
    quiet); at the latest after `timeout`."""
    since = time.time()
    if mark is not None:
        mark()
    end = time.monotonic() + timeout
    held = CaptureFile(pcap)
    size = os.path.getsize(pcap) if os.path.exists(pcap) else 0
    quiet = 0
    while time.monotonic() < end:
        time.sleep(0.1)
        held.read()
        if frames is not None:
            if held.frames >= frames:
                return
            continue
        if held.last >= since:
            return
        now = os.path.getsize(pcap) if os.path.exists(pcap) else 0
        quiet = quiet + 1 if now == size else 0
        size = now
        if quiet >= 10:
            return


class Capture:
    """tshark writing everything on `iface` (that the capture filter
    `selected` passes, if given) into `pcap`; running once the file has its
    header and, where `mark()` puts a frame on the link that the capture
    takes (mark_frame), once the file holds one: from then on it holds
    every frame. Without `mark` half a second after the header stands for
    that."""

    def __init__(self, iface, pcap, selected=None, mark=None):
        self.process = subprocess.Popen(["tshark", "-i", iface, "-w", pcap, "-q"] +
                                        (["-f", selected] if selected else []),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(pcap) and os.path.getsize(pcap) > 0:
                break
            time.sleep(0.1)
        self.pcap = pcap
        if mark is None:
            time.sleep(0.5)
            return
        held = CaptureFile(pcap)
        end = time.monotonic() + 10.0
        while time.monotonic() < end:
            mark()
            time.sleep(0.02)
            held.read()
            if held.frames > 0:
                return

    def stop(self, timeout=30, frames=None, mark=None):
        """Ends the capture once it holds every frame sent before the call
        (await_capture)."""
        await_capture(self.pcap, frames=frames, mark=mark)
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=timeout)
