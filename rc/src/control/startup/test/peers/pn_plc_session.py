#!/usr/bin/python3
"""A PLC's PROFINET IO controller against the whole controller: one or more
sessions, each a Connect of the device's 13-slot plan over UDP 34964
(scapy's pnio_rpc and dcerpc layers, through pnio_requests), records 123
and 124 written and 123 read back, PrmEnd, the device's ApplicationReady
answered, then cyclic RT frames both ways at the session's cycle; the
command bytes the config gives go out in their slots, the device's input
frames are sampled into the log. A session ends by a Release or, when
its "silent" file appears, by falling silent: then the log says when the
device's input frames stopped and when its ERR PDU came.

usage: pn_plc_session.py <config.json>
config: source_dir, iface, device_ip, device_mac, pcap, log, control
(folder of the stop files; "quit" there ends the run at once), sessions [{name, reduction, hold_factor,
seconds, end: "release" | "silent"}], commands {slot: hex}.
The log has one JSON object a line: {"event": ...} or a sample
{"session", "t", "frames", "joints", "slot10", "slot1", "slot12", "status"}.
At the end, per session, the intervals between the device's input frames
in the capture (tshark's timestamps) as figures.
"""
import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time

cfg = json.load(open(sys.argv[1]))
sys.path.insert(0, os.path.join(cfg["source_dir"], "libs/pnio/test/peers"))
import pnio_requests as pn  # noqa: E402
from scapy.all import Dot1Q, Ether, get_if_hwaddr  # noqa: E402
from scapy.contrib.pnio import PNIORealTimeCyclicDefaultRawData, PNIORealTimeCyclicPDU, ProfinetIO  # noqa: E402
from scapy.contrib.pnio_rpc import IODControlRes, PNIOServiceResPDU  # noqa: E402
from scapy.layers.dcerpc import DceRpc4  # noqa: E402

IFACE = cfg["iface"]
DEVICE_IP = cfg["device_ip"]
DEVICE = cfg["device_mac"].lower()
DEVICE_BYTES = bytes.fromhex(DEVICE.replace(":", ""))
OWN = get_if_hwaddr(IFACE).lower()
PORT = 34964
PLAN = pn.device_plan()
QUIT = os.path.join(cfg["control"], "quit")
log = open(cfg["log"], "a", buffering=1)


def say(**record):
    log.write(json.dumps(record) + "\n")


capture = subprocess.Popen(["tshark", "-i", IFACE, "-w", cfg["pcap"], "-q"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
for _ in range(100):
    if os.path.exists(cfg["pcap"]) and os.path.getsize(cfg["pcap"]) > 0:
        break
    time.sleep(0.1)
time.sleep(0.5)

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
udp.bind(("0.0.0.0", PORT))
raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
raw.bind((IFACE, 0))
raw.setblocking(False)
sequence = [0]
device_calls = []


def call(opnum, blocks, **rpc_args):
    """A call and its response, repeated on silence as a connectionless RPC
    client does; None when the device never answered."""
    sequence[0] += 1
    seq = sequence[0]
    request = bytes(pn.rpc(opnum, blocks, seq=seq, **rpc_args))
    for _ in range(3):
        udp.sendto(request, (DEVICE_IP, PORT))
        deadline = time.time() + 2.0
        while time.time() < deadline:
            udp.settimeout(max(deadline - time.time(), 0.001))
            try:
                data, _ = udp.recvfrom(65535)
            except socket.timeout:
                break
            rpc = DceRpc4(data)
            if rpc.ptype == 2 and rpc.seqnum == seq and str(rpc.act_id) == pn.ACTIVITY:
                return rpc, data
            device_calls.append(rpc)
    return None, None


def answer_application_ready(wait=5.0):
    deadline = time.time() + wait
    while time.time() < deadline:
        if device_calls:
            rpc = device_calls.pop(0)
        else:
            udp.settimeout(max(deadline - time.time(), 0.001))
            try:
                data, _ = udp.recvfrom(65535)
            except socket.timeout:
                break
            rpc = DceRpc4(data)
        if rpc.ptype != 0 or str(rpc.if_id) != pn.CONTROLLER_IF or rpc.opnum != 4:
            continue
        block = rpc.blocks[0]
        res = IODControlRes(ARUUID=block.ARUUID, SessionKey=block.SessionKey, ControlCommand_Done=1)
        res.block_type = 0x8112
        reply = DceRpc4(ptype="response", flags1=0x0A, endian=rpc.endian, opnum=4, seqnum=rpc.seqnum,
                        if_id=pn.CONTROLLER_IF, object=rpc.object, act_id=rpc.act_id) / \
            PNIOServiceResPDU(status=0, blocks=[res])
        udp.sendto(bytes(reply), (DEVICE_IP, PORT))
        return True
    return False


def frame_id_of(frame):
    """The frame id and the offset of the C_SDU of an RT frame, or None."""
    at = 12
    if frame[at:at + 2] == b"\x81\x00":
        at += 4
    if frame[at:at + 2] != b"\x88\x92" or len(frame) < at + 4:
        return None, 0
    return struct.unpack_from("!H", frame, at + 2)[0], at + 4


def be_float(b, at):
    return struct.unpack_from("!f", b, at)[0]


def exchange(session, in_frame, out_frame):
    (in_objects, in_iocs, in_len), (out_objects, out_iocs, out_len) = pn.layout(PLAN)
    in_at = {o.SlotNumber: o.FrameOffset for o in in_objects if o.SubslotNumber == 1}
    sizes = {p[0]: p[6] for p in PLAN if p[4] == 2}
    sdu = bytearray(out_len)
    for o in out_objects:
        size = sizes[o.SlotNumber]
        command = bytes.fromhex(cfg["commands"].get(str(o.SlotNumber), ""))[:size]
        sdu[o.FrameOffset:o.FrameOffset + len(command)] = command
        sdu[o.FrameOffset + size] = 0x80
    for o in out_iocs:
        sdu[o.FrameOffset] = 0x80
    frame = (Ether(dst=DEVICE, src=OWN) / Dot1Q(prio=6, vlan=0) / ProfinetIO(frameID=out_frame) /
             PNIORealTimeCyclicPDU(data=[PNIORealTimeCyclicDefaultRawData(data=bytes(sdu))], cycleCounter=0,
                                   dataStatus=0x35, transferStatus=0))
    out = bytearray(bytes(frame))
    step = 32 * session["reduction"]
    interval = session["reduction"] / 1000.0
    silent_file = os.path.join(cfg["control"], session["name"] + ".silent")
    release_file = os.path.join(cfg["control"], session["name"] + ".release")
    start = time.monotonic()
    last_sample = 0.0
    frames = 0
    latest = None
    k = 0
    say(event="exchanging", session=session["name"], wall=time.time())
    while True:
        now = time.monotonic()
        if now - start > session["seconds"] or os.path.exists(silent_file) or os.path.exists(release_file) or \
                os.path.exists(QUIT):
            break
        out[-4:-2] = ((k * step) & 0xFFFF).to_bytes(2, "big")
        raw.send(bytes(out))
        k += 1
        while True:
            try:
                f = raw.recv(2048)
            except BlockingIOError:
                break
            if f[6:12] != DEVICE_BYTES:
                continue
            fid, at = frame_id_of(f)
            if fid == in_frame and len(f) >= at + in_len + 4:
                frames += 1
                latest = f[at:at + in_len + 4]
        if latest is not None and now - last_sample >= 0.05:
            last_sample = now
            say(session=session["name"], t=time.time(), frames=frames, sent=k,
                joints=[be_float(latest, in_at[2] + 4 * j) for j in range(6)],
                slot10=[be_float(latest, in_at[10] + 4 * j) for j in range(8)],
                slot1=latest[in_at[1]:in_at[1] + 10].hex(), slot12=latest[in_at[12]:in_at[12] + 8].hex(),
                status=latest[in_len + 2])
        wake = start + k * interval
        pause = wake - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        elif pause < -0.1:
            start = time.monotonic() - k * interval  # a long stall: no burst to catch up
    last_output = time.time()
    if os.path.exists(QUIT):
        return False
    if os.path.exists(release_file) or not os.path.exists(silent_file):
        rpc, _ = call(1, [pn.control_block("release")])
        say(event="released", session=session["name"], wall=last_output, frames=frames, sent=k,
            status=-1 if rpc is None else int(rpc[PNIOServiceResPDU].status))
        return True
    # Silent: the device's input frames must stop and its ERR PDU come.
    last_input, err_at = None, None
    end = time.time() + 20.0
    while time.time() < end and not os.path.exists(QUIT):
        ready, _, _ = select.select([raw], [], [], 0.05)
        if not ready:
            if last_input is not None and time.time() - last_input > 2.0 and err_at is not None:
                break
            continue
        try:
            f = raw.recv(2048)
        except BlockingIOError:
            continue
        if f[6:12] != DEVICE_BYTES:
            continue
        fid, at = frame_id_of(f)
        if fid == in_frame:
            last_input = time.time()
        elif fid == 0xFE01 and len(f) >= at + 5 and (f[at + 4] & 0x0F) == 4 and err_at is None:
            err_at = time.time()
    say(event="ended", session=session["name"], last_output=last_output, last_input=last_input, err=err_at,
        frames=frames, sent=k)
    return True


def run_session(session):
    name = session["name"]
    connect = pn.connect_blocks(PLAN, controller_mac=OWN, reduction=session["reduction"],
                                hold_factor=session["hold_factor"])
    rpc, _ = call(0, connect)
    if rpc is None:
        say(event="connect", session=name, status=-1)
        return False
    status = int(rpc[PNIOServiceResPDU].status)
    frames = {}
    for b in rpc[PNIOServiceResPDU].blocks:
        if b.block_type == 0x8102:
            frames[int(b.IOCRType)] = int(b.FrameID)
    say(event="connect", session=name, status=status, frames=frames)
    if status != 0 or 1 not in frames or 2 not in frames:
        return False
    writes = []
    for index, value in ((123, b"\x11\x22\x33\x44"), (124, b"\x55\x66\x77\x88")):
        r, _ = call(3, [pn.write_block(index, value, slot=0, subslot=1)])
        writes.append(-1 if r is None else int(r[PNIOServiceResPDU].status))
    r, d = call(2, [pn.read_block(123, 64)])
    say(event="records", session=name, writes=writes, read123=None if r is None else d[80 + 20 + 64:].hex())
    r, _ = call(4, [pn.control_block("prmend")])
    prm = -1 if r is None else int(r[PNIOServiceResPDU].status)
    ready = answer_application_ready()
    say(event="prmend", session=name, status=prm, appready=ready)
    if prm != 0 or not ready:
        return False
    return exchange(session, frames[1], frames[2])


windows = []
try:
    for s in cfg["sessions"]:
        begin = time.time()
        ok = run_session(s)
        windows.append((s["name"], begin, time.time()))
        if not ok:
            break
finally:
    time.sleep(0.3)
    capture.send_signal(signal.SIGINT)
    capture.wait(timeout=30)

# The intervals between the device's input frames, on the capture's clock.
fields = subprocess.run(["tshark", "-r", cfg["pcap"], "-Y", "eth.src == %s && pn_rt" % DEVICE, "-T", "fields",
                         "-e", "frame.time_epoch", "-e", "pn_rt.frame_id"], capture_output=True, text=True).stdout
stamps = []
for line in fields.splitlines():
    parts = line.split("\t")
    if len(parts) == 2 and parts[1]:
        fid = int(parts[1], 0)
        if 0x8000 <= fid <= 0xBFFF:
            stamps.append(float(parts[0]))
for name, begin, end in windows:
    inside = [t for t in stamps if begin <= t <= end]
    gaps = sorted((b - a) * 1e6 for a, b in zip(inside, inside[1:]))
    if len(gaps) < 10:
        continue
    # The first and last second hold the AR's start and end.
    say(event="intervals", session=name, count=len(gaps), median_us=gaps[len(gaps) // 2],
        p99_us=gaps[min(len(gaps) - 1, int(0.99 * len(gaps)))], p999_us=gaps[min(len(gaps) - 1, int(0.999 * len(gaps)))],
        max_us=gaps[-1], min_us=gaps[0])
say(event="end")
