#pragma once
// The frame operations every channel offers, checked once: the payload of
// set_load_data (RPC's list, a script's table) as a point mass; the tool and
// the work object made active (set_tool_data, set_wobj and the activation of
// their work-cell forms) and the work object's offset (set_wobj_offset). A
// channel decodes its own wire form into the values below, calls the
// operation, submits the task its own way and answers a refusal in its own
// wire form.
//
// Arguments, in the controller's units, by the number a refusal names:
//
// | operation     | 1            | 2                  | 3                      | 4               |
// |---------------|--------------|--------------------|------------------------|-----------------|
// | setLoadData   | the payload: mass kg 0 to bounds::kLoadDataMassMax, centre of mass m        |
// | setToolData   | name         | pose: 6 values     | payload: mass, centre  | inertia: 6      |
// |               |              | m, rad             | of mass (4 values)     | kg m2           |
// | setWobj       | name         | pose: 6 values     |                        |                 |
// | setWobjOffset | (on or off)  | offset: 6 values   |                        |                 |
//
// The mass limit is set_load_data's own; the model's bounds of a payload
// (model/PhysicalBounds.h) are the task's own check (SetLoadDataTask::
// checkValid), which the operation applies so that a refusal comes before
// any task is submitted. Every bound is inclusive and refuses a NaN. The
// setters of the tool and work object differ by channel where FrameSetRules
// names it.
//
// Threads: any. The operations allocate only the task they build.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/task/OperationResult.h"

namespace rc::control {

class SetLoadDataTask;
class SetCoordTcpTask;
class SetCoordUserTask;
class SetCoordinateUserOffsetTask;

namespace frame_text {
inline constexpr const char* kParameterMismatch = "Parameter mismatch";
}  // namespace frame_text

// A refusal says the value and its bound ("mass 40 is outside 0 to 35 kg",
// "centroid[2] 0.9 is beyond ...").
Built<SetLoadDataTask> setLoadData(double mass, const std::array<double, 3>& centre);

enum FrameArgument : int { kFrameName = 1, kFramePose = 2, kFramePayload = 3, kFrameInertia = 4 };

// Where the service and the script functions are given different rules for
// the same setter; the defaults are the service's.
struct FrameSetRules {
    // The service refuses a name of more than kServiceNameMost characters
    // (its interface's limit); a script's name is cut to the record's 31.
    bool longNameRefused = true;
    static constexpr std::size_t kServiceNameMost = 30;
    // The service takes a payload of another length than four, or an
    // inertia of another length than six, for none (zeros); a script
    // refuses them, an empty payload standing for none.
    bool otherLengthIsNone = true;
    // The service requires six offset values also when the offset is
    // switched off (they are not used then); a script reads none.
    bool offsetValuesWhenOff = true;
    // Scripts hold the pose, payload, inertia and offset to the model's
    // bounds here, under their argument's number; the service leaves them to
    // the task's own check at submission, which ends the task 8 with its
    // "Task Parameter mismatch" record.
    bool boundsCheckedHere = false;
    // The service's refusals say what they refuse (a pose's length, why a
    // name is refused); a script's are the parameter error under the
    // argument's number.
    bool reasonsNamed = true;
    // The names the channel's peers know the poses by, which those reasons
    // give; the channel fills them where it maps its arguments.
    struct Names {
        const char* toolPose = "pose";
        const char* wobjPose = "pose";
        const char* offset = "offset";
    } names;

    static FrameSetRules forService();
    static FrameSetRules forScript();
};

struct ToolDataArgs {
    std::string name;
    std::vector<double> pose;     // x, y, z, rx, ry, rz
    std::vector<double> payload;  // mass, centre of mass x, y, z; empty: none
    std::vector<double> inertia;  // Ixx, Ixy, Ixz, Iyy, Iyz, Izz
    bool inertiaGiven = true;     // false: none (a script call without it)
};

// Why the service refuses a record's name ("name holds a zero byte", "name
// of 31 bytes is longer than the 30 the service takes"); empty when it
// takes it. An empty name is each caller's own rule.
std::string serviceNameFault(const std::string& name);

// A refusal names the argument at fault (FrameArgument): "Parameter
// mismatch", or under FrameSetRules::reasonsNamed what it refuses.
Built<SetCoordTcpTask> setToolData(const ToolDataArgs& args, const FrameSetRules& rules);
Built<SetCoordUserTask> setWobj(const std::string& name, const std::vector<double>& pose, const FrameSetRules& rules);
// Off: the offset is cleared whatever the values.
Built<SetCoordinateUserOffsetTask> setWobjOffset(bool active, const std::vector<double>& offset,
                                                 const FrameSetRules& rules);

// The tool, payload and work object in force, as the status snapshot
// published them last (one refresh, copied under its mutex): what the
// getters of every channel answer when they are given no name. The payload
// is the one in force (set_load_data changes it), not the active tool's own;
// the work object is the combined frame in force (with its offset).
struct ActiveFrames {
    std::array<double, v::common::kCartesianAxes> toolOffset{};  // m, rad, from the flange
    std::array<double, 4> load{};                                // kg, centre of mass m
    std::array<double, 6> inertia{};                             // kg m2
    std::array<double, v::common::kCartesianAxes> wobj{};        // m, rad
};
ActiveFrames activeFrames();

}  // namespace rc::control
