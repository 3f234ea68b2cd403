#include "control/task/catalogue/FamilyRows.h"

#include "control/task/io/SetToolDOTask.h"
#include "control/task/io/ToolBoardTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kToolBoardRows[] = {
    madeRow<SetToolDOTask>("setToolDO", "SetToolDOTask", H::kBusCycle),
    madeRow<SetToolIOModeTask>("setToolIOMode", "SetToolIOModeTask", H::kBusController),
    madeRow<SetToolReuseInterfaceTask>("setToolReuseInterface", "SetToolReuseInterfaceTask", H::kBusController),
    madeRow<UpdateToolFirmwareTask>("updateToolFirmware", "UpdateToolFirmwareTask", H::kNone),
    madeRow<ChangeToolBoardRecipeTask>("changeToolBoardRecipe", "ChangeToolBoardRecipeTask", H::kFile),
    madeRow<SetToolConfigNameTask>("setToolConfigName", "SetToolConfigNameTask", H::kBusController),
    madeRow<write485ToolTask>("writeCommTool485", "write485ToolTask", H::kDataComm),
    madeRow<read485ToolTask>("readCommTool485", "read485ToolTask", H::kDataComm),
    madeRow<SetLEDBrightnessTask>("setLEDBrightness", "SetLEDBrightnessTask", H::kBusController),
    madeRow<SetSButtonFunctionTask>("setSButtonFun", "SetSButtonFunctionTask", H::kFile),
};

}  // namespace

TaskRows toolBoardRows() { return rowsOf(kToolBoardRows); }

}  // namespace rc::control
