#!/usr/bin/python3
"""Runs peer scripts for a test from one process that has imported their
heavy modules once: a peer script that imports scapy pays most of a second
of CPU and two of wall time on a loaded machine before its first frame, and
a test that runs such a peer per step paid that for every step.

usage: fork_server.py <socket path> [module ...]

Imports the modules, listens on the Unix socket and, for each request of
fork_run.py, forks a child that takes the client's standard input, output
and error, its working folder, environment and arguments, runs the script
as __main__ and sends its exit status back. Each script runs in a fresh
child of the same imported state, so the scripts see what they would see
started on their own, in the namespace the server was started in. The
server ends when its standard input closes (the test that started it holds
the other end) and removes its socket.

A request is one message (a sequenced-packet socket keeps it whole) of at
most MAX_REQUEST bytes of JSON
({"argv": [script, args...], "cwd": folder, "env": {name: value}}) with
exactly three descriptors; anything else is refused by closing the
connection.
"""
import array
import atexit
import importlib
import json
import os
import runpy
import select
import socket
import sys
import threading
import traceback

MAX_REQUEST = 1 << 16


def receive_request(conn):
    """The request and its three descriptors, or None."""
    fds = array.array("i")
    try:
        data, ancillary, flags, _ = conn.recvmsg(MAX_REQUEST, socket.CMSG_SPACE(3 * fds.itemsize))
    except OSError:
        return None
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
    request = None
    if len(fds) == 3 and not flags & (socket.MSG_TRUNC | socket.MSG_CTRUNC):
        try:
            request = json.loads(data.decode())
        except ValueError:
            request = None
    if not isinstance(request, dict) or not isinstance(request.get("argv"), list) or not request["argv"] or \
            not all(isinstance(a, str) for a in request["argv"]):
        for fd in fds:
            os.close(fd)
        return None
    return request, list(fds)


def run_child(conn, request, fds):
    """In the forked child: the script as __main__ on the client's
    descriptors; never returns."""
    code = 1
    try:
        for target, fd in enumerate(fds):
            os.dup2(fd, target)
            os.close(fd)
        sys.stdin = os.fdopen(0, "r", closefd=False)
        sys.stdout = os.fdopen(1, "w", buffering=1, closefd=False)
        sys.stderr = os.fdopen(2, "w", buffering=1, closefd=False)
        env = request.get("env")
        if isinstance(env, dict):
            os.environ.clear()
            os.environ.update({str(k): str(v) for k, v in env.items()})
        if isinstance(request.get("cwd"), str):
            os.chdir(request["cwd"])
        script = request["argv"][0]
        sys.argv = list(request["argv"])
        sys.path.insert(0, os.path.dirname(os.path.abspath(script)))
        try:
            runpy.run_path(script, run_name="__main__")
            code = 0
        except SystemExit as e:
            if e.code is None:
                code = 0
            elif isinstance(e.code, int):
                code = e.code & 0xFF
            else:
                print(e.code, file=sys.stderr)
                code = 1
        except BaseException:
            traceback.print_exc()
            code = 1
        # As the interpreter's own exit does: the script's threads that are
        # not daemons end first, then its exit functions run.
        for t in threading.enumerate():
            if t is not threading.main_thread() and not t.daemon:
                t.join()
        atexit._run_exitfuncs()
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except Exception:
                pass
    finally:
        try:
            conn.sendall(b"%d\n" % code)
        except OSError:
            pass
        os._exit(code)


def main():
    path = sys.argv[1]
    # What the test process had open when it started the server (a
    # controller's listening sockets, say) must not stay open here for the
    # server's lifetime.
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))
    for name in sys.argv[2:]:
        importlib.import_module(name)
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(path + ".new")
    listener.listen(16)
    # Clients look for the socket's name: it appears once it listens.
    os.rename(path + ".new", path)
    try:
        while True:
            ready, _, _ = select.select([listener, sys.stdin], [], [], 1.0)
            while True:
                try:
                    pid, _ = os.waitpid(-1, os.WNOHANG)
                except ChildProcessError:
                    break
                if pid == 0:
                    break
            if sys.stdin in ready and not os.read(sys.stdin.fileno(), 4096):
                return
            if listener not in ready:
                continue
            conn, _ = listener.accept()
            got = receive_request(conn)
            if got is None:
                conn.close()
                continue
            request, fds = got
            if os.fork() == 0:
                listener.close()
                run_child(conn, request, fds)
            for fd in fds:
                os.close(fd)
            conn.close()
    finally:
        listener.close()
        try:
            os.unlink(path)
        except OSError:
            pass


main()
