"""A PROFINET IO controller's connection manager over UDP 34964, built on
scapy's pnio_rpc and dcerpc layers, for the device's wire tests.

usage: pn_rpc_controller.py <source dir> <device ip> <scenario> <go file> <pcap> <interface> [<net>]

<net> (optional, "10.77.0.128/25"): a flood's forged sources, whose frames
the capture leaves out.

Scenarios:
  full       Connect with the device's 13-slot plan, write records 123 and
             124, read 123 back, read I&M0 (also implicitly), PrmEnd, answer the device's
             ApplicationReady, print "exchanging", wait for <go file>,
             Release, and repeat the Release (same activity and sequence).
  diff       Connect with module 0x0040 in slot 1; print the module diff;
             Release.
  malformed  Send malformed calls, then Connect; Release.
  silent     Connect, then stay silent (no PrmEnd): print whether the
             device's activity time-out ended the AR (a later Connect of
             the same controller is accepted).
  mute       Connect with an activity time-out of 0.5 s, PrmEnd, answer the
             device's ApplicationReady, then send no cyclic frame at all
             until <go file> appears (the test's sign that the AR has
             ended, or that it gave up waiting); then Connect again, PrmEnd,
             answer ApplicationReady and Release.
  unanswered Connect, PrmEnd, never answer ApplicationReady; print its
             retries, counted for 8 s or until 1.5 s after <go file>
             appears (the test's sign that the AR has ended).
  unplugged  Connect; write record 123 of slot 0, then write and read it in
             slot 99 (which the device has not plugged), alone and in a
             multiple write beside record 124 of slot 0; read 123 and 124
             of slot 0 back; Release.
  stranger   Connect; then a stranger at 10.77.0.3 (which the test gives
             the peer's end) sends Release, PrmEnd, Write and Read with the
             AR's own UUID and session key; then the controller writes and
             reads record 123, ends the parameterisation and releases.
  retry      Connect; write record 123 twice (two values, two calls); a
             stranger at 10.77.0.3 pings for the controller's Connect, then
             sends more calls than the device keeps answers of, refused and
             answered ones; then the controller
             repeats its Connect and its first Write as a controller does
             whose answer was lost on the way (same activity and sequence),
             reads record 123, ends the parameterisation and releases.
  room       Connect; write record 123, then read it and I&M0 with an
             args maximum one byte short of the answer's blocks, and
             exactly of their size; print each answer's status and args
             length; read 123 back; Release.
  group      Connects naming a broadcast, a multicast and the all-zero
             address as the controller's MAC, counting for 0.3 s after each
             the device's RT frames to a group address (then Releasing it,
             if accepted); then Connect with the controller's own MAC, PrmEnd,
             answer ApplicationReady and Release.
  third      A Connect naming another station's MAC (one this end is not)
             as the controller's, counting for 0.3 s after it the device's
             RT frames to that MAC (then Releasing it, if accepted); then
             Connect with this end's own MAC, PrmEnd, answer
             ApplicationReady and Release.
Every Connect but those names this end's own MAC (its interface's).
Every line printed is "key value"; every frame to or from UDP 34964, as
captured on <interface>, is written to <pcap> for tshark (which matches a
response to its request).
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(sys.argv[1], "libs/pnio/test/peers"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pnio_requests as pn  # noqa: E402
from pn_controller import PORT, Capture, RpcLink, blocks_of, status_of  # noqa: E402
from scapy.contrib.pnio_rpc import IM0Block, IODWriteMultipleReq  # noqa: E402
from scapy.all import get_if_hwaddr  # noqa: E402
from scapy.layers.dcerpc import DceRpc4  # noqa: E402

DEVICE_IP = sys.argv[2]
SCENARIO = sys.argv[3]
GO_FILE = sys.argv[4]
PCAP = sys.argv[5]
IFACE = sys.argv[6]
FLOOD_NET = sys.argv[7] if len(sys.argv) > 7 else None
STRANGER_ACTIVITY = "99999999-5566-4788-99aa-bbccddeeff00"
# A unicast address of no station on the link.
THIRD_MAC = "02:00:00:00:0a:99"
pn.CONTROLLER_MAC = get_if_hwaddr(IFACE).lower()

link = RpcLink(DEVICE_IP)
call = link.call
receive = link.receive


def say(key, value):
    print(key, value, flush=True)


def module_diff(data):
    """The slots a ModuleDiffBlock (0x8104) of a Connect response lists,
    read by its layout: API count, API, module count, then per module slot,
    ident, state, submodule count and per submodule subslot, ident, state."""
    at = 80 + 20
    out = []
    while at + 6 <= len(data):
        kind, length = struct.unpack_from("!HH", data, at)
        if kind == 0x8104:
            p = at + 6
            (apis,) = struct.unpack_from("!H", data, p)
            p += 2
            for _ in range(apis):
                _api, modules = struct.unpack_from("!IH", data, p)
                p += 6
                for _ in range(modules):
                    slot, ident, state, subs = struct.unpack_from("!HIHH", data, p)
                    p += 10
                    entry = [slot, ident, state]
                    for _ in range(subs):
                        subslot, subident, substate = struct.unpack_from("!HIH", data, p)
                        p += 8
                        entry += [subslot, subident, substate]
                    out.append(entry)
        at += 4 + length
    return out


def connect(rows, **kw):
    rpc, data = call(0, pn.connect_blocks(rows, **kw))
    if rpc is None:
        say("connect", "silent")
        return None, None
    say("connect", "status=%d" % status_of(rpc))
    return rpc, data


def answer_application_ready(wait=5.0, answer=True, ended=None):
    """Waits for the device's ApplicationReady and answers it; the number of
    times it came."""
    def seen(rpc):
        block = rpc.blocks[0] if hasattr(rpc, "blocks") and rpc.blocks else None
        say("appready", "block=%#x command=%d ar=%s object=%s" % (
            block.block_type, block.ControlCommand_ApplicationReady, block.ARUUID, rpc.object))
    return link.answer_application_ready(wait=wait, answer=answer, seen_call=seen, ended=ended)


def prm_end(with_done=False):
    """The controller's PrmEnd, said as "prmend" (with the block's done flag
    where the scenario reads it)."""
    rpc, data = call(4, [pn.control_block("prmend")])
    if rpc is None:
        say("prmend", "silent")
    elif with_done:
        say("prmend", "status=%d done=%d" % (status_of(rpc), blocks_of(rpc)[0].ControlCommand_Done))
    else:
        say("prmend", "status=%d" % status_of(rpc))
    return rpc, data


def release():
    rpc, data = call(1, [pn.control_block("release")])
    say("release", "silent" if rpc is None else "status=%d done=%d" % (
        status_of(rpc), blocks_of(rpc)[0].ControlCommand_Done))
    return rpc, data


def scenario_full():
    rpc, data = connect(pn.device_plan())
    if rpc is None:
        return
    kinds = [b.block_type for b in blocks_of(rpc)]
    say("connect-blocks", ",".join("%#06x" % k for k in kinds))
    for b in blocks_of(rpc):
        if b.block_type == 0x8101:
            say("ar-res", "mac=%s session=%d" % (b.CMResponderMacAdd, b.SessionKey))
        if b.block_type == 0x8102:
            say("iocr-res", "type=%d frame=%#06x" % (b.IOCRType, b.FrameID))
    # A ping of the answered Connect gets its answer again; one of a call
    # the device never saw gets "nocall".
    for name, seq in (("ping-answered", link.sequence), ("ping-unknown", 999)):
        ping = DceRpc4(ptype="ping", endian="little", opnum=0, seqnum=seq, if_id=pn.DEVICE_IF,
                       object=pn.DEVICE_OBJECT, act_id=pn.ACTIVITY)
        link.send(bytes(ping))
        d, _ = receive(2.0)
        say(name, "none" if d is None else "type=%d same=%d" % (DceRpc4(d).ptype, d == data))
    # One multiple write of both records (123 with a wrong length, which the
    # application keeps out), then 124 read back.
    r, d = call(3, [pn.write_multiple_block([(123, b"\xa1\xa2\xa3"), (124, b"\xb1\xb2\xb3\xb4")])])
    if r is not None and blocks_of(r):
        res = blocks_of(r)[0]
        say("write-multiple", "status=%d index=%#x writes=%s" % (status_of(r), res.index, ",".join(
            "%d:%d" % (b.index, b.status) for b in res.blocks)))
    elif r is not None:
        say("write-multiple", "status=%#x" % status_of(r))
    r, d = call(2, [pn.read_block(124, 64)])
    if r is not None:
        say("read-124", "status=%d data=%s" % (status_of(r), d[80 + 20 + 64:].hex()))
    for index, value in ((123, b"\x11\x22\x33\x44"), (124, b"\x55\x66\x77\x88")):
        r, _ = call(3, [pn.write_block(index, value, slot=0, subslot=1)])
        say("write-%d" % index, "silent" if r is None else "status=%d" % status_of(r))
    r, d = call(2, [pn.read_block(123, 64)])
    if r is not None:
        say("read-123", "status=%d data=%s" % (status_of(r), d[80 + 20 + 64:].hex()))
    r, d = call(2, [pn.read_block(0xAFF0, 64)])
    if r is not None:
        im0 = IM0Block(d[80 + 20 + 64:])
        say("im0", "status=%d vendor=%02x%02x order=%s serial=%s supported=%#06x" % (
            status_of(r), im0.VendorIDHigh, im0.VendorIDLow, im0.OrderID.decode().strip(),
            im0.IMSerialNumber.decode().strip(), im0.IMSupported))
    # The implicit read, without AR, answers I&M0 as well.
    r, d = call(5, [pn.read_block(0xAFF0, 64, ar_uuid="00000000-0000-0000-0000-000000000000")])
    if r is not None:
        say("implicit-im0", "status=%d order=%s" % (status_of(r), IM0Block(d[80 + 20 + 64:]).OrderID.decode().strip()))
    prm_end(with_done=True)
    say("appready-count", answer_application_ready())
    say("exchanging", 1)
    deadline = time.time() + 20
    while not os.path.exists(GO_FILE) and time.time() < deadline:
        time.sleep(0.02)
    seq = link.sequence + 1
    rel, first = release()
    again, second = call(1, None, seq=seq, raw=bytes(pn.rpc(1, [pn.control_block("release")], seq=seq)))
    say("release-again", "same" if second == first else "differs")


def scenario_diff():
    rpc, data = connect(pn.device_plan(module_of_slot1=0x0040))
    if rpc is None:
        return
    say("diff", ";".join(",".join("%#x" % v for v in entry) for entry in module_diff(data)))
    call(4, [pn.control_block("prmend")])
    answer_application_ready()
    release()


def scenario_malformed():
    good = bytes(pn.rpc(0, pn.connect_blocks(pn.device_plan()), seq=100))
    bad = [
        b"",
        b"\x04",
        good[:79],
        good[:100],
        good[:len(good) - 1],
        b"\x05" + good[1:],
        good[:74] + b"\xff\xff" + good[76:],
        good[:84] + b"\xff\xff\xff\x7f" + good[88:],
        good[:80 + 20] + b"\x01\x01\xff\xff" + good[104:],
        bytes(range(256)) * 5,
    ]
    # A Connect whose expected submodules claim many more than they carry.
    blocks = good[100:]
    at = blocks.find(b"\x01\x04")
    bad.append(good[:100 + at + 6] + b"\x7f\xff" + good[100 + at + 8:])
    # An operation the device does not have: rejected.
    bad.append(bytes(pn.rpc(9, [pn.control_block("prmend")], seq=300)))
    answered = 0
    for i, datagram in enumerate(bad):
        if datagram:
            raw = bytearray(datagram)
            if len(raw) >= 68:
                raw[64:68] = struct.pack("<I", 200 + i)  # a sequence of its own
            link.send(bytes(raw))
        data, _ = receive(0.3)
        if data is not None:
            rpc = DceRpc4(data)
            answered += 1
            if rpc.ptype == 2:
                say("malformed-%d" % i, "status=%#x" % status_of(rpc))
            elif rpc.ptype == 6:
                say("malformed-%d" % i, "reject=%s" % data[80:84].hex())
    say("malformed-answered", answered)
    rpc, data = connect(pn.device_plan())
    call(4, [pn.control_block("prmend")])
    answer_application_ready()
    release()


def scenario_silent():
    rpc, _ = connect(pn.device_plan(), timeout_factor=5)
    if rpc is None:
        return
    time.sleep(1.5)
    rpc, _ = connect(pn.device_plan(), timeout_factor=5)
    release()


def scenario_mute():
    rpc, _ = connect(pn.device_plan(), timeout_factor=5)
    if rpc is None:
        return
    prm_end()
    say("appready-count", answer_application_ready())
    say("mute", 1)
    deadline = time.time() + 30
    while not os.path.exists(GO_FILE) and time.time() < deadline:
        time.sleep(0.02)
    rpc, _ = connect(pn.device_plan())
    if rpc is None:
        return
    call(4, [pn.control_block("prmend")])
    answer_application_ready()
    release()


def scenario_unanswered():
    rpc, _ = connect(pn.device_plan())
    if rpc is None:
        return
    call(4, [pn.control_block("prmend")])
    # The test writes <go file> once the device has ended the AR; a retry
    # past that end would still come within the tail.
    say("appready-count", answer_application_ready(wait=8.0, answer=False, ended=lambda: os.path.exists(GO_FILE)))


def scenario_unplugged():
    rpc, _ = connect(pn.device_plan())
    if rpc is None:
        return
    for name, opnum, blocks in (
            ("write-123", 3, [pn.write_block(123, b"\x11\x22\x33\x44")]),
            ("write-99", 3, [pn.write_block(123, b"\xde\xad\xbe\xef", slot=99, subslot=5)]),
            ("read-99", 2, [pn.read_block(123, 64, slot=99, subslot=5)])):
        r, _ = call(opnum, blocks)
        say(name, "silent" if r is None else "status=%#x" % status_of(r))
    writes = IODWriteMultipleReq(seqNum=3, ARUUID=pn.AR_UUID, index=0xE040, blocks=[
        pn.write_block(123, b"\xde\xad\xbe\xef", slot=99, subslot=5, seq=4),
        pn.write_block(124, b"\x55\x66\x77\x88", seq=5)])
    r, _ = call(3, [writes])
    if r is not None and blocks_of(r):
        say("write-multiple", "status=%#x writes=%s" % (status_of(r), ",".join(
            "%d/%d:%#x" % (b.slotNumber, b.index, b.status) for b in blocks_of(r)[0].blocks)))
    for index in (123, 124):
        r, d = call(2, [pn.read_block(index, 64)])
        say("read-%d" % index, "silent" if r is None else "status=%d data=%s" % (status_of(r), d[80 + 20 + 64:].hex()))
    release()


def scenario_stranger():
    rpc, _ = connect(pn.device_plan())
    if rpc is None:
        return
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("10.77.0.3", 0))
    stranger.settimeout(2.0)
    calls = (("release", 1, [pn.control_block("release")]), ("prmend", 4, [pn.control_block("prmend")]),
             ("write", 3, [pn.write_block(123, b"\xde\xad\xbe\xef")]), ("read", 2, [pn.read_block(123, 64)]))
    for seq, (name, opnum, blocks) in enumerate(calls, start=1):
        stranger.sendto(bytes(pn.rpc(opnum, blocks, seq=seq, activity=STRANGER_ACTIVITY)), (DEVICE_IP, PORT))
        try:
            answer = DceRpc4(stranger.recv(65535))
            say("stranger-" + name, "status=%#x" % status_of(answer))
        except socket.timeout:
            say("stranger-" + name, "silent")
    r, _ = call(3, [pn.write_block(123, b"\x11\x22\x33\x44", slot=0, subslot=1)])
    say("write-123", "silent" if r is None else "status=%d" % status_of(r))
    r, d = call(2, [pn.read_block(123, 64)])
    say("read-123", "silent" if r is None else "status=%d data=%s" % (status_of(r), d[80 + 20 + 64:].hex()))
    prm_end(with_done=True)
    say("appready-count", answer_application_ready())
    release()


def status_text(rpc):
    """0, or the PNIO status in hex."""
    s = status_of(rpc)
    return "0" if s == 0 else "%#x" % s


def scenario_retry():
    seq = link.sequence + 1
    connect_request = bytes(pn.rpc(0, pn.connect_blocks(pn.device_plan()), seq=seq))
    rpc, connected = call(0, None, seq=seq, raw=connect_request)
    link.sequence = seq
    say("connect", "silent" if rpc is None else "status=%d" % status_of(rpc))
    if rpc is None:
        return
    writes = []
    for value in (b"\x0a\x0b\x0c\x0d", b"\x1a\x1b\x1c\x1d"):
        link.sequence += 1
        request = bytes(pn.rpc(3, [pn.write_block(123, value, slot=0, subslot=1)], seq=link.sequence))
        r, answer = call(3, None, seq=link.sequence, raw=request)
        say("write-%s" % value.hex(), "silent" if r is None else "status=%d" % status_of(r))
        writes.append((link.sequence, request, answer))
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("10.77.0.3", 0))
    stranger.settimeout(2.0)
    # A ping for the controller's Connect, from the stranger's address: the
    # controller's answer is not the stranger's to fetch.
    ping = DceRpc4(ptype="ping", endian="little", opnum=0, seqnum=seq, if_id=pn.DEVICE_IF,
                   object=pn.DEVICE_OBJECT, act_id=pn.ACTIVITY)
    stranger.sendto(bytes(ping), (DEVICE_IP, PORT))
    try:
        say("stranger-ping", "type=%d" % DceRpc4(stranger.recv(65535)).ptype)
    except socket.timeout:
        say("stranger-ping", "silent")
    answered = 0
    for k in range(12):
        if k % 2 == 0:
            blocks, opnum = [pn.write_block(123, b"\xde\xad\xbe\xef")], 3
        else:
            blocks, opnum = [pn.read_block(0xAFF0, 64, ar_uuid="00000000-0000-0000-0000-000000000000")], 5
        stranger.sendto(bytes(pn.rpc(opnum, blocks, seq=k + 1, activity=STRANGER_ACTIVITY)), (DEVICE_IP, PORT))
        try:
            stranger.recv(65535)
            answered += 1
        except socket.timeout:
            pass
    say("stranger-answered", answered)
    r, again = call(0, None, seq=seq, raw=connect_request)
    say("connect-again", "silent" if r is None else "status=%s %s" % (status_text(r),
        "same" if again == connected else "differs"))
    first_seq, first_request, first_answer = writes[0]
    r, again = call(3, None, seq=first_seq, raw=first_request)
    say("write-again", "silent" if r is None else "status=%s %s" % (status_text(r),
        "same" if again == first_answer else "differs"))
    r, d = call(2, [pn.read_block(123, 64)])
    say("read-123", "silent" if r is None else "status=%d data=%s" % (status_of(r), d[80 + 20 + 64:].hex()))
    prm_end(with_done=True)
    say("appready-count", answer_application_ready())
    release()


def scenario_room():
    rpc, _ = connect(pn.device_plan())
    if rpc is None:
        return
    r, _ = call(3, [pn.write_block(123, b"\x11\x22\x33\x44")])
    say("write-123", "silent" if r is None else "status=%#x" % status_of(r))
    # The answers' blocks: a record header of 64 bytes, then the record
    # (the 4 bytes of 123, the 60 of I&M0).
    for name, opnum, blocks, size in (
            ("read-123", 2, [pn.read_block(123, 64)], 64 + 4),
            ("read-im0", 2, [pn.read_block(0xAFF0, 64)], 64 + 60)):
        for room in (size - 1, size):
            seq = link.sequence + 1
            link.sequence = seq
            r, d = call(opnum, None, seq=seq, raw=bytes(pn.rpc(opnum, blocks, seq=seq, args_max=room)))
            if r is None:
                say("%s-%d" % (name, room), "silent")
                continue
            (length,) = struct.unpack_from("<I", d, 80 + 4)
            say("%s-%d" % (name, room), "status=%#x length=%d" % (status_of(r), length))
    r, d = call(2, [pn.read_block(123, 64)])
    say("read-123", "silent" if r is None else "status=%d data=%s" % (status_of(r), d[80 + 20 + 64:].hex()))
    release()


def rt_frames_counter():
    """A function counting, for some seconds, the RT class 1 frames (frame
    id 0x8000-0xBFFF) that reach this end addressed as a test says."""
    frames = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x8892))
    frames.bind((IFACE, 0))
    frames.settimeout(0.05)

    def count_rt_frames(seconds, addressed):
        count, end = 0, time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                frame, where = frames.recvfrom(2048)
            except socket.timeout:
                continue
            if where[2] != socket.PACKET_OUTGOING and len(frame) >= 16 and addressed(frame[0:6]) \
                    and 0x8000 <= struct.unpack_from("!H", frame, 14)[0] <= 0xBFFF:
                count += 1
        return count
    return count_rt_frames


def scenario_group():
    count_rt_frames = rt_frames_counter()

    def group_rt_frames(seconds):
        """To a group (the first octet's lowest bit)."""
        return count_rt_frames(seconds, lambda to: to[0] & 1)

    for name, mac in (("broadcast", "ff:ff:ff:ff:ff:ff"), ("multicast", "01:0e:cf:00:00:00"),
                      ("zero", "00:00:00:00:00:00")):
        rpc, _ = call(0, pn.connect_blocks(pn.device_plan(), controller_mac=mac))
        say("connect-" + name, "silent" if rpc is None else "status=%#x" % status_of(rpc))
        say("group-frames-" + name, group_rt_frames(0.3))
        if rpc is not None and status_of(rpc) == 0:
            release()
            # What the AR sent until the Release ended it is not the next one's.
            group_rt_frames(0.1)
    rpc, _ = connect(pn.device_plan())
    if rpc is None:
        return
    prm_end()
    answer_application_ready()
    release()


def scenario_third():
    count_rt_frames = rt_frames_counter()
    third = bytes.fromhex(THIRD_MAC.replace(":", ""))
    rpc, _ = call(0, pn.connect_blocks(pn.device_plan(), controller_mac=THIRD_MAC))
    say("connect-third", "silent" if rpc is None else "status=%#x" % status_of(rpc))
    say("third-frames", count_rt_frames(0.3, lambda to: to == third))
    if rpc is not None and status_of(rpc) == 0:
        release()
    rpc, _ = connect(pn.device_plan())
    if rpc is None:
        return
    prm_end()
    answer_application_ready()
    own = bytes.fromhex(pn.CONTROLLER_MAC.replace(":", ""))
    say("own-frames", min(count_rt_frames(0.3, lambda to: to == own), 1))
    release()


# tshark rather than scapy's sniffer, which on a loaded machine falls behind
# and loses frames.
capture = Capture(IFACE, PCAP, "udp port %d" % PORT + (" and not net %s" % FLOOD_NET if FLOOD_NET else ""))
try:
    {"full": scenario_full, "diff": scenario_diff, "malformed": scenario_malformed, "silent": scenario_silent,
     "mute": scenario_mute, "unanswered": scenario_unanswered, "stranger": scenario_stranger,
     "unplugged": scenario_unplugged, "retry": scenario_retry, "room": scenario_room,
     "group": scenario_group, "third": scenario_third}[SCENARIO]()
finally:
    # At least every datagram this end sent and received.
    capture.stop(frames=link.sent + link.received)
    say("end", link.sent + link.received)
