/*
 * Builds the EtherCAT manager, the bus control and the tool-board operation, publishes them
 * through GlobalValue, and feeds them the values read from the configuration documents. The steps
 * depend on each other: ecManager comes first, ecFiles and busControl work on its manager, and the
 * drive, safety and board steps look up the published bus control. Where the object a step needs
 * does not exist, most steps hand the call to DocumentLinks, so documents can also be loaded
 * without a bus. Parameter sets given to the safety control as raw pointers stay owned here, and
 * m_mutex guards the members that hold them.
 */
#include "control/startup/DeviceBringUp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/control/io/TcpControl.h"
#include "busdevice/control/io/IOControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyModelParams5in1.h"
#include "busdevice/control/safety/SafetyModelParamsOld.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/model/VirtualEAxisSchemes.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/channels/remote/recipe/IdTransport.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/startup/InterfaceWiring.h"
#include "control/startup/StopSignal.h"
#include "control/startup/ToolBoardBus.h"
#include "control/startup/ToolBoardOperation.h"
#include "control/task/RobotService.h"
#include "control/task/force/ForceSensorTasks.h"
#include "control/task/param/SpeedJogSettingTasks.h"

namespace rc::control {

namespace {

// Reads the published pointer and not m_busControl, so the steps below also work on a bus control
// that another instance published. Null means there is no bus.
v::busdevice::BusControl* liveBusControl() { return GlobalValue::s_buscontrol; }

v::busdevice::SafetyControl* firstSafetyControl() {
    v::busdevice::BusControl* bus = liveBusControl();
    return bus ? bus->firstSafetyControl() : nullptr;
}

// Today's local date as the master's log files name it: YYYY-MM-DD.
std::string localDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own structure, so another thread converting a time cannot
    // overwrite it.
    localtime_r(&now, &local);
    // A date with a four-digit year takes ten characters and the terminator, 11 of the 16 bytes.
    char text[16] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

void logLoadError(const std::string& text) {
    // The text goes in as an argument and not as the format string, so braces in a path or an
    // exception message are printed as they are. Without a registered logger the message is
    // dropped.
    if (auto logger = spdlog::get("global_logger")) logger->error("{}", text);
}

}  // namespace

DeviceBringUp::DeviceBringUp() = default;

// The process-wide tool-board operation may already be gone when the
// bring-up is destroyed at process end: only the bus objects are released.
DeviceBringUp::~DeviceBringUp() { releaseBusObjects(); }

// ---- the bus ----

void DeviceBringUp::ecManager() {
    // A repeated call keeps the first manager; a second one would destroy the object that
    // s_ecmanager and the bus control still refer to.
    if (m_manager) return;
    EcManager::Environment env;
    // The callbacks load the flags each time they are called, so a change made after the manager
    // was built is still seen.
    env.globalSim = [] { return GlobalValue::s_global_sim.load(); };
    env.rasStart = [] { return GlobalValue::s_ras_start.load(); };
    env.translate = [](const std::string& text) { return Globalization::T(text); };
    env.sleep = [](std::uint32_t ms) { (void)StopSignal::waitFor(std::chrono::milliseconds(ms)); };
    m_manager = std::make_unique<EcManager>(std::move(env));
    m_manager->master().setLogRootPath(FileSystem::getInstance()->getParentPath());
    m_manager->master().setLogDateTime(localDate());
    // Published last and with release order: a thread that loads the pointer with acquire order
    // also sees the log path and date set above.
    GlobalValue::s_ecmanager.store(m_manager.get(), std::memory_order_release);
}

void DeviceBringUp::ecFiles(const std::string& nameMapPath, const std::string& eniPath,
                            const std::string& propertyFilePath) {
    if (!m_manager) {
        DocumentLinks::ecFiles(nameMapPath, eniPath, propertyFilePath);
        return;
    }
    // Each of the three steps has its own try block, so a failure is logged and the next step
    // still runs. An unreadable name map, for example, does not keep the master settings from
    // being read, and the load goes on.
    try {
        m_manager->setNameMapEni(nameMapPath, eniPath);
    } catch (const std::exception& e) {
        logLoadError(fmt::format("EtherCAT name map {} / ENI {}: {}", nameMapPath, eniPath, e.what()));
    }
    try {
        (void)m_manager->createEcTopologyFromNameMap();
    } catch (const std::exception& e) {
        logLoadError(fmt::format("EtherCAT topology: {}", e.what()));
    }
    try {
        (void)m_manager->setEcConfigParams(propertyFilePath);
    } catch (const std::exception& e) {
        logLoadError(fmt::format("EtherCAT master settings {}: {}", propertyFilePath, e.what()));
    }
}

void DeviceBringUp::busControl() {
    if (!m_manager) {
        DocumentLinks::busControl();
        return;
    }
    if (m_busControl) return;
    // Built on the slave list of the master, so the manager must exist first and must outlive the
    // bus control.
    m_busControl = std::make_unique<v::busdevice::BusControl>(m_manager->master().getSlaveList(),
                                                              v::busdevice::BusControl::kArmCycleTime);
    // The global is a plain pointer without ownership; releaseBusObjects has to clear it before
    // the object goes.
    GlobalValue::s_buscontrol = m_busControl.get();
}

void DeviceBringUp::finish(int pdVersion) {
    rebuildVirtualEAxisSchemeList();
    if (m_manager)
        m_manager->master().setRasStart(GlobalValue::s_ras_start.load());
    else
        notAvailable("EcMaster::setRasStart");
    // Version 1 of the power-board record puts the safety board's operating
    // mode under the user interface.
    if (pdVersion == 1) {
        if (v::busdevice::SafetyControl* safety = firstSafetyControl()) safety->setPdUIOpMode(true);
    }
}

void DeviceBringUp::releaseBus() {
    // Only what this bring-up published is withdrawn: a process may hold
    // other instances (documents loaded without a bus).
    if (m_toolControl || m_toolSlave) {
        // The local shared pointer keeps the operation alive while its pointers are cleared, even
        // if another thread replaces the global meanwhile.
        if (auto operation = std::atomic_load(&GlobalValue::s_toolboard_operation)) {
            // The operation holds raw pointers, so they are cleared before the adapters behind
            // them are destroyed. If only the slave adapter was made, m_toolControl.get() is null
            // and can match only a control that is null already, so nothing changes.
            if (operation->control == m_toolControl.get()) operation->control = nullptr;
            if (operation->slave == m_toolSlave.get()) operation->slave = nullptr;
        }
        // The adapters refer to objects reached through the bus control, so they go before
        // releaseBusObjects destroys it.
        m_toolControl.reset();
        m_toolSlave.reset();
    }
    releaseBusObjects();
}

void DeviceBringUp::releaseBusObjects() {
    // Objects go in the reverse order of their making: the bus control was built on the manager's
    // slave list and must not outlive it.
    if (m_busControl) {
        if (GlobalValue::s_buscontrol == m_busControl.get()) GlobalValue::s_buscontrol = nullptr;
        m_busControl.reset();
    }
    if (m_manager) {
        // A failed exchange writes the value it found into its first argument, so a local copy is
        // passed. The global becomes null only if it still points to this manager; one published
        // by another instance stays.
        EcManager* expected = m_manager.get();
        GlobalValue::s_ecmanager.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
        m_manager.reset();
    }
}

void DeviceBringUp::toolBoardOperation() {
    // The object must exist even without a tool board: the project settings
    // read right after this step write their tool-board group into it.
    // The tool board's RS485 transport exists once the start-up has made the
    // recipe transports; before that (and in a load without start-up) the
    // operations object has none and its recipe changes fail.
    std::shared_ptr<ToolBoardOperation::Transport> transport = InterfaceWiring::toolRecipeTransport();
    // No return here: the fallback is called, and the operation is still made below with a null
    // transport.
    if (!transport) DocumentLinks::toolBoardOperation();
    // A bus without a tool board is a valid cell: the operations then do
    // nothing and report success.
    if (v::busdevice::BusControl* bus = liveBusControl()) {
        // The adapters are made once and kept, so a repeated call builds a new operation around
        // the same two. An empty list or a null first entry leaves the control adapter unmade.
        if (!m_toolControl && !bus->tcp_controls.empty() && bus->tcp_controls.front())
            m_toolControl = std::make_unique<ToolBoardBusControl>(*bus->tcp_controls.front());
        if (!m_toolSlave) {
            for (v::busdevice::EcSlave* slave : bus->slaves) {
                // The first slave of the tool-board type is taken; later ones are not looked at.
                if (slave && slave->getEcSlaveType() == v::busdevice::NameMapDriver::TcpBoardType) {
                    m_toolSlave = std::make_unique<ToolBoardBusSlave>(*slave);
                    break;
                }
            }
        }
    }
    // Null adapter pointers are allowed here and stand for a bus without a tool board, or for no
    // bus.
    auto operation = std::make_shared<ToolBoardOperation>(std::move(transport), m_toolControl.get(), m_toolSlave.get());
    // Each call replaces the whole operation, including its config, so settings written into the
    // former one are not carried over. Readers that loaded the former one keep it alive until they
    // let go.
    std::atomic_store(&GlobalValue::s_toolboard_operation, operation);
}

void DeviceBringUp::toolRecipe() {
    // The recipe name was set by the project settings read; the operation
    // clears it itself when the switch fails, and the load does not look at
    // the result.
    if (auto operation = std::atomic_load(&GlobalValue::s_toolboard_operation)) {
        std::string name;
        {
            // The name is copied under the lock and the lock is released before the switch: the
            // operation may change the recipe itself, and a std::mutex must not be locked twice by
            // one thread.
            std::lock_guard<std::mutex> lock(operation->mutex);
            name = operation->config.recipe;
        }
        (void)operation->changeToolRecipe(name);
    }
}

// ---- drives, safety model, external axes ----

void DeviceBringUp::servoParams(const WorkcellDevice& device) {
    v::busdevice::BusControl* bus = liveBusControl();
    if (!bus) {
        DocumentLinks::servoParams(device);
        return;
    }
    // A bus with fewer drives than joints serves the drives it has.
    const std::size_t joints = std::min(device.joint_list.size(), bus->axis_controls.size());
    // Joint i belongs to drive i. With six joints and four drives the loop covers 0 to 3, and the
    // last two joints get no drive parameters.
    for (std::size_t i = 0; i < joints; ++i) {
        const std::shared_ptr<WorkcellJoint>& joint = device.joint_list[i];
        v::busdevice::AxisControl* axis = bus->axis_controls[i];
        // A missing joint or drive skips its own index only; the pairs after it do not shift.
        if (!joint || !axis) continue;
        axis->setServoParamList(joint->servo_list);
        axis->setServoKeyParams(joint->servo_key_param);
    }
}

v::busdevice::SafetyModelParams::ModelValues DeviceBringUp::safetyModelValues(const RobotModel& model) {
    using Values = v::busdevice::SafetyModelParams;
    Values::ModelValues values;
    // The model's row 0 is the base, which has no DH row; links the arm does
    // not have keep zeros.
    for (std::size_t r = 0; r < static_cast<std::size_t>(Values::kDhRows); ++r) {
        // The rows are shifted by one: r = 0 reads row 1 of the model, r = 1 reads row 2. The
        // check below ends the copy before it would read past the model's last row.
        const std::size_t link = r + 1;
        if (link >= RobotModel::kDhRows) break;
        // The safety model gets the calibrated geometry: a nominal value of 0.4250 with a
        // calibration delta of 0.0003 is passed on as 0.4253.
        for (std::size_t c = 0; c < static_cast<std::size_t>(Values::kDhValues); ++c)
            values.dh[r][c] = model.dhNominal[link][c] + model.dhCalibrationDelta[link][c];
    }
    for (std::size_t j = 0; j < static_cast<std::size_t>(Values::kJointCount); ++j)
        values.joint_bias[j] = model.primaryEncoder[j].bias;
    for (std::size_t k = 0; k < static_cast<std::size_t>(Values::kLinkCount); ++k) {
        const v::kdl::LinkDyParam& from = model.links[k];
        Values::LinkInertia& to = values.link[k];
        to.mass = from.mass;
        // The field names do not show the order: first takes length and second takes cog.
        for (int e = 0; e < 3; ++e) {
            to.first[static_cast<std::size_t>(e)] = from.length[e];
            to.second[static_cast<std::size_t>(e)] = from.cog[e];
        }
        // The tensor is symmetric, so its upper triangle is enough, row by row: xx, xy, xz, yy,
        // yz, zz. The order is part of the record's layout.
        to.inertia = {from.tensor(0, 0), from.tensor(0, 1), from.tensor(0, 2),
                      from.tensor(1, 1), from.tensor(1, 2), from.tensor(2, 2)};
    }
    // The product value is the joint's collision threshold in torque: the
    // motion parameters' threshold factor times the rated torque, over 10.
    constexpr double kProductDivisor = 10.0;
    const auto& collision = model.motionPara.collision_para.joint_collision_th;
    for (std::size_t j = 0; j < static_cast<std::size_t>(Values::kJointCount); ++j) {
        Values::JointDrive& d = values.joint[j];
        // With a threshold factor of 5 and a rated torque of 30, the product is 5 * 30 / 10 = 15.
        d.product = collision[j] * model.joints[j].ratedTorque / kProductDivisor;
        d.kt = model.motor[j].kt;
        d.ratio = model.joints[j].ratio;
        d.rated_current = model.motor[j].ratedCurrent;
        // The joint friction record: rotor inertia and the four friction terms.
        const v::kdl::JointDyParam& dynamics = model.jointDynamics[j];
        // The four friction coefficients keep their index order, c[0] to fc up to c[3] to fvvv;
        // swapping two would still compile but give a wrong friction model.
        d.inertia = dynamics.rotorInertia;
        d.fc = dynamics.fricCoe.c[0];
        d.fv = dynamics.fricCoe.c[1];
        d.fvv = dynamics.fricCoe.c[2];
        d.fvvv = dynamics.fricCoe.c[3];
    }
    return values;
}

// Makes a new parameter object of the class that suits the board generation, fills and packs it,
// attaches it to the safety control and only then takes it over as m_modelParams.
void DeviceBringUp::safetyModelParams(const RobotModel& model) {
    if (!liveBusControl()) {
        DocumentLinks::safetyModelParams(model);
        return;
    }
    // A bus without a safety board has no one to check the arm's model.
    v::busdevice::SafetyControl* control = firstSafetyControl();
    if (!control) return;
    // Decided once, because the parameter class and the edition number below must go by the same
    // board generation.
    const bool legacy = legacySafetyControl() != nullptr;
    std::unique_ptr<v::busdevice::SafetyModelParams> fresh;
    if (legacy)
        fresh = std::make_unique<v::busdevice::SafetyModelParamsOld>();
    else
        fresh = std::make_unique<v::busdevice::SafetyModelParams5in1>();
    // The values must be set before the conversion, which works on what the object holds.
    fresh->setModelValues(safetyModelValues(model));
    fresh->safetyModelParamsTrans();
    // The control takes a raw pointer, and it is switched over before m_modelParams is assigned
    // below. That assignment destroys the former set, so the other order would leave the control
    // pointing at a freed object.
    control->setRobotModelParam(fresh.get());
    constexpr int kRobotEdition = 1;
    if (!legacy) control->setRobotEditionNum(kRobotEdition);
    // The control now holds the new model; the load runs before power-on can
    // download the old one.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_modelParams = std::move(fresh);
}

const v::busdevice::SafetyModelParams* DeviceBringUp::attachedSafetyModel() const {
    // The lock covers only the reading of the pointer. The object belongs to this class and lives
    // until the next safetyModelParams call replaces it, so callers should not keep the pointer
    // across a load.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_modelParams.get();
}

void DeviceBringUp::eaxisParams(EAxisConfig& config) {
    v::busdevice::BusControl* bus = liveBusControl();
    if (!bus) {
        DocumentLinks::eaxisParams(config);
        return;
    }
    for (v::busdevice::EAxisControl* axis : bus->eaxis_controls) {
        // Parameters are matched by the axis name and not by position, so the order of the axes on
        // the bus does not matter.
        if (axis) axis->setEAxisParam(config.getEAxisParam(axis->getName()));
    }
}

void DeviceBringUp::eaxisSchemes(EAxisSchemeConfig& config) {
    if (!liveBusControl()) {
        DocumentLinks::eaxisSchemes(config);
        return;
    }
    rebuildEAxisSchemeList(config.getEAxisSchemeParamList());
}

// This is a static of the class, so the name applies to the whole process and not to one slave
// object.
void DeviceBringUp::stationName(const std::string& name) { ProfinetSlave::APP_DEFAULT_STATION_NAME = name; }

// ---- project settings ----

void DeviceBringUp::ioBoardConfig(const IOBoardSettings& settings) {
    v::busdevice::BusControl* bus = liveBusControl();
    if (!bus || bus->io_controls.empty()) {
        DocumentLinks::ioBoardConfig(settings);
        return;
    }
    // The board record's own defaults (pulse frequency and duty cycle, the
    // supply limits) stay; the project decides only these fields.
    using Mode = v::busdevice::IOControl::AnalogIOMode;
    v::busdevice::IOControl::ConfigParameters config;
    config.rs485_baud_rate.value = static_cast<std::uint32_t>(settings.rs485_baud_rate);
    config.can_baud_rate.value = static_cast<std::uint32_t>(settings.can_baud_rate);
    config.mot_enc_per_rotata = settings.mot_enc_per_rotata;
    // The casts do not check ranges: the settings must already carry numbers that the enumerations
    // define.
    config.analog_input_channel1_mode = static_cast<Mode>(settings.analog_input_channel1_mode);
    config.analog_input_channel2_mode = static_cast<Mode>(settings.analog_input_channel2_mode);
    config.analog_output_channel1_mode = static_cast<Mode>(settings.analog_output_channel1_mode);
    config.analog_output_channel2_mode = static_cast<Mode>(settings.analog_output_channel2_mode);
    config.can_data_mode = static_cast<v::busdevice::IOControl::CANDataMode>(settings.can_data_mode);
    // The settings describe one board, and the first one on the bus receives them.
    bus->io_controls.front()->setIOConfigParameters(config);
}

void DeviceBringUp::toolBoardConfig(const ToolBoardSetting& settings) {
    // toolBoardOperation must have run before this step, as it publishes the object the settings
    // go into.
    auto operation = std::atomic_load(&GlobalValue::s_toolboard_operation);
    if (!operation) {
        DocumentLinks::toolBoardConfig(settings);
        return;
    }
    // The new configuration is built completely before the lock is taken, so a reader holding the
    // mutex sees either the old or the new one, never a mixture. Fields not assigned here fall
    // back to their defaults.
    ToolBoardOperation::ToolBoardConfig fresh;
    fresh.io_mode_in = settings.io_mode_in;
    fresh.output_mode.first = settings.io_mode_out;
    fresh.output_mode.second = settings.io_mode_out2;
    fresh.interface_mode = settings.interface_mode;
    fresh.setting_para = settings.setting_para;
    fresh.recipe = settings.recipe;
    fresh.config_name.reserve(settings.config_name.size());
    for (const IOConfigName& n : settings.config_name)
        fresh.config_name.push_back({n.type, n.num, n.name, n.description});
    fresh.tool_button_s = settings.tool_button_s;
    fresh.led_brightness = settings.led_brightness;
    fresh.variable_prefix = settings.variable_prefix;
    std::lock_guard<std::mutex> lock(operation->mutex);
    // After the swap, fresh holds the former configuration. It was declared before the lock, so it
    // is destroyed after the mutex is released, and readers do not wait for that.
    std::swap(operation->config, fresh);
}

namespace {
// Frame length the start-up gives a socket's transport.
constexpr int kSocketFrameLength = 256;
}  // namespace

// Both ratios are set by internal tasks handed to RobotService, the global one first and then the
// jog one. The results of the calls are not used.
void DeviceBringUp::speedRatios(double speed, double jogSpeed) {
    auto global = std::make_shared<ChangeSpeedTask>();
    global->speed = speed;
    RobotService::call(global, Task::Internal, -1, -1);
    auto jog = std::make_shared<ChangeJogSpeedTask>();
    jog->speed = jogSpeed;
    RobotService::call(jog, Task::Internal, -1, -1);
}

void DeviceBringUp::forceSensorSettings(const ForceSensorSetting& end, const ForceSensorSetting& base) {
    for (const std::shared_ptr<Task>& task : recordedSensorTasks(end, base)) RobotService::call(task, Task::Internal, -1, -1);
}

int DeviceBringUp::interfaceRecipe(int type, const std::string& path) {
    TransportManagement* transports = TransportManagement::getInstance();
    if (!transports->initialised()) return DocumentLinks::interfaceRecipe(type, path);
    Transport* transport = nullptr;
    // A type that is neither RS485 nor CAN leaves the pointer null and ends in kNotAvailable, the
    // same as an interface without a transport.
    if (type == ProjectSetting::kRS485) transport = transports->rs485().get();
    if (type == ProjectSetting::kCAN) transport = transports->can().get();
    if (transport == nullptr) return kNotAvailable;
    // Any non-zero result of the transport becomes kRecipeRefused, so callers see just 0,
    // kRecipeRefused or kNotAvailable from here.
    return transport->changeRecipe(path.c_str()) == 0 ? 0 : kRecipeRefused;
}

bool DeviceBringUp::openSockets(std::vector<ProjectSocketNode>& nodes) {
    TransportManagement* clients = TransportManagement::getInstance();
    TCPServerManagement* servers = TCPServerManagement::getInstance();
    // The fallback is used only if neither side is initialised; one is enough to build the list.
    // The caller's nodes are cleared after this check, so the fallback receives them unchanged.
    if (!clients->initialised() && !servers->initialised()) return DocumentLinks::openSockets(nodes);
    nodes.clear();
    for (auto& slot : clients->getSocketClientList()) {
        // The pointer is loaded once and used for the whole step, so the null check and the reads
        // below concern the same node. Empty slots are skipped.
        const TransportManagement::SocketNode* node = slot.load();
        if (node == nullptr) continue;
        ProjectSocketNode open;
        open.name = node->name;
        open.ip = node->ip;
        open.port = static_cast<std::int32_t>(node->port);
        open.tcp = node->tcp;
        open.server = false;
        // A node without a flow transport is still listed, with its recipe left at the default.
        if (node->getFlowTransport()) open.recipe = node->getFlowTransport()->getRecipeFile();
        nodes.push_back(std::move(open));
    }
    for (auto& slot : servers->getServerSocketList()) {
        const TCPServerNode* node = slot.load();
        if (node == nullptr) continue;
        ProjectSocketNode open;
        open.name = node->getServerName();
        open.port = static_cast<std::int32_t>(node->getServerPort());
        // No address is filled in for a server node, and tcp is fixed, because this list comes
        // from the TCP server management.
        open.tcp = true;
        open.server = true;
        if (node->getFlowTransport()) open.recipe = node->getFlowTransport()->getRecipeFile();
        nodes.push_back(std::move(open));
    }
    return true;
}

int DeviceBringUp::openSocketNode(const ProjectSocketNode& node, const std::string& recipePath) {
    std::shared_ptr<FlowTransport> transport;
    int index = -1;
    if (node.server) {
        TCPServerManagement* servers = TCPServerManagement::getInstance();
        if (!servers->initialised()) return DocumentLinks::openSocketNode(node, recipePath);
        // Success is judged by looking the name up afterwards, not by the creation call. A node
        // that already had this name would be found as well.
        servers->createServerSocket(node.name, static_cast<unsigned int>(node.port));
        const TCPServerNode* server = servers->findServerSocket(node.name, index);
        if (server == nullptr) return kNodeNotOpened;
        transport = server->getFlowTransport();
    } else {
        TransportManagement* clients = TransportManagement::getInstance();
        if (!clients->initialised()) return DocumentLinks::openSocketNode(node, recipePath);
        clients->createSocket(node.name, node.ip, static_cast<unsigned int>(node.port), node.tcp);
        const TransportManagement::SocketNode* client = clients->findSocket(node.name, index);
        if (client == nullptr) return kNodeNotOpened;
        transport = client->getFlowTransport();
    }
    if (!transport) return kNodeNotOpened;
    // init sets the frame length before a recipe is loaded, and it also runs for a node without a
    // recipe, which then returns 0.
    transport->init(kSocketFrameLength);
    if (recipePath.empty()) return 0;
    // A refused recipe does not close the socket: the node stays open and only the return value
    // tells of the refusal.
    return transport->changeRecipe(recipePath.c_str()) == 0 ? 0 : kRecipeRefused;
}

// ---- legacy safety board ----

v::busdevice::SafetyControlOld* DeviceBringUp::legacySafetyControl() {
    // The bus control makes the legacy control for the legacy board only, so
    // the control's class tells the board generation.
    return dynamic_cast<v::busdevice::SafetyControlOld*>(firstSafetyControl());
}

std::shared_ptr<v::busdevice::SafetyFunctionParamsOld> DeviceBringUp::legacyParams() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Made on first use and never replaced, so the raw pointers given to the safety control stay
    // valid as long as this object holds the set.
    if (!m_legacyParams) m_legacyParams = std::make_shared<v::busdevice::SafetyFunctionParamsOld>();
    return m_legacyParams;
}

// Unlike legacyParams, this does not create the set: the result is null until a legacy step has
// run.
std::shared_ptr<v::busdevice::SafetyFunctionParamsOld> DeviceBringUp::legacySafetyParams() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_legacyParams;
}

void DeviceBringUp::safetyFunctionParams(const v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam& legacy) {
    if (!firstSafetyControl()) {
        DocumentLinks::safetyFunctionParams(legacy);
        return;
    }
    v::busdevice::SafetyControlOld* control = legacySafetyControl();
    if (!control) {
        static std::atomic<bool> said{false};
        // exchange returns the former value, so the first call in the process gets false and
        // reports; later ones return silently.
        if (!said.exchange(true))
            notAvailable("Safety5in1 (5-in-1 safety board function parameters from safety_2.json)");
        return;
    }
    auto params = legacyParams();
    // The order matters: store the record, pack it, attach the set to the control. Seeding the
    // simulated board comes last because it writes out what the control has attached.
    params->setSafetyConfigParams(legacy);
    params->configParamsTrans();
    control->setSafetyFunctionParam(params.get());
    seedSimulatedSafetyBoard(*control);
    // The arm cycle's monitors read their limits from the same set, linked
    // once (the load runs before the cycles start; the set is never replaced).
    if (RobotModel* model = GlobalValue::s_robot_model.load()) {
        // On a repeated load the model already holds this set, so the shared pointer is not
        // written again.
        if (model->safetyParams != params) model->safetyParams = params;
    }
}

void DeviceBringUp::safetyFunctionParams5in1(const v::busdevice::SafetyFunctionParams5in1::SafetyConfigParam& saved) {
    std::shared_ptr<v::busdevice::SafetyFunctionParams5in1> params;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_fiveInOneParams) m_fiveInOneParams = std::make_shared<v::busdevice::SafetyFunctionParams5in1>();
        params = m_fiveInOneParams;
    }
    // The saved values are packed in the ready set first; copying them to the applied set before
    // configParamsTrans would miss the packed result.
    params->setSafetyConfigParamsReady(saved);
    params->configParamsTrans();
    // The applied set is what the board runs with: the packed one, its CRC
    // included, which power-on compares with the document's.
    params->setSafetyConfigParams(params->getSafetyConfigParamsReady());
    if (v::busdevice::SafetyControl* control = firstSafetyControl()) {
        // A legacy board takes a different parameter class, so this set is attached only to a
        // control of the newer generation.
        if (legacySafetyControl() == nullptr) {
            control->setSafetyFunctionParam(params.get());
            seedSimulatedSafetyBoard(*control);
        }
    }
    // Linked once, as the legacy set (the load runs before the cycles start).
    if (RobotModel* model = GlobalValue::s_robot_model.load()) {
        // This is reached without a safety board too, whereas safetyFunctionParams returns early
        // in that case. Both write the same field, so the later call decides which set the model
        // holds.
        if (model->safetyParams != params) model->safetyParams = params;
    }
}

void DeviceBringUp::seedSimulatedSafetyBoard(v::busdevice::SafetyControl& control) {
    // Without a manager or simulated devices the board stays null and nothing is written.
    v::busdevice::SimDeviceBus* devices = m_manager ? m_manager->master().simulatedDevices() : nullptr;
    v::busdevice::SimSafetyBoard* board = devices != nullptr ? devices->safetyBoard() : nullptr;
    // A board that already holds parameters keeps them, so a repeated load does not overwrite its
    // set.
    if (board == nullptr || board->holdsFunctionParameters()) return;
    const int r = control.writeSafetyConfigParams([board](std::uint16_t index, std::uint8_t subIndex,
                                                          std::uint32_t value) {
        // The callback stands in for a bus transfer: 0 means the board accepted the value, and
        // kNotFound reports an entry it refused.
        return board->sdoDownload(index, subIndex, value) ? 0 : static_cast<int>(v::busdevice::ecresult::kNotFound);
    });
    // A board left without a set fails the power-on's read-back, which then
    // tells the user; the load itself goes on.
    if (r != 0) logLoadError(fmt::format("simulated safety board: function parameters not seeded ({:#x})", r));
}

int DeviceBringUp::safetyConfigDownload(const LegacySafetyRecord& record) {
    v::busdevice::SafetyControlOld* control = legacySafetyControl();
    if (!control) return DocumentLinks::safetyConfigDownload(record);
    // A download the board still holds open from an earlier request is
    // dropped before the new one starts.
    (void)control->configCancelWriteROM();
    auto params = legacyParams();
    params->setSafetyConfigParams(record);
    // The record is stored before the set is attached and the download starts, so the control
    // works from the new values.
    control->setSafetyFunctionParam(params.get());
    return control->safetyConfigParamDownload();
}

int DeviceBringUp::safetyConfigUpload(LegacySafetyRecord& readBack) {
    v::busdevice::SafetyControlOld* control = legacySafetyControl();
    if (!control) return DocumentLinks::safetyConfigUpload(readBack);
    (void)control->configDownloadFinish();
    auto params = legacyParams();
    // The set must be attached before the upload, because the control reads the board's values
    // into it.
    control->setSafetyFunctionParam(params.get());
    const int status = control->safetyConfigParamUpload();
    // The caller's record is written only on success; after a failed upload it keeps its former
    // content.
    if (status == 0) readBack = params->getSafetyConfigParams();
    return status;
}

int DeviceBringUp::safetyRomWritten() {
    v::busdevice::SafetyControlOld* control = legacySafetyControl();
    if (!control) return DocumentLinks::safetyRomWritten();
    constexpr int kWritten = 1;
    constexpr int kNotYet = 0;
    // Returns 1 once the write has finished and 0 while it has not, so a 0 is no error and the
    // caller can ask again.
    return control->configWriteROM() ? kWritten : kNotYet;
}

void DeviceBringUp::safetyConfigApplied(const LegacySafetyRecord& record) {
    v::busdevice::SafetyControlOld* control = legacySafetyControl();
    if (!control) {
        DocumentLinks::safetyConfigApplied(record);
        return;
    }
    auto params = legacyParams();
    // The record goes in before the packing below, which works on the stored values; reversed, the
    // CRC would belong to the former record.
    params->setSafetyConfigParams(record);
    // Packing gives the CRC that power-on compares with the saved record.
    params->configParamsTrans();
    control->setSafetyFunctionParam(params.get());
}

}  // namespace rc::control
