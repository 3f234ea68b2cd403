"""A PROFINET IO controller's connection-manager calls, built with scapy's
pnio_rpc and dcerpc layers (their field layouts, not ours).

Run as a script, prints the hex of one named call (see VECTORS) for the
codec tests; imported, gives the calls to the wire tests' controller.
"""
import sys

from scapy.contrib.pnio_rpc import (AlarmCRBlockReq, ARBlockReq, ExpectedSubmodule, ExpectedSubmoduleAPI,
                                    ExpectedSubmoduleBlockReq, ExpectedSubmoduleDataDescription, IOCRAPI,
                                    IOCRAPIObject, IOCRBlockReq, IODControlReq, IODReadReq, IODWriteMultipleReq,
                                    IODWriteReq,
                                    PNIOServiceReqPDU)
from scapy.layers.dcerpc import DceRpc4

DEVICE_IF = "dea00001-6c97-11d1-8271-00a02442df7d"
CONTROLLER_IF = "dea00002-6c97-11d1-8271-00a02442df7d"
DEVICE_OBJECT = "dea00000-6c97-11d1-8271-0001beeffeed"
CONTROLLER_OBJECT = "dea00000-6c97-11d1-8271-00010815cafe"
AR_UUID = "6a9b1c2d-3e4f-4a5b-8c6d-7e8f90a1b2c3"
ACTIVITY = "11223344-5566-4788-99aa-bbccddeeff00"
CONTROLLER_MAC = "02:00:00:00:0a:02"
SESSION_KEY = 7

# (slot, module, subslot, submodule, type, input bytes, output bytes);
# type 0 no I/O, 1 input, 2 output.
SMALL_PLAN = [
    (0, 0x0001, 0x0001, 0x0001, 0, 0, 0),
    (0, 0x0001, 0x8000, 0x8000, 0, 0, 0),
    (0, 0x0001, 0x8001, 0x8001, 0, 0, 0),
    (1, 0x0030, 0x0001, 0x0001, 1, 10, 0),
    (6, 0x0035, 0x0001, 0x0001, 2, 0, 3),
]


# The device's plan from its module table: the DAP's three submodules,
# then module 0x002F + n in slot n (1 to 11), 0x0100 in 12, 0x0101 in 13.
SIZES = {1: (1, 10, 0), 2: (1, 128, 0), 3: (1, 10, 0), 4: (1, 64, 0), 5: (1, 128, 0), 6: (2, 0, 3), 7: (2, 0, 10),
         8: (2, 0, 64), 9: (2, 0, 128), 10: (1, 64, 0), 11: (2, 0, 64), 12: (1, 256, 0), 13: (2, 0, 256)}


def device_plan(module_of_slot1=0x0030):
    rows = [(0, 1, sub, sub, 0, 0, 0) for sub in (0x0001, 0x8000, 0x8001)]
    for slot in range(1, 14):
        module = 0x002F + slot if slot <= 11 else 0x00FF + (slot - 11)
        if slot == 1:
            module = module_of_slot1
        kind, inp, out = SIZES[slot]
        rows.append((slot, module, 1, 1, kind, inp, out))
    return rows


def rpc(opnum, blocks, seq=0, endian="little", args_max=16384, activity=ACTIVITY, object_uuid=DEVICE_OBJECT):
    return DceRpc4(ptype="request", flags1=0x20, endian=endian, opnum=opnum, seqnum=seq, if_id=DEVICE_IF,
                   object=object_uuid, act_id=activity) / PNIOServiceReqPDU(args_max=args_max, blocks=blocks)


def layout(plan):
    """Frame offsets of the input and the output CR: each CR's data objects
    (data, then one IOPS byte) in plan order, then its consumer statuses
    (one byte each) of the submodules the other CR carries."""
    inputs = [p for p in plan if p[4] in (0, 1)]
    outputs = [p for p in plan if p[4] == 2]

    def frame(data, iocs, size_of):
        objects, statuses, at = [], [], 0
        for p in data:
            objects.append(IOCRAPIObject(SlotNumber=p[0], SubslotNumber=p[2], FrameOffset=at))
            at += size_of(p) + 1
        for p in iocs:
            statuses.append(IOCRAPIObject(SlotNumber=p[0], SubslotNumber=p[2], FrameOffset=at))
            at += 1
        return objects, statuses, max(40, at)

    return frame(inputs, outputs, lambda p: p[5]), frame(outputs, inputs, lambda p: p[6])


def connect_blocks(plan, input_frame=0x8002, output_frame=0x8003, timeout_factor=100, reduction=1,
                   station=b"plc-test", controller_mac=None, hold_factor=3):
    """The Connect's blocks; the controller MAC is CONTROLLER_MAC unless
    given, which a peer sets to its interface's own."""
    if controller_mac is None:
        controller_mac = CONTROLLER_MAC
    (in_objects, in_iocs, in_len), (out_objects, out_iocs, out_len) = layout(plan)
    blocks = [ARBlockReq(ARType=1, ARUUID=AR_UUID, SessionKey=SESSION_KEY, CMInitiatorMacAdd=controller_mac,
                         CMInitiatorObjectUUID=CONTROLLER_OBJECT, ARProperties_ParametrizationServer=1,
                         ARProperties_State=1, CMInitiatorActivityTimeoutFactor=timeout_factor,
                         CMInitiatorUDPRTPort=0x8892, CMInitiatorStationName=station)]
    for cr_type, ref, frame, objects, iocs, length in ((1, 1, input_frame, in_objects, in_iocs, in_len),
                                                       (2, 2, output_frame, out_objects, out_iocs, out_len)):
        blocks.append(IOCRBlockReq(IOCRType=cr_type, IOCRReference=ref, LT=0x8892, IOCRProperties_RTClass=2,
                                   DataLength=length, FrameID=frame, SendClockFactor=32, ReductionRatio=reduction,
                                   Phase=1, Sequence=0, FrameSendOffset=0xFFFFFFFF, WatchdogFactor=hold_factor,
                                   DataHoldFactor=hold_factor, IOCRTagHeader_IOUserPriority=6,
                                   IOCRMulticastMACAdd="00:00:00:00:00:00",
                                   APIs=[IOCRAPI(API=0, IODataObjects=objects, IOCSs=iocs)]))
    blocks.append(AlarmCRBlockReq(AlarmCRType=1, LT=0x8892, RTATimeoutFactor=1, RTARetries=3, LocalAlarmReference=3,
                                  MaxAlarmDataLength=200, AlarmCRTagHeaderHigh=0xC000, AlarmCRTagHeaderLow=0xA000))
    slots = []
    for p in plan:
        if not slots or slots[-1][0] != p[0]:
            slots.append((p[0], p[1], []))
        descriptions = [ExpectedSubmoduleDataDescription(DataDescription=2 if p[4] == 2 else 1,
                                                         SubmoduleDataLength=p[6] if p[4] == 2 else p[5],
                                                         LengthIOCS=1, LengthIOPS=1)]
        slots[-1][2].append(ExpectedSubmodule(SubslotNumber=p[2], SubmoduleIdentNumber=p[3],
                                              SubmoduleProperties_Type=p[4], DataDescription=descriptions))
    for slot, module, submodules in slots:
        blocks.append(ExpectedSubmoduleBlockReq(APIs=[ExpectedSubmoduleAPI(API=0, SlotNumber=slot,
                                                                           ModuleIdentNumber=module,
                                                                           Submodules=submodules)]))
    return blocks


def control_block(command, session_key=SESSION_KEY, ar_uuid=AR_UUID):
    if command == "prmend":
        return IODControlReq(ARUUID=ar_uuid, SessionKey=session_key, ControlCommand_PrmEnd=1)
    return IODControlReq(ARUUID=ar_uuid, SessionKey=session_key, ControlCommand_Release=1)


def write_block(index, data, slot=0, subslot=1, seq=1):
    return IODWriteReq(seqNum=seq, ARUUID=AR_UUID, API=0, slotNumber=slot, subslotNumber=subslot, index=index,
                       recordDataLength=len(data)) / data


def write_multiple_block(writes, seq=3):
    """One multiple write of (index, data) pairs to slot 0, subslot 1."""
    return IODWriteMultipleReq(seqNum=seq, ARUUID=AR_UUID, index=0xE040,
                               blocks=[write_block(index, data, seq=seq + 1 + i) for i, (index, data) in
                                       enumerate(writes)])


def read_block(index, length=64, slot=0, subslot=1, seq=2, ar_uuid=AR_UUID):
    return IODReadReq(seqNum=seq, ARUUID=ar_uuid, API=0, slotNumber=slot, subslotNumber=subslot, index=index,
                      recordDataLength=length)


VECTORS = {
    "connect-small": lambda: rpc(0, connect_blocks(SMALL_PLAN), seq=5),
    "connect-small-big-endian": lambda: rpc(0, connect_blocks(SMALL_PLAN), seq=5, endian="big"),
    "connect-device-frame": lambda: rpc(0, connect_blocks(SMALL_PLAN, input_frame=0xFFFF)),
    "connect-device-plan": lambda: rpc(0, connect_blocks(device_plan()), seq=1),
    "prmend": lambda: rpc(4, [control_block("prmend")], seq=6),
    "release": lambda: rpc(1, [control_block("release")], seq=9),
    "write-123": lambda: rpc(3, [write_block(123, b"\x01\x02\x03\x04")], seq=7),
    "write-multiple": lambda: rpc(3, [write_multiple_block([(123, b"\xa1\xa2\xa3"), (124, b"\xb1\xb2\xb3\xb4")])],
                                  seq=10),
    "read-im0": lambda: rpc(2, [read_block(0xAFF0)], seq=8),
}

if __name__ == "__main__":
    print(bytes(VECTORS[sys.argv[1]]()).hex())
