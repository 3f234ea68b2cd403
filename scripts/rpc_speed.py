#!/usr/bin/python3
"""Speed of the controller's RPC service, measured from outside.

Usage: rpc_speed.py <stubs folder> [--port 7003] [--clients 10] [--seconds 10]
                    [--stream-seconds 5]

<stubs folder> holds gen-py, made from the controller's interface definition:
    thrift --gen py -out <stubs folder>/gen-py rc/src/control/channels/rpc/RPCRobot.thrift

Three figures, each printed as one line:
1. <clients> clients, each a process of its own on its own connection, call
   the cheap getter get_actual_joints_position for <seconds> s: calls per
   second over all of them and the latency percentiles of one call.
2. The same with the status read getRobotStatus.
3. (--stream-seconds > 0; powers the arm on and enables it) one client
   enqueues one streaming record every 4 ms into the real-time queue while a
   joint-position stream holds the arm where it stands; the queue's fill
   level is read after every enqueue: a level of 0 once the stream has
   started means the controller met an empty queue, a set-point gap.

Wall-clock figures of this machine; nothing is asserted.
"""
import argparse
import multiprocessing
import sys
import time


def connect(stubs, port):
    sys.path.insert(0, stubs + "/gen-py")
    from thrift.protocol import TBinaryProtocol
    from thrift.transport import TSocket, TTransport
    from RPCRobot import RPCRobot
    sock = TSocket.TSocket("127.0.0.1", port)
    sock.setTimeout(30000)
    transport = TTransport.TBufferedTransport(sock)
    client = RPCRobot.Client(TBinaryProtocol.TBinaryProtocol(transport))
    transport.open()
    return client, transport


def caller(stubs, port, op, seconds, start_at, out):
    client, transport = connect(stubs, port)
    while time.time() < start_at:
        time.sleep(0.001)
    latencies = []
    end = time.perf_counter() + seconds
    call = getattr(client, op)
    while True:
        t0 = time.perf_counter()
        if t0 >= end:
            break
        call()
        latencies.append(time.perf_counter() - t0)
    transport.close()
    out.put(latencies)


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    return sorted_values[min(len(sorted_values) - 1, int(p * len(sorted_values)))]


def many_clients(stubs, port, op, clients, seconds):
    out = multiprocessing.Queue()
    start_at = time.time() + 1.0
    procs = [multiprocessing.Process(target=caller, args=(stubs, port, op, seconds, start_at, out))
             for _ in range(clients)]
    for p in procs:
        p.start()
    all_latencies = []
    for _ in procs:
        all_latencies.extend(out.get())
    for p in procs:
        p.join()
    all_latencies.sort()
    us = 1e6
    print("%s: %d clients for %.0f s: %.0f calls/s; latency p50 %.0f us, p99 %.0f us, max %.0f us"
          % (op, clients, seconds, len(all_latencies) / seconds, percentile(all_latencies, 0.50) * us,
             percentile(all_latencies, 0.99) * us, all_latencies[-1] * us if all_latencies else float("nan")),
          flush=True)


def stream(stubs, port, seconds):
    from RPCRobot.ttypes import RealTimeControlData
    client, transport = connect(stubs, port)
    if client.power_on(True) != 4 or client.enable(True) != 4:
        print("stream: the arm could not be enabled", flush=True)
        return
    joints = client.get_actual_joints_position()
    record = RealTimeControlData(joint_pos_cmd=list(joints), joint_vel_cmd=[], joint_torq_cmd=[],
                                 cart_pos_tool_wobj_cmd=[], cart_vel_tool_wobj_cmd=[], cart_ft_cmd=[], status=True)
    client.clear_realtime_data_queue()
    # A lead of 25 records (100 ms) before the stream starts.
    client.realtime_data_enqueue([record] * 25, True)
    task = client.start_realtime_mode(0, 20.0, 0.1)
    period = 0.004
    gaps = 0
    levels = []
    late = 0
    start = time.perf_counter()
    next_at = start
    count = 0
    while time.perf_counter() - start < seconds:
        next_at += period
        client.realtime_data_enqueue([record], False)
        level = client.get_realtime_data_queue_size()
        levels.append(level)
        if level == 0:
            gaps += 1
        count += 1
        pause = next_at - time.perf_counter()
        if pause > 0:
            time.sleep(pause)
        else:
            late += 1
    # Every enqueue is a task of its own: the stream's id has long left the
    # history of 500 non-blocking tasks, so the stop task tells the end.
    running = client.robotmoving() or client.get_realtime_data_queue_size() > 0
    stop = client.end_realtime_mode()
    end = time.monotonic() + 10
    state = client.get_noneblock_taskstate(stop)
    while state not in (4, 6, 7, 8, 9) and time.monotonic() < end:
        time.sleep(0.01)
        state = client.get_noneblock_taskstate(stop)
    levels.sort()
    print("stream: %d records at 4 ms over %.0f s (%d sends late); queue level min %d, median %d, max %d; "
          "empty after an enqueue %d times; queue fed at the end %s; stop task %d ended %d"
          % (count, seconds, late, levels[0], percentile(levels, 0.5), levels[-1], gaps, running, stop, state),
          flush=True)
    transport.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("stubs")
    parser.add_argument("--port", type=int, default=7003)
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--stream-seconds", type=float, default=5.0)
    args = parser.parse_args()
    sys.path.insert(0, args.stubs + "/gen-py")
    many_clients(args.stubs, args.port, "get_actual_joints_position", args.clients, args.seconds)
    many_clients(args.stubs, args.port, "getRobotStatus", args.clients, args.seconds)
    if args.stream_seconds > 0:
        stream(args.stubs, args.port, args.stream_seconds)


if __name__ == "__main__":
    main()
