#include "control/startup/DeviceBringUp.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "control/base/GlobalValue.h"
#include "control/profinet/ProfinetSlave.h"
#include "control/startup/ToolBoardOperation.h"

namespace rc::control {

void DeviceBringUp::toolBoardOperation() {
    // The object must exist even without a tool board: the project settings
    // read right after this step write their tool-board group into it.
    DocumentHandoffs::toolBoardOperation();
    auto operation = std::make_shared<ToolBoardOperation>(nullptr, nullptr, nullptr);
    std::atomic_store(&GlobalValue::s_toolboard_operation, operation);
}

void DeviceBringUp::toolRecipe() {
    // The recipe name was set by the project settings read; the operation
    // clears it itself when the switch fails, and the load does not look at
    // the result.
    if (auto operation = std::atomic_load(&GlobalValue::s_toolboard_operation)) {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(operation->mutex);
            name = operation->config.recipe;
        }
        (void)operation->changeToolRecipe(name);
    }
}

void DeviceBringUp::stationName(const std::string& name) { ProfinetSlave::APP_DEFAULT_STATION_NAME = name; }

}  // namespace rc::control
