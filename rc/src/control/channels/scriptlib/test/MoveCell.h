#pragma once
// The move readers' work cell: one tool and one work object, each found by
// its name; any other name finds nothing. The tool found carries the name
// it was asked for, so that a cell can hold one tool under several names.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/MoveArgs.h"
#include "control/task/motion/MotionOperations.h"

namespace rc::control::test {

// `tool` answers to its own name and to each of `alsoNamed`.
inline CellNames cellOf(const WorkcellTcp& tool, const WorkcellUser& wobj,
                        std::vector<std::string> alsoNamed = {}) {
    alsoNamed.push_back(tool.name);
    CellNames cell;
    cell.tool = [tool, names = std::move(alsoNamed)](const std::string& name) -> std::shared_ptr<WorkcellTcp> {
        if (std::find(names.begin(), names.end(), name) == names.end()) return nullptr;
        auto t = std::make_shared<WorkcellTcp>(tool);
        t->name = name;
        return t;
    };
    cell.wobj = [wobj](const std::string& name) -> std::shared_ptr<WorkcellUser> {
        if (name != wobj.name) return nullptr;
        return std::make_shared<WorkcellUser>(wobj);
    };
    return cell;
}

// A move reader's environment in that cell.
inline MoveScriptEnv moveEnv(const CellNames& cell, double ratio = 1.0, bool realtime = false, int joints = 6) {
    MoveScriptEnv e;
    e.speedRatio = ratio;
    e.realtimeThread = realtime;
    e.jointCount = joints;
    e.cell = cell;
    return e;
}

}  // namespace rc::control::test
