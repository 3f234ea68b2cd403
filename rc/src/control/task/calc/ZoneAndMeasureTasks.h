#pragma once
// The zone parameter setters and three small measurement answers, all
// created by name by the user interface.
//
// "setInterferenceZoneParam" (11/57, slow cycle) replaces one of the six
// interference zones. The new table (the project settings' six with this one
// changed) goes to the project settings document in memory and to the 4 ms
// zone monitor through InterferenceZoneSlot, never written into the table the
// monitor reads. An external-axis zone takes its axis type from the bus axis
// of its name (0 when none has it). An index beyond the table, or a zone
// name, reference name or external-axis name holding a zero byte (which the
// zone's record and the user interface would show cut there), changes
// nothing and ends Error (6) with the reason; otherwise the task ends
// Finished (4).
//
// "setSingularityZoneParam" (11/87, slow cycle) sets the shoulder (m), elbow
// and wrist (rad) singularity thresholds: the model's record, the project
// settings document and the solvers' thresholds (atomics, mm and degrees).
// A pair the request leaves out keeps the robot's current value. Ends 4.
//
// Both read what their request leaves out as 0, false or empty; a key given
// with another kind of value (a text for the index, null, a list for an
// object, a text among the numbers) makes fromString throw naming the key,
// and nothing is set: read as 0 it would replace zone 1, or lay a shape the
// page never sent.
//
// GetInterferenceZoneParamTask (11/58) reads the six zones back: the table
// the project settings document holds, which is what every setter has
// posted to the monitor. Its answer, under "res" -> "param", is an array of
// six objects: "name", "active" (bool), "type", "zone_para" {"zone_coe" (9),
// "type", "tolerance", "config" {"ref", "pos_limit" (the reference's two
// values)}}, "axis_para" {"num", "pos_limit" (2), "tolerance"}, "eaxis_para"
// {"name", "type", "pos_limit" (2), "tolerance"} and "action"
// {"hook_io_reg" (2), "trig_io_reg" (2)}; "active_option" is not part of it.
// It has no registry name and no handler takes its type: the dispatcher
// refuses it, so only code that builds it and runs it itself reads zones
// this way. Ends 4; without a project settings document the six are empty
// zones.
//
// Three small answers for the user interface, created by name, that never
// move the arm:
//   "calPosDist" (11/62, slow cycle): the straight-line distance between two
//     points (x, y, z; the answer is in the unit of the input).
//   "calVectorAngle" (11/61, slow cycle): the rotation angle, radians in
//     [0, pi], that turns the first orientation (rx, ry, rz, rad, roll-pitch-
//     yaw Rz*Ry*Rx) onto the second.
//   "getPackingPos" (11/46, file handler): the six arm joints of the packing
//     (transport) position of the robot model, as the device settings give
//     them; zeros before a model is loaded.
// The first two read "req" -> "data": at most two arrays of at most three
// numbers; what is missing or not a number stays 0. None of them fails: all
// end Finished (4).
//
// Ownership: created by name, owned by the dispatcher and then by the one
// handler that runs it once. Threading: fields are written before
// submission and read after the end; run touches only the task's own fields
// (getPackingPos also reads the model, which the start-up load filled).
#include <array>
#include <memory>
#include <string>

#include "common/ArmJoints.h"
#include "control/task/Task.h"

#include "control/model/InterferenceZone.h"
#include "control/model/RobotMotionPara.h"

namespace rc::control {

class SetInterferenceZoneParamTask
    : public TaskCopy<SetInterferenceZoneParamTask, TaskHelp<wireOf(TaskFamily::kParam), 57>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::uint32_t index = 0;
    InterferenceZone zone;
};

class GetInterferenceZoneParamTask
    : public TaskCopy<GetInterferenceZoneParamTask, TaskHelp<wireOf(TaskFamily::kParam), 58>> {
public:
    std::string getDescribe() override { return "GetInterferenceZoneParamTask"; }
    std::string toString() override;
    void run(void* context) override;

    InterferenceZoneTable param{};  // the answer
};

class SetSingularityZoneParamTask
    : public TaskCopy<SetSingularityZoneParamTask, TaskHelp<wireOf(TaskFamily::kParam), 87>> {
public:
    using Pair = std::array<double, 2>;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // The pairs the request names; the others keep the robot's values.
    bool has_shoulder = false;
    bool has_elbow = false;
    bool has_wrist = false;
    RobotMotionPara::Robot6Singular_para param;  // constructed with the defaults
};

// The two triples of a "data" request, shared by the distance and angle tasks.
struct MeasurePair {
    std::array<double, 3> first{};
    std::array<double, 3> second{};
};

class CalPosDistTask : public TaskCopy<CalPosDistTask, TaskHelp<wireOf(TaskFamily::kParam), 62>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    MeasurePair data;
    double dist = 0.0;  // the answer
};

class CalVectorAngleTask : public TaskCopy<CalVectorAngleTask, TaskHelp<wireOf(TaskFamily::kParam), 61>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    MeasurePair data;    // rx, ry, rz (rad) of each orientation
    double angle = 0.0;  // the answer, rad
};

class GetPackingPos : public TaskCopy<GetPackingPos, TaskHelp<wireOf(TaskFamily::kParam), 46>> {
public:
    std::string getDescribe() override;
    std::string toString() override;
    void run(void* context) override;

    std::array<double, v::common::kArmJoints> joint{};  // the answer, as the device settings hold it
};

}  // namespace rc::control
