"""The browser side of the hostile-settings end-to-end test: over the
controller's websocket port it adds an account of a name one byte past the
bound, one at the bound (the last place of a list one short of full) and one
more; logs in with the name at the bound and with a name that holds line
breaks and a forged pop-up line; sets a serial number holding a line break,
reads the serial number back and sets a plain one; sets a serial number,
a language code and a topology name each one byte past its bound, a WiFi
passphrase of 8 MiB (and then saves the settings with a plain language),
and reads the system settings; sets the clock to a thirteenth month;
teaches a user frame from three points 1e155 m apart, from three 1e150 m
apart, then from three plain ones; teaches a tool frame from four flange
poses 1e155 m apart and from four 1e150 m apart; asks for the pose between two robot bases from four equal
points; asks for joint 1's
position bias calibration at each of the targets given (the last one the
valid one) and reads the account list. Prints every reply as one JSON
object.

usage: hostile_settings_client.py <port> <name bytes bound> <serial number
bytes bound> <target> ...
"""
import json
import sys

import websocket

from webtask import asker

# Long enough for the password hashes of a loaded machine under sanitizers.
TIMEOUT = 120
FORGED = "hs\r\n[pop]hs forged"


def main():
    port, bound, sn_bound = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    targets = [float(t) for t in sys.argv[4:]]
    report = {}
    ws = websocket.create_connection("ws://127.0.0.1:%d/" % port, timeout=TIMEOUT)
    ask = asker(ws)
    try:
        report["too_long"] = ask("addAccount", {"name": "n" * (bound + 1), "password": "pw", "level": 1})
        report["at_bound"] = ask("addAccount", {"name": "n" * bound, "password": "pw", "level": 2})
        report["over_count"] = ask("addAccount", {"name": "hs_over", "password": "pw", "level": 1})
        report["login"] = ask("login", {"name": "n" * bound, "password": "pw"})
        report["forged_login"] = ask("login", {"name": FORGED, "password": "pw"})
        report["sn_before"] = ask("getControllerSN")
        report["broken_sn"] = ask("setControllerSN", {"sn": "RC12\n345"})
        report["sn_after"] = ask("getControllerSN")
        report["plain_sn"] = ask("setControllerSN", {"sn": "RC20270001"})
        report["long_sn"] = ask("setControllerSN", {"sn": "9" * (sn_bound + 1)})
        report["long_language"] = ask("setLaunguage", {"launguage": "l" * 33})
        report["long_topology"] = ask("setTopology", {"name": "t" * 256})
        report["long_wifi"] = ask("changeWifi", {"name": "cell", "password": "p" * (8 << 20)})
        report["language"] = ask("setLaunguage", {"launguage": "en"})
        report["system"] = ask("getSystem")
        report["clock"] = ask("setDateTime", {"year": 2027, "mon": 13, "day": 1, "hour": 0, "min": 0, "sec": 0})
        report["far_frame"] = ask("calibrateUserCoord", {"data": [[1e155, 0, 0, 0, 0, 0], [0, 1e155, 0, 0, 0, 0],
                                                                  [0, 0, 1e155, 0, 0, 0]]})
        report["farther_frame"] = ask("calibrateUserCoord", {"data": [[1e150, 0, 0, 0, 0, 0], [0, 1e150, 0, 0, 0, 0],
                                                                      [0, 0, 1e150, 0, 0, 0]]})
        report["frame"] = ask("calibrateUserCoord", {"data": [[0.5, -0.2, 0.1, 0, 0, 0], [0.7, -0.2, 0.1, 0, 0, 0],
                                                              [0.7, 0.0, 0.1, 0, 0, 0]]})
        for key, size in (("far_tool", 1e155), ("farther_tool", 1e150)):
            report[key] = ask("calibrateTcpCoord", {"type": 4, "data": [[size, 0, 0, 0, 0, 0], [0, size, 0, 1.5, 0, 0],
                                                                        [0, 0, size, 0, 1.5, 0],
                                                                        [size, size, 0, 0, 0, 1.5],
                                                                        [0] * 6, [0] * 6]})
        report["equal_bases"] = ask("syncMoveCalib", {"base_a": [[0.4, 0.1, 0.2]] * 4, "base_b": [[0.4, 0.1, 0.2]] * 4})
        report["calib"] = [ask("calibJointPosBias", {"joint_calib_active": [True], "joint_calib_rad": [t]})
                           for t in targets]
        report["list"] = ask("getAccountList")
    finally:
        ws.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
