#pragma once
// replay(name, v [, mode]): plays back a path the track recorder stored in
// the current project's replay folder, <home>/project/<project>/replay/name
// (the name may hold sub-folders but must denote a file strictly inside
// that folder: an empty, absolute or ".." name, or one that leads out
// through a link, is refused as a file that cannot be opened). The file is
// read whole and parsed as one JSON value with nothing but white space
// around it.
//
// mode 0 (and every call that does not have exactly three arguments) is a
// joint replay of "replay" (MoveTeachReplayTask, 2/13: each sample's first
// joint-count values); any other mode a Cartesian replay of "replay_cart"
// (MoveTeachReplayCartTask, 2/24: each sample's six values, with the tool
// "tool" and work object "wobj" of the file looked up in the cell). Both
// take "mode" (its low eight bits; 0 when absent), "interval" (5 when
// absent) and v as the speed, unchanged. The task is always blocking (block
// field 2) and left in the pending slot; the call returns nothing.
//
// Refusals: fewer than two arguments "Too few parameters" 1; a name
// holding a control byte (replayNameRefusal) 1; a file that
// cannot be opened "open file failed" 0; a file that is no single JSON
// value, or whose members used by the replay have another shape than the
// recorder writes (samples that are not arrays of at least joint-count or
// six numbers, a "mode" that is no integer, an "interval" that is no
// number, a "tool" or "wobj" that is no string), "replay file parse
// error" 0; a tool or work object the cell does not hold "Can not find
// tool(name)" or "Can not find wobj(name)" with the call's argument count
// as number (untranslated). No main-state and no real-time-thread check.
//
// Threading: the calling state's thread with the interpreter mutex held; the
// file is read with blocking input under the mutex.
#include <lua.hpp>

namespace rc::control {

int robot_replay(lua_State* state);

// Adds this file's functions to the system function registry.
void registerReplayScript();

}  // namespace rc::control
