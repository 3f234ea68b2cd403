#pragma once
// Reading a replay file of the track recorder (Path_Recorder), shared by
// the replay front ends: <home>/project/<current project>/replay/<name>,
// the name confined to that folder (Path_Recorder::replayPath: no absolute
// name, no "..", no link leading out), the file regular, read whole and
// parsed as one JSON object with nothing but white space around it.
//
// The samples of the chosen kind go into the move record ("replay": the
// first `joints` values of each row into joints_data; "replay_cart": six
// values into pose_data); the other members are reported as found, for
// each front end to apply its own defaults. A member of another shape than
// the recorder writes (rows that are no arrays of enough numbers, a "mode"
// that is no integer, an "interval" that is no number, a "tool" or "wobj"
// that is no string) is a parse error. "mode" keeps its low eight bits.
//
// Threading: the caller's thread; blocking file input, no shared state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/task/motion/MoveData.h"

namespace rc::control {

enum class ReplayKind { Joint, Cartesian };

enum class ReplayFileRead { Ok, OpenFailed, ParseError };

// The members of a replay file besides its samples.
struct ReplayFileMembers {
    bool hasSamples = false;  // the chosen kind's sample array
    bool hasMode = false;
    std::int8_t mode = 0;
    bool hasInterval = false;
    double interval = 0.0;  // s
    bool hasTool = false;
    std::string tool;
    bool hasWobj = false;
    std::string wobj;
};

ReplayFileRead readReplayFile(const std::string& name, ReplayKind kind, std::size_t joints, MoveData& data,
                              ReplayFileMembers& members);

}  // namespace rc::control
