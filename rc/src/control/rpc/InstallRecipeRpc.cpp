// The board-configuration operations over RPC: the analog output mode of the
// standard I/O board and the mounting of the arm.
//
// A failed argument check answers 8 and builds nothing; otherwise the task is
// submitted through the common task call, blocking or not as the caller
// asks. Channels are 1-based at the interface, 0-based in the task.
//
// set_installation runs a sequence of blocking tasks on the calling worker
// (2.2 s of waits, 2.4 s with a safety download, plus the tasks' own time);
// the other workers go on meanwhile.
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/rpc/RPCRobotHandler.h"
#include "control/task/io/SetDigitalOutputModeTask.h"
#include "control/task/manage/CoordFrameTasks.h"
#include "control/task/manage/ProjectTasks.h"
#include "control/task/safety/SafetyEnterConfigModeTask.h"
#include "control/task/safety/SafetyWriteRom5in1Task.h"
#include "control/task/safety/SafetyWriteRomTask.h"
#include "control/task/safety/SetSafetyParameterTasks.h"

namespace rc::rpc {

using rc::control::FileSystem;
using rc::control::GlobalValue;
using rc::control::SetAnalogOutputModeTask;
using rc::control::Task;

namespace {

constexpr int kRobotPoweroff = 4;
constexpr std::size_t kInstallationAngles = 2;  // about y, then about z
// The settle time before the mounting changes, and between the steps after.
constexpr std::chrono::milliseconds kInstallationSettle{2000};
constexpr std::chrono::milliseconds kInstallationStepGap{100};

enum class SafetyBoardKind { kOlder, kFiveInOne, kNone };

SafetyBoardKind safetyBoardKind() {
    switch (GlobalValue::s_controller_type.load()) {
        case 0: return SafetyBoardKind::kOlder;
        case 1:
        case 2: return SafetyBoardKind::kFiveInOne;
        default: return SafetyBoardKind::kNone;
    }
}

// Only the later controller generations have settable analog output modes.
bool hasAnalogOutputModes() {
    const int type = GlobalValue::s_controller_type.load();
    return type == 1 || type == 2;
}

// The safety board configured anew with the project's saved safety
// parameters: downloaded, then written into the board's ROM. The ROM write
// takes the parameters as the board read them back, so that the document
// and its file keep the board's own checksum.
bool reconfigureSafetyBoard(PRCRobotHandler& handler) {
    switch (safetyBoardKind()) {
        case SafetyBoardKind::kOlder: {
            const auto safety = FileSystem::getInstance()->getSafety();
            if (!safety) return false;
            auto set = std::make_shared<rc::control::SetSafetyParameterTask>();
            set->request = safety->getSafetyConfig();
            if (handler.callAndExtractTaskRet(set, true) != Task::Finished) return false;
            std::this_thread::sleep_for(kInstallationStepGap);
            auto rom = std::make_shared<rc::control::SafetyWriteRomTask>();
            rom->record = set->readBack;
            return handler.callAndExtractTaskRet(rom, true) == Task::Finished;
        }
        case SafetyBoardKind::kFiveInOne: {
            const auto safety = FileSystem::getInstance()->getSafety5in1();
            if (!safety) return false;
            auto set = std::make_shared<rc::control::SetSafetyParameter5in1Task>();
            set->request = safety->getSafetyConfig();
            if (handler.callAndExtractTaskRet(set, true) != Task::Finished) return false;
            std::this_thread::sleep_for(kInstallationStepGap);
            auto rom = std::make_shared<rc::control::SafetyWriteRom5in1Task>();
            rom->record = set->readBack;
            return handler.callAndExtractTaskRet(rom, true) == Task::Finished;
        }
        case SafetyBoardKind::kNone: return true;
    }
    return true;
}

}  // namespace

int32_t PRCRobotHandler::set_analog_output_mode(const int16_t num, const int32_t mode, const bool block) {
    if (!hasAnalogOutputModes()) return Task::ParameterMismatch;
    if (num < 1 || num > SetAnalogOutputModeTask::kChannels) return Task::ParameterMismatch;
    auto task = std::make_shared<SetAnalogOutputModeTask>();
    task->num = num - 1;
    task->fun = mode;
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::set_installation(const std::vector<double>& installation) {
    if (GlobalValue::s_state_robot.load() != kRobotPoweroff) return Task::Error;
    if (installation.size() != kInstallationAngles) return Task::ParameterMismatch;
    std::this_thread::sleep_for(kInstallationSettle);

    auto mounting = std::make_shared<rc::control::SetInstallationTask>();
    mounting->ry = installation[0];
    mounting->rz = installation[1];
    if (callAndExtractTaskRet(mounting, true) != Task::Finished) return Task::Error;

    std::this_thread::sleep_for(kInstallationStepGap);
    if (callAndExtractTaskRet(std::make_shared<rc::control::SafetyEnterConfigModeTask>(), true) != Task::Finished)
        return Task::Error;

    std::this_thread::sleep_for(kInstallationStepGap);
    if (!reconfigureSafetyBoard(*this)) return Task::Error;

    std::this_thread::sleep_for(kInstallationStepGap);
    const int saved = callAndExtractTaskRet(std::make_shared<rc::control::SaveProjectTask>(), true);
    return saved == Task::Finished ? Task::Finished : Task::Error;
}

}  // namespace rc::rpc
