"""The browser side of the hostile-types end-to-end test: over one
connection to the controller's websocket port it sends, in this order,
- a zone set, then the zone requests whose index or values are of another
  kind (ZONE_ROWS);
- two event rules, then deletes whose index is not an integer (the rows of
  DELETE_ROWS), then the rule list;
- an I/O name, a name and a tool name past their bound, then the settings;
- the requests whose failures must say why (the rows of REASON_ROWS, in
  order: a second track recording is refused while the first runs; the
  real-time stream's queue is empty; a program name leads out of the
  program folder; no RS485 port has the name; a servo parameter's value
  does not fit the drive's word);
- last an ordinary request.
Prints one JSON object: every reply under its step's name; a reply that
never came is {"timeout": true}.

usage: hostile_types_client.py <port> <home>
"""
import json
import sys

from webtask import ask_steps

# Long enough for a loaded machine under sanitizers.
TIMEOUT = 60

# Read as zone 1, each once replaced it and answered success.
ZONE_ROWS = [
    ("zone_index_text", {"index": "1", "name": "ht_hostile"}),
    ("zone_index_negative", {"index": -1, "name": "ht_hostile"}),
    ("zone_req_list", []),
    ("zone_coefficient_text", {"index": 0, "name": "ht_hostile", "zone_para": {"zone_coe": [1, "2"]}}),
]

# Read as 0, each once deleted rule 0 and answered success.
DELETE_ROWS = [
    ("delete_index_text", {"index": "1"}),
    ("delete_index_fraction", {"index": 1.5}),
    ("delete_index_null", {"index": None}),
]


def reason_rows(home):
    return [
        ("export_logs_no_folder", "exportLogs", {"path": home + "/ht_missing/logs.tgz"}),
        ("import_folder_no_archive", "importFolder",
         {"path": home + "/ht_missing.tgz", "target": home + "/ht_in", "type": 1}),
        ("list_no_folder", "requestDirectory", {"path": home + "/ht_missing"}),
        ("record_first", "startRecordTrack", {"name": "ht_track"}),
        ("record_second", "startRecordTrack", {"name": "ht_track2"}),
        ("record_stop", "stopRecordTrack", None),
        ("frequency_zero", "setPortFrequency", {"freq": 0}),
        ("clear_empty_queue", "clearRealtimeDataQueue", None),
        ("program_outside", "loadProg", {"name": "../util/system.json"}),
        ("rtu_unknown_port", "setModbusRtuSlaveId", {"slave_id": 1, "rtu_type": "serial"}),
        ("servo_value_past_word", "setServoParameter", {"axis_num": 1, "id": 17, "qFmt": 0, "value": 70000}),
    ]


def main():
    port, home = int(sys.argv[1]), sys.argv[2]
    report = {}
    steps = [("zone_0", "setInterferenceZoneParam", {"index": 0, "name": "ht_zone"})]
    steps += [(key, "setInterferenceZoneParam", req) for key, req in ZONE_ROWS]
    rule = {"type": 8, "custom": "ht", "action": {"type": 4, "msg": "m"}}
    steps += [("rule_0", "addRobotEvent", dict(rule, index=0)), ("rule_1", "addRobotEvent", dict(rule, index=1))]
    steps += [(key, "deleteRobotEvent", req) for key, req in DELETE_ROWS]
    steps += [("rules", "getRobotEvent", None)]
    # Names past their bound, each once kept whole: 17 such descriptions
    # made the settings too large for every later reply and for the next
    # start's read.
    steps += [("config_name", "setConfigName", {"type": 0, "num": 0, "name": "ht_name"}),
              ("config_name_long", "setConfigName", {"type": 0, "num": 1, "name": "n", "description": "d" * (4 << 20)}),
              ("tool_name_long", "setToolConfigName", {"type": 1, "num": 0, "name": "t" * 65536}),
              ("settings", "getProjectSetting", None)]
    steps += reason_rows(home)
    steps += [("ordinary", "getVersion", None)]
    ask_steps(port, steps, report, TIMEOUT)
    print(json.dumps({"zones": [r[0] for r in ZONE_ROWS], "deletes": [r[0] for r in DELETE_ROWS],
                      "reasons": [r[0] for r in reason_rows(home)], "replies": report}))


if __name__ == "__main__":
    main()
