#!/usr/bin/python3
"""A hostile FTP server on loopback for the transfer tests, speaking the
protocol by hand on plain sockets. Prints "<port>" on the first line of
standard output once it listens; then "accepted" when the client connects,
and what else the mode reports.

Modes:
  bounce        a proper session whose PASV reply names 127.0.0.2 (EPSV is
                refused); the port named is listened on at 127.0.0.2 and at
                127.0.0.1, and the first data connection is reported as
                "data <address> <bytes>" once it ends (STOR's 226 follows)
  endless_line  a greeting "220 " followed by one line that never ends
  endless_lines greeting continuation lines "220-..." without end
  silent        accepts and never sends a byte

usage: ftp_hostile_peer.py <mode>
"""
import socket
import sys
import threading
import time

mode = sys.argv[1]


def listener(address, port=0):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(1)
    return s


control = listener("127.0.0.1")
print(control.getsockname()[1], flush=True)

bounce = listener("127.0.0.2")
data_port = bounce.getsockname()[1]
own = listener("127.0.0.1", data_port)
reported = threading.Lock()
received = threading.Event()


def take_data(server, address):
    conn, _ = server.accept()
    total = 0
    with conn:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            total += len(chunk)
    if reported.acquire(blocking=False):
        print("data %s %d" % (address, total), flush=True)
        received.set()


for server, address in ((bounce, "127.0.0.2"), (own, "127.0.0.1")):
    threading.Thread(target=take_data, args=(server, address), daemon=True).start()

conn, _ = control.accept()
print("accepted", flush=True)
try:
    if mode == "silent":
        while True:
            time.sleep(1)
    if mode == "endless_line":
        conn.sendall(b"220 ")
        while True:
            conn.sendall(b"x" * 65536)
    if mode == "endless_lines":
        while True:
            conn.sendall(b"220-welcome\r\n" * 4096)

    def reply(text):
        conn.sendall((text + "\r\n").encode())

    reply("220 ready")
    lines = conn.makefile("rb")
    while True:
        line = lines.readline()
        if not line:
            break
        command = line.decode(errors="replace").strip().split(" ")[0].upper()
        if command == "USER":
            reply("331 password")
        elif command == "PASS":
            reply("230 logged in")
        elif command == "PWD":
            reply('257 "/"')
        elif command in ("AUTH", "EPSV"):
            reply("500 not offered")
        elif command == "PASV":
            reply("227 Entering Passive Mode (127,0,0,2,%d,%d)" % (data_port >> 8, data_port & 255))
        elif command == "STOR":
            reply("150 go ahead")
            received.wait(60)
            reply("226 stored")
        elif command == "QUIT":
            reply("221 bye")
            break
        else:
            reply("200 ok")
except (BrokenPipeError, ConnectionResetError):
    pass
