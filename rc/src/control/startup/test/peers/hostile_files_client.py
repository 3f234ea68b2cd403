"""The browser side of the hostile-files end-to-end test: asks the
controller's websocket port to load a file holding zero bytes, then to
load, append to and copy a FIFO planted where a file is named, to read a
FIFO planted as a recipe and one planted as a log, to make a folder of too
long a name, then, from another connection, a plain file; then the unpack
of the FIFO as an archive, the plain file again from another connection,
and the unpack of an archive of one member more than allowed. Prints every
reply as one JSON object; a reply that never came is {"timeout": true}.

usage: hostile_files_client.py <port> <home>
"""
import json
import sys
import tarfile

from webtask import ask_steps

# Long enough for a loaded machine under sanitizers; a held file-task
# thread never answers at all.
TIMEOUT = 60
# The most members an archive the controller unpacks may hold.
MEMBERS = 100000


def asked(port, steps, report):
    ask_steps(port, steps, report, TIMEOUT)


def main():
    port, home = int(sys.argv[1]), sys.argv[2]
    report = {}
    asked(port, [("zero", "loadFile", {"path": home + "/hf_zero.bin"})], report)
    asked(port, [("fifo", "loadFile", {"path": home + "/hf_fifo"})], report)
    asked(port, [("fifo_append", "appendFile", {"path": home + "/hf_fifo", "content": "x"})], report)
    asked(port, [("fifo_copy", "copyFile", {"path": home + "/hf_fifo", "newPath": home + "/hf_copy"})], report)
    asked(port, [("fifo_recipe", "requestRecipe", {"name": "hf_recipe.json"})], report)
    asked(port, [("after_recipe", "loadFile", {"path": home + "/hf_plain.txt"})], report)
    asked(port, [("fifo_log", "loadLogById", {"name": "hf_fifo.log"})], report)
    asked(port, [("after_log", "loadFile", {"path": home + "/hf_plain.txt"})], report)
    asked(port, [("long_folder", "createDirectory", {"path": home + "/" + "d" * 300})], report)
    asked(port, [("plain", "loadFile", {"path": home + "/hf_plain.txt"})], report)
    asked(port, [("fifo_archive", "importCompressedFile", {"path": home + "/hf_fifo", "target": home + "/hf_in"})],
          report)
    asked(port, [("after_archive", "loadFile", {"path": home + "/hf_plain.txt"})], report)
    # A few hundred kilobytes that unpack to one entry more than allowed.
    with tarfile.open(home + "/hf_many.tar.gz", "w:gz") as tar:
        for k in range(MEMBERS + 1):
            info = tarfile.TarInfo("m%07d" % k)
            info.size = 0
            tar.addfile(info)
    asked(port, [("many", "importCompressedFile", {"path": home + "/hf_many.tar.gz", "target": home + "/hf_in"})],
          report)
    print(json.dumps(report))


if __name__ == "__main__":
    main()
