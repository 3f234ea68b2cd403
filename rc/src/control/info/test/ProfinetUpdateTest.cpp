// The PROFINET process image as a PLC sees it: the slot plan of the 680-byte
// image, the robot-to-PLC slots as (field, slot, offset, bytes) from the
// status snapshot, the PLC-to-robot slots applied to registers, outputs and
// the speed override, the reaction to a lost connection and the interface's
// promiscuous mode. Expected bytes are the big-endian IEEE single and 16-bit
// encodings computed outside this code (Python's struct.pack(">f"/">H")),
// never read back from the step itself.
#include "control/info/ProfinetUpdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/info/ProfinetImage.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/TaskControlTask.h"
#include "FieldBusSent.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::Sent;
using test::sentOf;

class TestUpdate : public ProfinetUpdate {
public:
    explicit TestUpdate(ProfinetImage& image) : ProfinetUpdate(image) {}
    bool link = true;
    std::vector<Sent> sent;
    std::vector<std::pair<std::string, bool>> promiscuous;

protected:
    void submit(std::shared_ptr<Task> task, Task::SourceFrom source) override { sent.push_back(sentOf(task, source)); }
    void setPromiscuous(const std::string& iface, bool on) override { promiscuous.emplace_back(iface, on); }
    bool connected() const override { return link; }
};

class ProfinetUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        StatusSnapshot::s_data_block = DataBlock();
        StatusSnapshot::s_fun_digital_output.fill(0);
        GlobalValue::s_data_robot = DataBlock();
        GlobalValue::s_srci_cmd_state = 0;
        GlobalValue::s_ss2_pause = false;
        GlobalValue::s_system_hardware = false;
        saved_type_ = GlobalValue::s_controller_type.load();
        GlobalValue::s_controller_type = 3;
        GlobalValue::s_robot_model = &model_;
        update_.configure();
    }
    void TearDown() override {
        GlobalValue::s_robot_model = nullptr;
        GlobalValue::s_controller_type = saved_type_;
        GlobalValue::s_system_hardware = false;
        GlobalValue::s_ss2_pause = false;
        GlobalValue::s_srci_cmd_state = 0;
    }
    Bytes slot(int n) const {
        Bytes out(ProfinetImage::area(n)->size);
        image_.readSlot(n, out.data(), out.size());
        return out;
    }
    void plcWrites(int n, const Bytes& bytes) { image_.writeSlot(n, bytes.data(), bytes.size()); }

    ProfinetImage image_;
    RobotModel model_;
    TestUpdate update_{image_};
    int saved_type_ = 0;
};

// The image holds each slot at its place in the slot plan; the gaps carry
// nothing.
TEST_F(ProfinetUpdateTest, ImageLayoutFollowsTheSlotPlan) {
    struct Area {
        int slot;
        std::size_t first, last;  // image bytes, inclusive
    };
    const Area plan[] = {{1, 0, 9},     {2, 12, 139},   {3, 140, 149}, {4, 150, 213},
                         {5, 216, 343}, {10, 344, 407}, {6, 408, 410}, {7, 411, 420},
                         {8, 422, 485}, {9, 488, 615},  {11, 616, 679}};
    EXPECT_EQ(ProfinetImage::kSize, 680u);
    for (const Area& a : plan) {
        const Bytes fill(a.last - a.first + 1, static_cast<std::uint8_t>(a.slot));
        EXPECT_EQ(image_.writeSlot(a.slot, fill.data(), fill.size()), fill.size()) << "slot " << a.slot;
    }
    std::array<std::uint8_t, 680> expected{};
    for (const Area& a : plan)
        for (std::size_t i = a.first; i <= a.last; ++i) expected[i] = static_cast<std::uint8_t>(a.slot);
    const auto got = image_.bytes();
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "image byte " << i;
    // Slots the image does not carry (the DAP, the SRCI telegrams) copy nothing.
    std::uint8_t b[4] = {1, 2, 3, 4};
    for (int other : {0, 12, 13, 14}) {
        EXPECT_EQ(image_.writeSlot(other, b, sizeof b), 0u);
        EXPECT_EQ(image_.readSlot(other, b, sizeof b), 0u);
    }
    // A longer write fills the slot only.
    const Bytes tooLong(20, 0xEE);
    EXPECT_EQ(image_.writeSlot(6, tooLong.data(), tooLong.size()), 3u);
    EXPECT_EQ(image_.bytes()[411], 7);
}

// Every robot-to-PLC field, one source at a time: the bytes at its offset
// and nothing else in its slot.
TEST_F(ProfinetUpdateTest, StatusSlotsCarryTheirSourcesBigEndian) {
    DataBlock& s = StatusSnapshot::s_data_block;
    DataBlock& live = GlobalValue::s_data_robot;
    auto five = std::make_shared<v::busdevice::SafetyFunctionParams5in1>();
    auto old = std::make_shared<v::busdevice::SafetyFunctionParamsOld>();
    struct Case {
        const char* field;
        int slot;
        std::size_t offset;
        Bytes bytes;
        std::function<void()> set;
    };
    const std::vector<Case> cases = {
        {"digital inputs 1 and 10", 1, 0, {0x01, 0x02}, [&] { s.digitalInputs[0] = 1; s.digitalInputs[9] = 1; }},
        {"digital input 16, any non-zero value", 1, 1, {0x80}, [&] { s.digitalInputs[15] = 7; }},
        {"tool inputs 2 (3 is not carried)", 1, 2, {0x02}, [&] { s.toolDigitalInputs[1] = 1; s.toolDigitalInputs[2] = 1; }},
        {"digital outputs 3 and 16", 1, 3, {0x04, 0x80}, [&] { s.digitalOutputs[2] = 1; s.digitalOutputs[15] = 1; }},
        {"tool output 1 (5 is not carried)", 1, 5, {0x01}, [&] { s.toolDigitalOutputs[0] = 1; s.toolDigitalOutputs[4] = 1; }},
        {"function input 8", 1, 6, {0x80}, [&] { s.funDigitalInputs[7] = 1; }},
        {"function output 2 from the output image", 1, 7, {0x02}, [&] { StatusSnapshot::s_fun_digital_output[1] = 1; }},
        {"safety inputs 1 and 7", 1, 8, {0x41}, [&] { s.systemEmergencyStop = true; s.safetyConfigInput1 = true; }},
        {"safety inputs 2 to 6", 1, 8, {0x3E}, [&] {
             s.externalEmergencyStop = s.protectiveStopInput = s.safetyModeInput = s.enablingSwitch = true;
             s.safetyConfigInput0 = true;
         }},
        {"safety output 2 and SRCI flags 2 and 4", 1, 9, {0xA2}, [&] {
             s.safetyConfigOutput1 = true;
             GlobalValue::s_srci_cmd_state = 0x0A;
         }},
        {"SRCI flags above the fourth are not carried", 1, 9, {0x51}, [&] {
             s.safetyConfigOutput0 = true;
             GlobalValue::s_srci_cmd_state = 0x35;
         }},
        {"joint 1 position", 2, 0, {0x3F, 0x80, 0x00, 0x00}, [&] { s.joints[0].position = 1.0f; }},
        {"joint 7 position", 2, 24, {0xC0, 0x00, 0x00, 0x00}, [&] { s.joints[6].position = -2.0f; }},
        {"TCP pose x", 2, 28, {0x3F, 0x00, 0x00, 0x00}, [&] { s.tcpPoseUser[0] = 0.5f; }},
        {"TCP pose rz", 2, 48, {0xBF, 0x40, 0x00, 0x00}, [&] { s.tcpPoseUser[5] = -0.75f; }},
        {"TCP force x", 2, 52, {0x40, 0x40, 0x00, 0x00}, [&] { s.tcpForce[0] = 3.0f; }},
        {"TCP torque z", 2, 72, {0x3E, 0x80, 0x00, 0x00}, [&] { s.tcpForce[5] = 0.25f; }},
        {"TCP offset x", 2, 76, {0x3E, 0x00, 0x00, 0x00}, [&] { s.toolOffset[0] = 0.125f; }},
        {"payload mass", 2, 100, {0x40, 0x20, 0x00, 0x00}, [&] { s.activeLoad[0] = 2.5f; }},
        {"payload centre z", 2, 112, {0x3F, 0xC0, 0x00, 0x00}, [&] { s.activeLoad[3] = 1.5f; }},
        {"function register output 1", 3, 0, {0x01}, [&] { s.funBoolRegisterOutputs[0] = 1; }},
        {"function register output 16", 3, 1, {0x80}, [&] { s.funBoolRegisterOutputs[15] = 1; }},
        {"bool register output 1", 3, 2, {0x01}, [&] { s.boolRegisterOutputs[0] = 1; }},
        {"bool register outputs 10 and 64", 3, 3, {0x02, 0, 0, 0, 0, 0, 0x80},
         [&] { s.boolRegisterOutputs[9] = 1; s.boolRegisterOutputs[63] = 1; }},
        {"word register output 1", 4, 0, {0x12, 0x34}, [&] { s.wordRegisterOutputs[0] = 0x1234; }},
        {"word register output 32", 4, 62, {0xFF, 0xFE}, [&] { s.wordRegisterOutputs[31] = 0xFFFE; }},
        {"float register output 1", 5, 0, {0x3F, 0x80, 0x00, 0x00}, [&] { s.floatRegisterOutputs[0] = 1.0f; }},
        {"float register output 32", 5, 124, {0xC0, 0x49, 0x0F, 0xDB},
         [&] { s.floatRegisterOutputs[31] = -3.14159265f; }},
        {"global speed", 10, 0, {0x41, 0xF0, 0x00, 0x00}, [&] { model_.globalSpeed = 30.0; }},
        {"jog speed", 10, 4, {0x41, 0x48, 0x00, 0x00}, [&] { model_.jogSpeed = 12.5; }},
        {"TCP speed from the live linear velocity only", 10, 8, {0x44, 0x1C, 0x40, 0x00}, [&] {
             live.tcpVelocityUser = {0.375f, 0.5f, 0.0f, 1.0f, 1.0f, 1.0f};  // 0.625 m/s
         }},
        {"simulation of the live record", 10, 12, {0x3F, 0x80, 0x00, 0x00}, [&] { live.simulation = true; }},
        {"last error code", 10, 16, {0x47, 0x80, 0x80, 0x80}, [&] { s.lastError.code = 0x00010101; }},
        {"five-in-one checksum on controller type 1", 10, 20, {0x47, 0x3E, 0xEF, 0x00}, [&] {
             GlobalValue::s_controller_type = 1;
             five->getSafetyConfigParams().checksum = 0xBEEF;
             model_.safetyParams = five;
         }},
        {"checksum read unsigned", 10, 20, {0x4F, 0x80, 0x00, 0x00}, [&] {
             GlobalValue::s_controller_type = 2;
             five->getSafetyConfigParams().checksum = -1;
             model_.safetyParams = five;
         }},
        {"old board checksum on controller type 0", 10, 20, {0x47, 0x3E, 0xEF, 0x00}, [&] {
             GlobalValue::s_controller_type = 0;
             old->getSafetyConfigParams().checksum = 0xBEEF;
             model_.safetyParams = old;
         }},
        {"no checksum on controller type 3", 10, 20, {0, 0, 0, 0}, [&] {
             GlobalValue::s_controller_type = 3;
             five->getSafetyConfigParams().checksum = 0xBEEF;
             model_.safetyParams = five;
         }},
        {"moving of the live record", 10, 24, {0x3F, 0x80, 0x00, 0x00}, [&] { live.moving = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        StatusSnapshot::s_data_block = DataBlock();
        StatusSnapshot::s_fun_digital_output.fill(0);
        GlobalValue::s_data_robot = DataBlock();
        GlobalValue::s_srci_cmd_state = 0;
        GlobalValue::s_controller_type = 3;
        model_.globalSpeed = 0.0;
        model_.jogSpeed = 0.0;
        model_.safetyParams.reset();
        c.set();
        update_.cycle();
        Bytes expected(ProfinetImage::area(c.slot)->size, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<long>(c.offset));
        EXPECT_EQ(slot(c.slot), expected) << "slot " << c.slot;
    }
}

// Bytes the slot plan leaves unused stay zero whatever the sources hold.
TEST_F(ProfinetUpdateTest, UnusedStatusBytesStayZero) {
    DataBlock& s = StatusSnapshot::s_data_block;
    s.toolDigitalInputs.fill(1);
    s.toolDigitalOutputs.fill(1);
    s.activeLoad.fill(1.0f);
    s.joints[6].position = 1.0f;
    GlobalValue::s_data_robot.moving = true;
    GlobalValue::s_srci_cmd_state = 0xFF;
    update_.cycle();
    const Bytes s1 = slot(1), s2 = slot(2), s10 = slot(10);
    EXPECT_EQ(s1[2], 0x03);
    EXPECT_EQ(s1[5], 0x03);
    EXPECT_EQ(s1[8] & 0x80, 0);
    EXPECT_EQ(s1[9] & 0x0C, 0);
    for (std::size_t i = 116; i < 128; ++i) EXPECT_EQ(s2[i], 0) << "slot 2 byte " << i;
    for (std::size_t i = 28; i < 64; ++i) EXPECT_EQ(s10[i], 0) << "slot 10 byte " << i;
}

// What the PLC writes into slots 7 to 9 reaches the register inputs every
// cycle, changed or not.
TEST_F(ProfinetUpdateTest, RegisterSlotsReachTheRegisterInputs) {
    DataBlock& s = StatusSnapshot::s_data_block;
    Bytes seven(10, 0);
    seven[0] = 0x04;  // function register input 3
    seven[1] = 0x81;  // function register inputs 9 and 16
    seven[2] = 0x01;  // bool register input 1
    seven[9] = 0x80;  // bool register input 64
    Bytes eight(64, 0);
    eight[0] = 0x12, eight[1] = 0x34;    // word 1 = 0x1234
    eight[62] = 0xFF, eight[63] = 0xFE;  // word 32 = 65534
    Bytes nine(128, 0);
    nine[0] = 0x3F, nine[1] = 0x80;                                // float 1 = 1.0
    nine[124] = 0xC0, nine[125] = 0x49, nine[126] = 0x0F, nine[127] = 0xDB;  // float 32 = -pi
    plcWrites(7, seven);
    plcWrites(8, eight);
    plcWrites(9, nine);
    update_.cycle();

    struct Expect {
        const char* reg;
        std::function<double()> read;
        double value;
    };
    const Expect expects[] = {
        {"function register input 3", [&] { return s.funBoolRegisterInputs[2]; }, 1},
        {"function register input 1", [&] { return s.funBoolRegisterInputs[0]; }, 0},
        {"function register input 9", [&] { return s.funBoolRegisterInputs[8]; }, 1},
        {"function register input 16", [&] { return s.funBoolRegisterInputs[15]; }, 1},
        {"bool register input 1", [&] { return s.boolRegisterInputs[0]; }, 1},
        {"bool register input 2", [&] { return s.boolRegisterInputs[1]; }, 0},
        {"bool register input 64", [&] { return s.boolRegisterInputs[63]; }, 1},
        {"word register input 1", [&] { return s.wordRegisterInputs[0]; }, 0x1234},
        {"word register input 32", [&] { return s.wordRegisterInputs[31]; }, 65534},
        {"float register input 1", [&] { return s.floatRegisterInputs[0]; }, 1.0},
        {"float register input 32", [&] { return s.floatRegisterInputs[31]; }, -3.1415927410125732},
    };
    for (const Expect& e : expects) EXPECT_DOUBLE_EQ(e.read(), e.value) << e.reg;

    // Another writer's value is overwritten by the PLC's in the next cycle.
    s.funBoolRegisterInputs[0] = 1;
    s.wordRegisterInputs[5] = 99;
    s.floatRegisterInputs[0] = 7.0f;
    update_.cycle();
    EXPECT_EQ(s.funBoolRegisterInputs[0], 0);
    EXPECT_EQ(s.wordRegisterInputs[5], 0);
    EXPECT_EQ(s.floatRegisterInputs[0], 1.0f);
}

// Slot 6: each command bit acts once per change, both ways; a held bit is
// not repeated; tool bits above the second are ignored.
TEST_F(ProfinetUpdateTest, OutputCommandsActOncePerChange) {
    struct Step {
        const char* what;
        Bytes six;
        std::vector<Sent> tasks;  // in submission order
    };
    const Task::SourceFrom pn = Task::Profinet;
    const std::vector<Step> steps = {
        {"all clear from the start: nothing", {0, 0, 0}, {}},
        {"outputs 1 and 10 and tool output 2 set",
         {0x01, 0x02, 0x02},
         {{8, 1, pn, 0, true, false}, {8, 1, pn, 9, true, false}, {12, 1, pn, 1, true, false}}},
        {"held: not repeated", {0x01, 0x02, 0x02}, {}},
        {"tool bits 2 to 7 are ignored", {0x01, 0x02, 0xFE}, {}},
        {"output 1 cleared, output 16 set", {0x00, 0x82, 0x02}, {{8, 1, pn, 0, false, false}, {8, 1, pn, 15, true, false}}},
        {"tool output 2 cleared, tool output 1 set", {0x00, 0x82, 0x01}, {{12, 1, pn, 0, true, false}, {12, 1, pn, 1, false, false}}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        update_.sent.clear();
        plcWrites(6, st.six);
        update_.cycle();
        ASSERT_EQ(update_.sent.size(), st.tasks.size());
        for (std::size_t i = 0; i < st.tasks.size(); ++i) {
            const Sent& got = update_.sent[i];
            const Sent& want = st.tasks[i];
            EXPECT_EQ(got.main, want.main) << i;
            EXPECT_EQ(got.sub, want.sub) << i;
            EXPECT_EQ(got.source, want.source) << i;
            EXPECT_EQ(got.num, want.num) << i;
            EXPECT_EQ(got.value, want.value) << i;
            EXPECT_EQ(got.log, want.log) << i << ": the dispatcher must not log field-bus commands";
        }
    }
}

// A bit that is set in the first data received acts once; while the link
// is down nothing is applied and the detectors keep the last bits, so a bit
// that differs when the link returns acts at once.
TEST_F(ProfinetUpdateTest, OutputCommandsAcrossALostLink) {
    plcWrites(6, {0x04, 0, 0});
    update_.cycle();
    ASSERT_EQ(update_.sent.size(), 1u);
    EXPECT_EQ(update_.sent[0].num, 2);
    update_.link = false;
    plcWrites(6, {0x00, 0, 0});
    update_.sent.clear();
    for (int i = 0; i < 5; ++i) update_.cycle();
    EXPECT_TRUE(update_.sent.empty());
    update_.link = true;
    update_.cycle();
    ASSERT_EQ(update_.sent.size(), 1u);
    EXPECT_EQ(update_.sent[0].num, 2);
    EXPECT_FALSE(update_.sent[0].value);
}

// Slot 11: the speed override in percent, applied when it lies in 0 to 100
// and moved by more than 0.099 from the last applied command.
TEST_F(ProfinetUpdateTest, SpeedCommandSetsTheOverride) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> commands;  // one per cycle
        double speed;                 // the override afterwards (starts at 50)
    };
    const Case cases[] = {
        {"all zeros from the start never change it", {0.0f, 0.0f, 0.0f}, 50.0},
        {"30 then 0", {30.0f, 0.0f}, 0.0},
        {"30", {30.0f}, 30.0},
        {"50.05 after 50 is inside the dead band", {50.0f, 50.05f}, 50.0},
        {"50.2 after 50 is applied", {50.0f, 50.2f}, static_cast<double>(50.2f)},
        {"100 is the largest", {100.0f}, 100.0},
        {"above 100 is ignored", {100.5f}, 50.0},
        {"negative is ignored", {-1.0f}, 50.0},
        {"NaN is ignored", {nan}, 50.0},
        {"infinity is ignored", {std::numeric_limits<float>::infinity()}, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.globalSpeed = 50.0;
        update_.configure();
        for (float v : c.commands) {
            Bytes eleven(64, 0xAA);  // bytes behind the command are ignored
            profinet_be::putF32(eleven.data(), v);
            plcWrites(11, eleven);
            update_.cycle();
        }
        EXPECT_DOUBLE_EQ(model_.globalSpeed, c.speed);
    }
}

// A lost connection (a fall of the flag) reacts once as the project says; a
// connection that never existed does not.
TEST_F(ProfinetUpdateTest, LostConnectionPausesOrStopsAsConfigured) {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_TRUE(setting);
    const int saved = setting->getDisconnectedTrigger(0);
    struct Case {
        const char* name;
        int reaction;
        int main, sub;  // the reaction task, or 0
    };
    const Case cases[] = {
        {"reaction 1 pauses", 1, 3, 2},
        {"reaction 2 stops", 2, 3, 1},
        {"reaction 0 does nothing", 0, 0, 0},
        {"an unknown reaction does nothing", 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting->setDisconnectedTrigger(0, c.reaction);
        TestUpdate update(image_);
        update.configure();
        update.link = false;
        for (int i = 0; i < 3; ++i) update.cycle();
        EXPECT_TRUE(update.sent.empty()) << "never connected";
        update.link = true;
        update.cycle();
        GlobalValue::s_ss2_pause = true;
        update.link = false;
        for (int i = 0; i < 4; ++i) update.cycle();
        if (c.main == 0) {
            EXPECT_TRUE(update.sent.empty());
            EXPECT_TRUE(GlobalValue::s_ss2_pause.load());
        } else {
            ASSERT_EQ(update.sent.size(), 1u) << "once per loss";
            EXPECT_EQ(update.sent[0].main, c.main);
            EXPECT_EQ(update.sent[0].sub, c.sub);
            EXPECT_EQ(update.sent[0].source, Task::Internal);
            EXPECT_EQ(GlobalValue::s_ss2_pause.load(), c.reaction != 1) << "a pause clears the safe-stop-2 pause";
        }
        GlobalValue::s_ss2_pause = false;
    }
    setting->setDisconnectedTrigger(0, saved);
}

// While the link is down the image keeps its last status.
TEST_F(ProfinetUpdateTest, ImageKeepsItsLastStatusWhileDisconnected) {
    StatusSnapshot::s_data_block.digitalInputs[0] = 1;
    update_.cycle();
    update_.link = false;
    StatusSnapshot::s_data_block.digitalInputs[0] = 0;
    StatusSnapshot::s_data_block.wordRegisterOutputs[0] = 5;
    update_.cycle();
    EXPECT_EQ(slot(1)[0], 0x01);
    EXPECT_EQ(slot(4)[1], 0x00);
}

// Promiscuous mode follows the connection after three cycles each way, on
// the PROFINET interface of the document that answers for field buses; a
// name that is not a plain interface name is never used.
TEST_F(ProfinetUpdateTest, PromiscuousModeFollowsTheConnection) {
    const auto fs = FileSystem::getInstance();
    const std::shared_ptr<SystemSetting> system = fs->getSystemSetting();
    ASSERT_TRUE(system);
    const std::string savedSystem = system->getBusPhysical(0);
    const std::shared_ptr<SystemHardware> hardware = fs->getSystemHardware();
    const std::string savedHardware = hardware ? hardware->getBusPhysical(0) : std::string();
    struct Case {
        const char* name;
        bool useHardware;
        const char* systemName;
        const char* hardwareName;
        const char* expected;  // null: no switch
    };
    const Case cases[] = {
        {"system settings", false, "eth1", "eth7", "eth1"},
        {"hardware settings take precedence", true, "eth1", "eth7", "eth7"},
        {"no interface configured", false, "", "eth7", nullptr},
        {"not an interface name", false, "eth1;reboot", "eth7", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.useHardware && !hardware) continue;
        GlobalValue::s_system_hardware = c.useHardware;
        system->setBusPhysical(0, c.systemName);
        if (hardware) hardware->setBusPhysical(0, c.hardwareName);
        TestUpdate update(image_);
        update.configure();
        update.link = true;
        update.cycle();
        update.cycle();
        EXPECT_TRUE(update.promiscuous.empty()) << "two cycles are not a change";
        update.cycle();
        update.link = false;
        update.cycle();
        update.cycle();
        update.link = true;
        update.cycle();  // a two-cycle drop is not a change either
        update.link = false;
        for (int i = 0; i < 3; ++i) update.cycle();
        if (c.expected == nullptr) {
            EXPECT_TRUE(update.promiscuous.empty());
            continue;
        }
        ASSERT_EQ(update.promiscuous.size(), 2u);
        EXPECT_EQ(update.promiscuous[0], std::make_pair(std::string(c.expected), false)) << "connected: off";
        EXPECT_EQ(update.promiscuous[1], std::make_pair(std::string(c.expected), true)) << "lost: on";
    }
    GlobalValue::s_system_hardware = false;
    system->setBusPhysical(0, savedSystem);
    if (hardware) hardware->setBusPhysical(0, savedHardware);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
