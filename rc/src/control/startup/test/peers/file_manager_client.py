"""The browser side of the file-manager end-to-end test: works on the
controller's home through its websocket port as the user interface's file
manager and settings pages do, and prints, as one JSON object, every reply.

usage: file_manager_client.py <port> <outside folder>
"""
import json
import sys

import websocket

from webtask import asker

TIMEOUT = 120


def run(ws, outside, report):
    ask = asker(ws)

    root = ask("getFileRoot")
    report["root"] = root
    home = root["res"]["root"].rstrip("/")
    report["create"] = ask("createDirectory", {"path": home + "/fm"})
    report["save"] = ask("saveFile", {"path": home + "/fm/a.txt", "content": "hello"})
    report["append"] = ask("appendFile", {"path": home + "/fm/a.txt", "content": " world\n"})
    report["list"] = ask("requestDirectory", {"path": home + "/fm"})
    report["copy"] = ask("copyDirectory", {"path": home + "/fm", "newPath": home + "/fm2"})
    report["export2"] = ask("exportDirectory2", {"path": home + "/fm", "target": home + "/fm.tar"})
    report["load"] = ask("loadFile", {"path": home + "/fm2/a.txt"})
    # A file too large to come back whole is refused, and the connection
    # goes on serving.
    report["load_big"] = ask("loadFile", {"path": home + "/fm_big.bin"})
    # Files within the bound whose replies are not: control bytes quoted as
    # \u0001, bytes that are no UTF-8 sent as U+FFFD.
    report["load_quoted"] = ask("loadFile", {"path": home + "/fm_quoted.bin"})
    report["load_replaced"] = ask("loadFile", {"path": home + "/fm_replaced.bin"})
    report["load_outside"] = ask("loadFile", {"path": outside + "/kept.txt"})
    report["delete_outside"] = ask("deleteFile", {"path": outside + "/kept.txt"})
    report["delete_copy"] = ask("deleteDirectory", {"path": home + "/fm2"})
    report["save_outside"] = ask("saveFile", {"path": outside + "/owned.txt", "content": "x"})
    report["save_climbing"] = ask("saveFile", {"path": home + "/fm/../../owned.txt", "content": "x"})
    report["list_outside"] = ask("requestDirectory", {"path": outside})
    report["copy_out"] = ask("copyFile", {"path": home + "/fm/a.txt", "newPath": outside})
    report["create_recipe"] = ask("createRecipe", {"name": "fm_recipe.json", "data": "{\"in\":[1,2]}"})
    report["request_recipe"] = ask("requestRecipe", {"name": "fm_recipe.json"})
    report["request_recipe_out"] = ask("requestRecipe", {"name": "../../util/system.json"})
    report["system_table"] = ask("getRecipeSystemTable")
    report["speed"] = ask("setDefaultSpeed", {"speed": 40})
    report["names"] = ask("setConfigName", {"type": 1, "num": 2, "name": "gripper"})
    report["endian"] = ask("setEndian", {"type": 1})
    report["endian_bad"] = ask("setEndian", {"type": 2})
    report["settings"] = ask("getProjectSetting")


def main():
    port = int(sys.argv[1])
    outside = sys.argv[2]
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    try:
        run(ws, outside, report)
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
