"""The browser side of the full-disk end-to-end test: saves a program and
the project and a file over the controller's websocket port, fills the file system
that holds the home, saves again, frees the space and saves once more, and
prints every reply as one JSON object.

usage: full_disk_client.py <port> <home>
"""
import errno
import json
import os
import sys

import websocket

from webtask import asker

TIMEOUT = 120
PROGRAM = "program/full_disk.lua"
OLD = "-- kept\nprint(1)\n"
NEW = "-- lost\n" + "print(2)\n" * 20000


def fill(path):
    """Writes to `path` until the file system is full."""
    block = b"\0" * 65536
    with open(path, "wb", buffering=0) as out:
        while True:
            try:
                out.write(block)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
        # What is left is smaller than a block: take it byte by byte.
        while True:
            try:
                out.write(b"\0")
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break


def run(ws, home, report):
    ask = asker(ws)

    report["save_old"] = ask("saveProg", {"name": PROGRAM, "prog": OLD})
    report["file_old"] = ask("saveFile", {"path": home + "/full_disk.txt", "content": OLD})
    report["project_old"] = ask("saveProject")
    filler = os.path.join(home, "filler")
    fill(filler)
    report["save_full"] = ask("saveProg", {"name": PROGRAM, "prog": NEW})
    report["project_full"] = ask("saveProject")
    report["file_full"] = ask("saveFile", {"path": home + "/full_disk.txt", "content": NEW})
    # A second client is served while the disk is full.
    other = websocket.create_connection(ws.url, timeout=TIMEOUT)
    try:
        report["load_full"] = asker(other)("loadProg", {"name": PROGRAM})
    finally:
        other.close()
    os.unlink(filler)
    report["save_freed"] = ask("saveProg", {"name": PROGRAM, "prog": OLD + "print(3)\n"})
    report["project_freed"] = ask("saveProject")


def main():
    port = int(sys.argv[1])
    home = sys.argv[2]
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ws.url = "ws://127.0.0.1:%d/" % port
    try:
        run(ws, home, report)
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
