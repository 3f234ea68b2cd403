/*
 * Carries out the tool board's settings, LED code, file exchange and recipe changes through the
 * control, slave and transport interfaces. The file operations rest on transfer, which repeats the
 * slave's non-blocking steps until they finish and so blocks the calling thread. Working folders
 * are made and removed by external programs whose exit status selects the result code.
 * changeToolRecipe and setToolButtonFun hold the mutex while they write config; ledLightAction
 * takes no lock.
 */
#include "control/startup/ToolBoardOperation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <spdlog/spdlog.h>

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"
#include "control/task/Task.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

// Names of the files on the board. Upload and download share them, so what downloadRobotFile
// writes is what the upload functions read back.
constexpr const char* kBoardIdentity = "robot_sn";
constexpr const char* kBoardParameters = "robot_param";

void noteToolBoard(const std::string& text) {
    if (auto log = spdlog::get("global_logger")) log->warn("{}", text);
}

bool ok(const std::vector<std::string>& args) { return runProgram(args) == 0; }

}  // namespace

// Control and slave are kept as a pair: if either argument is null, both members become null and
// the object behaves as if there were no tool board.
ToolBoardOperation::ToolBoardOperation(std::shared_ptr<Transport> transport_, Control* control_, Slave* slave_)
    : transport(std::move(transport_)),
      control(slave_ ? control_ : nullptr),
      slave(control_ ? slave_ : nullptr),
      sn_setting(std::make_shared<SNSetting>()) {}

int ToolBoardOperation::setToolButtonFun(std::int32_t fun) {
    std::lock_guard<std::mutex> lock(mutex);
    config.tool_button_s = fun;
    return 0;
}

int ToolBoardOperation::downloadConfigParam() {
    // A missing board counts as success, so start-up can go on without one.
    if (!slave || !control) return 0;
    // The first setting that fails ends the sequence and its code is returned. The baud rate is
    // sent only after the connector has been switched to RS485 (mode 1); in other modes
    // setting_para is ignored.
    if (int rc = control->setDigitalOutputsMode(config.output_mode)) return rc;
    if (int rc = control->setReuseInterface(config.interface_mode)) return rc;
    if (config.interface_mode == 1) return control->setRS485BaudRate(config.setting_para);
    return 0;
}

std::uint32_t ToolBoardOperation::ledCode(int robotState, int safetyState, Task* task, bool handTeaching) {
    switch (robotState) {
        case 4:  // Poweroff
            return safetyState == 2 ? 11 : 0;
        case 5:  // Disable
            return (safetyState == 8 || safetyState == 9 || safetyState == 14) ? 8 : 10;
        case 6: {  // Enable
            // This comes before the hand-teaching test, so hand teaching without a live task gives
            // 10, not 5 or 9.
            if (!task || task->isEnded()) return 10;
            const int state = task->getTaskState();
            if (handTeaching) return state == Task::Running ? 5 : 9;
            const int main = task->getMainTaskType();
            const int sub = task->getSubtaskType();
            // An interrupted motion still counts as moving: a kMotion task in Running or Interrupt
            // gives 9, while the same task in another state, or a running task of a family not
            // listed here, gives 10.
            const bool moving = inFamily(main, TaskFamily::kMotion) || kConveyorKind.is(main, sub) ||
                                kQueueConveyorKind.is(main, sub);
            return moving && (state == Task::Running || state == Task::Interrupt) ? 9 : 10;
        }
        case 7:  // Update
            return 11;
        default:
            return 0;
    }
}

void ToolBoardOperation::ledLightAction(const std::shared_ptr<Task>& task) {
    // Loaded once into a local, so a source cleared by another thread cannot turn null between the
    // test and the call.
    auto source = handTeach_.load(std::memory_order_relaxed);
    const bool handTeaching = source ? source() : false;
    const std::uint32_t code =
        ledCode(GlobalValue::s_state_robot.load(), GlobalValue::s_state_safety.load(), task.get(), handTeaching);
    if (slave && control) control->setLEDLight(code);
}

// Runs one file exchange to its end; upload means from the board to localPath. The slave is used
// unchecked, so callers must have tested it first.
int ToolBoardOperation::transfer(bool upload, const std::string& localPath, const std::string& remoteName) {
    int done = 0;
    int progress = 0;
    auto step = [&](int s) {
        return upload ? slave->coeFoeUpload(s, localPath, remoteName, done, progress)
                      : slave->coeFoeDownload(s, localPath, remoteName, done, progress);
    };
    // Clears what an earlier transfer left. This matters after a failure, because the error return
    // in the loop skips the closing reset.
    step(0);
    for (;;) {
        // The error is tested before done, so a step that reports both counts as failed.
        if (int rc = step(1)) return rc;
        if (done) break;
        // the slave moves the data on the bus cycle; polling faster gains nothing
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(1));
    }
    step(0);
    return 0;
}

int ToolBoardOperation::uploadRobotTypeSN(std::string& series, std::string& type, std::string& sn,
                                          std::string& fileCode) {
    // Returns 0 with the four strings untouched, so a 0 alone does not tell the caller that an
    // identity was read.
    if (!slave || !control) return 0;
    const std::string temp = work("temp");
    // The result is not checked: if the folder survives, mkdir without -p fails next and reports
    // kTempCreateFailed.
    runProgram({"rm", "-rf", "--", temp});
    auto fail = [&](int code) {
        runProgram({"rm", "-rf", "--", temp});
        return code;
    };
    if (!ok({"mkdir", "--", temp})) return fail(kTempCreateFailed);
    // the folder was just made: emptying it cannot find anything
    if (!ok({"find", temp, "-mindepth", "1", "-delete"})) return fail(kTempClearFailed);
    if (!ok({"touch", "--", temp + "/robot_sn.json"})) return fail(kTempFileFailed);
    if (int rc = transfer(true, temp + "/robot_sn.json", kBoardIdentity)) return fail(rc);
    // a file that cannot be read throws to the caller; temp stays until the next call
    sn_setting->readFromFile((temp + "/robot_sn.json").c_str());
    series = sn_setting->series();
    type = sn_setting->type();
    sn = sn_setting->sn();
    fileCode = sn_setting->fileCode();
    // The strings are already filled here, so kTempRemoveFailed still comes with a valid identity.
    if (!ok({"rm", "-rf", "--", temp})) return kTempRemoveFailed;
    return 0;
}

int ToolBoardOperation::uploadRobotFile() {
    if (!slave || !control) return 0;
    const std::string drop = FileSystem::getInstance()->getParentPath() + "/update/sn_update";
    if (int rc = transfer(true, drop + "/config.tar.gz", kBoardParameters)) return rc;
    return transfer(true, drop + "/robot_sn.json", kBoardIdentity);
}

int ToolBoardOperation::downloadRobotFile(const std::string& snFile, const std::string& configFolder) {
    // Tested before the board, so an empty argument is an error even when no board is present.
    if (snFile.empty() || configFolder.empty()) return kEmptyArgument;
    if (!slave || !control) return 0;
    // The identity is sent before the parameters are even packed. A later error therefore does not
    // mean that the board is unchanged.
    if (int rc = transfer(false, snFile, kBoardIdentity)) return rc;

    runProgram({"rm", "-rf", "--", FileSystem::getInstance()->getParentPath() + "/run/config"});
    const std::string cfg = work("config");
    const std::string archive = work("config.tar.gz");
    auto fail = [&](int code) {
        runProgram({"rm", "-rf", "--", cfg});
        return code;
    };
    if (!ok({"mkdir", "--", cfg})) return fail(kConfigCreateFailed);

    int copied = 0;
    if (DIR* dir = ::opendir(configFolder.c_str())) {
        bool good = true;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // Skips "." and "..", and with them hidden files, which never reach the archive.
            if (name.empty() || name[0] == '.') continue;
            if (!ok({"cp", "-R", "--", configFolder + "/" + name, cfg + "/"})) {
                good = false;
                break;
            }
            ++copied;
        }
        ::closedir(dir);
        // A partial copy is treated like an empty or unreadable folder: the count drops to 0 and
        // kConfigCopyFailed follows.
        if (!good) copied = 0;
    }
    if (copied == 0) return fail(kConfigCopyFailed);

    // With -C the entries are stored as config/..., independent of the working folder's path.
    // Creating the archive overwrites one left by a failed transfer.
    if (!ok({"tar", "-zcf", archive, "-C", workDir_, "config"})) return fail(kConfigPackFailed);
    if (!ok({"rm", "-rf", "--", cfg})) return kConfigRemoveFailed;
    if (int rc = transfer(false, archive, kBoardParameters)) return rc;
    if (!ok({"rm", "--", archive})) return kArchiveRemoveFailed;
    return 0;
}

int ToolBoardOperation::changeToolRecipe(const std::string& name, std::string* reason) {
    std::lock_guard<std::mutex> lock(mutex);
    // Each refusal clears config.recipe, so the field does not go on naming a recipe after a
    // failed change.
    auto refuse = [&](const std::string& why, bool note) {
        if (note) noteToolBoard(why);
        if (reason != nullptr) *reason = why;
        config.recipe.clear();
        return -1;
    };
    std::string path;
    if (!name.empty()) {
        const std::string project = FileSystem::getInstance()->getSystemSetting()->getProject();
        const std::string root = FileSystem::getInstance()->getParentPath() + "/project/" + project;
        // The project name becomes one component of root, so an empty name, a slash, "." or ".."
        // would move root away from a single project's folder. confinePath then checks name
        // against root and fills path.
        if (project.empty() || project.find('/') != std::string::npos || project == "." || project == ".." ||
            !FileOperation::confinePath(root, name, path)) {
            return refuse("Tool recipe \"" + name + "\" is not a file of the current project", true);
        }
    }
    if (!transport) return refuse("Tool recipe transport not available yet", true);
    // An empty name arrives here with an empty path, which removes the recipe.
    if (transport->changeRecipe(path) != 0)
        return refuse("Tool recipe \"" + name + "\" is not taken by the tool port", false);
    config.recipe = name;
    return 0;
}

}  // namespace rc::control
