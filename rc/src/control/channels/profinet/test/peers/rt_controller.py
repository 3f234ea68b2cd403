#!/usr/bin/python3
"""The cyclic and alarm side of a PROFINET IO controller, for the device's
RT tests: its frames are built and read with scapy's PROFINET layers (the
cyclic mode's thousands of captured RT frames by their fixed fields, see
captured_frames), the wire is captured with tshark into a pcap the test
checks again.

Usage: rt_controller.py <config.json>. Prints key=value lines and one
"FAIL: ..." line per failed check; exits 1 when any check failed.

Modes (config "mode"):
- cyclic: sends output frames (the given C_SDU, cycle counter stepping by
  32 x reduction ratio, data status primary/valid/run/ok) every interval
  for "frames" frames, then stops and keeps capturing for "tail_s"; checks
  the device's input frames (frame id, C_SDU length, cycle counter step,
  data status, the bytes "expect" lists at their offsets), and that the
  device ends the AR with an ERR PDU (consumer DHT expired) no earlier
  than the data hold time after the last output frame.
- alarm: sends a process alarm notification, expects the transport ACK
  and the device's alarm ack DATA, acknowledges it; then a second alarm
  whose ack it leaves unacknowledged: the device must send it again
  "retries" times, "timeout_s" apart, then end the AR with an ERR PDU.
- hostile: sends output and alarm frames that are not the AR's or do not
  fit (the kinds listed in run_hostile), then one good output frame and a
  stale repeat of it with other data; checks that the device answers none
  of them on the alarm channel and keeps sending its input frames.
"""
import json
import os
import select
import socket
import statistics
import struct
import subprocess
import sys
import time

cfg = json.load(open(sys.argv[1]))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pn_controller import (Capture, deep_receive_queue, frame_id_of, keep_only_frame_id, mark_frame,  # noqa: E402
                           output_frame, set_cycle_counter)
from scapy.all import Dot1Q, Ether, RawPcapReader, conf, get_if_hwaddr  # noqa: E402
from scapy.contrib.pnio import PNIORealTimeCyclicPDU, ProfinetIO  # noqa: E402
from scapy.contrib.pnio_rpc import Alarm_Low, AlarmItem, AlarmNotification_Low  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def alarm_pdu(pdu_type, **fields):
    # scapy's two nibble fields of the PDU type lie the other way round
    # from the protocol's (type in bits 0-3, version in 4-7, as tshark
    # reads it): its "PDUTypeType" is the high nibble.
    return Alarm_Low(PDUTypeType=1, PDUTypeVersion=pdu_type, **fields)


def pdu_type_of(a):
    return int(a.PDUTypeVersion) if int(a.PDUTypeType) == 1 else -1


iface = cfg["iface"]
device = cfg["device_mac"]
own = get_if_hwaddr(iface)
pcap = cfg["pcap"]

# The capture's start is marked from a socket that receives nothing: the
# peer's own socket, opened before, would queue the RT frames of that time
# for the modes to read through.
marker = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
marker.bind((iface, 0))
# "capture_filter" (optional) keeps a neighbour's flood out of the capture.
capture = Capture(iface, pcap, selected=cfg.get("capture_filter"), mark=lambda: marker.send(mark_frame(own)))
sock = conf.L2socket(iface=iface)
# Every RT frame reaches this socket too; on a loaded machine python falls
# behind it, and a small receive buffer would drop the one alarm frame the
# check waits for.
deep_receive_queue(sock.ins)


def receive(predicate, timeout):
    """The first frame from the device that predicate accepts, or None."""
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([sock], [], [], left)
        if not ready:
            continue
        p = sock.recv()
        if p is None or p.src != device or not p.haslayer(ProfinetIO):
            continue
        if predicate(p):
            return p


def alarm_frames(p):
    return p.haslayer(Alarm_Low) and p[ProfinetIO].frameID == 0xFE01


def alarm_socket():
    """A packet socket on the link that holds the alarm channel's frames
    only: filtered before it is bound, so that no RT frame ever queues."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
    keep_only_frame_id(s, 0xFE01)
    s.bind((iface, 0x0003))
    return s


def run_cyclic():
    interval = cfg["interval_ms"] / 1000.0
    step = 32 * cfg["reduction_ratio"]
    sdu = bytes.fromhex(cfg["output_csdu"])
    raw = bytearray(bytes(output_frame(device, own, cfg["output_frame_id"], sdu)))
    alarms = alarm_socket()
    device_bytes = bytes.fromhex(device.replace(":", ""))
    start = time.monotonic()
    for k in range(cfg["frames"]):
        set_cycle_counter(raw, k * step)
        sock.send(bytes(raw))
        wake = start + (k + 1) * interval
        pause = wake - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    # The tail, which the capture must hold: up to the device's ERR PDU and
    # long enough after it that an input frame the device sent past its
    # abort would show (three intervals, at least 0.3 s); all of tail_s
    # when no ERR PDU comes. The checks below read the capture.
    end = time.monotonic() + cfg["tail_s"]
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([alarms], [], [], left)
        if not ready:
            continue
        f = alarms.recv(2048)
        fid, at = frame_id_of(f)
        if f[6:12] == device_bytes and fid == 0xFE01 and len(f) > at + 4 and (f[at + 4] & 0x0F) == 4:
            end = min(end, time.monotonic() + max(0.3, 3 * interval))
    alarms.close()


def run_alarm():
    local, remote = cfg["device_alarm_ref"], cfg["controller_alarm_ref"]

    def notification(seq, slot, specifier):
        sdu = AlarmNotification_Low(AlarmType=2, API=0, SlotNumber=slot, SubslotNumber=1,
                                    ModuleIdentNumber=0x30, SubmoduleIdentNUmber=1, AlarmSpecifier=specifier,
                                    AlarmPayload=[AlarmItem(UserStructureIdentifier=0x0010, load=b"\xaa\xbb\xcc")])
        return (Ether(dst=device, src=own) / Dot1Q(prio=5, vlan=0) / ProfinetIO(frameID=0xFE01) /
                alarm_pdu(1, AlarmDstEndpoint=local, AlarmSrcEndpoint=remote, AddFlags=0x11, SendSeqNum=seq,
                          AckSeqNum=0xFFFE if seq == 0 else 0, VarPartLen=len(bytes(sdu)), RTA_SDU=sdu))

    def ack(ack_seq):
        return (Ether(dst=device, src=own) / Dot1Q(prio=5, vlan=0) / ProfinetIO(frameID=0xFE01) /
                alarm_pdu(3, AlarmDstEndpoint=local, AlarmSrcEndpoint=remote, AddFlags=0x01, SendSeqNum=0xFFFF,
                          AckSeqNum=ack_seq, VarPartLen=0))

    def is_type(t, **seq):
        def accept(p):
            if not alarm_frames(p):
                return False
            a = p[Alarm_Low]
            return pdu_type_of(a) == t and all(getattr(a, k) == v for k, v in seq.items())
        return accept

    # The first alarm: ACK, then the ack DATA, which we acknowledge.
    sock.send(notification(0, 1, 0x0001))
    got = receive(is_type(3, AckSeqNum=0), 2.0)
    check(got is not None, "transport ACK of the first alarm")
    if got is not None:
        check(got[Alarm_Low].AlarmDstEndpoint == remote and got[Alarm_Low].AlarmSrcEndpoint == local,
              "the ACK's endpoints")
        check(got[Alarm_Low].SendSeqNum == 0xFFFF, "the ACK's send sequence number before any DATA of the device")
    data = receive(is_type(1), 5.0)
    check(data is not None, "the device's alarm ack DATA")
    if data is not None:
        a = data[Alarm_Low]
        check(a.SendSeqNum == 0 and a.AckSeqNum == 0, "the ack DATA's sequence numbers 0/0, got %#x/%#x"
              % (a.SendSeqNum, a.AckSeqNum))
        body = bytes(a.RTA_SDU) if a.RTA_SDU is not None else bytes(a.payload)
        print("ack_block=" + body[:a.VarPartLen].hex(), flush=True)
        check(body[:2] == b"\x80\x02", "alarm ack low block type")
        check(body[6:8] == b"\x00\x02" and body[12:14] == b"\x00\x01" and body[16:18] == b"\x00\x01",
              "the ack's alarm type, slot and specifier")
        check(body[18:22] == b"\x00\x00\x00\x00", "the ack's PNIO status ok")
        sock.send(ack(0))
    # A repeated DATA gets its ACK again and is not taken twice.
    sock.send(notification(0, 1, 0x0001))
    check(receive(is_type(3, AckSeqNum=0), 2.0) is not None, "the ACK of a repeated alarm")
    # The second alarm's ack DATA stays unacknowledged.
    sock.send(notification(1, 2, 0x0002))
    check(receive(is_type(3, AckSeqNum=1), 2.0) is not None, "transport ACK of the second alarm")
    sends = []
    # Generous: scapy reads every RT frame too and lags on a loaded machine;
    # the loop ends at the ERR PDU.
    end = time.monotonic() + cfg["timeout_s"] * (cfg["retries"] + 2) + 30.0
    err = None
    while time.monotonic() < end:
        p = receive(lambda p: alarm_frames(p) and pdu_type_of(p[Alarm_Low]) in (1, 4), end - time.monotonic())
        if p is None:
            break
        if pdu_type_of(p[Alarm_Low]) == 4:
            err = p
            break
        # The kernel's time of arrival: a peer that read two resends late
        # in one go would see them no time apart.
        sends.append((float(p.time), p[Alarm_Low].SendSeqNum))
    print("ack_sends=%d" % len(sends), flush=True)
    check(len(sends) == 1 + cfg["retries"], "the ack DATA sent once and %d times again, got %d"
          % (cfg["retries"], len(sends)))
    check(all(s == 1 for _, s in sends), "every resend with send sequence number 1")
    gaps = [b[0] - a[0] for a, b in zip(sends, sends[1:])]
    if gaps:
        print("resend_gap_min_s=%.3f" % min(gaps), flush=True)
        check(min(gaps) >= cfg["timeout_s"] * 0.8, "resends no sooner than the RTA time-out")
    check(err is not None, "an ERR PDU ends the AR")
    if err is not None:
        body = bytes(err[Alarm_Low].payload)[:4] if err[Alarm_Low].RTA_SDU is None else bytes(err[Alarm_Low].RTA_SDU)[:4]
        print("err_status=" + body.hex(), flush=True)


def run_hostile():
    local, remote = cfg["device_alarm_ref"], cfg["controller_alarm_ref"]
    length = cfg["output_length"]
    fid = cfg["output_frame_id"]

    def output(sdu, counter=0x100, status=0x35, src=own, frame_id=fid):
        return output_frame(device, src, frame_id, sdu, counter=counter, status=status)

    def alarm(dst=local, seq=0, var=None, var_len=None, frame_id=0xFE01):
        sdu = var if var is not None else bytes(AlarmNotification_Low(
            AlarmType=2, SlotNumber=1, SubslotNumber=1, ModuleIdentNumber=0x30, SubmoduleIdentNUmber=1,
            AlarmSpecifier=1))
        return (Ether(dst=device, src=own) / ProfinetIO(frameID=frame_id) /
                alarm_pdu(1, AlarmDstEndpoint=dst, AlarmSrcEndpoint=remote, AddFlags=0x11, SendSeqNum=seq,
                          AckSeqNum=0xFFFE, VarPartLen=len(sdu) if var_len is None else var_len) / sdu)

    bad = bytes.fromhex(cfg["bad_csdu"])
    good = bytes.fromhex(cfg["output_csdu"])
    stale = bytes.fromhex(cfg["stale_csdu"])
    frames = [
        ("C_SDU one byte short", output(bad[:length - 1])),
        ("C_SDU one byte long", output(bad + b"\0")),
        ("another controller", output(bad, src="02:00:00:00:99:99")),
        ("another frame id", output(bad, frame_id=fid + 1)),
        ("cut after the frame id", Ether(dst=device, src=own) / ProfinetIO(frameID=fid)),
        ("data status invalid", output(bad, status=0x31)),
        ("data status backup", output(bad, status=0x34)),
        ("alarm to another endpoint", alarm(dst=local + 1)),
        ("alarm out of sequence", alarm(seq=5)),
        ("alarm block length past its var part", alarm(var=bytes.fromhex("000200ff0100") + b"\0" * 20)),
        ("alarm var part past the frame", alarm(var_len=1400)),
        ("alarm of the high priority", alarm(frame_id=0xFC01)),
        ("alarm PDU type 7", Ether(dst=device, src=own) / ProfinetIO(frameID=0xFE01) /
         alarm_pdu(7, AlarmDstEndpoint=local, AlarmSrcEndpoint=remote, VarPartLen=0)),
    ]
    for what, f in frames:
        sock.send(f)
        time.sleep(0.02)
    sock.send(output(good, counter=0x200))
    time.sleep(0.05)
    sock.send(output(stale, counter=0x200))
    answers = []
    inputs = 0
    end = time.monotonic() + 1.0
    while time.monotonic() < end:
        p = receive(lambda p: True, end - time.monotonic())
        if p is None:
            break
        if alarm_frames(p):
            answers.append(p)
        elif p[ProfinetIO].frameID == cfg["input_frame_id"]:
            inputs += 1
    print("hostile_frames=%d" % len(frames), flush=True)
    print("inputs_after=%d" % inputs, flush=True)
    check(not answers, "no alarm frame answers the hostile frames, got %d" % len(answers))
    check(inputs > 100, "the device keeps sending its input frames")


try:
    if cfg["mode"] == "hostile":
        run_hostile()
    elif cfg["mode"] == "cyclic":
        run_cyclic()
    else:
        # Only the alarm channel: the device's RT input frames, a thousand
        # a second, would bury the few frames this mode waits for.
        keep_only_frame_id(sock.ins, 0xFE01)
        run_alarm()
finally:
    capture.stop(timeout=20, mark=lambda: sock.send(mark_frame(own)))

def captured(display):
    """How many frames of the capture tshark's display filter selects. The
    modes that need no frame's fields count with tshark: scapy reads the
    capture's thousands of RT frames many times slower, and on a loaded
    machine that reading ran past the data hold of an AR the test then
    finds ended."""
    out = subprocess.run(["tshark", "-r", pcap, "-Y", display, "-T", "fields", "-e", "frame.number"],
                         capture_output=True, text=True).stdout
    return len(out.split())


if cfg["mode"] != "cyclic":
    print("device_frames=%d" % captured("eth.src == %s && pn_rt" % device), flush=True)

if cfg["mode"] == "hostile":
    answers = captured("eth.src == %s && (pn_rt.frame_id == 0xfc01 || pn_rt.frame_id == 0xfe01)" % device)
    check(not answers, "no alarm frame of the device in the capture, got %d" % answers)

def captured_frames():
    """Every frame of the capture as (time, bytes), undissected: scapy's
    dissection of the thousands of RT frames a fast cycle leaves took
    seconds of CPU, and the checks need only the frame id, the C_SDU and
    the APDU status of most of them, which lie at fixed places. The frames
    whose layers the checks read (the last input frame, the alarm frames)
    are dissected with scapy's layers."""
    out = []
    for data, meta in RawPcapReader(pcap):
        if hasattr(meta, "tshigh"):
            stamp = ((meta.tshigh << 32) + meta.tslow) / float(meta.tsresol)
        else:
            stamp = meta.sec + meta.usec / 1e6
        out.append((stamp, bytes(data)))
    return out


if cfg["mode"] == "cyclic":
    device_bytes = bytes.fromhex(device.replace(":", ""))
    own_bytes = bytes.fromhex(own.replace(":", ""))
    from_device = []
    outputs = []
    for stamp, data in captured_frames():
        fid, at = frame_id_of(data)
        if fid is None:
            continue
        if data[6:12] == device_bytes:
            from_device.append((stamp, fid, at, data))
        elif data[6:12] == own_bytes and fid == cfg["output_frame_id"]:
            outputs.append(stamp)
    print("device_frames=%d" % len(from_device), flush=True)
    # An input frame's APDU status ends it: cycle counter, data status,
    # transfer status.
    inputs = [(stamp, data[at:]) for stamp, fid, at, data in from_device if fid == cfg["input_frame_id"]]
    print("input_frames=%d" % len(inputs), flush=True)
    check(len(inputs) >= cfg["min_inputs"], "at least %d input frames" % cfg["min_inputs"])
    step = 32 * cfg["reduction_ratio"]
    counters = [struct.unpack_from("!H", pdu, len(pdu) - 4)[0] for _, pdu in inputs]
    steps = {(b - a) & 0xFFFF for a, b in zip(counters, counters[1:])}
    print("counter_steps=" + ",".join(str(s) for s in sorted(steps)), flush=True)
    check(all(s % step == 0 and s > 0 for s in steps), "cycle counter steps are multiples of %d" % step)
    lengths = {len(pdu) - 4 for _, pdu in inputs}
    check(lengths == {cfg["input_length"]}, "C_SDU length %d, got %s" % (cfg["input_length"], lengths))
    statuses = {pdu[-2] for _, pdu in inputs}
    print("data_status=" + ",".join("%#x" % s for s in sorted(statuses)), flush=True)
    check(0x35 in statuses, "data status primary, valid, run, no problem")
    check(all(pdu[-1] == 0 for _, pdu in inputs), "transfer status 0")
    if inputs:
        frame = Ether([data for stamp, fid, at, data in from_device if fid == cfg["input_frame_id"]][-1])
        last = bytes(frame[PNIORealTimeCyclicPDU])[:-4]
        check(int(frame[PNIORealTimeCyclicPDU].cycleCounter) == counters[-1], "scapy reads the last input frame's "
              "cycle counter as %d, not %d" % (int(frame[PNIORealTimeCyclicPDU].cycleCounter), counters[-1]))
        for offset, expect in cfg["expect"]:
            want = bytes.fromhex(expect)
            check(last[offset:offset + len(want)] == want, "input bytes at %d: %s, got %s"
                  % (offset, expect, last[offset:offset + len(want)].hex()))
    times = [stamp for stamp, _ in inputs]
    gaps = sorted((b - a) * 1e6 for a, b in zip(times, times[1:]))
    if gaps:
        p99 = gaps[min(len(gaps) - 1, int(0.99 * len(gaps)))]
        print("interval_median_us=%.0f" % statistics.median(gaps), flush=True)
        print("interval_p99_us=%.0f" % p99, flush=True)
        print("interval_max_us=%.0f" % gaps[-1], flush=True)
    errs = []
    for stamp, fid, at, data in from_device:
        if fid == cfg["input_frame_id"]:
            continue
        p = Ether(data)
        if p.haslayer(Alarm_Low) and pdu_type_of(p[Alarm_Low]) == 4:
            errs.append((stamp, p))
    check(len(errs) == 1, "one ERR PDU after the outputs stopped, got %d" % len(errs))
    if errs and outputs:
        hold = cfg["hold_s"]
        after = errs[0][0] - outputs[-1]
        print("abort_after_last_output_ms=%.1f" % (after * 1000), flush=True)
        check(after >= hold * 0.9, "no abort before the data hold time")
        check(after <= hold + 1.5, "the abort within the data hold time (generous bound)")
        check(not any(t > errs[0][0] + 0.05 for t in times), "no input frame after the abort")
        alarm = errs[0][1][Alarm_Low]
        body = bytes(alarm.payload)[:4] if alarm.RTA_SDU is None else bytes(alarm.RTA_SDU)[:4]
        print("err_status=" + body.hex(), flush=True)

sys.exit(1 if failures else 0)
