#pragma once
// The start of a track recording every channel offers (RPC's and a
// script's start_record_track, the websocket's "startRecordTrack"),
// checked once. A channel decodes its own wire form (a missing interval is
// StartRecordTrackTask::kDefaultInterval), calls the operation and submits
// the task without blocking.
//
// | # | argument | rule                                                      |
// |---|----------|-----------------------------------------------------------|
// | 1 | name     | the replay file's name: a plain file name (PlainFileName); |
// |   |          | see RecordTrackRules                                      |
// | 2 | mode     | see RecordTrackRules                                      |
// | 3 | tool     | stored with the track                                     |
// | 4 | wobj     | stored with the track                                     |
// | 5 | interval | s; within the single-precision range; see RecordTrackRules |
//
// Refusals are "Parameter mismatch", naming the argument; a name's refusal
// says what is wrong with it.
//
// The name rules of every record-track and replay operation are here too:
// a recording's name (startRecordTrack on every channel, the websocket's in
// its task's run) is one plain file name; a name that reads a replay file
// (getRecordTrackParams, the RPC's and a script's replay) may name one in a
// sub-folder, confined to the replay folder where it is read, but one
// holding a control byte is refused with the same reason, since no
// recording can have written it.
//
// Threads: any. The operation allocates only the task it builds.
#include <cstdint>
#include <string>

#include "control/task/OperationResult.h"

namespace rc::control {

class StartRecordTrackTask;

enum RecordTrackArgument : int { kRecordName = 1, kRecordMode = 2, kRecordInterval = 5 };

// Where the service and the other channels are given different rules; the
// defaults are the service's.
struct RecordTrackRules {
    // The service refuses a mode other than 0 (a sample whenever the arm has
    // moved) and 1 (a sample every interval), and an interval that is not
    // above 0 (also once narrowed to single precision). Scripts and the
    // websocket pass both to the recorder, which takes a negative interval
    // for its mode's default and records only the first and the last sample
    // in any other mode.
    bool modeAndIntervalChecked = true;
    // The service and scripts refuse a name that is no plain file name
    // here: the task runs after they have answered (a task id, or nothing),
    // so its end could not tell them why. The websocket's request leaves
    // that to the task's run, whose reply says it
    // (StartRecordTrackTask).
    bool nameChecked = true;

    static RecordTrackRules forService() { return RecordTrackRules{}; }
    static RecordTrackRules forScript() { return RecordTrackRules{false, true}; }
    static RecordTrackRules forRequest() { return RecordTrackRules{false, false}; }
};

// "Parameter mismatch: " and what is wrong with a recording's name, or empty
// when it is one plain file name.
std::string recordNameRefusal(const std::string& name);
// The same for a name that reads a replay file: empty unless it holds a
// control byte.
std::string replayNameRefusal(const std::string& name);

Built<StartRecordTrackTask> startRecordTrack(const std::string& name, std::int32_t mode, const std::string& tool,
                                             const std::string& wobj, double interval, const RecordTrackRules& rules);

}  // namespace rc::control
