#!/usr/bin/python3
"""Runs a peer script in a test's fork_server.py as if it were started here:
on this process's standard input, output and error, working folder and
environment, with its arguments; exits with the script's status (1 when
the server is not there or the script's child died without one).

usage: fork_run.py <socket path> <script> [args...]

Imports nothing heavy: starting it costs a few hundredths of a second.
"""
import array
import json
import os
import socket
import sys


def main():
    path, argv = sys.argv[1], sys.argv[2:]
    request = json.dumps({"argv": argv, "cwd": os.getcwd(), "env": dict(os.environ)}).encode()
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        conn.connect(path)
        conn.sendmsg([request], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", [0, 1, 2]))])
    except OSError as e:
        print("fork_run: no server at %s: %s" % (path, e), file=sys.stderr)
        return 1
    answer = conn.recv(16)
    try:
        return int(answer.split(b"\n")[0])
    except ValueError:
        print("fork_run: the script's child ended without a status", file=sys.stderr)
        return 1


sys.exit(main())
