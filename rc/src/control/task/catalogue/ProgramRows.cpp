#include "control/task/catalogue/FamilyRows.h"

#include "control/task/power/RecordTrackTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kProgramRows[] = {
    aboveRow("runProg", "RunProgramTask", kProgramRunKind, H::kCompiler),
    aboveRow("stepRunProg", "RunProgramTask", kProgramRunKind, H::kCompiler),
    aboveRow("deleteFolder", "DeleteFolderTask", {TaskFamily::kProgram, 2}, H::kFile),
    aboveRow("renameFolder", "RenameFolderTask", {TaskFamily::kProgram, 3}, H::kFile),
    madeRow<StartRecordTrackTask>("startRecordTrack", "StartRecordTrackTask", H::kFile),
    madeRow<StopRecordTrackTask>("stopRecordTrack", "StopRecordTrackTask", H::kFile),
    aboveRow("loadProgList", "LoadProgListTask", {TaskFamily::kProgram, 6}, H::kFile),
    aboveRow("loadProg", "LoadProgTask", {TaskFamily::kProgram, 7}, H::kFile),
    aboveRow("saveProg", "SaveProgTask", {TaskFamily::kProgram, 8}, H::kFile),
    aboveRow("deleteProg", "DeleteProgTask", {TaskFamily::kProgram, 9}, H::kFile),
    aboveRow("renameProg", "RenameProgTask", {TaskFamily::kProgram, 10}, H::kFile),
    aboveRow("setBreakpoint", "SetBreakpointTask", {TaskFamily::kProgram, 11}, H::kFile),
    madeRow<GetRecordTrackParamsTask>("getRecordTrackParams", "GetRecordTrackParamsTask", H::kFile),
    aboveRow("setCompilerDebugMode", "SetCompilerDebugModeTask", {TaskFamily::kProgram, 13}, H::kFile),
};

}  // namespace

TaskRows programRows() { return rowsOf(kProgramRows); }

}  // namespace rc::control
