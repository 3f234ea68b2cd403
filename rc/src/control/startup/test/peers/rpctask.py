"""An RPC client of the controller on loopback: Debian's python3-thrift
with the stubs generated at test time from the controller's interface
definition into <stubs>/gen-py."""

import sys


def connect(stubs, port, timeout_s):
    """The client and its open transport (the caller closes it)."""
    if stubs + "/gen-py" not in sys.path:  # a long-lived peer connects many times
        sys.path.insert(0, stubs + "/gen-py")
    from thrift.protocol import TBinaryProtocol
    from thrift.transport import TSocket, TTransport
    from RPCRobot import RPCRobot
    sock = TSocket.TSocket("127.0.0.1", port)
    sock.setTimeout(timeout_s * 1000)
    transport = TTransport.TBufferedTransport(sock)
    client = RPCRobot.Client(TBinaryProtocol.TBinaryProtocol(transport))
    transport.open()
    return client, transport


def no_triggers():
    """A move's trigger record that triggers nothing (connect first)."""
    from RPCRobot.ttypes import Op
    return Op(time_or_dist_1=0, trig_io_1=0, trig_value_1=False, trig_time_1=0.0, trig_dist_1=0.0, trig_event_1="",
              time_or_dist_2=0, trig_io_2=0, trig_value_2=False, trig_time_2=0.0, trig_dist_2=0.0, trig_event_2="")
