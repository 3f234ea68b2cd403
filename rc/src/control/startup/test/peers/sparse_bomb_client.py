"""The browser side of the sparse-archive end-to-end test: writes into the
home (as an upload would) a gzip-compressed tar archive whose first member
replaces a file of the home and whose second claims a size of one byte in
GNU tar's pax sparse form while its map places <data MiB> of zeros (a few
hundred kilobytes on the wire), has the controller's websocket port unpack
it into that folder, asks a second client's question meanwhile, and prints
the replies as one JSON object.

usage: sparse_bomb_client.py <port> <home> <data MiB>
"""
import io
import json
import os
import sys
import tarfile

import websocket

from webtask import asker

TIMEOUT = 300


class Zeros(io.RawIOBase):
    def __init__(self, count):
        self.left = count

    def readable(self):
        return True

    def readinto(self, buf):
        n = min(len(buf), self.left)
        buf[:n] = bytes(n)
        self.left -= n
        return n


def archive(path, data):
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        keep = tarfile.TarInfo("keep")
        text = b"replaced by the archive"
        keep.size = len(text)
        tar.addfile(keep, io.BytesIO(text))
        bomb = tarfile.TarInfo("bomb")
        bomb.size = data
        bomb.pax_headers = {"GNU.sparse.size": "1", "GNU.sparse.numblocks": "1", "GNU.sparse.map": "0,%d" % data}
        tar.addfile(bomb, io.BufferedReader(Zeros(data), 1 << 20))


def main():
    port, home, mib = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    archive(home + "/sb.tar.gz", mib << 20)
    report = {}
    first = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    second = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        report["unpack"] = asker(first)("importCompressedFile", {"path": home + "/sb.tar.gz", "target": home + "/sb_in"})
        report["second"] = asker(second)("getFileRoot")
    finally:
        first.close()
        second.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
