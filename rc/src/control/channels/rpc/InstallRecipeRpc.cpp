// The mounting of the arm and the recipe of the port-2011 stream transport
// over RPC (class InstallRecipeRpc, InstallRecipeRpc.h). The stream recipe
// is the project's recipe/stream/Rt-Default, its folders made when missing;
// the other workers go on while set_installation waits.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/channels/rpc/InstallRecipeRpc.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/manage/CoordFrameTasks.h"
#include "control/task/manage/ProjectTasks.h"
#include "control/task/safety/SafetyEnterConfigModeTask.h"
#include "control/task/safety/SafetyWriteRom5in1Task.h"
#include "control/task/safety/SafetyWriteRomTask.h"
#include "control/task/safety/SetSafetyParameterTasks.h"
#include "rtt/Clock.h"

namespace rc::rpc {

using rc::control::FileSystem;
using rc::control::GlobalValue;
using rc::control::Task;

namespace {

constexpr std::size_t kInstallationAngles = 2;  // about y, then about z
// The settle time before the mounting changes, and between the steps after:
// the board's and the drives' time, the process's clock.
constexpr std::chrono::milliseconds kInstallationSettle{2000};
constexpr std::chrono::milliseconds kInstallationStepGap{100};

constexpr const char* kStreamRecipeName = "recipe/stream/Rt-Default";
// Real-time frames 255 255, eleven floats of the robot command, 238 238.
constexpr const char* kStreamRecipeText =
    R"({"head":[255,255],"tail":[238,238],"Input":[{"name":"__RobotCommand_1","type":6},)"
    R"({"name":"__RobotCommand_2","type":6},{"name":"__RobotCommand_3","type":6},)"
    R"({"name":"__RobotCommand_4","type":6},{"name":"__RobotCommand_5","type":6},)"
    R"({"name":"__RobotCommand_6","type":6},{"name":"__RobotCommand_7","type":6},)"
    R"({"name":"__RobotCommand_8","type":6},{"name":"__RobotCommand_9","type":6},)"
    R"({"name":"__RobotCommand_10","type":6},{"name":"__RobotCommand_11","type":6}],)"
    R"("Output":[],"real":true,"head_out":[],"tail_out":[]})";

// The default stream recipe in the current project's folder: true once
// written.
bool writeStreamRecipe() {
    std::string folder;
    if (!rc::control::DocumentFolders::projectFolder(FileSystem::getInstance()->getSystemSetting()->getProject(),
                                                     folder))
        return false;
    std::string at = folder;
    for (const char* part : {"/recipe", "/stream"}) {
        at += part;
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0 && rc::control::FileOperation::createDirectory(at) != 0) return false;
    }
    return rc::control::FileOperation::saveFile(folder + "/" + kStreamRecipeName, kStreamRecipeText) == 0;
}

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
// The safety board configured anew with the project's saved safety
// parameters: downloaded, then written into the board's ROM. The ROM write
// takes the parameters as the board read them back, so that the document
// and its file keep the board's own checksum.
bool reconfigureSafetyBoard() {
    switch (safetyBoardKind()) {
        case SafetyBoardKind::kOlder: {
            const auto safety = FileSystem::getInstance()->getSafety();
            if (!safety) return false;
            auto set = std::make_shared<rc::control::SetSafetyParameterTask>();
            set->request = safety->getSafetyConfig();
            if (callAndExtractTaskRet(set, true) != Task::Finished) return false;
            RTT::os::Clock::sleepFor(kInstallationStepGap);
            auto rom = std::make_shared<rc::control::SafetyWriteRomTask>();
            rom->record = set->readBack;
            return callAndExtractTaskRet(rom, true) == Task::Finished;
        }
        case SafetyBoardKind::kFiveInOne: {
            const auto safety = FileSystem::getInstance()->getSafety5in1();
            if (!safety) return false;
            auto set = std::make_shared<rc::control::SetSafetyParameter5in1Task>();
            set->request = safety->getSafetyConfig();
            if (callAndExtractTaskRet(set, true) != Task::Finished) return false;
            RTT::os::Clock::sleepFor(kInstallationStepGap);
            auto rom = std::make_shared<rc::control::SafetyWriteRom5in1Task>();
            rom->record = set->readBack;
            return callAndExtractTaskRet(rom, true) == Task::Finished;
        }
        case SafetyBoardKind::kNone: return true;
    }
    return true;
}

}  // namespace

int32_t InstallRecipeRpc::setInstallation(const std::vector<double>& installation) const {
    // The answer stays 6; the record says why.
    if (const int state = GlobalValue::s_state_robot.load(); state != ::rc::control::robot_state::kPoweroff) {
        (void)refusedBecause("set_installation", "the arm is not powered off (robot state %d, not %d)", state,
                             ::rc::control::robot_state::kPoweroff);
        return Task::Error;
    }
    if (installation.size() != kInstallationAngles)
        return refusedBecause("set_installation", "installation has %zu values, not %zu", installation.size(),
                              kInstallationAngles);
    RTT::os::Clock::sleepFor(kInstallationSettle);

    auto mounting = std::make_shared<rc::control::SetInstallationTask>();
    mounting->ry = installation[0];
    mounting->rz = installation[1];
    if (callAndExtractTaskRet(mounting, true) != Task::Finished) return Task::Error;

    RTT::os::Clock::sleepFor(kInstallationStepGap);
    if (callAndExtractTaskRet(std::make_shared<rc::control::SafetyEnterConfigModeTask>(), true) != Task::Finished)
        return Task::Error;

    RTT::os::Clock::sleepFor(kInstallationStepGap);
    if (!reconfigureSafetyBoard()) return Task::Error;

    RTT::os::Clock::sleepFor(kInstallationStepGap);
    const int saved = callAndExtractTaskRet(std::make_shared<rc::control::SaveProjectTask>(), true);
    return saved == Task::Finished ? Task::Finished : Task::Error;
}

int32_t InstallRecipeRpc::changeRecipe() const {
    if (!writeStreamRecipe()) return Task::Error;
    auto task = std::make_shared<rc::control::ChangeRecipeTask>();
    task->type = rc::control::ChangeRecipeTask::kSocketServer2011;
    task->name = kStreamRecipeName;
    return callAndExtractTaskRet(task, true);
}

// ---- the handler's calls ----

int32_t PRCRobotHandler::set_installation(const std::vector<double>& installation) {
    return install_.setInstallation(installation);
}

int32_t PRCRobotHandler::change_recipe() { return install_.changeRecipe(); }

}  // namespace rc::rpc
