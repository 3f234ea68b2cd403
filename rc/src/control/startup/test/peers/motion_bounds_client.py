"""The browser side of the motion-setting bounds end-to-end test: over one
connection to the controller's websocket port, as the user interface sends
them,
- "weave": a weave of 1 mm at 2.5 Hz, then the updates of that record whose
  stroke no arm can follow (WEAVE_ROWS), then the switch that makes the next
  moves weave;
- "init_point": an initial point of a joint value each, then one of
  100,000 values, then the project settings as the page reads them;
- "dwell <ms>": a sine weave of 1 mm at 2.5 Hz that dwells <ms> at each
  side, then the switch that makes the next moves weave;
- "triangle <mm>": a triangle weave of <mm> at 2.5 Hz without dwells, then
  the switch that makes the next moves weave;
- "no_weave": the switch that makes the next moves go without a weave;
- "run <program>": the run of the project's program file <program>;
- "jog_step <rad>": step jogs of <rad> as the rotation step, Cartesian in
  the base frame, then one step about the base's x axis;
- "force_defaults": force-control defaults past the bounds a script's
  fc_config holds the same fields to (FORCE_DEFAULT_ROWS);
- "force_gains": force-control defaults the admittance law settles with,
  then ones it runs away with (FORCE_GAIN_ROWS);
- "tele": tele-robotics streams that leave out their speed or acceleration
  limit;
last an ordinary request. Prints one JSON object: every reply under its
step's name; a reply that never came is {"timeout": true}.

usage: motion_bounds_client.py <port> weave|init_point|dwell <ms>|triangle <mm>|no_weave|run <program>|
       jog_step <rad>|force_defaults|force_gains|tele
"""
import json
import math
import sys

from webtask import ask_steps

# Long enough for a loaded machine under sanitizers.
TIMEOUT = 60

# Lengths in mm, as the page gives them; each is laid over the 1 mm, 2.5 Hz
# record.
WEAVE_ROWS = [
    ("amplitude_200", {"amplitude": 200}),
    ("amplitude_1e308", {"amplitude": 1e308}),
    ("frequency_1e308", {"frequency": 1e308}),
    ("frequency_100", {"frequency": 100}),
    ("both_at_once", {"frequency": 10, "amplitude": 20}),
]

INIT_POINT = [0.1, -1.2, 1.3, -0.4, 1.5, -0.6]

# Each past one bound of fc_config: damping 10000, speed 5, dead zone 1000.
FORCE_DEFAULT_ROWS = [
    ("max_vel_1e6", {"max_vel": [1e6] * 6}),
    ("max_vel_past_5", {"max_vel": [0.25, 0.25, 0.25, 0.1, math.nextafter(5.0, math.inf), 0.1]}),
    ("damp_past_10000", {"damp": [50, 50, 50, 2, 2, math.nextafter(-10000.0, -math.inf)]}),
    ("deadzone_past_1000", {"ft_deadzone": [math.nextafter(1000.0, math.inf), 2, 2, 0.5, 0.5, 0.5]}),
]

TELE_JOINTS = [10, -80, 70, -60, -90, 20]

# The shipped masses; the first row settles (ry: 2 x 1249 x 0.004 < 4 x 2.5),
# each after it runs away on one axis.
SHIPPED_MASS = [40, 40, 40, 2.5, 2.5, 2.5]
FORCE_GAIN_ROWS = [
    ("settles", {"mass": SHIPPED_MASS, "damp": [50, 50, 50, 2, 1249, 2], "stiff": [0] * 6,
                 "max_vel": [0.25, 0.25, 0.25, 0.1, 0.1, 0.1], "ft_deadzone": [2, 2, 2, 0.5, 0.5, 0.5]}),
    ("moment_damping", {"mass": SHIPPED_MASS, "damp": [50, 50, 50, 2, 1251, 2], "stiff": [0] * 6,
                        "max_vel": [0.25, 0.25, 0.25, 0.1, 0.1, 0.1], "ft_deadzone": [2, 2, 2, 0.5, 0.5, 0.5]}),
    ("no_mass", {"damp": [501, 50, 50, 2, 2, 2]}),
]


def steps_of(mode):
    if mode == "dwell":
        dwell = float(sys.argv[3])
        return [("set", "setCombineMotionParameters",
                 {"type": 2, "frequency": 2.5, "amplitude": 1, "dwell_time": [dwell, dwell]}),
                ("enable", "enableCombineMotion", None)]
    if mode == "triangle":
        return [("set", "setCombineMotionParameters",
                 {"type": 1, "frequency": 2.5, "amplitude": float(sys.argv[3]), "dwell_time": [0, 0]}),
                ("enable", "enableCombineMotion", None)]
    if mode == "no_weave":
        return [("disable", "disableCombineMotion", None)]
    if mode == "run":
        return [("run", "runProg", {"name": "program/" + sys.argv[3]})]
    if mode == "jog_step":
        return [("step_mode", "setJogStepMode", {"use_step": True, "step_j": float(sys.argv[3]), "step_l": 0.001}),
                ("cartesian", "setJogType", {"type": 1}),
                ("base_frame", "setJogRefCoord", {"type": 1}),
                ("jog", "moveJog", {"dir": 1, "axis": 3})]
    if mode == "force_defaults":
        return [(key, "setDefaultForceControlParameters", req) for key, req in FORCE_DEFAULT_ROWS]
    if mode == "force_gains":
        return [(key, "setDefaultForceControlParameters", req) for key, req in FORCE_GAIN_ROWS]
    if mode == "tele":
        return [("no_limits", "teleRobotics", {"current_joint": TELE_JOINTS, "kp": 200, "kd": 25}),
                ("no_acc", "teleRobotics", {"current_joint": TELE_JOINTS, "vel": 1.0})]
    if mode == "weave":
        steps = [("set", "setCombineMotionParameters",
                  {"type": 2, "frequency": 2.5, "amplitude": 1, "dwell_time": [0, 0]})]
        steps += [(key, "setCombineMotionParameters", req) for key, req in WEAVE_ROWS]
        steps += [("enable", "enableCombineMotion", None)]
        return steps
    return [("set", "setInitPoint", {"initPoint": INIT_POINT}),
            ("many", "setInitPoint", {"initPoint": [0.25] * int(sys.argv[3] if len(sys.argv) > 3 else 100000)}),
            ("settings", "getProjectSetting", None)]


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    report = {}
    ask_steps(port, steps_of(mode) + [("ordinary", "getVersion", None)], report, TIMEOUT)
    print(json.dumps({"weave_rows": [r[0] for r in WEAVE_ROWS],
                      "force_default_rows": [r[0] for r in FORCE_DEFAULT_ROWS],
                      "force_gain_rows": [r[0] for r in FORCE_GAIN_ROWS], "replies": report}))


if __name__ == "__main__":
    main()
