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

Once a session's "<session>.srci" file appears ({"target_deg": six joints
in degrees or null, "enable": bool, "lifesign_timeout_ms": n}), the PLC
speaks SRCI in its slot-13 bytes and reads the robot's answer from slot 12
(srci_telegram): it initialises the interface (resumes it in a later
session), sends ExchangeConfig, and once the configuration is active
(unless "enable" is false) reads the robot's messages with ReadMessages,
acknowledging each, and removes them with GroupReset when there were any
(the robot refuses to enable while it keeps an error), then sends
EnableRobot (asked again when the robot refuses it) and, given a target,
MoveAxesAbsolute to it once the robot is enabled (a target given later,
in the session's ".move" file, once it appears: {"target_deg": [...],
"vel": hundredths of a percent}). "srci" events log each step with the command's state and code.

usage: pn_plc_session.py <config.json>
config: source_dir, iface, device_ip, device_mac, pcap, log, control
(folder of the stop files; "quit" there ends the run at once), sessions
[{name, reduction, hold_factor, seconds, wait}], commands {slot: hex}. A
session with "wait" connects once its "<session>.start" file appears.
The log has one JSON object a line: {"event": ...} or a sample
{"session", "t", "frames", "joints", "slot10", "slot1", "slot12", "status",
"tel_state"}.
At the end, per session, the intervals between the device's input frames
in the capture (tshark's timestamps) as figures. A session's span files
("<session>.from", then "<session>.to", written by the test at two times
of the controller's clock) mark a span: the PLC logs when it saw each
("mark" events) and, from the capture, the device's input frames between
them and the steps of their cycle counter ("span": frames, steps_off, the
steps other than send clock x reduction, and the largest step).
"""
import json
import os
import select
import socket
import struct
import subprocess
import sys
import time

cfg = json.load(open(sys.argv[1]))
sys.path.insert(0, os.path.join(cfg["source_dir"], "rc/src/control/channels/profinet/test/peers"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pn_controller as link  # noqa: E402
import pnio_requests as pn  # noqa: E402
import srci_telegram as srci  # noqa: E402
from scapy.all import get_if_hwaddr  # noqa: E402

IFACE = cfg["iface"]
DEVICE_IP = cfg["device_ip"]
DEVICE = cfg["device_mac"].lower()
DEVICE_BYTES = bytes.fromhex(DEVICE.replace(":", ""))
OWN = get_if_hwaddr(IFACE).lower()
PLAN = pn.device_plan()
QUIT = os.path.join(cfg["control"], "quit")
log = open(cfg["log"], "a", buffering=1)


def say(**record):
    log.write(json.dumps(record) + "\n")


capture = link.Capture(IFACE, cfg["pcap"])
rpc_link = link.RpcLink(DEVICE_IP)
raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
raw.bind((IFACE, 0))
raw.setblocking(False)
# Every RT frame of the device reaches this socket, up to a thousand a
# second; a PLC that a loaded machine stalls for a moment must not lose the
# one ERR PDU that ends a session behind a full queue.
link.deep_receive_queue(raw)
# One SRCI client for the whole run: a later session resumes the interface.
srci_client = [None]


def be_float(b, at):
    return struct.unpack_from("!f", b, at)[0]


class SrciPlc:
    """The PLC's SRCI program in one session: initialise (or resume),
    ExchangeConfig, the messages read and reset, EnableRobot (asked again,
    under a new command id, when the robot refuses it, at most
    ENABLE_TRIES times), then MoveAxesAbsolute to the target; each step
    logged."""

    ENABLE_TRIES = 4
    runs = 0

    def __init__(self, session, order, move_file):
        if srci_client[0] is None:
            srci_client[0] = srci.Client()
        self.client = srci_client[0]
        self.client.restart()
        # Command ids of their own in each session: the robot may still hold
        # the last session's running commands under theirs.
        SrciPlc.runs += 1
        base = 10 * SrciPlc.runs
        self.CONFIG, self.MOVE = base + 1, base + 2
        self.enable_ids = [base + 3 + k for k in range(self.ENABLE_TRIES)]
        self.READ, self.RESET = base + 3 + self.ENABLE_TRIES, base + 4 + self.ENABLE_TRIES
        self.acknowledged = []
        self.enable_tries = 0
        self.session = session
        self.enable = bool(order.get("enable", True))
        self.target = order.get("target_deg")
        self.speed = int(order.get("vel", 3000))
        self.move_file = move_file
        self.timeout = int(order.get("lifesign_timeout_ms", 2000))
        self.phase = "init"
        self.seen = {}

    def note(self, step, response=None, **extra):
        if response is not None:
            extra.update(state=response.state, code=response.code, data=response.data.hex())
        say(event="srci", session=self.session, step=step, wall=time.time(), **extra)

    def changed(self, command_id):
        """The command's response when it is new since the last look."""
        r = self.client.response(command_id)
        if r is None or self.seen.get(command_id) == r.data:
            return None
        self.seen[command_id] = r.data
        return r

    def watch_messages(self):
        """Follows the running ReadMessages: each message it reports is
        acknowledged by new data naming it; once none is left the read
        ends, and GroupReset removes the acknowledged ones."""
        r = self.changed(self.READ)
        if r is None:
            return
        reported = r.data[4] if len(r.data) > 4 else 0
        text = r.data[20:].split(b"\0", 1)[0].decode("latin-1")
        self.note("messages", r, message=reported, text=text)
        if r.state in (srci.STATE_ERROR, srci.STATE_ABORTED):
            self.phase = "enable"
            self.ask_enable()
        elif reported != 0:
            self.acknowledged.append(reported)
            self.client.update(self.READ, srci.read_messages(reported))
        else:
            self.client.update(self.READ, srci.read_messages(enable=False))
            if self.acknowledged:
                self.phase = "reset"
                self.client.send(self.RESET, srci.group_reset())
            else:
                self.phase = "enable"
                self.ask_enable()

    def watch_reset(self):
        r = self.changed(self.RESET)
        if r is None:
            return
        self.note("reset", r, acknowledged=self.acknowledged)
        if r.state in (srci.STATE_DONE, srci.STATE_ERROR, srci.STATE_ABORTED):
            self.phase = "enable"
            self.ask_enable()

    def ask_enable(self):
        self.enable_tries += 1
        self.client.send(self.enable_ids[self.enable_tries - 1], srci.enable_robot())

    def watch_enable(self):
        """Follows the running EnableRobot: enabled, or refused and asked
        again."""
        r = self.changed(self.enable_ids[self.enable_tries - 1])
        if r is None:
            return
        self.note("enable", r, attempt=self.enable_tries)
        if r.state in (srci.STATE_ERROR, srci.STATE_ABORTED):
            if self.enable_tries < self.ENABLE_TRIES:
                self.phase = "enable"
                self.ask_enable()
            else:
                self.phase = "idle"
        elif self.phase == "enable" and len(r.data) >= 5 and r.data[4] == 1:
            self.phase = "enabled"

    def step(self, answer):
        telegram = self.client.step(answer)
        c = self.client
        if self.phase == "init" and c.initialised:
            self.note("initialised", tel_state=srci.ServerTelegram(answer).state)
            self.phase = "config"
            c.send(self.CONFIG, srci.exchange_config(self.timeout))
        elif self.phase == "config":
            r = self.changed(self.CONFIG)
            if r is not None:
                self.note("config", r)
                if r.state == srci.STATE_ACTIVE and self.enable:
                    self.phase = "messages"
                    c.send(self.READ, srci.read_messages())
                elif r.state in (srci.STATE_ACTIVE, srci.STATE_ERROR, srci.STATE_ABORTED):
                    self.phase = "idle"
        elif self.phase == "messages":
            self.watch_messages()
        elif self.phase == "reset":
            self.watch_reset()
        elif self.phase in ("enable", "enabled", "move"):
            self.watch_enable()
        if self.phase == "enabled":
            if self.target is None and os.path.exists(self.move_file):
                move = srci_order(self.move_file) or {}
                self.target = move.get("target_deg")
                self.speed = int(move.get("vel", self.speed))
            if self.target is not None:
                self.phase = "move"
                c.send(self.MOVE, srci.move_axes_absolute(self.target, vel=self.speed))
        elif self.phase == "move":
            r = self.changed(self.MOVE)
            if r is not None:
                self.note("move", r)
                if r.state in (srci.STATE_DONE, srci.STATE_ERROR, srci.STATE_ABORTED):
                    self.phase = "done"
        return telegram


def srci_order(path):
    """The SRCI order of a session's file, or None while it is not there
    or not yet whole."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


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
    out = bytearray(bytes(link.output_frame(DEVICE, OWN, out_frame, bytes(sdu))))
    _, sdu_at = link.frame_id_of(out)
    out_at = {o.SlotNumber: sdu_at + o.FrameOffset for o in out_objects}
    srci_file = os.path.join(cfg["control"], session["name"] + ".srci")
    plc = None
    step = 32 * session["reduction"]
    interval = session["reduction"] / 1000.0
    silent_file = os.path.join(cfg["control"], session["name"] + ".silent")
    release_file = os.path.join(cfg["control"], session["name"] + ".release")
    marks = {"from": os.path.join(cfg["control"], session["name"] + ".from"),
             "to": os.path.join(cfg["control"], session["name"] + ".to")}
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
        for edge, path in list(marks.items()):
            if os.path.exists(path):
                say(event="mark", session=session["name"], edge=edge, wall=time.time())
                del marks[edge]
        if plc is None and os.path.exists(srci_file):
            order = srci_order(srci_file)
            if order is not None:
                plc = SrciPlc(session["name"], order, os.path.join(cfg["control"], session["name"] + ".move"))
        if plc is not None and latest is not None:
            telegram = plc.step(latest[in_at[12]:in_at[12] + srci.LENGTH])
            out[out_at[13]:out_at[13] + srci.LENGTH] = telegram
        link.set_cycle_counter(out, k * step)
        raw.send(bytes(out))
        k += 1
        while True:
            try:
                f = raw.recv(2048)
            except BlockingIOError:
                break
            if f[6:12] != DEVICE_BYTES:
                continue
            fid, at = link.frame_id_of(f)
            if fid == in_frame and len(f) >= at + in_len + 4:
                frames += 1
                latest = f[at:at + in_len + 4]
        if latest is not None and now - last_sample >= 0.05:
            last_sample = now
            say(session=session["name"], t=time.time(), frames=frames, sent=k,
                joints=[be_float(latest, in_at[2] + 4 * j) for j in range(6)],
                slot10=[be_float(latest, in_at[10] + 4 * j) for j in range(8)],
                slot1=latest[in_at[1]:in_at[1] + 10].hex(), slot12=latest[in_at[12]:in_at[12] + 8].hex(),
                status=latest[in_len + 2], tel_state=latest[in_at[12] + 3])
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
        rpc, _ = rpc_link.call(1, [pn.control_block("release")])
        say(event="released", session=session["name"], wall=last_output, frames=frames, sent=k,
            status=-1 if rpc is None else link.status_of(rpc))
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
        fid, at = link.frame_id_of(f)
        if fid == in_frame:
            last_input = time.time()
        elif fid == 0xFE01 and len(f) >= at + 5 and (f[at + 4] & 0x0F) == 4 and err_at is None:
            err_at = time.time()
    say(event="ended", session=session["name"], last_output=last_output, last_input=last_input, err=err_at,
        frames=frames, sent=k)
    return True


def run_session(session):
    name = session["name"]
    if session.get("wait"):
        start_file = os.path.join(cfg["control"], name + ".start")
        while not os.path.exists(start_file):
            if os.path.exists(QUIT):
                return False
            time.sleep(0.05)
    connect = pn.connect_blocks(PLAN, controller_mac=OWN, reduction=session["reduction"],
                                hold_factor=session["hold_factor"])
    rpc, _ = rpc_link.call(0, connect)
    if rpc is None:
        say(event="connect", session=name, status=-1)
        return False
    status = link.status_of(rpc)
    frames = {}
    for b in link.blocks_of(rpc):
        if b.block_type == 0x8102:
            frames[int(b.IOCRType)] = int(b.FrameID)
    say(event="connect", session=name, status=status, frames=frames)
    if status != 0 or 1 not in frames or 2 not in frames:
        return False
    writes = []
    for index, value in ((123, b"\x11\x22\x33\x44"), (124, b"\x55\x66\x77\x88")):
        r, _ = rpc_link.call(3, [pn.write_block(index, value, slot=0, subslot=1)])
        writes.append(-1 if r is None else link.status_of(r))
    r, d = rpc_link.call(2, [pn.read_block(123, 64)])
    say(event="records", session=name, writes=writes, read123=None if r is None else d[80 + 20 + 64:].hex())
    r, _ = rpc_link.call(4, [pn.control_block("prmend")])
    prm = -1 if r is None else link.status_of(r)
    ready = rpc_link.answer_application_ready() > 0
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
    capture.stop(timeout=30)

# The intervals between the device's input frames, on the capture's clock.
fields = subprocess.run(["tshark", "-r", cfg["pcap"], "-Y", "eth.src == %s && pn_rt" % DEVICE, "-T", "fields",
                         "-e", "frame.time_epoch", "-e", "pn_rt.frame_id", "-e", "pn_rt.cycle_counter"],
                        capture_output=True, text=True).stdout
stamps = []
counters = []
for line in fields.splitlines():
    parts = line.split("\t")
    if len(parts) == 3 and parts[1] and parts[2]:
        fid = int(parts[1], 0)
        if 0x8000 <= fid <= 0xBFFF:
            stamps.append(float(parts[0]))
            counters.append(int(parts[2], 0))
seen = {}
for line in open(cfg["log"]):
    r = json.loads(line)
    if r.get("event") == "mark":
        seen[(r["session"], r["edge"])] = r["wall"]
for s in cfg["sessions"]:
    name = s["name"]
    if (name, "from") not in seen or (name, "to") not in seen:
        continue
    begin, end = seen[(name, "from")], seen[(name, "to")]
    inside = [c for t, c in zip(stamps, counters) if begin <= t <= end]
    steps = [(b - a) & 0xFFFF for a, b in zip(inside, inside[1:])]
    say(event="span", session=name, wall_s=end - begin, frames=len(inside),
        steps_off=sum(1 for d in steps if d != 32 * s["reduction"]), max_step=max(steps) if steps else 0)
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
