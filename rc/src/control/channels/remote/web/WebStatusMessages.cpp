// The status messages of the browser user interface. Each builder writes
// one JSON object, member by member in a fixed order, "task" first. The
// snapshot's values are read under its mutex for the whole build of
// "update" and "ioInfo", so one message never mixes two snapshots; the live
// record and the process-wide values are read without a lock.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/compiler/GStackValue.h"
#include "control/compiler/RobotCompiler.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ModbusDocumentLinks.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/Workcell.h"
#include "control/info/DiagnosisLog.h"
#include "control/info/InfoReader.h"
#include "control/model/DataBlock.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/PowerSpyValue.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/program/RunProgramTask.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/channels/remote/web/StatusWriter.h"
#include "control/channels/remote/web/WebServer.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "common/ArmJoints.h"

namespace rc::control {

using web::StatusWriter;

namespace {

// Digits after the point: "update" 8, "ioInfo" 6, the others in full.
constexpr int kUpdateDecimals = 8;
constexpr int kIoInfoDecimals = 6;
using v::common::kArmJoints;
// One error line holds the record's three texts whole: a line cut short
// would lose its end, or split a multi-byte character and leave the message
// text that is no longer valid UTF-8.
constexpr std::size_t kErrorLineBuffer = RCError::kNotifyBufferSize;

// Values of the live record (the arm cycle's working copy), read without a
// lock as the fields are written whole by their one writer.
const DataBlock& live() { return GlobalValue::s_data_robot; }

// A PerJoint field of each of the arm's joints.
void jointNumbers(StatusWriter& w, const DataBlock& block, StatusField f) {
    w.startArray();
    for (std::size_t j = 0; j < kArmJoints; ++j) w.number(static_cast<double>(statusJoint(block, f, j)));
    w.endArray();
}

// ---- "update"

void writeSyncInfo(StatusWriter& w, const DataBlock& s) {
    w.key("SyncInfo");
    w.startObject();
    w.key("tcp_pos_base");
    w.numbers(statusReals(s, StatusField::SyncTcpPoseBase));
    w.key("joints_pos");
    w.numbers(statusReals(s, StatusField::SyncJointPosition));
    w.key("base");
    w.numbers(statusReals(s, StatusField::SyncBase));
    w.key("model");
    w.integer(statusInteger(s, StatusField::SyncModel));
    w.endObject();
}

void writePosition(StatusWriter& w, const DataBlock& s) {
    w.key("Position");
    w.startObject();
    w.key("joint");
    jointNumbers(w, s, StatusField::ActualJointPosition);
    w.key("cartesian");
    w.numbers(statusPose(s, StatusField::TcpPose));
    w.key("cartesian_base");
    w.numbers(statusPose(s, StatusField::TcpPoseBase));
    w.key("cartesian_world");
    w.numbers(statusPose(s, StatusField::TcpPoseWorld));
    w.key("cartesian_tcp");
    w.numbers(statusPose(s, StatusField::TcpPoseTool));
    w.endObject();
}

void writeCoordinate(StatusWriter& w, const DataBlock& s) {
    w.key("Coordinate");
    w.startObject();
    w.key("tool_name");
    w.name(s.toolName);
    w.key("tool_offset");
    w.numbers(statusPose(s, StatusField::TcpOffset));
    w.key("tool_load");
    w.numbers(statusValues(s, StatusField::ToolLoad));
    w.key("tool_inertiatensor");
    w.numbers(statusValues(s, StatusField::ToolInertia));
    w.key("wobj_name");
    w.name(s.wobjName);
    w.key("wobj_offset");
    w.numbers(statusPose(s, StatusField::WobjOffset));
    w.key("active_wobj_offset");
    w.numbers(statusPose(s, StatusField::ActiveWobjOffset));
    w.key("active_load");
    w.numbers(statusValues(s, StatusField::ActiveLoad));
    w.endObject();
}

void writeProgram(StatusWriter& w, const DataBlock& s) {
    w.key("Program");
    w.startObject();
    w.key("line");
    w.integer(ProgramRunState::line.load());
    w.key("line_js");
    w.string(ProgramRunState::getText(ProgramRunState::lineCode));
    w.key("move_line_code");
    w.string(ProgramRunState::getText(ProgramRunState::moveLineCode));
    w.key("line_js_thread");
    w.string(ProgramRunState::getText(ProgramRunState::threadLineCode));
    w.key("subp_code");
    w.string(ProgramRunState::getText(ProgramRunState::subprogram_code));
    w.key("subp_name");
    w.string(ProgramRunState::getText(ProgramRunState::subprogram_name));
    w.key("subp_index");
    w.integer(static_cast<std::int8_t>(ProgramRunState::subprogram_index.load()));
    w.key("print_index");
    w.integer(static_cast<std::int8_t>(ProgramRunState::print_index.load()));
    w.key("print_msg");
    w.string(ProgramRunState::getText(ProgramRunState::print_msg));
    w.key("stepRunMode");
    w.flag(ProgramRunState::stepRunMode.load() != 0);
    w.key("stepRunBlocked");
    w.flag(ProgramRunState::stepRunBlocked.load());
    w.key("time");
    w.integer(statusInteger(s, StatusField::ProgramRunTime));
    w.key("lua_file");
    w.string(ProgramRunState::getText(ProgramRunState::path));
    w.key("lua_relative_line");
    w.integer(ProgramRunState::relative_lua_line.load());
    w.endObject();
}

void writeSystem(StatusWriter& w, const DataBlock& s) {
    const int controlMode = GlobalValue::s_control_mode.load();
    w.key("System");
    w.startObject();
    w.key("robot_control_mode");
    w.integer(statusValue(s, StatusField::OperationMode) + (controlMode == 1 ? 10 : 0));
    w.key("control_mode");
    w.integer(controlMode);
    w.key("simulation");
    w.flag(runsInSimulation(s));
    w.key("servo_ready");
    w.startArray();
    for (std::size_t j = 0; j < kArmJoints; ++j)
        w.integer(relaxedLoad(statusJointNumber(live(), StatusField::ServoStatus, j)));
    w.endArray();
    w.endObject();
}

void writeStateMachine(StatusWriter& w, const DataBlock& s) {
    w.key("StateMachine");
    w.startObject();
    w.key("robot_state");
    w.integer(statusValue(s, StatusField::RobotState));
    w.key("robot_safety_mode");
    w.integer(statusValue(s, StatusField::SafetyState));
    w.key("program_state");
    w.integer(statusValue(s, StatusField::ProgramState));
    w.endObject();
}

void writeProgressAndJog(StatusWriter& w) {
    w.key("progress");
    w.startObject();
    w.key("type");
    w.integer(GlobalValue::s_progress_type.load());
    w.key("value");
    w.integer(GlobalValue::s_progress.load());
    w.key("info");
    w.string(GlobalValue::s_progress_string);
    w.endObject();
    w.key("jogParam");
    w.startObject();
    w.key("refCoord");
    w.integer(GlobalValue::s_jog_coordinate.load());
    w.key("type");
    w.integer(GlobalValue::s_jog_type.load());
    w.key("use_step");
    w.flag(GlobalValue::s_use_step.load());
    w.key("step_j");
    w.number(GlobalValue::s_step_joint_value.load());
    w.key("step_l");
    w.number(GlobalValue::s_step_car_value.load());
    w.endObject();
}

bool recording() {
    const std::shared_ptr<ProjectProgram> program = FileSystem::getInstance()->getProgram();
    return !program || program->isRecordStop() == 0;
}

void writeBrakes(StatusWriter& w, const DataBlock& s) {
    const StatusBank<std::uint8_t> brakes = statusFlags(s, StatusField::BrakeState);
    const int count = std::clamp(GlobalValue::s_joint_count.load(), 0, static_cast<int>(brakes.size()));
    w.key("brake_state");
    w.numbers(brakes, static_cast<std::size_t>(count));
}

void writeForce(StatusWriter& w) {
    const DataBlock& l = live();
    auto pose = [&w](const FloatPose& p) {
        w.startArray();
        for (const float& v : p) w.number(static_cast<double>(relaxedLoad(v)));
        w.endArray();
    };
    w.key("Force");
    w.startObject();
    w.key("raw");
    pose(statusPose(l, StatusField::RawWrench));
    w.key("tool");
    pose(statusPose(l, StatusField::ToolWrench));
    w.key("base");
    pose(statusPose(l, StatusField::BaseWrench));
    w.endObject();
}

void writeAxisState(StatusWriter& w, v::busdevice::EAxisControl& axis) {
    w.key("name");
    w.string(axis.getName());
    w.key("status");
    w.unsignedInteger(static_cast<std::uint32_t>(axis.getAxisStatus()));
    w.key("pos");
    w.number(axis.getPosition());
}

void writeExternalAxes(StatusWriter& w) {
    w.key("eaxis_info");
    w.startArray();
    const int robotState = GlobalValue::s_state_robot.load();
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (robotState != 0 && robotState != 1 && bus != nullptr) {
        for (v::busdevice::EAxisControl* axis : bus->eaxis_controls) {
            if (axis == nullptr) continue;
            w.startObject();
            writeAxisState(w, *axis);
            w.endObject();
        }
    }
    w.endArray();

    w.key("eaxis_scheme_info");
    w.startArray();
    // A copy: the schemes stay alive while a scheme task changes the lists.
    const EAxisSchemeLists lists = copyEAxisSchemeLists();
    for (const std::shared_ptr<EAxisScheme>& scheme : lists.configured) {
        if (!scheme) continue;
        std::vector<v::busdevice::EAxisControl*> axes;
        for (int i = 0; i < scheme->getEAxisSchemeDof(); ++i) {
            v::busdevice::EAxisControl* axis = scheme->getEAxis(i);
            if (axis == nullptr) break;
            axes.push_back(axis);
        }
        w.startObject();
        w.key("name");
        w.string(scheme->getEAxisSchemeName());
        w.key("eaxis_status");
        w.startArray();
        for (v::busdevice::EAxisControl* axis : axes) w.unsignedInteger(static_cast<std::uint32_t>(axis->getAxisStatus()));
        w.endArray();
        w.key("eaxis_pos");
        w.startArray();
        for (v::busdevice::EAxisControl* axis : axes) w.number(axis->getPosition());
        w.endArray();
        w.key("active");
        w.flag(scheme->getEAxisSchemeActiveState());
        w.key("end_pos");
        w.numbers(scheme->getEAxisSchemeEndPos());
        w.key("valid");
        w.flag(scheme->getEAxisSchemeValidState());
        w.endObject();
    }
    w.endArray();
}

// ---- "ioInfo"

void writeJointSupply(StatusWriter& w, const DataBlock& s) {
    w.key("Temperature");
    w.startObject();
    w.key("joint_temperature");
    jointNumbers(w, s, StatusField::JointTemperature);
    w.endObject();
    w.key("PowerSupply");
    w.startObject();
    w.key("joint_voltage");
    jointNumbers(w, s, StatusField::JointVoltage);
    w.key("joint_peak_voltage");
    jointNumbers(w, s, StatusField::JointPeakVoltage);
    w.key("joint_valley_voltage");
    jointNumbers(w, s, StatusField::JointValleyVoltage);
    w.endObject();
}

void writeIo(StatusWriter& w, const DataBlock& s) {
    w.key("Io");
    w.startObject();
    w.key("fun_digital_input");
    w.integers(statusFlags(s, StatusField::FunctionDigitalIn));
    w.key("fun_digital_output");
    w.integers(statusFlags(s, StatusField::FunctionDigitalOut));
    w.key("gen_digital_input");
    w.integers(statusFlags(s, StatusField::StandardDigitalIn));
    w.key("gen_digital_output");
    w.integers(statusFlags(s, StatusField::StandardDigitalOut));
    w.key("gen_digital_output_mode");
    w.integers(statusIntegers(s, StatusField::DigitalOutputMode));
    w.key("tool_io_in");
    w.integers(statusFlags(s, StatusField::ToolDigitalIn));
    w.key("tool_io_out");
    w.integers(statusFlags(s, StatusField::ToolDigitalOut), 2);
    w.key("tool_analog_voltage_in");
    w.numbers(statusReals(s, StatusField::ToolAnalogIn));
    w.key("analog_current_input");
    w.numbers(statusValues(s, StatusField::AnalogCurrentIn));
    w.key("analog_voltage_input");
    w.numbers(statusValues(s, StatusField::AnalogVoltageIn));
    w.key("analog_current_output");
    w.numbers(statusValues(s, StatusField::AnalogCurrentOut));
    w.key("analog_voltage_output");
    w.numbers(statusValues(s, StatusField::AnalogVoltageOut));
    w.endObject();
}

// Register elements have writers outside the snapshot's lock (the interface
// cycle): each is read whole.
template <class T>
void registerNumbers(StatusWriter& w, const StatusBank<T>& bank) {
    w.startArray();
    for (const T& v : bank) w.number(static_cast<double>(relaxedLoad(v)));
    w.endArray();
}

void writeRegisters(StatusWriter& w, const DataBlock& s) {
    w.key("Register");
    w.startObject();
    w.key("fun_bool_registers_input");
    registerNumbers(w, statusFlags(s, StatusField::FunctionRegisterIn));
    w.key("fun_bool_registers_output");
    registerNumbers(w, statusFlags(s, StatusField::FunctionRegisterOut));
    w.key("bool_registers_input");
    registerNumbers(w, statusFlags(s, StatusField::BoolRegisterIn));
    w.key("bool_registers_output");
    registerNumbers(w, statusFlags(s, StatusField::BoolRegisterOut));
    // Word registers are unsigned 16-bit values, whatever the bank's type.
    auto words = [&w](const auto& bank) {
        w.startArray();
        for (const auto& v : bank) w.number(static_cast<double>(static_cast<std::uint16_t>(relaxedLoad(v))));
        w.endArray();
    };
    w.key("word_registers_input");
    words(statusWords(s, StatusField::WordRegisterIn));
    w.key("word_registers_output");
    words(statusWords(s, StatusField::WordRegisterOut));
    w.key("float_registers_input");
    registerNumbers(w, statusValues(s, StatusField::FloatRegisterIn));
    w.key("float_registers_output");
    registerNumbers(w, statusValues(s, StatusField::FloatRegisterOut));
    w.endObject();
}

void writePowerInfo(StatusWriter& w) {
    const PowerSpyValue p = SerialLinkValues::s_power_control.read();
    w.key("powerInfo");
    w.startObject();
    auto value = [&w](const char* k, float v) {
        w.key(k);
        w.number(static_cast<double>(v));
    };
    auto state = [&w](const char* k, std::int32_t v) {
        w.key(k);
        w.integer(v);
    };
    value("temperatureValue", p.temperatureValue);
    state("temperatureState", p.temperatureState);
    value("voltageValue48V", p.voltageValue48V);
    state("voltageState48V", p.voltageState48V);
    value("currentValue48V", p.currentValue48V);
    state("currentState48V", p.currentState48V);
    value("voltageValueV1", p.voltageValueV1);
    state("voltageStateV1", p.voltageStateV1);
    value("currentValueV1", p.currentValueV1);
    state("currentStateV1", p.currentStateV1);
    value("voltageValueV2", p.voltageValueV2);
    state("voltageStateV2", p.voltageStateV2);
    value("currentValue2A", p.currentValue2A);
    state("currentState2A", p.currentState2A);
    value("currentValue2B", p.currentValue2B);
    state("currentState2B", p.currentState2B);
    w.key("feedbackState");
    w.flag(p.feedbackState);
    w.key("fanState");
    w.flag(p.fanState);
    w.key("powerState");
    w.flag(p.powerState);
    w.endObject();
}

void writeInterfaces(StatusWriter& w) {
    // The Modbus slave, the PROFINET device and the EtherNet/IP adapter are
    // not part of this build: none of them is connected.
    w.key("Interface");
    w.startObject();
    w.key("modbus");
    w.flag(false);
    w.key("profinet");
    w.flag(false);
    w.key("ethernet");
    w.flag(false);
    w.endObject();
}

std::string dateTime(const std::tm* t) {
    if (t == nullptr) return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d:%02d:%02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
                  t->tm_hour, t->tm_min, t->tm_sec);
    return text;
}

// The recipe's path from its first "recipe" on; a path without it whole.
std::string recipeName(const std::shared_ptr<FlowTransport>& transport) {
    if (!transport) return std::string();
    const std::string path = transport->getRecipeFile();
    const std::size_t at = path.find("recipe");
    return at == std::string::npos ? path : path.substr(at);
}

void writeSocket(StatusWriter& w, const std::string& name, const std::string& ip, std::int64_t port,
                 bool connected, bool tcp, bool server, const std::string& recipe) {
    w.startObject();
    w.key("name");
    w.string(name);
    w.key("ip");
    w.string(ip);
    w.key("port");
    w.integer(port);
    w.key("connected");
    w.flag(connected);
    w.key("tcp");
    w.flag(tcp);
    w.key("server");
    w.flag(server);
    w.key("recipe");
    w.string(recipe);
    w.endObject();
}

void writeSockets(StatusWriter& w) {
    w.key("socket_con");
    w.startArray();
    // Nodes taken from the tables stay alive for a while after they leave
    // them, so reading one here is safe.
    for (auto& slot : TransportManagement::getInstance()->getSocketClientList()) {
        const TransportManagement::SocketNode* node = slot.load(std::memory_order_acquire);
        if (node == nullptr) continue;
        writeSocket(w, node->name, node->ip, node->port, node->isConnected(), node->isTcp(), false,
                    recipeName(node->getFlowTransport()));
    }
    for (auto& slot : TCPServerManagement::getInstance()->getServerSocketList()) {
        const TCPServerNode* node = slot.load(std::memory_order_acquire);
        if (node == nullptr) continue;
        writeSocket(w, node->getServerName(), node->getClientIP(), node->getServerPort(), node->isConnected(), true,
                    true, recipeName(node->getFlowTransport()));
    }
    w.endArray();
}

// Inputs 1 to 7 (emergency stops, protective stop, safety mode, enabling
// switch, the two configurable inputs) weighted 2^(k-1).
std::int64_t packedSafetyInputs(const DataBlock& s) {
    const StatusField inputs[7] = {StatusField::SystemEmergencyStop, StatusField::ExternalEmergencyStop,
                                   StatusField::ProtectiveStopState, StatusField::SafetyModeInput,
                                   StatusField::EnablingSwitch,      StatusField::SafetyConfigIn1,
                                   StatusField::SafetyConfigIn2};
    std::int64_t packed = 0;
    for (int k = 0; k < 7; ++k)
        if (statusFlag(s, inputs[k])) packed += std::int64_t{1} << k;
    return packed;
}

void writeLiveFlags(StatusWriter& w, bool hasControl) {
    const DataBlock& l = live();
    w.key("has_control");
    w.flag(hasControl);
    w.key("brake_test_time");
    w.number(static_cast<double>(GlobalValue::s_brake_test_time.load()));
    // The joint teach level is the first hand-teach setting.
    w.key("joint_teach_level");
    w.integer(relaxedLoad(l.handTeachParams[0]));
    w.key("realtime_control_active");
    w.flag(relaxedLoad(l.realtimeControlActive));
    w.key("power_on_joint_pos_fault");
    w.flag(relaxedLoad(l.powerOnJointPosFault));
    w.key("home");
    w.flag(relaxedLoad(statusFlag(l, StatusField::AtHome)));
    w.key("tool_button_S");
    w.flag(relaxedLoad(statusFlags(l, StatusField::ToolButtons)[1]) != 0 ? true : GlobalValue::s_record_pos.load());
}

void writeTaskList(StatusWriter& w) {
    w.key("running_task_list");
    w.startArray();
    if (const std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher()) {
        for (const std::string& name : dispatcher->getActiveTaskListToString()) w.string(name);
    }
    w.endArray();
}

std::string fileCode() {
    const std::shared_ptr<SNSetting> sn = FileSystem::getInstance()->getSNSetting();
    return sn ? sn->fileCode() : std::string();
}

}  // namespace

std::string WebServer::taskUpdate() {
    GlobalValue::s_heartbeat_count.store(0);
    StatusWriter w(kUpdateDecimals);
    w.startObject();
    w.key("task");
    w.string("update");
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        const DataBlock& s = StatusSnapshot::s_data_block;
        writeSyncInfo(w, s);
        writePosition(w, s);
        writeCoordinate(w, s);
        writeProgram(w, s);
        writeSystem(w, s);
        writeStateMachine(w, s);
        w.key("run_time");
        w.integer(statusInteger(s, StatusField::RunTime));
        w.key("total_run_time");
        w.integer(statusInteger(s, StatusField::TotalRunTime));
        w.key("current_run_prog");
        w.string(statusText(s, StatusField::CurrentProgram));
        w.key("speed");
        w.number(statusReal(s, StatusField::GlobalSpeed));
        w.key("jog_speed");
        w.number(statusReal(s, StatusField::JogSpeed));
        writeProgressAndJog(w);
        w.key("inc");
        w.integer(statusInteger(live(), StatusField::EncoderCount));
        w.key("record");
        w.flag(recording());
        w.key("handling");
        w.flag(statusFlag(s, StatusField::HandGuiding));
        w.key("is_power_on");
        w.flag(relaxedLoad(live().powerOn));
        w.key("collision");
        w.startObject();
        w.key("detect");
        w.flag(statusFlag(s, StatusField::CollisionState));
        w.key("axis");
        w.integer(statusInteger(s, StatusField::CollisionAxis));
        w.key("level");
        w.integer(GlobalValue::s_collision_level.load());
        w.endObject();
        writeBrakes(w, s);
        writeForce(w);
        w.key("port2001freq");
        w.integer(s.port2001Frequency);
    }
    writeExternalAxes(w);
    w.key("shutdown");
    w.flag(GlobalValue::s_shutdown.load());
    w.endObject();
    return w.text();
}

std::string WebServer::IOUpdate(bool has_control) {
    StatusWriter w(kIoInfoDecimals);
    w.startObject();
    w.key("task");
    w.string("ioInfo");
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& s = StatusSnapshot::s_data_block;
    writeJointSupply(w, s);
    writeIo(w, s);
    writeRegisters(w, s);
    writePowerInfo(w);
    writeInterfaces(w);
    w.key("DateTime");
    w.string(dateTime(s.localTime));
    w.key("ForceSensor");
    w.startObject();
    w.key("base");
    w.flag(relaxedLoad(live().baseForceSensorConnected));
    w.key("tool");
    w.flag(relaxedLoad(live().endForceSensorConnected));
    w.endObject();
    writeSockets(w);
    w.key("cloud_connected");
    w.flag(GlobalValue::s_cloudstate.load());
    w.key("cloud_connected_m");
    w.flag(GlobalValue::s_cloudstate_m.load());
    w.key("port9350");
    w.integer(TCPServerState::port9350connected.load());
    w.key("syncmove_client_connected");
    w.flag(GlobalValue::s_sync_move_client.load());
    w.key("safety_io");
    w.startObject();
    w.key("safety_in");
    w.integer(packedSafetyInputs(s));
    w.key("safety_out");
    w.integer((statusFlag(s, StatusField::SafetyConfigOut1) ? 1 : 0) +
              2 * (statusFlag(s, StatusField::SafetyConfigOut2) ? 1 : 0));
    w.endObject();
    writeLiveFlags(w, has_control);
    // Hook scripts ("after_project_load") are not part of this build: none
    // is registered.
    w.key("hook");
    w.startArray();
    w.endArray();
    writeTaskList(w);
    w.key("pendant_calib");
    w.flag(s.pendantCalib);
    w.key("file_code");
    w.string(fileCode());
    // Without a recorder (no status publisher yet) no dump was written and
    // none is held off.
    const std::shared_ptr<DiagnosisLog> diagnosis = InfoReader::diagnosisLog();
    w.key("DiagnosisLogStatus");
    w.startObject();
    w.key("last_log");
    w.string(diagnosis ? diagnosis->lastLog() : std::string());
    w.key("can_log");
    w.flag(diagnosis ? diagnosis->canLog() : true);
    w.endObject();
    w.key("workcell_tag");
    w.string("workcell_" + std::to_string(Workcell::s_id_change.load()));
    w.endObject();
    return w.text();
}

std::string WebServer::taskTcpInfo() {
    StatusWriter w;
    w.startObject();
    w.key("task");
    w.string("tcpInfo");
    w.key("port2000");
    w.integer(TCPServerState::port2000connected.load());
    w.key("port2001");
    w.integer(TCPServerState::port2001connected.load());
    w.key("print_index");
    w.integer(static_cast<std::int8_t>(TCPServerState::print_index.load()));
    w.key("print_msg");
    {
        // Written by the command port's connection thread.
        std::string message;
        {
            std::lock_guard<std::mutex> lock(TCPServerState::print_mutex);
            message = TCPServerState::print_msg;
        }
        w.string(message);
    }
    w.endObject();
    return w.text();
}

std::string WebServer::taskModbusInfo() {
    StatusWriter w;
    w.startObject();
    w.key("task");
    w.string("modbusInfo");
    w.key("enabled");
    w.integer(ModbusServerState::enabled.load());
    w.key("connected");
    w.integer(ModbusServerState::connected.load());
    // The master devices with their signals' last values, as the project
    // document writes them; the RTU managers are not part of this build.
    w.key("master");
    SerializeInterface* master = ModbusDocumentLinks::s_master.load();
    w.raw(master != nullptr ? master->toString() : std::string("{}"));
    w.key("modbus_rtu");
    w.raw("{}");
    w.endObject();
    return w.text();
}

std::string WebServer::errorUpdate(bool& not_empty) {
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    if (RCError::s_error_queue.empty()) {
        not_empty = false;
        return std::string();
    }
    StatusWriter w;
    w.startObject();
    w.key("task");
    w.string("getErrorList");
    w.key("list");
    w.startArray();
    char line[kErrorLineBuffer];
    for (const RCError& e : RCError::s_error_queue) {
        e.compose(line, sizeof line);
        w.string(line);
    }
    w.endArray();
    w.endObject();
    not_empty = true;
    return w.text();
}

std::string WebServer::log2UIUpdate() {
    StatusWriter w;
    w.startObject();
    w.key("task");
    w.string("Log2UI");
    w.key("logs");
    w.startArray();
    if (WebLogSource::s_list != nullptr) {
        std::list<std::string>& list = *WebLogSource::s_list;
        while (!list.empty()) {
            w.string(list.front());
            list.pop_front();
        }
    }
    w.endArray();
    w.endObject();
    return w.text();
}

namespace {

// One node of the script globals: {"name", "type", "value"}; a table's value
// is the array of its children in the tree's order.
void generateGValueTable(const compiler::GStackValue& node, StatusWriter& w) {
    w.startObject();
    w.key("name");
    w.string(node.name);
    w.key("type");
    w.integer(node.type);
    w.key("value");
    switch (node.type) {
        case compiler::GStackValue::kBoolean:
            w.flag(node.flag);
            break;
        case compiler::GStackValue::kNumber:
            w.number(node.number);
            break;
        case compiler::GStackValue::kString:
            w.string(node.text);
            break;
        case compiler::GStackValue::kTable:
            w.startArray();
            for (const auto& child : node.children) generateGValueTable(child.second, w);
            w.endArray();
            break;
        default:
            w.raw(std::string());
            break;
    }
    w.endObject();
}

// "Global": the running program's globals (one root node), or nothing.
void luaValueUpdate(StatusWriter& w) {
    w.key("Global");
    w.startArray();
    {
        std::lock_guard<std::mutex> lock(RunProgramTask::compiler_mu);
        if (RunProgramTask::compiler != nullptr) generateGValueTable(RunProgramTask::compiler->getGTableValue(), w);
    }
    w.endArray();
}

}  // namespace

std::string WebServer::valueUpdate() {
    std::string values;
    FileSystem::getInstance()->getVariable()->getValueList(values);
    StatusWriter w;
    w.startObject();
    w.key("task");
    w.string("getValueList");
    w.key("values");
    w.raw(values);
    luaValueUpdate(w);
    w.endObject();
    return w.text();
}

std::string WebServer::pluginValueUpdate() {
    std::string values;
    FileSystem::getInstance()->getPluginVariable()->getValueList(values);
    StatusWriter w;
    w.startObject();
    w.key("task");
    w.string("getPluginValueList");
    w.key("values");
    w.raw(values);
    w.endObject();
    return w.text();
}

}  // namespace rc::control
