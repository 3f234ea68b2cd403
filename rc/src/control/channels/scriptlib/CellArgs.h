#pragma once
// The argument rules of the work-cell setters, one reader per function,
// written against ScriptArgs so that one copy of the rules serves a
// Lua state and the tests' value lists alike. A reader returns the values of
// an accepted call or throws the ScriptFault the call ends with; the
// interpreter's own argument errors (a string, table, number or boolean
// expected) come from the ScriptArgs checks. Values pass unchanged: metres,
// radians, kilograms.
//
//   set_tool_data(name, pose, payload, [inertia])    SetCoordTcpTask
//   set_tool_data_workcell(...)                      the same, name held by
//                                                    the work-cell
//   set_wobj(name, pose, [block])                    SetCoordUserTask
//   set_wobj_workcell(...)                           the same, name held by
//                                                    the work-cell
//   set_wobj_offset(active, [offset])                SetCoordinateUserOffsetTask
//   set_load_data(payload)                           SetLoadDataTask
//
// Error numbers (text): "Too few parameters" 1 for every function; tool
// pose 2, payload 3 (length 0 or 4), inertia 4; work object pose 2,
// blocking in a real-time thread 3; offset 2; load payload 1 (length 4,
// then the shared load-data operation's check, task/frame/FrameOperations).
// The lengths and the model's bounds (model/PhysicalBounds.h) are the shared
// frame operations' (task/frame/FrameOperations.h, the scripts' rules): every
// frame, offset, payload and inertia is held to them, each under its
// argument's number, before the work-cell is touched; "Can not find tool (<name>)" 1 and "Can not find
// wobj(<name>)" 2 for the work-cell forms (untranslated).
//
// Threading: the calling state's thread; the readers keep nothing.
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/task/Task.h"

namespace rc::control {

class SetCoordTcpTask;
class SetCoordUserTask;
class SetCoordinateUserOffsetTask;
class SetLoadDataTask;

namespace script_text {
inline constexpr const char* kCellToolNotFound = "Can not find tool (";
inline constexpr const char* kCellWobjNotFound = "Can not find wobj(";
}  // namespace script_text

// The values of an accepted call and the task the shared frame operation
// built from them (task/frame/FrameOperations, the scripts' rules).
struct ToolDataCall {
    std::string name;  // as given; the task keeps its first 31 bytes
    std::array<double, v::common::kTranslationAxes> xyz{};
    std::array<double, v::common::kRotationAxes> rpy{};
    double mass = 0.0;
    std::array<double, 3> centroid{};
    std::array<double, 6> inertia{};  // zeros when the call gives none
    std::shared_ptr<SetCoordTcpTask> task;
};

struct WobjCall {
    std::string name;
    std::array<double, v::common::kTranslationAxes> xyz{};
    std::array<double, v::common::kRotationAxes> rpy{};
    Task::BlockType block = Task::SelfFollowed;
    std::shared_ptr<SetCoordUserTask> task;
};

struct WobjOffsetCall {
    bool active = false;
    std::array<double, v::common::kCartesianAxes> offset{};  // zeros when not active
    std::shared_ptr<SetCoordinateUserOffsetTask> task;
};

struct LoadDataCall {
    double mass = 0.0;
    std::array<double, 3> centre{};
    // Built by the shared load-data operation (task/frame/FrameOperations).
    std::shared_ptr<SetLoadDataTask> task;
};

// The work-cell as the two `_workcell` setters see it. `known` answers
// whether the work-cell holds the name; `write` (work objects only) stores
// the pose of an accepted name and pose before the block argument is read,
// so a later refusal leaves the document changed.
struct CellToolCheck {
    std::function<bool(const std::string&)> known;
};
struct CellWobjEdit {
    std::function<bool(const std::string&)> known;
    std::function<void(const WobjCall&)> write;
};

// `cell` empty: set_tool_data; set: set_tool_data_workcell.
ToolDataCall readSetToolData(ScriptArgs& args, const CellToolCheck* cell = nullptr);
// `cell` empty: set_wobj; set: set_wobj_workcell.
WobjCall readSetWobj(ScriptArgs& args, bool realtimeThread, const CellWobjEdit* cell = nullptr);
WobjOffsetCall readSetWobjOffset(ScriptArgs& args);
LoadDataCall readSetLoadData(ScriptArgs& args);

// The tasks of accepted calls, block field set (2, or the work object's
// choice).
std::shared_ptr<SetCoordTcpTask> toolDataTask(const ToolDataCall& call);
std::shared_ptr<SetCoordUserTask> wobjTask(const WobjCall& call);
std::shared_ptr<SetCoordinateUserOffsetTask> wobjOffsetTask(const WobjOffsetCall& call);
std::shared_ptr<SetLoadDataTask> loadDataTask(const LoadDataCall& call);

}  // namespace rc::control
