#pragma once
// The diagnosis recorder's line formats: one text line per record, built as
// the record arrives and written unchanged (behind the diagnosis logger's
// own prefix) when a dump asks for it. A reader of the archive parses these
// lines by their labels, so every label, blank and item order is fixed.
//
// The planner lines read what the recorder's rings keep of a planner's
// record (PlannerDiagnosis); a planner's whole record is read the same way.
//
// Lines are a sequence of items: a label followed by its values, each value
// followed by one blank unless a format says otherwise; an empty list leaves
// the label alone. Numbers use the printf conversions: "%f" for floats (six
// decimals), "%d" for signed integers and flag bytes, "%u" for unsigned
// integers, "%ld" for the time stamps and "%lld" for encoder values.
//
// Units: the robot-state line writes joint angles and their rates in degrees
// (stored radians times 180/pi) and Cartesian six-vectors as mm and degrees
// (x, y, z times 1000, the rotations in degrees); everything else, and every
// planner value, is written as stored.
//
// Law records: a segment's law keeps all its numbers in the double block of
// SingleMotionOutput in declaration order, counters and flags included (a
// counter or flag slot is written as an integer). By kind: double-S 10
// values; OTGB 17 floats, a counter, two flags, then a double-S block; OTGA
// interrupt a double-S block then three floats; quintic 8; cubic 6;
// deceleration 13 floats, a counter, two flags; blend time 19 floats and a
// flag.
//
// Each line comes in two forms: written into a text the caller keeps (its
// content replaced, its buffer reused: once it has grown to the longest
// line, building a line allocates nothing), or returned as a new text.
//
// Threading: functions of their arguments alone; they run only on the
// recorder's thread (and in tests), never on a real-time one.
#include <string>

namespace v::rtl {
class TrajLogInfo;
}

namespace rc::control {

class PlannerDiagnosis;
class RobotState;

class DiagnosisText {
public:
    DiagnosisText() = delete;

    // "RobotStatic: time:<s> <ns> expected_joint_pos: ..." The force-sensor
    // values are the sensors' readings the arm cycle stored in this same
    // state, so the line is one tick's and no sensor is read from here.
    static void robotStatic(const RobotState& state, std::string& line);
    // The robot-state line's head, "RobotStatic: time:<s> <ns>": the only
    // part of the line the state's time stamp (cycleTime) writes; the rest
    // is written from the state's other values alone.
    static void robotStaticHead(const RobotState& state, std::string& head);
    static std::string robotStatic(const RobotState& state);
    // " TrajPlanner_traj_time: ..." (leading blank included).
    static void trajPlanner(const PlannerDiagnosis& log, std::string& line);
    static std::string trajPlanner(const PlannerDiagnosis& log);
    static std::string trajPlanner(const v::rtl::TrajLogInfo& log);
    // The planner lines' heads, " TrajPlanner_traj_time: <s> <us> " and
    // "OnlinePlanner_traj_time: <s> <us> ": the only part of each line the
    // record's time stamp (traj_time) writes; the rest is written from the
    // record's other values alone.
    static void trajPlannerHead(const PlannerDiagnosis& log, std::string& head);
    static void onlinePlannerHead(const PlannerDiagnosis& log, std::string& head);
    // "OnlinePlanner_traj_time: ..."; ends with the duration, no blank.
    static void onlinePlanner(const PlannerDiagnosis& log, std::string& line);
    static std::string onlinePlanner(const PlannerDiagnosis& log);
    static std::string onlinePlanner(const v::rtl::TrajLogInfo& log);
    // "ConveyorPlanner_traj_time: ..."; ends with the input channel, no blank.
    static void conveyorPlanner(const PlannerDiagnosis& log, std::string& line);
    static std::string conveyorPlanner(const PlannerDiagnosis& log);
    static std::string conveyorPlanner(const v::rtl::TrajLogInfo& log);
};

}  // namespace rc::control
