// Putting loaded settings into effect at start-up: process-wide values,
// internal tasks, interface recipes and the project's socket nodes.
#include <memory>
#include <string>

#include "control/filesystem/DocumentHandoffs.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/System.h"
#include "control/filesystem/TimeRecord.h"
#include "control/base/GlobalValue.h"

namespace rc::control {

std::string FileSystem::socketRecipeName(const std::string& recipe) {
    const std::size_t at = recipe.find("recipe");
    return at == std::string::npos ? recipe : recipe.substr(at);
}

void FileSystem::initSocketClientNode() {
    // The socket nodes are a list of the project settings; without that
    // document, or the socket managers, no node can be opened.
    logNotAvailable("ProjectSetting::getSocketNodes (project socket nodes)");
    logNotAvailable("TCPServerManagement/TransportManagement (socket nodes and their recipes)");
}

void FileSystem::applySimulationMarker() {
    // The marker only ever switches simulation on.
    if (FileOperation::fileIsExist(getParentPath() + "/global.sim") == 0) GlobalValue::s_global_sim = true;
}

void FileSystem::applyDebugSetting() { GlobalValue::s_debug = m_system_setting->debug; }

void FileSystem::applyBrakeTestTime() { GlobalValue::s_brake_test_time = m_time_record->getBrakeTestTime(); }

void FileSystem::applyRunTimeRecord() {
    try {
        GlobalValue::s_power_off_joint_pos = m_info_record->getPowerOffJointPos();
        logNotAvailable("ProjectSetting::getPowerOnPosVerificationActive");
        GlobalValue::s_control_mode = m_info_record->getRobotControlMode();
    } catch (...) {
        GlobalValue::s_power_off_joint_pos.fill(0.0);
        GlobalValue::s_power_on_pos_verification_active = false;
    }
    // The power-on position check compares with encoder positions that only
    // the real arm has.
    if (!GlobalValue::s_use_hardware.load()) GlobalValue::s_power_on_pos_verification_active = false;
}

void FileSystem::applyRunTimeTotal() {
    logNotAvailable("InfoReader::s_data_block run-time total (TimeRecord::getDeviceRunTimeAll)");
}

void FileSystem::applyProjectModelSettings() {
    logNotAvailable(
        "ProjectSetting (elastic compensation, hand-teach, force-teach and manual/auto mode settings)");
}

void FileSystem::submitSpeedTasks() {
    logNotAvailable("ChangeSpeedTask/ChangeJogSpeedTask (project speed ratios)");
}

void FileSystem::applyInterfaceRecipes() {
    logNotAvailable("RS485 recipe (ProjectSetting::getRecipe(1), TransportManagement)");
    logNotAvailable("CAN recipe (ProjectSetting::getRecipe(2), TransportManagement)");
    handoffs()->toolRecipe();
}

void FileSystem::applyCollisionSettings() {
    logNotAvailable("SafetyControl collision settings (collision level and reaction)");
    logNotAvailable("ProjectSetting::getCollisionResetMode");
}

void FileSystem::submitSensorTasks() {
    logNotAvailable("SetEndSensorCoordinateTask/EnableEndSensorTask/SetBaseSensorCoordinateTask/"
                    "EnableBaseSensorTask (project force-sensor settings)");
}

void FileSystem::applyButtonSettings() { logNotAvailable("ProjectSetting::getTButton/getSButton"); }

}  // namespace rc::control
