"""The PLC's side of the SRCI robot command interface in the PROFINET
telegram slots: the PLC writes the client telegram into slot 13 and reads
the robot's server telegram from slot 12, 256 bytes each.

Every multi-byte field is big-endian.

Client telegram (PLC to robot):
  0     version (bits 5-7 the SRCI major version, 1)
  1     lifesign (bits 0-3), fast-stop counter (bits 4-7)
  2-3   client telegram length    4-5  server telegram length
  6     telegram control (bits 0-3), axes group (bits 4-7, 0)
  8-9   client telegram number    10-11 server telegram number (0: no
        optional areas, one sequence)
  12-17 PLC time: days (i16), milliseconds of the day (u32)
  18    sequence area: counter (u16), payload length (u16), fragments
  L-1   consistency byte: the lifesign
Server telegram (robot to PLC):
  0     version echo            1  lifesign echo in bits 4-7
  3     telegram state          4-6 robot status bits
  8-9   speed override, hundredths of a percent
  10    sequence area: the counter answered, payload length, fragments
  L-1   consistency byte: a copy of byte 1
Fragment: command id (u16), 0, action (0x01 last, 0x02 new, 0x04 first),
payload pointer (u16), payload length (u16), then the data bytes.
Command: type (u16), execution mode (bits 0-3), priority and parallel
sequence (byte 3), then its parameters. Response: command state (bits
0-3 of byte 0), alarm severity (byte 1), alarm code (u16), then its data.

A value module: importing it runs nothing.
"""
import struct
import time

LENGTH = 256
VERSION = 0x20  # major version 1
CLIENT_SEQUENCE = 18
SERVER_SEQUENCE = 10
FRAGMENT_HEADER = 8
# The largest command or response.
MESSAGE_LIMIT = 220

# Telegram control commands of the PLC.
CONTROL_NONE = 0
CONTROL_INITIALIZE = 1
CONTROL_RESUME = 2
CONTROL_RESET = 3
CONTROL_ACK_ERROR = 4

# Telegram states of the robot.
NOT_INITIALIZED = 0
ERR_LIFESIGN_TIMEOUT = 165
ERR_CONNECTION_LOST = 173
READY_FOR_RESUME = 253
READY_FOR_INIT = 254
INITIALIZED = 255

ACTION_LAST = 0x01
ACTION_NEW = 0x02
ACTION_FIRST = 0x04

# Command states a response reports.
STATE_ACTIVE = 4
STATE_DONE = 10
STATE_ABORTED = 14
STATE_ERROR = 15

EXEC_PRIMARY = 0
EXEC_PARALLEL = 2

ENABLE_ROBOT = 1000
GROUP_RESET = 1001
MOVE_AXES_ABSOLUTE = 2101
EXCHANGE_CONFIG = 9000
READ_MESSAGES = 9001

# ReadMessages' lowest severity to report: Info, the robot's own default,
# so that every message the robot keeps is reported.
INFO_LEVEL = 5

# Days from 1990-01-01 to the Unix epoch.
_EPOCH_DAYS = 7305


def plc_time(now=None):
    """The PLC time of `now` (Unix seconds): days since 1990-01-01 and
    milliseconds of the day."""
    now = time.time() if now is None else now
    days, rest = divmod(int(now * 1000), 86400 * 1000)
    return days + _EPOCH_DAYS, rest


def client_telegram(lifesign, control, counter, payload, length_cs=LENGTH, length_sc=LENGTH, now=None):
    """The client telegram: header, one sequence area carrying `payload`
    (fragments), the consistency byte."""
    t = bytearray(LENGTH)
    days, millis = plc_time(now)
    struct.pack_into("!BBHHBBHHhI", t, 0, VERSION, lifesign & 0x0F, length_cs, length_sc, control & 0x0F, 0, 0, 0,
                     days, millis)
    room = length_cs - CLIENT_SEQUENCE - 4 - 1
    if len(payload) > room:
        raise ValueError("payload of %d bytes, room for %d" % (len(payload), room))
    struct.pack_into("!HH", t, CLIENT_SEQUENCE, counter & 0xFFFF, len(payload))
    t[CLIENT_SEQUENCE + 4:CLIENT_SEQUENCE + 4 + len(payload)] = payload
    t[length_cs - 1] = lifesign & 0x0F
    return bytes(t)


def fragment(command_id, action, pointer, data):
    return struct.pack("!HBBHH", command_id, 0, action, pointer, len(data)) + bytes(data)


def new_command(command_id, command):
    """A whole new command in one fragment."""
    return fragment(command_id, ACTION_NEW | ACTION_FIRST | ACTION_LAST, 0, command)


def update_command(command_id, command):
    """New data for a running command, in one fragment."""
    return fragment(command_id, ACTION_FIRST | ACTION_LAST, 0, command)


def command_header(kind, exec_mode, prio=0, par_seq=0):
    return struct.pack("!HBB", kind, exec_mode & 0x0F, (prio & 0x0F) | (par_seq & 0x0F) << 4)


def exchange_config(lifesign_timeout_ms, log_level=5):
    """ExchangeConfig kept running (enable), no wait at blending zones,
    nothing to wait for, no synchronisation."""
    return command_header(EXCHANGE_CONFIG, EXEC_PARALLEL) + struct.pack(
        "!BBHHHHBBBBBB", log_level, 0x02, 0, 0, lifesign_timeout_ms, 0, 0, 0, 0, 0, 0, 0)


def enable_robot(enable=True):
    """EnableRobot without step mode and continue bit."""
    return command_header(ENABLE_ROBOT, EXEC_PARALLEL) + bytes([1 if enable else 0, 0, 0])


def group_reset():
    """GroupReset: the messages the PLC has acknowledged are removed."""
    return command_header(GROUP_RESET, EXEC_PARALLEL)


def read_messages(acknowledge=0, enable=True, level=INFO_LEVEL):
    """ReadMessages acknowledging message `acknowledge` (0 none); kept
    running (enable), it reports the robot's current message in every
    response: its number at byte 4, the count of Error and Fatal messages
    at byte 6, of Warn messages at byte 7, the text from byte 20."""
    return command_header(READ_MESSAGES, EXEC_PARALLEL) + bytes([acknowledge, 1 if enable else 0, level])


def move_axes_absolute(joints_deg, vel=3000, accel=5000, tool=0):
    """MoveAxesAbsolute in the primary sequence: no trigger, dynamics in
    hundredths of a percent (deceleration and jerk the defaults), no
    blending, the six joints and external axis 1 in degrees, no time."""
    if len(joints_deg) != 6:
        raise ValueError("six joints")
    body = bytes(6)  # trigger header
    body += struct.pack("!HHHH", vel, accel, 0xFFFF, 0xFFFF)
    body += struct.pack("!BBff", tool, 0, 0.0, 0.0)
    body += struct.pack("!7f", *joints_deg, 0.0)
    body += struct.pack("!BBH", 0, 0, 0)  # manipulation, reserved, time
    body += bytes(20)  # external axes 2 to 6
    return command_header(MOVE_AXES_ABSOLUTE, EXEC_PRIMARY) + body


class ServerTelegram:
    """The fields of a server telegram (the 256 bytes of slot 12)."""

    def __init__(self, raw):
        self.raw = bytes(raw).ljust(LENGTH, b"\0")[:LENGTH]
        self.version = self.raw[0]
        self.lifesign_echo = self.raw[1] >> 4
        self.state = self.raw[3]
        self.status = self.raw[4:7]
        self.speed_override = struct.unpack_from("!H", self.raw, 8)[0]
        self.counter, self.payload_length = struct.unpack_from("!HH", self.raw, SERVER_SEQUENCE)
        self.consistent = self.raw[LENGTH - 1] == self.raw[1]

    def fragments(self):
        """The fragments of the sequence payload: (id, action, pointer,
        data), bounded by the payload and the telegram."""
        out = []
        at = SERVER_SEQUENCE + 4
        end = min(at + self.payload_length, LENGTH - 1)
        while at + FRAGMENT_HEADER <= end:
            cid, _, action, pointer, n = struct.unpack_from("!HBBHH", self.raw, at)
            if at + FRAGMENT_HEADER + n > end:
                break
            out.append((cid, action, pointer, self.raw[at + FRAGMENT_HEADER:at + FRAGMENT_HEADER + n]))
            at += FRAGMENT_HEADER + n
        return out


class Response:
    def __init__(self, command_id, data):
        self.id = command_id
        self.data = bytes(data)

    @property
    def state(self):
        return self.data[0] & 0x0F if self.data else 0

    @property
    def code(self):
        return struct.unpack_from("!H", self.data, 2)[0] if len(self.data) >= 4 else 0


class Responses:
    """Reassembles the robot's response fragments by command id; a
    response is whole once its last fragment has come."""

    def __init__(self):
        self.partial = {}
        self.latest = {}

    def take(self, telegram):
        """The responses the telegram completes."""
        done = []
        for cid, action, pointer, data in telegram.fragments():
            if action & ACTION_FIRST or cid not in self.partial:
                self.partial[cid] = bytearray(MESSAGE_LIMIT)
            if pointer + len(data) > MESSAGE_LIMIT:
                self.partial.pop(cid, None)
                continue
            buffer = self.partial[cid]
            buffer[pointer:pointer + len(data)] = data
            if action & ACTION_LAST:
                r = Response(cid, bytes(buffer[:pointer + len(data)]))
                self.latest[cid] = r
                done.append(r)
                del self.partial[cid]
        return done


class Client:
    """The PLC's SRCI client, stepped once per RT cycle with the latest
    server telegram: it brings the interface to INITIALIZED (acknowledging
    an error first, resetting an interface an earlier connection left
    initialised), keeps the lifesign going once the robot has echoed the
    last one, and exchanges one sequence payload per new counter: the next
    queued command, or nothing, which still fetches the robot's responses."""

    def __init__(self):
        self.lifesign = 0
        self.counter = 0
        self.restart()

    def restart(self):
        """From whatever state the robot's side is in: acknowledge or
        reset, then initialise or resume. The lifesign and the sequence
        counter go on, so that the robot sees both change."""
        self.control = CONTROL_ACK_ERROR
        self.payload = b""
        self.queue = []
        self.responses = Responses()
        self.initialised = False

    def send(self, command_id, command):
        self.queue.append(new_command(command_id, command))

    def update(self, command_id, command):
        self.queue.append(update_command(command_id, command))

    def response(self, command_id):
        return self.responses.latest.get(command_id)

    def step(self, raw):
        """The client telegram to send after reading `raw` (slot 12)."""
        s = ServerTelegram(raw)
        echoed = s.lifesign_echo == self.lifesign
        if not self.initialised:
            if s.state in (READY_FOR_INIT, READY_FOR_RESUME):
                self.control = CONTROL_INITIALIZE if s.state == READY_FOR_INIT else CONTROL_RESUME
            elif s.state == INITIALIZED and self.control in (CONTROL_INITIALIZE, CONTROL_RESUME):
                self.control = CONTROL_NONE
                self.initialised = True
                self.counter = (self.counter + 1) & 0xFFFF  # the first exchange
                self.payload = self.queue.pop(0) if self.queue else b""
            elif s.state == INITIALIZED:
                # Still initialised by an earlier connection: start afresh.
                self.control = CONTROL_RESET
            else:
                self.control = CONTROL_ACK_ERROR
        elif s.state != INITIALIZED:
            # The robot left the initialised state: acknowledge, initialise again.
            self.initialised = False
            self.control = CONTROL_ACK_ERROR
            self.payload = b""
        elif echoed and s.counter == self.counter:
            self.responses.take(s)
            self.counter = (self.counter + 1) & 0xFFFF
            self.payload = self.queue.pop(0) if self.queue else b""
        if echoed:
            self.lifesign = (self.lifesign + 1) & 0x0F
        return client_telegram(self.lifesign, self.control, self.counter, self.payload)
