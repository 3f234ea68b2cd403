#!/usr/bin/python3
"""A stand-in external task service for the component connection's tests.

Usage: component_service.py <stubs folder>        the APIVision service
       component_service.py <stubs folder> raw    hand-made replies

Serves 127.0.0.1 on a free port and prints the port on its first line.

The service (stubs generated from the controller's interface definition with
`thrift --gen py` into <stubs folder>/gen-py, one thread per connection)
answers call_general_task by its fun_name:
  "echo"    result = input, task_id counting from 1
  "wire"    result = JSON of what arrived: fun_name, input, block
  "fail"    an application exception (internal error, "service failed")
  "silent"  prints "silent" and answers only after 20 s
get_general_task_state answers result "state <task_id>" with that task_id;
testConnect answers.

The raw server speaks the binary protocol by hand, to send what a correct
service never would. It prints one line per request it read: the method and
its fields as JSON ("id type value"). It answers call_general_task by fun_name:
  "no_result"  a reply without field 0
  "only_text"  a Result with field 1 alone
  "extra"      a Result with fields 1, 2 and an unknown field 3
  "id_text"    a Result whose field 2 is a string
  "deep"       a Result with fields 1, 2 and an unknown field 3 of structs
               nested 100000 deep
  "long_list"  a Result with fields 1, 2 and an unknown field 3, a list that
               claims 100001 numbers and sends none
  "twice"       a proper Result, sent two times
  "other_name"  a proper Result under the name get_general_task_state
  "other_seq"   a proper Result under the next sequence id
  "as_call"     a proper Result sent as a call
  "half"        the first half of a proper Result, then nothing more
  "trickle"     a proper Result, one byte a second (some 50 s in all)
and anything else with a proper Result ("ok", 1); get_general_task_state with
a proper Result; testConnect with an application exception ("probe refused").
Replies carry the sequence id of the call unless said otherwise.
"""
import json
import logging
import socket
import struct
import sys
import threading
import time

STUBS = sys.argv[1]
RAW = len(sys.argv) > 2 and sys.argv[2] == "raw"

T_STOP, T_BOOL, T_I32, T_STRING, T_STRUCT, T_LIST = 0, 2, 8, 11, 12, 15
CALL, REPLY, EXCEPTION = 1, 2, 3
VERSION_1 = 0x80010000


def serve_thrift():
    # The exceptions the service raises on purpose are the tests' cases.
    logging.disable(logging.CRITICAL)
    sys.path.insert(0, STUBS + "/gen-py")
    from thrift.Thrift import TApplicationException
    from thrift.protocol import TBinaryProtocol
    from thrift.server import TServer
    from thrift.transport import TSocket, TTransport
    from APIVision import APIVision
    from APIVision.ttypes import Result

    class Handler:
        def __init__(self):
            self.count = 0
            self.lock = threading.Lock()

        def call_general_task(self, fun_name, input, block):
            if fun_name == "echo":
                with self.lock:
                    self.count += 1
                    return Result(result=input, task_id=self.count)
            if fun_name == "wire":
                return Result(result=json.dumps({"fun_name": fun_name, "input": input, "block": block}), task_id=0)
            if fun_name == "fail":
                raise TApplicationException(TApplicationException.INTERNAL_ERROR, "service failed")
            if fun_name == "silent":
                print("silent", flush=True)
                time.sleep(20)
                return Result(result="late", task_id=0)
            raise TApplicationException(TApplicationException.UNKNOWN_METHOD, "no function " + fun_name)

        def get_general_task_state(self, task_id):
            return Result(result="state %d" % task_id, task_id=task_id)

        def testConnect(self):
            pass

    sock = TSocket.TServerSocket(host="127.0.0.1", port=0)
    sock.listen()
    port = sock.handle.getsockname()[1]
    # The server listens again when it starts serving: keep this socket.
    sock.listen = lambda: None
    server = TServer.TThreadedServer(APIVision.Processor(Handler()), sock, TTransport.TBufferedTransportFactory(),
                                     TBinaryProtocol.TBinaryProtocolFactory())
    server.daemon = True
    print(port, flush=True)
    server.serve()


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_fields(conn):
    fields = []
    while True:
        ftype = read_exact(conn, 1)[0]
        if ftype == T_STOP:
            return fields
        fid = struct.unpack(">h", read_exact(conn, 2))[0]
        if ftype == T_BOOL:
            value = read_exact(conn, 1)[0]
        elif ftype == T_I32:
            value = struct.unpack(">i", read_exact(conn, 4))[0]
        elif ftype == T_STRING:
            value = read_exact(conn, struct.unpack(">i", read_exact(conn, 4))[0]).decode()
        else:
            raise ValueError("field type %d" % ftype)
        fields.append([fid, ftype, value])


def field_string(fid, text):
    data = text.encode()
    return struct.pack(">bhi", T_STRING, fid, len(data)) + data


def field_i32(fid, value):
    return struct.pack(">bhi", T_I32, fid, value)


def message(name, mtype, seqid, body):
    data = name.encode()
    return struct.pack(">Ii", VERSION_1 | mtype, len(data)) + data + struct.pack(">i", seqid) + body


def result_reply(name, seqid, result_fields, mtype=REPLY):
    return message(name, mtype, seqid, struct.pack(">bh", T_STRUCT, 0) + result_fields + b"\0" + b"\0")


def answer(name, seqid, fields):
    if name == "testConnect":
        return message(name, EXCEPTION, seqid, field_string(1, "probe refused") + field_i32(2, 6) + b"\0")
    fun = fields[0][2] if fields and fields[0][1] == T_STRING else ""
    proper = field_string(1, "ok") + field_i32(2, 1)
    if name == "call_general_task" and fun == "no_result":
        return message(name, REPLY, seqid, b"\0")
    if name == "call_general_task" and fun == "only_text":
        return result_reply(name, seqid, field_string(1, "x"))
    if name == "call_general_task" and fun == "extra":
        return result_reply(name, seqid, field_string(1, "x") + field_i32(2, 5) + field_i32(3, 9))
    if name == "call_general_task" and fun == "deep":
        depth = 100000
        nested = struct.pack(">bh", T_STRUCT, 3) + struct.pack(">bh", T_STRUCT, 1) * (depth - 1) + b"\0" * depth
        return result_reply(name, seqid, field_string(1, "x") + field_i32(2, 5) + nested)
    if name == "call_general_task" and fun == "long_list":
        claimed = struct.pack(">bhbi", T_LIST, 3, T_I32, 100001)
        return result_reply(name, seqid, field_string(1, "x") + field_i32(2, 5) + claimed)
    if name == "call_general_task" and fun == "id_text":
        return result_reply(name, seqid, field_string(1, "x") + field_string(2, "5"))
    if name == "call_general_task" and fun == "half":
        whole = result_reply(name, seqid, proper)
        return whole[: len(whole) // 2]
    if name == "call_general_task" and fun == "twice":
        return result_reply(name, seqid, proper) * 2
    if name == "call_general_task" and fun == "other_name":
        return result_reply("get_general_task_state", seqid, proper)
    if name == "call_general_task" and fun == "other_seq":
        return result_reply(name, seqid + 1, proper)
    if name == "call_general_task" and fun == "as_call":
        return result_reply(name, seqid, proper, CALL)
    if name == "call_general_task" and fun == "long_text":
        # Claims 64 MiB of result text and sends a few bytes of it.
        return result_reply(name, seqid, struct.pack(">bhi", T_STRING, 1, 64 << 20) + b"xyz")
    if name == "call_general_task" and fun == "long_name":
        data = name.encode()
        return struct.pack(">Ii", VERSION_1 | REPLY, 64 << 20) + data
    return result_reply(name, seqid, proper)


def serve_connection(conn):
    with conn:
        try:
            while True:
                version = struct.unpack(">I", read_exact(conn, 4))[0]
                name = read_exact(conn, struct.unpack(">i", read_exact(conn, 4))[0]).decode()
                seqid = struct.unpack(">i", read_exact(conn, 4))[0]
                fields = read_fields(conn)
                print(json.dumps({"method": name, "type": version & 0xff, "fields": fields}), flush=True)
                reply = answer(name, seqid, fields)
                if name == "call_general_task" and fields and fields[0][2] == "trickle":
                    for i in range(len(reply)):
                        conn.sendall(reply[i:i + 1])
                        time.sleep(1)
                else:
                    conn.sendall(reply)
        except (EOFError, ConnectionError, ValueError):
            pass


def serve_raw():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_connection, args=(conn,), daemon=True).start()


if RAW:
    serve_raw()
else:
    serve_thrift()
