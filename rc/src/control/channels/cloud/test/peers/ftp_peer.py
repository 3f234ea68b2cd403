#!/usr/bin/python3
"""An FTP server on loopback for the transfer tests (pyftpdlib).

One account with <home> as its login folder, full rights; plain FTP (no
AUTH TLS offered). Prints "<port>" on the first line of standard output once
it listens. Every command received is appended to <home>/../commands.log
(passwords shown as "PASS ***"), so a test can see the session end with QUIT.

With a fourth argument the server reads every upload at about that many
bytes a second (1 KiB reads, with a receive buffer of a few KiB).

usage: ftp_peer.py <home> <user> <password> [<upload bytes a second>]
"""
import os
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
import logging

home, user, password = sys.argv[1:4]
log_path = os.path.join(os.path.dirname(os.path.abspath(home)), "commands.log")
logging.disable(logging.CRITICAL)


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(log_path, "a") as log:
            log.write(("PASS ***" if cmd == "PASS" else line) + "\n")
        return super().pre_process_command(line, cmd, arg)


class SlowReader(ThrottledDTPHandler):
    ac_in_buffer_size = 1024

    def __init__(self, sock, cmd_channel):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        super().__init__(sock, cmd_channel)


if len(sys.argv) > 4:
    SlowReader.read_limit = int(sys.argv[4])
    Handler.dtp_handler = SlowReader

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elradfmwMT")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
