/*
 * Turns a tag from the document into a new, still empty block object by looking it up in a fixed
 * table. Each row pairs the tag with a creating function and with the flag that decides whether
 * the block's frame writes a line marker. An unknown tag gives null, which both the root and the
 * nested-task reader take as the sign to skip that element. The caller then parses the JSON into
 * the block, after setting the parent if it is a nested one.
 */
#include "control/script/block/ScriptTaskBlockFactory.h"

#include <array>
#include <cstring>

#include "control/script/block/ControlFlowBlocks.h"
#include "control/script/block/IoBlocks.h"
#include "control/script/block/MotionBlocks.h"
#include "control/script/block/MotionSettingBlocks.h"

namespace rc::control {

namespace {

using Create = std::shared_ptr<ScriptTaskBlock> (*)(bool emitLineCode);

// Every instantiation has the same signature, so functions for different classes fit in one table
// as plain pointers. Block must derive from ScriptTaskBlock and have a constructor that takes the
// flag.
template <class Block>
std::shared_ptr<ScriptTaskBlock> make(bool emitLineCode) {
    return std::make_shared<Block>(emitLineCode);
}

// One row of the table. The array's size is written out by hand and has to change together with
// the rows: a row too many does not compile, while one too few leaves a null tag at the end, which
// the search would pass to strlen.
struct TagRow {
    const char* tag;
    Create create;
    // Belongs to the tag, not to the class. It is false for Main, Thread, If, Elsif, Else and
    // Label, whose frames start without a marker; setLine does not look at it, so a class can
    // still write one itself.
    bool emitLineCode;
};

// In the order the tags are tested. Several tags share a class.
constexpr std::array<TagRow, 66> kTagTable = {{
    {"Main", make<MainTaskBlock>, false},
    {"Thread", make<ThreadTaskBlock>, false},
    {"Start", make<StartTaskBlock>, true},
    {"If", make<IfTaskBlock>, false},
    {"Elsif", make<ElsifTaskBlock>, false},
    {"Else", make<ElseTaskBlock>, false},
    {"While", make<WhileTaskBlock>, true},
    {"Move", make<MoveTaskBlock>, true},
    {"MoveJ", make<MoveJTaskBlock>, true},
    {"MoveL", make<MoveLTaskBlock>, true},
    {"MoveC", make<MoveCTaskBlock>, true},
    {"MoveTCP", make<MoveTCPTaskBlock>, true},
    {"MoveWobj", make<MoveWobjTaskBlock>, true},
    {"Spline", make<SplineTaskBlock>, true},
    {"SpeedJ", make<SpeedJTaskBlock>, true},
    {"SpeedL", make<SpeedLTaskBlock>, true},
    {"SpeedStop", make<SpeedStopTaskBlock>, true},
    {"SocketOpen", make<SocketOpenTaskBlock>, true},
    {"SocketSend", make<SocketSendTaskBlock>, true},
    {"SocketRecv", make<SocketRecvTaskBlock>, true},
    {"SocketClose", make<SocketCloseTaskBlock>, true},
    {"Set", make<SetTaskBlock>, true},
    {"Wait", make<WaitTaskBlock>, true},
    {"Script", make<TaskScriptBlock>, true},
    {"Subprogram", make<SubprogramTaskBlock>, true},
    {"Replay", make<ReplayTaskBlock>, true},
    {"Plugin", make<PluginTaskBlock>, true},
    {"CommRecv", make<CommRecvTaskBlock>, true},
    {"CommSend", make<CommSendTaskBlock>, true},
    {"Log", make<LogTaskBlock>, true},
    {"Message", make<MessageTaskBlock>, true},
    {"Group", make<GroupTaskBlock>, true},
    {"Pallet", make<PalletTaskBlock>, true},
    {"Force", make<ForceTaskBlock>, true},
    {"ForceGuard", make<ForceGuardTaskBlock>, true},
    {"ForceSetZero", make<ForceSetZeroTaskBlock>, true},
    {"ForceWait", make<ForceWaitTaskBlock>, true},
    {"ForceMove", make<ForceWaitTaskBlock>, true},
    {"CollisionDetect", make<ForceWaitTaskBlock>, true},
    {"CoordOffset", make<CoordOffsetTaskBlock>, true},
    {"SetLoad", make<SetLoadTaskBlock>, true},
    {"Goto", make<GotoTaskBlock>, true},
    {"Label", make<LabelTaskBlock>, false},
    {"MotionConfig", make<MotionConfigTaskBlock>, true},
    {"MoveJ2", make<MoveJ2TaskBlock>, true},
    {"MoveSpiral", make<MoveSpiralTaskBlock>, true},
    {"CombineMotion", make<CombineMotionTaskBlock>, true},
    {"RecordPoseTrans", make<RecordPoseTransTaskBlock>, true},
    {"GetListElement", make<GetListElementTaskBlock>, true},
    {"RemoveListElement", make<RemoveListElementTaskBlock>, true},
    {"TimerStart", make<TimerStartTaskBlock>, true},
    {"TimerEnd", make<TimerEndTaskBlock>, true},
    {"Move_EAxis", make<MoveEAxisTaskBlock>, true},
    {"MoveJ_EAxis", make<MoveJ2EAxisTaskBlock>, true},
    {"MoveL_EAxis", make<MoveLEAxisTaskBlock>, true},
    {"MoveC_EAxis", make<MoveCEAxisTaskBlock>, true},
    {"Stop", make<StopTaskBlock>, true},
    {"DispMoveL", make<MoveLTaskBlock>, true},
    {"DispMoveC", make<MoveCTaskBlock>, true},
    {"DispMoveTCP", make<MoveTCPTaskBlock>, true},
    {"DispMoveWobj", make<MoveWobjTaskBlock>, true},
    {"DispSpline", make<SplineTaskBlock>, true},
    {"DispMoveSpiral", make<MoveSpiralTaskBlock>, true},
    {"DispMoveJ", make<MoveJ2TaskBlock>, true},
    {"Abort", make<AbortTaskBlock>, true},
    {"MoveFixed", make<MoveFixedBlock>, true},
}};

// Matches the whole tag with case respected, so "MoveJ" does not stop at the "MoveJ2" row and
// "movej" finds nothing. The first matching row would win over a later duplicate. The pointer
// refers to the constant table and stays valid for the whole run.
const TagRow* findRow(const std::string& tag) {
    for (const auto& row : kTagTable) {
        if (tag.size() == std::strlen(row.tag) && tag.compare(row.tag) == 0) return &row;
    }
    return nullptr;
}

}  // namespace

// "MoveL" and "DispMoveL" produce the same class, and the new block is not told which tag it was
// made for: getTag() stays empty until jsonParse reads the tag from the document.
std::shared_ptr<ScriptTaskBlock> ScriptTaskBlockFactory::createTaskBlock(const std::string& tag) {
    const TagRow* row = findRow(tag);
    if (!row) return nullptr;
    return row->create(row->emitLineCode);
}

}  // namespace rc::control
