// One status field, many readers: each case sets one field in the status
// snapshot and in the arm cycle's live record (channels read one or the
// other), or in the robot model for the model's own rows, from zeroed
// records, then reads it back through the script getters, the web status
// messages, port 2001's record, the Modbus registers, the PROFINET image,
// the EtherNet/IP produced assembly, the field buses' packed I/O status, the
// interface cycle's system registers, the RPC getters and the SRCI robot
// side. Every reading must give the value the case set, in that channel's
// wire form (a truncated percentage, a packed bit, a scaled register, whole
// hours); a channel reading the wrong member, or a neighbour of the right
// one, reads the zero of the records instead.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/info/EthernetImage.h"
#include "control/info/EthernetUpdate.h"
#include "control/info/FieldBusCommands.h"
#include "control/info/ProfinetImage.h"
#include "control/info/ProfinetUpdate.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/modbus/DataProvider.h"
#include "control/channels/remote/InterfaceCycle.h"
#include "control/channels/remote/recipe/Recipe.h"
#include "control/channels/remote/port/RemoteFeedback.h"
#include "control/channels/remote/web/WebServer.h"
#include "control/channels/rpc/InfoRpc.h"
#include "control/channels/rpc/IoRpc.h"
#include "control/channels/rpc/RobotControlRpc.h"
#include "control/channels/scriptlib/IoScript.h"
#include "control/channels/scriptlib/MotionScript.h"
#include "control/channels/scriptlib/StateScript.h"
#include "control/channels/srci/robot/SrciManager.h"
#include "control/task/motion/MoveJogTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Values = std::vector<double>;

// ---- the channels ----

// A script getter called with numeric arguments: its boolean as 0 or 1, its
// number, or its table's elements.
Values lua(lua_CFunction getter, std::initializer_list<double> args = {}) {
    lua_State* L = luaL_newstate();
    lua_pushcfunction(L, getter);
    for (double a : args) lua_pushnumber(L, a);
    Values out;
    if (lua_pcall(L, static_cast<int>(args.size()), 1, 0) != LUA_OK) {
        ADD_FAILURE() << "the getter raised: " << lua_tostring(L, -1);
    } else if (lua_istable(L, -1)) {
        const lua_Integer n = luaL_len(L, -1);
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            out.push_back(lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? 1.0 : 0.0) : lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
    } else if (lua_isboolean(L, -1)) {
        out.push_back(lua_toboolean(L, -1) ? 1.0 : 0.0);
    } else {
        out.push_back(lua_tonumber(L, -1));
    }
    lua_close(L);
    return out;
}

// Several one-value getter calls as one reading.
Values joined(std::initializer_list<Values> parts) {
    Values out;
    for (const Values& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A member of a web status message, found along `path`: a boolean as 0 or
// 1, a number, or an array's elements.
Values web(const std::string& message, std::initializer_list<const char*> path) {
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, message.data(), message.size())) {
        ADD_FAILURE() << "not JSON: " << message;
        return {};
    }
    const rapidjson::Value* v = &doc;
    for (const char* key : path) {
        if (!v->IsObject() || !v->HasMember(key)) {
            ADD_FAILURE() << "no member " << key;
            return {};
        }
        v = &(*v)[key];
    }
    auto number = [](const rapidjson::Value& e) {
        return e.IsBool() ? (e.GetBool() ? 1.0 : 0.0) : e.IsNumber() ? e.GetDouble() : std::nan("");
    };
    Values out;
    if (v->IsArray()) {
        for (const rapidjson::Value& e : v->GetArray()) out.push_back(number(e));
    } else {
        out.push_back(number(*v));
    }
    return out;
}
Values update(std::initializer_list<const char*> path) { return web(WebServer::taskUpdate(), path); }
Values ioInfo(std::initializer_list<const char*> path) { return web(WebServer::IOUpdate(true), path); }

RemoteFeedback feedback() {
    RemoteFeedback r;
    prepareFeedbackData(r);
    return r;
}

// Holding registers from `first`, each divided by `factor`.
Values modbus(int first, int count, double factor = 1.0) {
    DataProvider map;
    Values out;
    for (int k = 0; k < count; ++k) {
        short v = 0x5A5A;
        EXPECT_EQ(map.readHoldingRegistersTable(first + k, &v, 1), DataProvider::kServed) << first + k;
        out.push_back(static_cast<double>(v) / factor);
    }
    return out;
}

// Coils from `first`, each 0 or 1.
Values coils(int first, int count) {
    DataProvider map;
    Values out;
    for (int k = 0; k < count; ++k) {
        char v = 0x5A;
        EXPECT_EQ(map.readCoilsTable(first + k, &v, 1), DataProvider::kServed) << first + k;
        out.push_back(static_cast<double>(v));
    }
    return out;
}

// The big-endian float at `offset` of PROFINET slot 10 (robot information).
Values profinetInfo(std::size_t offset) {
    ProfinetImage image;
    ProfinetUpdate update(image);
    update.doProfinetSlot10();
    std::vector<std::uint8_t> slot(ProfinetImage::area(10)->size);
    image.readSlot(10, slot.data(), slot.size());
    const std::uint32_t bits = static_cast<std::uint32_t>(slot.at(offset)) << 24 |
                               static_cast<std::uint32_t>(slot.at(offset + 1)) << 16 |
                               static_cast<std::uint32_t>(slot.at(offset + 2)) << 8 | slot.at(offset + 3);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return {static_cast<double>(value)};
}

// The float at `offset` of the EtherNet/IP produced assembly, in the
// adapter's default (little-endian) order.
Values ethernetInfo(std::size_t offset) {
    EthernetImage image;
    EthernetUpdate update(image);
    update.doEthernetSlot1();
    const EthernetImage::Produced b = image.produced();
    const std::uint32_t bits = static_cast<std::uint32_t>(b.at(offset + 3)) << 24 |
                               static_cast<std::uint32_t>(b.at(offset + 2)) << 16 |
                               static_cast<std::uint32_t>(b.at(offset + 1)) << 8 | b.at(offset);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return {static_cast<double>(value)};
}

// RobotInfo `n` (from 1) of the interface cycle's system registers.
Values interfaceInfo(int n) {
    InterfaceCycle cycle("interface_cycle");
    cycle.setManagement(nullptr, nullptr);
    cycle.systemWriteCycle();
    return {static_cast<double>(Recipe::s_system_data[Recipe::SystemSlot::kRobotInfoOut + n - 1].load<float>())};
}

// A reading of one number.
Values one(double v) { return {v}; }

// The jog speed a websocket "moveJog" in its short form (no "type") takes.
Values webJogSpeed() {
    MoveJogTask task;
    task.fromString(R"({"task":"moveJog","id":1,"req":{"dir":1,"axis":2}})");
    return {task.vel};
}

// The SRCI robot side's cyclic states.
srci::api::CyclicStatesData srciStates() { return srci::robot::SrciManager().getCyclicStatesData(); }

// Byte `index` of the field buses' packed I/O status.
Values packedIo(std::size_t index) {
    std::uint8_t b[10] = {};
    fieldbus::packIoStatus(b);
    return {static_cast<double>(b[index])};
}

// ---- the cases ----

struct Reading {
    const char* channel;
    std::function<Values()> read;
    Values expected;  // in the channel's wire form
};

struct FieldCase {
    StatusField field;
    std::function<void(DataBlock&)> set;  // on the snapshot and on the live record
    std::vector<Reading> readings;
    std::function<void(RobotModel&)> setModel = nullptr;  // the robot model's rows
};

void none(DataBlock&) {}

constexpr double kOn = 1.0;

// A safety input (bit `bit` of the packed inputs) read by the page and the
// field buses.
FieldCase safetyInput(StatusField f, bool DataBlockPrefix::*member, int bit) {
    const double packed = static_cast<double>(1 << bit);
    return {f,
            [member](DataBlock& b) { b.*member = true; },
            {{"web ioInfo safety_in", [] { return ioInfo({"safety_io", "safety_in"}); }, {packed}},
             {"field-bus safety inputs", [] { return packedIo(8); }, {packed}}}};
}

std::vector<FieldCase> cases() {
    std::vector<FieldCase> out = {
        {StatusField::ToolAnalogIn,
         [](DataBlock& b) { b.toolAnalogInputs = {2.5, -7.25}; },
         {{"script get_tool_analog_voltage_in",
           [] { return joined({lua(rob_get_tool_analog_voltage_in, {1}), lua(rob_get_tool_analog_voltage_in, {2})}); },
           {2.5, -7.25}},
          {"web ioInfo", [] { return ioInfo({"Io", "tool_analog_voltage_in"}); }, {2.5, -7.25}},
          {"port 2001",
           [] {
               const RemoteFeedback r = feedback();
               return Values{r.toolAnalogInput1, r.toolAnalogInput2};
           },
           {2.5, -7.25}},
          {"modbus 89-90 (mV)", [] { return modbus(89, 2, 1000.0); }, {2.5, -7.25}}}},
        {StatusField::LastErrorCode,
         [](DataBlock& b) { b.lastError.code = 4101; },
         {{"port 2001", [] { return Values{static_cast<double>(feedback().lastErrorCode)}; }, {4101}},
          {"profinet slot 10", [] { return profinetInfo(16); }, {4101}}}},
        {StatusField::CollisionAxis,
         [](DataBlock& b) { b.collisionAxis = 4; },
         {{"web update", [] { return update({"collision", "axis"}); }, {4}},
          {"port 2001", [] { return Values{static_cast<double>(feedback().collisionAxis)}; }, {4}}}},
        // Percentages: the getters and the registers drop the fraction.
        {StatusField::GlobalSpeed,
         [](DataBlock& b) { b.globalSpeed = 37.5; },
         {{"script get_global_speed", [] { return lua(get_global_speed); }, {37}},
          {"web update", [] { return update({"speed"}); }, {37.5}},
          {"modbus 91", [] { return modbus(91, 1); }, {37}}}},
        {StatusField::JogSpeed,
         [](DataBlock& b) { b.jogSpeed = 12.75; },
         {{"script get_jog_speed", [] { return lua(get_jog_speed); }, {12}},
          {"web update", [] { return update({"jog_speed"}); }, {12.75}},
          {"modbus 92", [] { return modbus(92, 1); }, {12}},
          {"websocket moveJog short form", webJogSpeed, {12.75}}}},
        safetyInput(StatusField::SystemEmergencyStop, &DataBlockPrefix::systemEmergencyStop, 0),
        safetyInput(StatusField::ExternalEmergencyStop, &DataBlockPrefix::externalEmergencyStop, 1),
        safetyInput(StatusField::ProtectiveStopState, &DataBlockPrefix::protectiveStopInput, 2),
        safetyInput(StatusField::SafetyModeInput, &DataBlockPrefix::safetyModeInput, 3),
        safetyInput(StatusField::EnablingSwitch, &DataBlockPrefix::enablingSwitch, 4),
        safetyInput(StatusField::SafetyConfigIn1, &DataBlockPrefix::safetyConfigInput0, 5),
        safetyInput(StatusField::SafetyConfigIn2, &DataBlockPrefix::safetyConfigInput1, 6),
        {StatusField::SafetyConfigOut1,
         [](DataBlock& b) { b.safetyConfigOutput0 = true; },
         {{"script get_robot_safety_out(1), (2)",
           [] { return joined({lua(get_robot_safety_out, {1}), lua(get_robot_safety_out, {2})}); },
           {kOn, 0}},
          {"web ioInfo safety_out", [] { return ioInfo({"safety_io", "safety_out"}); }, {1}},
          {"field-bus safety outputs", [] { return packedIo(9); }, {1}}}},
        {StatusField::SafetyConfigOut2,
         [](DataBlock& b) { b.safetyConfigOutput1 = true; },
         {{"script get_robot_safety_out(1), (2)",
           [] { return joined({lua(get_robot_safety_out, {1}), lua(get_robot_safety_out, {2})}); },
           {0, kOn}},
          {"web ioInfo safety_out", [] { return ioInfo({"safety_io", "safety_out"}); }, {2}},
          {"field-bus safety outputs", [] { return packedIo(9); }, {2}}}},
        {StatusField::Moving,
         [](DataBlock& b) { b.moving = true; },
         {{"script is_moving", [] { return lua(is_moving); }, {kOn}},
          {"rpc robotmoving", [] { return Values{rpc::InfoRpc().robotMoving() ? 1.0 : 0.0}; }, {kOn}},
          {"profinet slot 10", [] { return profinetInfo(24); }, {kOn}},
          {"srci cyclic states", [] { return one(srciStates().inMotion); }, {kOn}}}},
        // Simulation is the mode or the simulated bus on every channel: the
        // field-bus images report the same simulation flag as the rest, so a
        // PLC no longer sees a controller on the simulated bus as a real arm.
        {StatusField::SimulationMode,
         [](DataBlock& b) { b.simulation = true; },
         {{"script get_simulation_state", [] { return lua(get_simulation_state); }, {kOn}},
          {"web update", [] { return update({"System", "simulation"}); }, {kOn}},
          {"port 2001", [] { return Values{static_cast<double>(feedback().simulation)}; }, {kOn}},
          {"modbus 1 (mode + 100)", [] { return modbus(1, 1); }, {100}},
          {"rpc simulationstate", [] { return Values{rpc::InfoRpc().simulationState() ? 1.0 : 0.0}; }, {kOn}},
          {"profinet slot 10", [] { return profinetInfo(12); }, {kOn}},
          {"ethernet/ip 360", [] { return ethernetInfo(360); }, {kOn}},
          {"interface cycle RobotInfo 4", [] { return interfaceInfo(4); }, {kOn}}}},
        {StatusField::SimulatedBus,
         [](DataBlock& b) { b.simulatedBus = true; },
         {{"script get_simulation_state", [] { return lua(get_simulation_state); }, {kOn}},
          {"web update", [] { return update({"System", "simulation"}); }, {kOn}},
          {"port 2001", [] { return Values{static_cast<double>(feedback().simulation)}; }, {kOn}},
          {"modbus 1 (mode + 100)", [] { return modbus(1, 1); }, {100}},
          {"rpc simulationstate", [] { return Values{rpc::InfoRpc().simulationState() ? 1.0 : 0.0}; }, {kOn}},
          {"profinet slot 10", [] { return profinetInfo(12); }, {kOn}},
          {"ethernet/ip 360", [] { return ethernetInfo(360); }, {kOn}},
          {"interface cycle RobotInfo 4", [] { return interfaceInfo(4); }, {kOn}}}},
        // The robot model's speed values as set: these channels report a
        // setter's value at once, before the arm cycle copies it.
        {StatusField::GlobalSpeedSetting,
         none,
         {{"rpc get_global_speed", [] { return one(rpc::RobotControlRpc().globalSpeed()); }, {37}},
          {"port 2001", [] { return Values{static_cast<double>(feedback().globalSpeed)}; }, {37}},
          {"profinet slot 10", [] { return profinetInfo(0); }, {37.5}},
          {"ethernet/ip 348", [] { return ethernetInfo(348); }, {37.5}},
          {"interface cycle RobotInfo 1", [] { return interfaceInfo(1); }, {37.5}},
          {"srci speed override", [] { return Values{srci::robot::SrciManager().getSpeedOverride()}; }, {37.5}}},
         [](RobotModel& m) { m.globalSpeed = 37.5; }},
        {StatusField::JogSpeedSetting,
         none,
         {{"rpc get_teach_speed", [] { return one(rpc::RobotControlRpc().teachSpeed()); }, {12}},
          {"port 2001", [] { return Values{static_cast<double>(feedback().jogSpeed)}; }, {12}},
          {"profinet slot 10", [] { return profinetInfo(4); }, {12.75}},
          {"ethernet/ip 352", [] { return ethernetInfo(352); }, {12.75}},
          {"interface cycle RobotInfo 2", [] { return interfaceInfo(2); }, {12.75}}},
         [](RobotModel& m) { m.jogSpeed = 12.75; }},
        // Signed: a count below zero stays below zero.
        {StatusField::EncoderCount,
         [](DataBlock& b) { b.encoderCount = -98765; },
         {{"script read_encoder_count", [] { return lua(read_encoder_count); }, {-98765}},
          {"web update inc", [] { return update({"inc"}); }, {-98765}},
          {"rpc read_encoder_count", [] { return one(static_cast<double>(rpc::IoRpc().encoderCount())); }, {-98765}}}},
        {StatusField::AtHome,
         [](DataBlock& b) { b.atHome = true; },
         {{"script get_robot_at_home_position_state", [] { return lua(get_robot_at_home_position_state); }, {kOn}},
          {"web ioInfo home", [] { return ioInfo({"home"}); }, {kOn}}}},
        // SRCI reports whole hours begun: 7201 s is the third.
        {StatusField::TotalRunTime,
         [](DataBlock& b) { b.totalRunTime = 7201; },
         {{"web update total_run_time", [] { return update({"total_run_time"}); }, {7201}},
          {"srci working hours",
           [] {
               srci::api::WorkingHours w;
               srci::robot::SrciManager().getWorkingHours(w);
               return Values{static_cast<double>(w.hoursFirst), static_cast<double>(w.hoursSecond)};
           },
           {3, 3}}}},
        // Button 1 (T, hand guiding) pressed, button 2 (S) not: a reader on
        // the other button reads the wrong one of the two.
        {StatusField::ToolButtons,
         [](DataBlock& b) { b.toolButtons = {1, 0}; },
         {{"script get_tool_button_status", [] { return lua(get_tool_button_status); }, {kOn, 0}},
          {"web ioInfo tool_button_S", [] { return ioInfo({"tool_button_S"}); }, {0}},
          {"port 2001 1441, 1440",
           [] {
               const RemoteFeedback r = feedback();
               return Values{static_cast<double>(r.toolButton1), static_cast<double>(r.toolButton2)};
           },
           {kOn, 0}},
          {"modbus coils 225 (S), 226 (T)", [] { return coils(225, 2); }, {0, kOn}}}},
        {StatusField::CollisionState,
         [](DataBlock& b) { b.collisionDetected = true; },
         {{"script get_collision_state", [] { return lua(get_collision_state); }, {kOn}},
          {"port 2001", [] { return Values{static_cast<double>(feedback().collisionDetected)}; }, {kOn}},
          {"srci cyclic states", [] { return one(srciStates().collisionDetected); }, {kOn}}}},
    };
    // The configurable safety inputs have a script getter too.
    for (FieldCase& c : out) {
        if (c.field == StatusField::SafetyConfigIn1 || c.field == StatusField::SafetyConfigIn2) {
            const Values expected = c.field == StatusField::SafetyConfigIn1 ? Values{kOn, 0} : Values{0, kOn};
            c.readings.push_back({"script get_robot_safety_in(1), (2)",
                                  [] { return joined({lua(get_robot_safety_in, {1}), lua(get_robot_safety_in, {2})}); },
                                  expected});
        }
    }
    return out;
}

class StatusChannelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedJoints_ = GlobalValue::s_joint_count.load();
        savedModel_ = GlobalValue::s_robot_model.load();
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_robot_model = &model_;
        reset();
    }
    void TearDown() override {
        reset();
        GlobalValue::s_robot_model = savedModel_;
        GlobalValue::s_joint_count = savedJoints_;
    }
    void reset() {
        {
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            StatusSnapshot::s_data_block = DataBlock();
        }
        GlobalValue::s_data_robot = DataBlock();
        model_.globalSpeed = 0.0;
        model_.jogSpeed = 0.0;
    }
    static void set(const std::function<void(DataBlock&)>& fill) {
        {
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            fill(StatusSnapshot::s_data_block);
        }
        fill(GlobalValue::s_data_robot);
    }

    RobotModel model_;
    int savedJoints_ = 0;
    RobotModel* savedModel_ = nullptr;
};

TEST_F(StatusChannelsTest, EveryChannelReadsTheFieldTheSnapshotHolds) {
    for (const FieldCase& c : cases()) {
        SCOPED_TRACE(statusRow(c.field).name);
        ASSERT_GE(c.readings.size(), 2u) << "a field read through at least two channels";
        reset();
        set(c.set);
        if (c.setModel) c.setModel(model_);
        for (const Reading& r : c.readings) EXPECT_EQ(r.read(), r.expected) << r.channel;
    }
}

// The running program's name, a text: the page's "update" sends what the
// snapshot holds, not the live record's (the cloud's statistics read it too:
// CloudHandlerTest).
TEST_F(StatusChannelsTest, ThePageSendsTheCurrentProgramTheSnapshotHolds) {
    auto sent = [] {
        const std::string message = WebServer::taskUpdate();
        rapidjson::Document doc;
        if (!v::common::parseJson(doc, message.data(), message.size()) || !doc.IsObject() ||
            !doc.HasMember("current_run_prog") || !doc["current_run_prog"].IsString())
            return std::string("(none)");
        return std::string(doc["current_run_prog"].GetString(), doc["current_run_prog"].GetStringLength());
    };
    set([](DataBlock& b) { b.currentProgram = "program/weld seam \xC3\xA4.lua"; });
    EXPECT_EQ(sent(), "program/weld seam \xC3\xA4.lua");
    reset();
    GlobalValue::s_data_robot.currentProgram = "program/live.lua";
    EXPECT_EQ(sent(), "") << "the live record only";
}

// SRCI's power and move decisions read the state machines' states at once:
// with the published block still at zero, a powered-off robot answers the
// position query with its warning and a paused program is an interrupt.
TEST_F(StatusChannelsTest, SrciReadsTheStatesAtOnce) {
    constexpr std::uint32_t kPoweredOffWarning = 0x9101;
    const int robotBefore = GlobalValue::s_state_robot.exchange(robot_state::kPoweroff);
    const int programBefore = GlobalValue::s_state_program.exchange(ProgramValues::kProgramPaused);
    srci::robot::SrciManager srci;
    srci::api::PositionData position;
    EXPECT_EQ(srci.getActualPosition(0, 0, position).warningCode, kPoweredOffWarning);
    EXPECT_TRUE(srci.isInterrupted());
    GlobalValue::s_state_robot.store(robot_state::kEnable);
    GlobalValue::s_state_program.store(ProgramValues::kProgramStopped);
    EXPECT_EQ(srci.getActualPosition(0, 0, position).warningCode, 0u);
    EXPECT_FALSE(srci.isInterrupted());
    GlobalValue::s_state_robot.store(robotBefore);
    GlobalValue::s_state_program.store(programBefore);
}

}  // namespace
}  // namespace BRIX_UNITY_ID
}  // namespace
}  // namespace rc::control
