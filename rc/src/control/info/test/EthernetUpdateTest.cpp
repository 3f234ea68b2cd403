// The EtherNet/IP assemblies as a scanner sees them: the produced assembly's
// fields at their offsets in either byte order, the zero gaps, the consumed
// assembly applied to registers, outputs and the speed override, the
// recipe mode that leaves both alone, and the reaction to a lost
// connection. Expected bytes are IEEE single and 16-bit encodings computed
// outside this code (Python's struct.pack("<f"/">f"/"<H"/">H")).
#include "control/info/EthernetUpdate.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/info/EthernetImage.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "FieldBusSent.h"

namespace rc::control {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::Sent;
using test::sentOf;

// Stands in for the real bus by overriding the hooks cycle() uses: link, layout and byte order
// come from plain fields a test can change between cycles, and submitted tasks are collected
// instead of run. The defaults are a live link, the fixed layout and little-endian.
class TestUpdate : public EthernetUpdate {
public:
    explicit TestUpdate(EthernetImage& image) : EthernetUpdate(image) {}
    bool link = true;
    int layout = 0;
    bool big = false;
    std::vector<Sent> sent;

protected:
    // Keeps only the flattened record, in submission order, so a test can check main, sub, num,
    // value, source and log by index.
    void submit(std::shared_ptr<Task> task, Task::SourceFrom source) override { sent.push_back(sentOf(task, source)); }
    bool connected() const override { return link; }
    int mode() const override { return layout; }
    bool bigEndian() const override { return big; }
};

// The code under test reads and writes static state that outlives a test, so the fixture resets it
// around each one. Without that, a register or pause flag set by one test could decide the result
// of the next.
class EthernetUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        StatusSnapshot::s_data_block = DataBlock();
        StatusSnapshot::s_fun_digital_output.fill(0);
        GlobalValue::s_data_robot = DataBlock();
        GlobalValue::s_ss2_pause = false;
        // The static pointer refers to a member of this fixture, so TearDown has to null it before
        // model_ is destroyed.
        GlobalValue::s_robot_model = &model_;
        update_.configure();
    }
    void TearDown() override {
        GlobalValue::s_robot_model = nullptr;
        GlobalValue::s_ss2_pause = false;
        StatusSnapshot::s_data_block = DataBlock();
    }
    Bytes produced() const {
        const EthernetImage::Produced p = image_.produced();
        return Bytes(p.begin(), p.end());
    }
    // Replaces the whole consumed assembly, as one scanner write would. Bytes missing from a short
    // vector become zero, and bytes beyond the assembly size are dropped.
    void scannerSends(const Bytes& bytes) {
        EthernetImage::Consumed c{};
        for (std::size_t k = 0; k < bytes.size() && k < c.size(); ++k) c[k] = bytes[k];
        image_.writeConsumed(c);
    }
    // Copies n bytes from offset. There is no bounds check, so offset + n must stay within b.
    static Bytes at(const Bytes& b, std::size_t offset, std::size_t n) {
        return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + n));
    }

    EthernetImage image_;
    RobotModel model_;
    // Holds a reference to image_, so it must stay declared after it: members are constructed in
    // declaration order and destroyed in reverse.
    TestUpdate update_{image_};
};

TEST(EthernetByteOrder, FloatAndWordSwapsUndoThemselves) {
    unsigned short w = 0x1234;
    orderWord(&w);
    EXPECT_EQ(w, 0x3412);
    orderWord(&w);
    EXPECT_EQ(w, 0x1234);
    float f = 1.0f;  // 00 00 80 3F little-endian
    orderFloat(&f);
    std::uint8_t b[4];
    // The swapped pattern is compared as bytes because, read as a float, it is only a tiny
    // denormal number that would say little in a failure message.
    std::memcpy(b, &f, 4);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    orderFloat(&f);
    EXPECT_EQ(f, 1.0f);
}

TEST_F(EthernetUpdateTest, ProducedFieldsSitAtTheirOffsetsInTheConfiguredOrder) {
    DataBlock& s = StatusSnapshot::s_data_block;
    // Flags are packed eight to a byte with the lowest index in bit 0. Index 9 therefore lands in
    // byte 9 / 8 = 1 as bit 9 % 8 = 1, which is the 0x02 expected at offset 1.
    s.digitalInputs[0] = 1;
    s.digitalInputs[9] = 1;
    s.toolDigitalInputs[1] = 1;
    s.digitalOutputs[7] = 1;
    s.toolDigitalOutputs[0] = 1;
    s.funDigitalInputs[2] = 1;
    StatusSnapshot::s_fun_digital_output[7] = 1;
    s.protectiveStopInput = true;  // safety input 3
    s.safetyConfigOutput1 = true;  // safety output 2
    s.joints[0].position = 0.5f;
    s.tcpPoseUser[0] = -1.25f;
    s.tcpForce[5] = 12.5f;
    s.toolOffset[2] = 0.5f;
    s.activeLoad[0] = 20.0f;
    s.funBoolRegisterOutputs[9] = 1;
    s.boolRegisterOutputs[63] = 1;
    s.wordRegisterOutputs[0] = 0x1234;
    s.floatRegisterOutputs[31] = -12.75f;
    // The code travels as the float nearest its numeric value, not as raw integer bits. 0x00A10007
    // needs only 24 bits, so a single holds it exactly: 10551303.0 is 0x4B210007.
    s.lastError.code = 0x00A10007;
    model_.globalSpeed = 35.0;
    model_.jogSpeed = 1.0;
    // Only the three linear components count: sqrt(0.3² + 0.4²) = 0.5 m/s, sent as 500 mm/s. The
    // 9.0 values are rotational and would push the result far off if they were included.
    GlobalValue::s_data_robot.tcpVelocityUser = {0.3f, 0.4f, 0.0f, 9.0f, 9.0f, 9.0f};
    GlobalValue::s_data_robot.simulation = true;

    struct Field {
        const char* name;
        std::size_t offset;
        Bytes little;
        Bytes big;
    };
    // Packed flag bytes have the same expectation in both columns, since byte order only affects
    // the words and floats. Indexed fields confirm the stride too: float register output 32 sits
    // at 220 + 4 * 31 = 344.
    const Field fields[] = {
        {"digital inputs 1-8", 0, {0x01}, {0x01}},
        {"digital inputs 9-16", 1, {0x02}, {0x02}},
        {"tool inputs", 2, {0x02}, {0x02}},
        {"digital outputs 1-8", 3, {0x80}, {0x80}},
        {"tool outputs", 5, {0x01}, {0x01}},
        {"function inputs", 6, {0x04}, {0x04}},
        {"function outputs", 7, {0x80}, {0x80}},
        {"safety inputs", 8, {0x04}, {0x04}},
        {"safety outputs", 9, {0x02}, {0x02}},
        {"joint 1", 16, {0x00, 0x00, 0x00, 0x3F}, {0x3F, 0x00, 0x00, 0x00}},
        {"TCP x", 44, {0x00, 0x00, 0xA0, 0xBF}, {0xBF, 0xA0, 0x00, 0x00}},
        {"TCP torque z", 88, {0x00, 0x00, 0x48, 0x41}, {0x41, 0x48, 0x00, 0x00}},
        {"TCP offset z", 100, {0x00, 0x00, 0x00, 0x3F}, {0x3F, 0x00, 0x00, 0x00}},
        {"payload mass", 116, {0x00, 0x00, 0xA0, 0x41}, {0x41, 0xA0, 0x00, 0x00}},
        {"function register outputs 9-16", 145, {0x02}, {0x02}},
        {"bool register output 64", 153, {0x80}, {0x80}},
        {"word register output 1", 154, {0x34, 0x12}, {0x12, 0x34}},
        {"float register output 32", 344, {0x00, 0x00, 0x4C, 0xC1}, {0xC1, 0x4C, 0x00, 0x00}},
        {"global speed", 348, {0x00, 0x00, 0x0C, 0x42}, {0x42, 0x0C, 0x00, 0x00}},
        {"jog speed", 352, {0x00, 0x00, 0x80, 0x3F}, {0x3F, 0x80, 0x00, 0x00}},
        {"TCP speed 500 mm/s", 356, {0x00, 0x00, 0xFA, 0x43}, {0x43, 0xFA, 0x00, 0x00}},
        {"simulation", 360, {0x00, 0x00, 0x80, 0x3F}, {0x3F, 0x80, 0x00, 0x00}},
        {"last error code", 364, {0x07, 0x00, 0x21, 0x4B}, {0x4B, 0x21, 0x00, 0x07}},
    };
    // The source data stays the same and only the order changes, so the second cycle must rewrite
    // every multi-byte field in place.
    for (bool big : {false, true}) {
        update_.big = big;
        update_.cycle();
        const Bytes b = produced();
        for (const Field& f : fields)
            EXPECT_EQ(at(b, f.offset, (big ? f.big : f.little).size()), big ? f.big : f.little)
                << f.name << (big ? " big-endian" : " little-endian");
    }
}

TEST_F(EthernetUpdateTest, TheProducedGapsAreAlwaysZero) {
    // Everything that could be non-zero is.
    DataBlock& s = StatusSnapshot::s_data_block;
    s.digitalInputs.fill(1);
    s.toolDigitalInputs.fill(1);
    s.digitalOutputs.fill(1);
    s.toolDigitalOutputs.fill(1);
    s.safetyConfigOutput0 = s.safetyConfigOutput1 = true;
    s.systemEmergencyStop = s.externalEmergencyStop = s.protectiveStopInput = s.safetyModeInput = true;
    s.enablingSwitch = s.safetyConfigInput0 = s.safetyConfigInput1 = true;
    for (auto& j : s.joints) j.position = 1.0f;
    s.wordRegisterOutputs.fill(0xFFFF);
    s.floatRegisterOutputs.fill(-1.0f);
    s.lastError.code = 0xFFFFFFFFu;
    // Starting from 0xAA instead of zero proves that cycle() clears the gaps itself, and that they
    // are not zero merely because nobody touched them.
    EthernetImage::Produced junk;
    junk.fill(0xAA);
    image_.writeProduced(junk);  // rewritten every cycle
    update_.cycle();
    const Bytes b = produced();
    struct Gap {
        std::size_t from, to;  // [from, to)
    };
    // The two bytes at 218 separate the word registers from the float registers, which start at
    // 220. The last range begins right after the error code (364 + 4) and runs to the end of the
    // 412 bytes.
    for (const Gap g : {Gap{10, 16}, Gap{132, 144}, Gap{218, 220}, Gap{368, 412}})
        for (std::size_t k = g.from; k < g.to; ++k) EXPECT_EQ(b[k], 0) << "offset " << k;
    EXPECT_EQ(b[2] & 0xFC, 0) << "tool inputs use bits 0 and 1 only";
    // Seven safety input signals are set above and fill bits 0 to 6, so bit 7 has to stay clear.
    EXPECT_EQ(b[8] & 0x80, 0);
    // The two safety outputs take bits 0 and 1.
    EXPECT_EQ(b[9] & 0xFC, 0);
}

// Each value is encoded in the order being tested while the expected registers stay the same.
// 0xBEEF has two different bytes, so a missing swap would show up as 0xEFBE.
TEST_F(EthernetUpdateTest, ConsumedRegistersAreReadInTheConfiguredOrder) {
    DataBlock& s = StatusSnapshot::s_data_block;
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        update_.big = big;
        Bytes in(276, 0);
        in[10] = 0x01;  // function register input 1
        in[11] = 0x80;  // function register input 16
        in[12] = 0x05;  // bool register inputs 1 and 3
        in[19] = 0x80;  // bool register input 64
        const Bytes word = big ? Bytes{0xBE, 0xEF} : Bytes{0xEF, 0xBE};
        std::copy(word.begin(), word.end(), in.begin() + 20);
        const Bytes one = big ? Bytes{0x3F, 0x80, 0x00, 0x00} : Bytes{0x00, 0x00, 0x80, 0x3F};
        std::copy(one.begin(), one.end(), in.begin() + 84);
        const Bytes last = big ? Bytes{0xC1, 0x4C, 0x00, 0x00} : Bytes{0x00, 0x00, 0x4C, 0xC1};
        // The last float register starts at 84 + 124 = 208 and ends just before the speed command
        // at 212.
        std::copy(last.begin(), last.end(), in.begin() + 84 + 4 * 31);
        scannerSends(in);
        update_.cycle();
        EXPECT_EQ(s.funBoolRegisterInputs[0], 1);
        EXPECT_EQ(s.funBoolRegisterInputs[15], 1);
        EXPECT_EQ(s.funBoolRegisterInputs[1], 0);
        EXPECT_EQ(s.boolRegisterInputs[0], 1);
        EXPECT_EQ(s.boolRegisterInputs[1], 0);
        EXPECT_EQ(s.boolRegisterInputs[2], 1);
        EXPECT_EQ(s.boolRegisterInputs[63], 1);
        EXPECT_EQ(s.wordRegisterInputs[0], 0xBEEF);
        EXPECT_EQ(s.floatRegisterInputs[0], 1.0f);
        EXPECT_EQ(s.floatRegisterInputs[31], -12.75f);
    }
}

// Output bits are compared with the previously received ones, and each changed bit becomes one
// task. Bits that are zero from the start send nothing, which is why the first cycle yields four
// tasks and not one per output.
TEST_F(EthernetUpdateTest, OutputCommandsActOncePerChangeWithTheirOwnSource) {
    Bytes in(276, 0);
    in[0] = 0x09;  // outputs 1 and 4
    in[1] = 0x80;  // output 16
    in[2] = 0xFE;  // tool output 2; bits 2-7 ignored
    scannerSends(in);
    update_.cycle();
    update_.cycle();  // unchanged: nothing more
    // ASSERT, not EXPECT, because the loop below indexes four entries and must not run on a
    // shorter vector.
    ASSERT_EQ(update_.sent.size(), 4u);
    // Columns are main, sub, num and value. num counts from zero, so output 16 is 15; main 8 is
    // used for the digital outputs and 12 for the tool output.
    const int expected[][4] = {{8, 1, 0, 1}, {8, 1, 3, 1}, {8, 1, 15, 1}, {12, 1, 1, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(update_.sent[i].main, expected[i][0]) << i;
        EXPECT_EQ(update_.sent[i].sub, expected[i][1]) << i;
        EXPECT_EQ(update_.sent[i].num, expected[i][2]) << i;
        EXPECT_EQ(update_.sent[i].value, expected[i][3] != 0) << i;
        EXPECT_EQ(update_.sent[i].source, Task::EtherNetIP) << i;
        EXPECT_FALSE(update_.sent[i].log) << i;
    }
    // Output 1 stays set and the other outputs keep their bits in the buffer, so only output 4
    // differs and one further task with value false is expected.
    in[0] = 0x01;  // output 4 back to 0
    scannerSends(in);
    update_.cycle();
    ASSERT_EQ(update_.sent.size(), 5u);
    EXPECT_EQ(update_.sent[4].num, 3);
    EXPECT_FALSE(update_.sent[4].value);
}

TEST_F(EthernetUpdateTest, SpeedCommandSetsTheOverrideOnce) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> commands;
        double speed;  // afterwards (starts at 50)
    };
    // The dead band row moves the command by 0.05, too little to count as a new speed. NaN needs
    // its own row because every ordered comparison with it is false, so a plain "greater than 100"
    // test would not reject it.
    const Case cases[] = {
        {"20 sets it", {20.0f}, 20.0},
        {"20 again changes nothing", {20.0f, 20.0f}, 20.0},
        {"within the dead band", {50.0f, 50.05f}, 50.0},
        {"above 100 is ignored", {101.0f}, 50.0},
        {"NaN is ignored", {nan}, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.globalSpeed = 50.0;
        // Makes the update forget the last command, so that a value used by the previous case
        // counts as new again.
        update_.configure();
        for (bool big : {false, true}) {
            for (float v : c.commands) {
                Bytes in(276, 0);
                eip_order::putF32(in.data() + 212, v, big);
                update_.big = big;
                scannerSends(in);
                update_.cycle();
            }
            EXPECT_DOUBLE_EQ(model_.globalSpeed, c.speed) << (big ? "big" : "little");
            // Speed and remembered command are both reset so that the big-endian pass starts from
            // the same state as the little-endian one.
            model_.globalSpeed = 50.0;
            update_.configure();
        }
    }
    // Another scanner's repeat after it was applied once: still only once.
    model_.globalSpeed = 50.0;
    Bytes in(276, 0);
    eip_order::putF32(in.data() + 212, 20.0f, false);
    scannerSends(in);
    update_.cycle();
    // The consumed bytes stay the same between the two cycles and only the model changes. The
    // repeat check must therefore go by the command received, not by the speed in force.
    model_.globalSpeed = 70.0;  // changed elsewhere
    update_.cycle();
    EXPECT_DOUBLE_EQ(model_.globalSpeed, 70.0) << "an identical command does not act again";
}

TEST_F(EthernetUpdateTest, RecipeModeLeavesBothAssembliesAlone) {
    // In the fixed layout this word would appear at offset 154, and the bytes set below would
    // drive an output and word register input 1. The zeros expected afterwards thus show that
    // neither direction was handled.
    StatusSnapshot::s_data_block.wordRegisterOutputs[0] = 0x1234;
    update_.layout = 1;
    Bytes in(276, 0);
    in[0] = 0x01;
    in[20] = 0x34;
    scannerSends(in);
    update_.cycle();
    EXPECT_EQ(produced(), Bytes(412, 0));
    EXPECT_TRUE(update_.sent.empty());
    EXPECT_EQ(StatusSnapshot::s_data_block.wordRegisterInputs[0], 0);
    // The reaction to a lost connection still applies.
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_TRUE(setting);
    // The project setting is shared by the whole process, so the old reaction is kept and put back
    // at the end.
    const int saved = setting->getDisconnectedTrigger(EthernetUpdate::kBus);
    setting->setDisconnectedTrigger(EthernetUpdate::kBus, 2);
    // The cycle above ran with the link up, so this is a real transition from connected to lost.
    // The resulting stop carries the Internal source, not EtherNetIP, because no scanner asked for
    // it.
    update_.link = false;
    update_.cycle();
    ASSERT_EQ(update_.sent.size(), 1u);
    EXPECT_EQ(update_.sent[0].main, 3);
    EXPECT_EQ(update_.sent[0].sub, 1);
    EXPECT_EQ(update_.sent[0].source, Task::Internal);
    setting->setDisconnectedTrigger(EthernetUpdate::kBus, saved);
}

// The reaction belongs to the moment the link drops: it needs an earlier connected cycle, fires
// once however long the link stays down, and is chosen by this bus's own entry in the project
// setting.
TEST_F(EthernetUpdateTest, LostConnectionReactsAsTheProjectSaysForThisBus) {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_TRUE(setting);
    const int savedOwn = setting->getDisconnectedTrigger(EthernetUpdate::kBus);
    const int savedProfinet = setting->getDisconnectedTrigger(0);
    struct Case {
        const char* name;
        int reaction;
        int main, sub;
    };
    const Case cases[] = {
        {"1 pauses", 1, 3, 2},
        {"2 stops", 2, 3, 1},
        {"0 does nothing", 0, 0, 0},
        {"another value does nothing", 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting->setDisconnectedTrigger(EthernetUpdate::kBus, c.reaction);
        // With a stop configured for the other bus, reading the wrong entry would send a task in
        // the rows that expect a pause or nothing.
        setting->setDisconnectedTrigger(0, 2);  // PROFINET's own reaction is not this one's
        // A new object per case has never seen a connection, which the first check depends on;
        // update_ or a reused object would carry its link history along.
        TestUpdate update(image_);
        update.configure();
        update.link = false;
        update.cycle();
        EXPECT_TRUE(update.sent.empty()) << "never connected";
        update.link = true;
        update.cycle();
        // Raised before the loss so that a change is visible: the pause reaction must clear the
        // flag, while the stop reaction must leave it set.
        GlobalValue::s_ss2_pause = true;
        update.link = false;
        // Three cycles with the link down, yet one task at most: the later two find no new
        // transition.
        for (int i = 0; i < 3; ++i) update.cycle();
        // A main of 0 marks the rows where no task is expected.
        if (c.main == 0) {
            EXPECT_TRUE(update.sent.empty());
        } else {
            ASSERT_EQ(update.sent.size(), 1u);
            EXPECT_EQ(update.sent[0].main, c.main);
            EXPECT_EQ(update.sent[0].sub, c.sub);
            EXPECT_EQ(GlobalValue::s_ss2_pause.load(), c.reaction != 1);
        }
        GlobalValue::s_ss2_pause = false;
    }
    setting->setDisconnectedTrigger(EthernetUpdate::kBus, savedOwn);
    setting->setDisconnectedTrigger(0, savedProfinet);
}

}  // namespace
}  // namespace rc::control
