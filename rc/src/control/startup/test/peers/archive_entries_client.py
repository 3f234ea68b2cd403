"""The browser side of the archive-entries end-to-end test: writes two
gzip-compressed tar archives of empty files into the home (a few bytes on
the wire, one inode per member when unpacked), has the controller's
websocket port unpack the small one and then the large one into the same
folder, and prints both replies as one JSON object.

usage: archive_entries_client.py <port> <home> <small count> <large count>
"""
import json
import os
import sys
import tarfile

import websocket

from webtask import asker

TIMEOUT = 300


def archive(path, count, prefix):
    with tarfile.open(path, "w:gz") as tar:
        for k in range(count):
            info = tarfile.TarInfo("%s%07d" % (prefix, k))
            info.size = 0
            tar.addfile(info)


def main():
    port, home, small, large = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    archive(home + "/ae_small.tar.gz", small, "s")
    archive(home + "/ae_large.tar.gz", large, "l")
    os.mkdir(home + "/ae_in")
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ask = asker(ws)
    try:
        report["small"] = ask("importCompressedFile", {"path": home + "/ae_small.tar.gz", "target": home + "/ae_in"})
        report["large"] = ask("importCompressedFile", {"path": home + "/ae_large.tar.gz", "target": home + "/ae_in"})
        report["after"] = ask("getFileRoot")
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
