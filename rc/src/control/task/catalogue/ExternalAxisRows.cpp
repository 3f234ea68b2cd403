#include "control/task/catalogue/FamilyRows.h"

#include "control/task/eaxis/EAxisEnableTasks.h"
#include "control/task/eaxis/EAxisParamTasks.h"
#include "control/task/eaxis/EAxisSchemeTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kExternalAxisRows[] = {
    madeRow<setEAxisParamTask>("setEAxisParam", "setEAxisParamTask", H::kFile),
    madeRow<enableEAxisTask>("enableEAxis", "enableEAxisTask", H::kArmCycle),
    madeRow<disableEAxisTask>("disableEAxis", "disableEAxisTask", H::kArmCycle),
    madeRow<addEAxisSchemeTask>("addEAxisScheme", "addEAxisSchemeTask", H::kFile),
    madeRow<deleteEAxisSchemeTask>("deleteEAxisScheme", "deleteEAxisSchemeTask", H::kFile),
    madeRow<setEAxisSchemeParamTask>("setEAxisSchemeParam", "setEAxisSchemeParamTask", H::kFile),
    madeRow<enableEAxisSchemeTask>("enableEAxisScheme", "enableEAxisSchemeTask", H::kArmCycle),
    madeRow<disableEAxisSchemeTask>("disableEAxisScheme", "disableEAxisSchemeTask", H::kArmCycle),
    madeRow<getEAxisListTask>("getEAxisList", "getEAxisListTask", H::kFile),
    madeRow<getEAxisParamTask>("getEAxisParam", "getEAxisParamTask", H::kFile),
    madeRow<getEAxisSchemeListTask>("getEAxisSchemeList", "getEAxisSchemeListTask", H::kFile),
    madeRow<getEAxisSchemeParamTask>("getEAxisSchemeParam", "getEAxisSchemeParamTask", H::kFile),
    madeRow<EAxisCalibrationTask>("eaxisCalib", "EAxisCalibrationTask", H::kFile),
    madeRow<CalibEAxisPosBiasTask>("calibEAxisPosBias", "CalibEAxisPosBiasTask", H::kFile),
};

}  // namespace

TaskRows externalAxisRows() { return rowsOf(kExternalAxisRows); }

}  // namespace rc::control
