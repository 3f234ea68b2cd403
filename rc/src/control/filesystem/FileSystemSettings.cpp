// Putting loaded settings into effect at start-up: process-wide values,
// internal tasks, interface recipes and the project's socket nodes.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/DocumentLinks.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/TimeRecord.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/ModeSpeedFactors.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace {

// Recipe errors of the start-up (category 15): reported, never thrown, and
// the load goes on.
constexpr std::uint32_t kRecipeCategory = 15;
constexpr std::uint32_t kRs485RecipeError = 5;  // "Change 485 recipe error"
constexpr std::uint32_t kCanRecipeError = 6;    // "Change can recipe error"
constexpr std::uint32_t kSocketRecipeError = 7; // "Change socket recipe error"
// A refused interface recipe is switched off only after the transport has
// settled from the refused attempt.
constexpr std::chrono::milliseconds kRecipeRetryPause{200};

void raiseRecipeError(std::uint32_t number, const char* title, const std::string& recipe) {
    const std::string t = Globalization::T(title);
    const RCError err(0, kRecipeCategory, number, t.c_str(), recipe.c_str(), RCError::NONE, true, false, "", 0, false);
    (void)err;
}

}  // namespace

std::shared_ptr<ProjectSetting> FileSystem::newProjectSetting() { return std::make_shared<ProjectSetting>(); }

std::shared_ptr<ProjectSetting> FileSystem::getProjectSetting() { return m_project_setting; }

std::string FileSystem::socketRecipeName(const std::string& recipe) {
    const std::size_t at = recipe.find("recipe");
    return at == std::string::npos ? recipe : recipe.substr(at);
}

void FileSystem::initSocketClientNode() {
    std::string projectFolder;
    const bool projectKnown = DocumentFolders::projectFolder(m_system_setting->getProject(), projectFolder);
    const std::shared_ptr<DocumentLinks> sockets = handoffs();
    for (const ProjectSetting::SocketNode& node : m_project_setting->getSocketNodes()) {
        const std::string recipe = socketRecipeName(node.recipe);
        // A recipe that would lead out of the project folder is not loaded:
        // the node opens without it and the refusal is reported like a
        // recipe its transport refused.
        std::string path;
        const bool confined =
            recipe.empty() || (projectKnown && FileOperation::confinePath(projectFolder, recipe, path));
        const int result = sockets->openSocketNode(node, confined ? path : std::string());
        if (result == DocumentLinks::kNotAvailable) return;
        if (result == DocumentLinks::kNodeNotOpened) {
            m_project_setting->keepUnopenedSocket(node);
            continue;
        }
        if (!confined || result != 0) {
            raiseRecipeError(kSocketRecipeError, "Change socket recipe error", recipe);
        }
    }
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
        GlobalValue::s_power_on_pos_verification_active = m_project_setting->getPowerOnPosVerificationActive();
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
    // The status snapshot shows the accumulated run time from the load on;
    // the status publisher counts on from it.
    if (m_time_record)
        relaxedStore(StatusSnapshot::s_data_block.totalRunTime, m_time_record->getDeviceRunTimeAll());
}

void FileSystem::applyProjectModelSettings(RobotModel& model) {
    const ProjectSetting& ps = *m_project_setting;
    GlobalValue::s_elastic_compensation_active = ps.getElasticCompActive();

    const BrakeTestConfigParam brake = ps.getBrakeTestConfigParam();
    static_assert(BrakeTestConfigParam::kJoints == RobotModel::kMaxJoints, "one brake-test entry per model joint");
    model.brakeTestActive = brake.active;
    model.brakeTestPosRange = brake.pos_range;
    model.brakeTestPosLimit = brake.pos_limit;
    model.brakeTestCycle = brake.test_cycle;

    ps.getInterferenceZoneParam(model.interferenceZones);

    GlobalValue::s_handteach_param = ps.getHandteachParam();
    GlobalValue::s_forceteach_param = ps.getForceteachParam();
    // The threshold divisors of collision detection and the speed factors of
    // the planners, by operation mode; the function inputs' switches are
    // read from the settings where they are used.
    const ManualAutoModeConfig modes = ps.getManualAutoModeConfig();
    for (std::size_t m = 0; m < modes.collision_th_scale.size(); ++m) {
        GlobalValue::s_collision_th_scale[m] = modes.collision_th_scale[m];
        ModeSpeedFactors::s_jog[m] = modes.jog_speed_scale[m];
        ModeSpeedFactors::s_global[m] = modes.global_speed_scale[m];
    }

    model.motionPara.robot6_singular_para = ps.getRobot6SingularParam();
}

void FileSystem::applyForceOutputSelection(RobotModel& model) {
    model.tcpForceSource = m_project_setting->getTcpOutputForce();
}

void FileSystem::submitSpeedTasks() {
    handoffs()->speedRatios(m_project_setting->getSpeed(), m_project_setting->getJogSpeed());
}

void FileSystem::applyInterfaceRecipes() {
    struct Interface {
        std::int32_t type;
        std::uint32_t error;
        const char* title;
    };
    static constexpr Interface kInterfaces[] = {
        {ProjectSetting::kRS485, kRs485RecipeError, "Change 485 recipe error"},
        {ProjectSetting::kCAN, kCanRecipeError, "Change can recipe error"},
    };
    for (const Interface& i : kInterfaces) {
        const std::string name = m_project_setting->getRecipe(i.type);
        if (name.empty()) {
            // Also for an interface the project does not list: the transport
            // is told to run without recipe.
            handoffs()->interfaceRecipe(i.type, std::string());
            continue;
        }
        const int result = m_project_setting->changeRecipe(i.type, name);
        if (result == 0 || result == DocumentLinks::kNotAvailable) continue;
        raiseRecipeError(i.error, i.title, name);
        std::this_thread::sleep_for(kRecipeRetryPause);
        m_project_setting->changeRecipe(i.type, std::string());
    }
    handoffs()->toolRecipe();
}

void FileSystem::applyCollisionSettings() {
    // The legacy board takes level and reaction from the project; the 5-in-1
    // board from its own safety document (safety_2.json). Until the bus tells
    // which board is fitted, the controller type that chose the safety
    // document stands for it.
    const int controllerType = GlobalValue::s_controller_type.load();
    if (controllerType == 1 || controllerType == 2) {
        logNotAvailable("Safety5in1 collision level and action (5-in-1 safety board)");
    } else {
        GlobalValue::s_collision_level = m_project_setting->getCollisionLevel();
        GlobalValue::s_collision_reaction = m_project_setting->getCollisionResponse();
    }
    GlobalValue::s_collision_auto_reset = m_project_setting->getCollisionResetMode() != 0;
}

void FileSystem::submitSensorTasks() {
    handoffs()->forceSensorSettings(m_project_setting->getEndSensor(), m_project_setting->getBaseSensor());
}

void FileSystem::applyButtonSettings() {
    GlobalValue::T_button = m_project_setting->getTButton();
    GlobalValue::S_button = m_project_setting->getSButton();
}

}  // namespace rc::control
