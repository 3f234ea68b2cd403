#!/usr/bin/python3
"""An FTP server on loopback for the transfer tests (pyftpdlib).

One account with <home> as its login folder, full rights; plain FTP (no
AUTH TLS offered). Prints "<port>" on the first line of standard output once
it listens. Every command received is appended to <home>/../commands.log
(passwords shown as "PASS ***"), so a test can see the session end with QUIT.

usage: ftp_peer.py <home> <user> <password>
"""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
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


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elradfmwMT")
Handler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
