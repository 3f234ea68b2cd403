/*
 * Checks the commands, getters and mailbox operations of the 5-in-1 and legacy safety controls,
 * both against a bound board double and in emulation without a board. Cyclic tests write values
 * into a BoardImage, call inputUpdate() so the control takes them over, and call outputSend()
 * before they look at the command bytes. Mailbox tests share one simulated object dictionary that
 * records the downloads, and compare these with the expected objects and values. Most tables hold
 * pointers to SafetyControl members, so one row can drive either generation. Output arguments are
 * often preset to a recognisable value, which shows whether a call wrote them or left them alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SafetyBoardDoubles.h"
#include "busdevice/control/safety/SafetyControl5in1.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::busdevice;
using brix::test::BoardImage;
using brix::test::Fast;
using Access = brix::test::MailboxBoard::Access;

namespace {

constexpr double kCycle = 0.004;
using Report = std::vector<std::pair<std::string, std::uint32_t>>;
using Command = bool (SafetyControl::*)();

// The process-data commands of both boards: the byte and code each keeps
// set until the board reports the goal, and what the emulated board does.
struct PdoCase {
    const char* name;
    Command command;
    const char* byte;
    // Each code in the table is a single bit of its byte, and the bound test expects the byte to
    // equal it exactly, so no other bit may be set along with it.
    std::uint8_t code;
    Report pending;  // what the board reports while the command is under way
    Report reached;  // the goal
    std::vector<Command> before;  // brings the emulation to where the command matters
    // State, configuration state and power are compared together after the emulated command, so a
    // row also shows what the command must leave unchanged.
    int state;                    // emulated results
    int configState;
    int power;
};

// The table is built on the first call and shared by both runners. The bound runner uses pending
// and reached, the emulated one uses before and the three results. The two "reset stop0" rows
// carry zeros as results because the emulated runner skips them. They differ in the goal: state 8
// resolves to 2 and state 9 to 5, and both must count as reached.
const std::vector<PdoCase>& pdoCases() {
    static const std::vector<PdoCase> cases = {
        {"power on", &SafetyControl::powerOnByPdo, "safetyControl", 0x01, {{"safetyPowerFeedback", 0}},
         {{"safetyPowerFeedback", 1}}, {}, 0, 0, 1},
        {"power off", &SafetyControl::powerOffByPdo, "safetyControl", 0x02, {{"safetyPowerFeedback", 1}},
         {{"safetyPowerFeedback", 0}}, {&SafetyControl::powerOnByPdo}, 0, 0, 0},
        {"arm boot", &SafetyControl::switchToArmBootByPdo, "safetyControl", 0x04, {{"safetyState", 2}},
         {{"safetyState", 15}}, {}, 15, 0, 0},
        {"reset stop0 to wait", &SafetyControl::resetStop0ByPdo, "safetyControl", 0x10, {{"safetyState", 8}},
         {{"safetyState", 2}}, {}, 0, 0, 0},
        {"reset stop0 to run", &SafetyControl::resetStop0ByPdo, "safetyControl", 0x10, {{"safetyState", 9}},
         {{"safetyState", 5}}, {}, 0, 0, 0},
        {"enter config", &SafetyControl::enterConfig, "safetyControl", 0x20, {{"safetyState", 2}},
         {{"safetyState", 3}}, {}, 3, 0, 0},
        {"boot loader", &SafetyControl::switchToBootByPdo, "safetyControl", 0x40, {{"safetyState", 2}},
         {{"safetyState", 13}}, {}, 13, 0, 0},
        {"download finish", &SafetyControl::configDownloadFinish, "safetyConfigCmd", 0x01,
         {{"safetyConfigStatus", 1}}, {{"safetyConfigStatus", 3}}, {&SafetyControl::enterConfig}, 3, 3, 0},
        {"cancel config", &SafetyControl::configCancelConfig, "safetyConfigCmd", 0x02, {{"safetyState", 3}},
         {{"safetyState", 2}}, {&SafetyControl::enterConfig, &SafetyControl::configDownloadFinish}, 2, 0, 0},
        {"write rom", &SafetyControl::configWriteROM, "safetyConfigCmd", 0x04,
         {{"safetyState", 3}, {"safetyConfigStatus", 3}}, {{"safetyConfigStatus", 5}}, {&SafetyControl::enterConfig},
         2, 5, 0},
        {"cancel write rom", &SafetyControl::configCancelWriteROM, "safetyConfigCmd", 0x08,
         {{"safetyState", 3}, {"safetyConfigStatus", 5}}, {{"safetyConfigStatus", 1}}, {&SafetyControl::enterConfig},
         2, 1, 0},
    };
    return cases;
}

template <class Board>
void report(BoardImage<Board>& image, const Report& values) {
    // This changes only the board's image. Callers follow it with inputUpdate() before they check
    // the control.
    for (const auto& v : values) image.set(v.first, v.second);
}

const char* otherByte(const char* byte) {
    // Works only for the two byte names in the table: anything other than "safetyControl" is
    // answered with "safetyControl".
    return std::strcmp(byte, "safetyControl") == 0 ? "safetyConfigCmd" : "safetyControl";
}

// Runs every command tick by tick against a bound board: the code stays in
// its byte while the board has not reached the goal, the byte is cleared
// once it has.
template <class Board, class Control>
void runBoundCommands(const char* generation) {
    for (const PdoCase& c : pdoCases()) {
        SCOPED_TRACE(std::string(generation) + ": " + c.name);
        // A fresh image and control for each row keep a byte or state left by one command from
        // satisfying the next.
        BoardImage<Board> image;
        Control control(&image.board, kCycle);
        report(image, c.pending);
        control.inputUpdate();
        // Several ticks are needed to show that the code is held, not sent as a single pulse. For
        // "power on" the feedback stays 0, so each of the three calls returns false and
        // safetyControl reads 0x01 after each outputSend().
        for (int tick = 0; tick < 3; ++tick) {
            EXPECT_FALSE((control.*c.command)()) << "tick " << tick;
            control.outputSend();
            EXPECT_EQ(image.out(c.byte), c.code) << "tick " << tick;
            EXPECT_EQ(image.out(otherByte(c.byte)), 0) << "tick " << tick;
            EXPECT_EQ(image.out("safetyBootCmd"), 0);
            // Reads the same pending report again, so the next tick starts from a board that has
            // made no progress.
            control.inputUpdate();
        }
        report(image, c.reached);
        control.inputUpdate();
        // The call that sees the goal both returns true and clears the command. The byte in the
        // image drops to 0 only with the outputSend() that follows, so a caller has to keep
        // sending after success.
        EXPECT_TRUE((control.*c.command)());
        control.outputSend();
        EXPECT_EQ(image.out(c.byte), 0);
    }
}

template <class Control>
void runEmulatedCommands(const char* generation) {
    for (const PdoCase& c : pdoCases()) {
        // Compares the 11 characters of "reset stop0", which matches both the "to wait" and the
        // "to run" row. Renaming those rows would bring them into this loop, where their zero
        // results do not apply.
        if (std::strncmp(c.name, "reset stop0", 11) == 0) continue;  // its own test
        SCOPED_TRACE(std::string(generation) + ": " + c.name);
        // A null board selects the emulation, in which each command has to succeed on its first
        // call, without any input or output update.
        Control fresh(nullptr, kCycle);
        // The preparing commands count as checks too. "Cancel config", for example, first enters
        // configuration (state 3) and finishes the download (configuration state 3); the cancel
        // must then give state 2 and configuration state 0.
        for (Command b : c.before) EXPECT_TRUE((fresh.*b)());
        EXPECT_TRUE((fresh.*c.command)());
        EXPECT_EQ(fresh.getSafetyStateByPdo(), c.state);
        EXPECT_EQ(fresh.getSafetyConfigState(), c.configState);
        EXPECT_EQ(fresh.getSafetyPowerStatusByPdo(), c.power);
    }
}

// The legacy control takes no cycle time; this gives both one constructor.
class OldControl : public SafetyControlOld {
public:
    OldControl(SafetyBoard* board, double /*cycleTime*/) : SafetyControlOld(board) {}
};

TEST(SafetyPdoCommandTest, BoundBoardKeepsTheCodeUntilTheGoalIsReported) {
    runBoundCommands<SafetyBoard5in1, SafetyControl5in1>("5-in-1");
    runBoundCommands<SafetyBoard, OldControl>("legacy");
}

TEST(SafetyPdoCommandTest, EmulatedBoardAnswersAtOnce) {
    runEmulatedCommands<SafetyControl5in1>("5-in-1");
    runEmulatedCommands<OldControl>("legacy");
}

TEST(SafetyPdoCommandTest, UnboundBoardIsEmulatedLikeNoBoard) {
    // The board object exists but its binding is off, so the control has to look at the binding
    // and not just at whether the pointer is null.
    BoardImage<SafetyBoard5in1> image(false);
    SafetyControl5in1 control(&image.board, kCycle);
    EXPECT_TRUE(control.powerOnByPdo());
    EXPECT_EQ(control.getSafetyPowerStatusByPdo(), SafetyControl::PowerOn);
    control.outputSend();
    // The image's power feedback is still 0 here. PowerOn surviving this update shows that an
    // unbound control does not overwrite its emulated values from the image.
    control.inputUpdate();
    EXPECT_EQ(image.out("safetyControl"), 0);  // nothing reaches the image
    EXPECT_EQ(control.getSafetyPowerStatusByPdo(), SafetyControl::PowerOn);
}

// A control whose command bytes and emulated image a test may set directly.
template <class Base>
class Probe : public Base {
public:
    using Base::Base;
    // The explicit this-> is required: Base is a template parameter, so its members are not found
    // by unqualified lookup.
    void setControlByte(std::uint8_t v) { this->m_out.safetyControl = v; }
    std::uint8_t controlByte() const { return this->m_out.safetyControl; }
    // Writes the emulated input image directly, which reaches states such as Stop0 or Stop1
    // without running the state machine. On a bound control the next inputUpdate() would bring in
    // the board's values instead.
    void setEmulated(int state, int stopType, std::uint32_t error) {
        this->m_in.safetyState = static_cast<std::uint8_t>(state);
        this->m_in.safetyStopCommand = static_cast<std::uint8_t>(stopType);
        this->m_in.safetyGlobalErrorCode = error;
    }
    const char* lastText() const { return this->m_errorText; }
};

TEST(SafetyPdoCommandTest, EmulatedStop0ResetOnlyLeavesStop0) {
    // 0xB8040001: a Stop0 word of the 5-in-1 board (position limit, joint 3).
    Probe<SafetyControl5in1> control(nullptr, kCycle);
    control.setEmulated(SafetyControl::Stop0, SafetyControl::kStopType0, 0xB8040001u);
    char text[SafetyControl::kErrorTextSize];
    // The text is read before the reset, so the empty lastText() further down is checked on a
    // control that has already produced a message.
    control.getErrMsgByPdo(text);
    ASSERT_STREQ(text, "Stop0 triggered - Position limit violation-Joint 3");
    EXPECT_TRUE(control.resetStop0ByPdo());
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Wait);
    EXPECT_EQ(control.getSafetyStopType(), SafetyControl::kNoStop);
    EXPECT_EQ(control.getOriginalErrid(), 0u);
    EXPECT_STREQ(control.lastText(), "");

    // In these states the reset still reports success, through both the cyclic and the mailbox
    // call, yet state and error word stay as they were. A true or 0 result therefore does not tell
    // a caller that a stop has been released.
    for (int state : {SafetyControl::Stop1, SafetyControl::Stop2, SafetyControl::Run}) {
        control.setEmulated(state, SafetyControl::kStopType1, 0xB8040001u);
        EXPECT_TRUE(control.resetStop0ByPdo()) << state;
        EXPECT_EQ(control.getSafetyStateByPdo(), state);
        EXPECT_EQ(control.getOriginalErrid(), 0xB8040001u);
        EXPECT_EQ(control.resetStop0BySdo(), 0);
        EXPECT_EQ(control.getSafetyStateByPdo(), state);
    }
    // The mailbox form must make the same Stop0 to Wait transition in emulation, where no transfer
    // takes place.
    control.setEmulated(SafetyControl::Stop0, SafetyControl::kStopType0, 0xB8040001u);
    EXPECT_EQ(control.resetStop0BySdo(), 0);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Wait);
}

TEST(SafetyPdoCommandTest, DynamicMonitorSwitchOnlyClearsItsBit) {
    Probe<SafetyControl5in1> control(nullptr, kCycle);
    // 0x81 is bit 7 plus bit 0, the power-on code. Switching on leaves the byte alone; switching
    // off gives 0x81 & 0x7F = 0x01, so a power command sharing the byte survives.
    control.setControlByte(0x81);
    EXPECT_TRUE(control.switchDynamicMonitor(true));
    EXPECT_EQ(control.controlByte(), 0x81);
    EXPECT_TRUE(control.switchDynamicMonitor(false));
    EXPECT_EQ(control.controlByte(), 0x01);
}

// Getters over the image of the 5-in-1 and legacy boards.
TEST(SafetyGetterTest, BitsOfTheImage) {
    struct Case {
        const char* name;
        Report board;
        // A pointer to a base class member lets the same row run on both generations, which ties
        // them to the same bit positions.
        bool (SafetyControl::*getter)();
        bool expected;
    };
    // The negative rows set neighbouring bits on purpose. Configuration input 0 is bit 1, so 0x05
    // sets bits 0 and 2 around it and must read false; the emergency stop output is bit 2, so 0x03
    // must read false. The configurable protective stop stays false even with 0xFF.
    const Case cases[] = {
        {"external estop", {{"safetyEStopIO", 0x01}}, &SafetyControl::getExternalEmergencyStop, true},
        {"external estop not on teach bits", {{"safetyEStopIO", 0x06}}, &SafetyControl::getExternalEmergencyStop, false},
        {"system estop channel 1", {{"safetyEStopIO", 0x02}}, &SafetyControl::getSystemEmergencyStop, true},
        {"system estop channel 2", {{"safetyEStopIO", 0x04}}, &SafetyControl::getSystemEmergencyStop, true},
        {"system estop not on user bit", {{"safetyEStopIO", 0x01}}, &SafetyControl::getSystemEmergencyStop, false},
        {"reserved protective stop", {{"safetySourceInIO", 0x01}}, &SafetyControl::getReservedProtectiveStopInput, true},
        {"config input 0", {{"safetySourceInIO", 0x02}}, &SafetyControl::getConfigInput0, true},
        {"config input 0 clear", {{"safetySourceInIO", 0x05}}, &SafetyControl::getConfigInput0, false},
        {"config input 1", {{"safetySourceInIO", 0x04}}, &SafetyControl::getConfigInput1, true},
        {"config output 0", {{"safetyOutputFeedback", 0x01}}, &SafetyControl::getConfigOutput0, true},
        {"config output 1", {{"safetyOutputFeedback", 0x02}}, &SafetyControl::getConfigOutput1, true},
        {"estop output", {{"safetyOutputFeedback", 0x04}}, &SafetyControl::getEmergencyStopOutput, true},
        {"estop output clear", {{"safetyOutputFeedback", 0x03}}, &SafetyControl::getEmergencyStopOutput, false},
        {"enable input", {{"safetyEnableIO", 0x02}}, &SafetyControl::getSafetyEnableIO, true},
        {"mode input", {{"safetyModeIO", 0x01}}, &SafetyControl::getSafetyModeIO, true},
        {"config protective stop never", {{"safetySourceInIO", 0xFF}}, &SafetyControl::getConfigProtectiveStopInput,
         false},
        {"protective stop from reserved input", {{"safetySourceInIO", 0x01}}, &SafetyControl::getProtectiveStopInput,
         true},
    };
    for (const Case& c : cases) {
        // New images for each row start from all zero bytes, so a bit set by an earlier row cannot
        // make a later one pass.
        BoardImage<SafetyBoard5in1> five;
        SafetyControl5in1 a(&five.board, kCycle);
        BoardImage<SafetyBoard> old;
        SafetyControlOld b(&old.board);
        EXPECT_FALSE((a.*c.getter)()) << c.name << " before the first input update";
        report(five, c.board);
        report(old, c.board);
        a.inputUpdate();
        b.inputUpdate();
        EXPECT_EQ((a.*c.getter)(), c.expected) << "5-in-1: " << c.name;
        EXPECT_EQ((b.*c.getter)(), c.expected) << "legacy: " << c.name;
    }
}

TEST(SafetyGetterTest, BytesOfTheImage) {
    BoardImage<SafetyBoard5in1> image;
    SafetyControl5in1 control(&image.board, kCycle);
    // Neighbouring variables get different values, so a getter that reads the wrong byte is
    // noticed.
    report(image, {{"safetyState", 7},
                   {"safetyStopCommand", 3},
                   {"safetyBootStatus", 0x5A},
                   {"safetyConfigStatus", 4},
                   {"safetyPowerFeedback", 1},
                   {"safetyGlobalErrorCode", 0xC3020004u},
                   {"safetyTemperature", 0xFFFFFF9Cu},
                   {"safetyHomePositionSignal", 2}});
    control.inputUpdate();
    EXPECT_EQ(control.getSafetyStateByPdo(), 7);
    EXPECT_EQ(control.getSafetyStopType(), 3);
    EXPECT_EQ(control.getSafetyBootState(), 0x5A);
    EXPECT_EQ(control.getSafetyConfigState(), 4);
    EXPECT_EQ(control.getSafetyPowerStatusByPdo(), SafetyControl::PowerOn);
    EXPECT_EQ(control.getOriginalErrid(), 0xC3020004u);
    // 0xFFFFFF9C is 2^32 - 100, so the raw word has to be taken as a signed 32-bit value to read
    // -100.
    EXPECT_EQ(control.inputImage().safetyTemperature, -100);
    // The board reports 2, not 1, which shows that the flag is not a comparison with 1.
    EXPECT_TRUE(control.getSafetyHomePositionSignal());
    bool emergency = false;
    EXPECT_EQ(control.getEmergencyStatusBySdo(emergency), 0);
    EXPECT_FALSE(emergency);
    // No mailbox exists in this test, so the answer has to follow the cyclic state in spite of the
    // method's name: state 7 gives false, and state 8 gives true once inputUpdate() has taken it
    // over.
    image.set("safetyState", 8);
    control.inputUpdate();
    EXPECT_EQ(control.getEmergencyStatusBySdo(emergency), 0);
    EXPECT_TRUE(emergency);
}

TEST(SafetyGetterTest, SimulatedInputsAndOutputs) {
    struct Case {
        const char* name;
        bool protective, input0, input1;
    };
    const Case cases[] = {{"none", false, false, false},
                          {"protective stop", true, false, false},
                          {"input 0", false, true, false},
                          {"input 1", false, false, true},
                          {"all", true, true, true}};
    for (const Case& c : cases) {
        SafetyControl5in1 a(nullptr, kCycle);
        SafetyControlOld b(nullptr);
        for (SafetyControl* s : {static_cast<SafetyControl*>(&a), static_cast<SafetyControl*>(&b)}) {
            s->setSimConfigInput(c.protective, c.input0, c.input1);
            EXPECT_EQ(s->getReservedProtectiveStopInput(), c.protective) << c.name;
            EXPECT_EQ(s->getConfigInput0(), c.input0) << c.name;
            EXPECT_EQ(s->getConfigInput1(), c.input1) << c.name;
        }
        // The three flags pack into bits 0, 1 and 2, the same positions the getters read from a
        // real board. The "all" row gives 1 + 2 + 4 = 7.
        EXPECT_EQ(a.inputImage().safetySourceInIO, (c.protective ? 1 : 0) + (c.input0 ? 2 : 0) + (c.input1 ? 4 : 0))
            << c.name;
    }
    // A bound board's inputs are the board's.
    BoardImage<SafetyBoard5in1> image;
    SafetyControl5in1 bound(&image.board, kCycle);
    // Simulated inputs must not mask those of a bound board: the image's source byte is 0, so the
    // getter stays false although true was set here.
    bound.setSimConfigInput(true, true, true);
    EXPECT_FALSE(bound.getReservedProtectiveStopInput());
    // Both start as true because a bound control leaves the arguments alone. The unbound legacy
    // control below then writes false to them, so callers have to preset these values themselves.
    bool out0 = true, out1 = true;
    bound.getSimConfigOutput(out0, out1);
    EXPECT_TRUE(out0 && out1);  // untouched
    SafetyControlOld old(nullptr);
    old.getSimConfigOutput(out0, out1);
    EXPECT_FALSE(out0 || out1);
}

TEST(SafetyControlTest, StoredModesAndFixedAnswers) {
    SafetyControl5in1 control(nullptr, kCycle);
    EXPECT_FALSE(control.getPdCurrentMode());
    // The mode is given as a number but read back as a flag, and 2 counts as set.
    control.setPdCurrentMode(2);
    EXPECT_TRUE(control.getPdCurrentMode());
    EXPECT_FALSE(control.getPdUIOpMode());
    control.setPdUIOpMode(true);
    EXPECT_TRUE(control.getPdUIOpMode());

    std::uint8_t major = 0, minor = 0, patch = 0;
    // The word holds 5 bits major, 7 bits minor and 4 bits patch. 0x0812 >> 11 is 1, (0x0812 >> 4)
    // & 0x7F is 0x81 & 0x7F = 1, and the low four bits are 2.
    SafetyControl::unpackVersion(0x0812, major, minor, patch);
    EXPECT_EQ(int(major), 1);
    EXPECT_EQ(int(minor), 1);
    EXPECT_EQ(int(patch), 2);
    // All bits set gives each field its maximum, 31, 127 and 15, which would expose a mask that is
    // too narrow or lets bits of a neighbour in.
    SafetyControl::unpackVersion(0xFFFF, major, minor, patch);
    EXPECT_EQ(int(major), 31);
    EXPECT_EQ(int(minor), 127);
    EXPECT_EQ(int(patch), 15);
}

TEST(SafetyControlTest, LegacyOperationModeFollowsTheUserInterfaceInSimulation) {
    SafetyControlOld control(nullptr);
    EXPECT_EQ(control.getSafetyOperationMode(), SafetyControl::Manual);
    // Without a board nothing can confirm the request, so the mode chosen in the user interface
    // takes effect at once.
    control.setRobotOpModeUI(SafetyControl::Automatic);
    EXPECT_EQ(control.getSafetyOperationMode(), SafetyControl::Automatic);
    EXPECT_EQ(control.outputBytes().robotOpModeUi, 1);

    BoardImage<SafetyBoard> image;
    SafetyControlOld bound(&image.board);
    bound.setRobotOpModeUI(SafetyControl::Automatic);
    // With a board the choice is only a request sent out in a byte. The effective mode stays
    // Manual until safetyModeIO comes back as 1 and an input update has read it.
    bound.outputSend();
    EXPECT_EQ(image.out("robotOpModeUi"), 1);
    EXPECT_EQ(bound.getSafetyOperationMode(), SafetyControl::Manual);  // until the board reports it
    image.set("safetyModeIO", 1);
    bound.inputUpdate();
    EXPECT_EQ(bound.getSafetyOperationMode(), SafetyControl::Automatic);
}

TEST(SafetyControlTest, ParametersBindTheAppliedRecordOfTheirGeneration) {
    SafetyFunctionParams5in1 params;
    auto applied = params.getSafetyConfigParams();
    applied.reduce_mode_input = 0;
    applied.robot_operation_mode_2 = 2;
    params.setSafetyConfigParams(applied);
    auto ready = params.getSafetyConfigParamsReady();
    // The ready record gets 255 while the applied one holds 0, so a control that took the wrong
    // record would fail the check below.
    ready.reduce_mode_input = 255;
    params.setSafetyConfigParamsReady(ready);

    SafetyControl5in1 control(nullptr, kCycle);
    EXPECT_EQ(control.configCopy().reduce_mode_input, 1);  // the record's default
    control.setSafetyFunctionParam(&params);
    EXPECT_EQ(control.configCopy().reduce_mode_input, 0);
    EXPECT_EQ(control.configCopy().robot_operation_mode_2, 2);

    SafetyFunctionParamsOld other;
    // A parameter object of the other generation is ignored and the record bound before stays in
    // force, so the value is still 0 and has not gone back to the default of 1.
    control.setSafetyFunctionParam(&other);
    EXPECT_EQ(control.configCopy().reduce_mode_input, 0);  // kept

    SafetyFunctionParamsOld legacy;
    auto rec = legacy.getSafetyConfigParams();
    rec.automode_protective_stop_input = 0;
    legacy.setSafetyConfigParams(rec);
    SafetyControlOld old(nullptr);
    old.setSafetyFunctionParam(&legacy);
    EXPECT_EQ(old.configCopy().automode_protective_stop_input, 0u);
}

TEST(SafetyControlTest, TransfersWithoutParametersNeverReportSuccess) {
    SafetyControl5in1 a(nullptr, kCycle);
    SafetyControlOld b(nullptr);
    for (SafetyControl* s : {static_cast<SafetyControl*>(&a), static_cast<SafetyControl*>(&b)}) {
        // Both directions need parameters bound through setSafetyFunctionParam(). Without them
        // even the emulation returns an error, unlike most other mailbox operations, which answer
        // 0 when there is no board.
        EXPECT_EQ(s->safetyConfigParamDownload(), SafetyControl::kNoParameters);
        EXPECT_EQ(s->safetyConfigParamUpload(), SafetyControl::kNoParameters);
    }
    EXPECT_NE(SafetyControl::kNoParameters, 0);
    // A caller can tell parameters that were never bound from an operation that is not available
    // only if the two codes differ.
    EXPECT_NE(SafetyControl::kNoParameters, SafetyControl::kNotAvailable);
}

// Mailbox operations of a board that is not bound: no transfer, status 0,
// the emulated values.
TEST(SafetyMailboxTest, EmulatedBoardAnswersWithoutTransfer) {
    SafetyControl5in1 a(nullptr, kCycle);
    SafetyControlOld b(nullptr);
    // The calls in this loop build on each other: each power or boot command changes the emulated
    // state that the following getter reads, so their order matters.
    for (SafetyControl* s : {static_cast<SafetyControl*>(&a), static_cast<SafetyControl*>(&b)}) {
        EXPECT_EQ(s->powerOnBySdo(), 0);
        EXPECT_EQ(s->getSafetyPowerStatusByPdo(), SafetyControl::PowerOn);
        SafetyControl::SafetyPowerStatus power = SafetyControl::PowerOff;
        EXPECT_EQ(s->getSafetyPowerStatusBySdo(power), 0);
        EXPECT_EQ(power, SafetyControl::PowerOn);
        EXPECT_EQ(s->powerOffBySdo(), 0);
        EXPECT_EQ(s->getSafetyPowerStatusByPdo(), SafetyControl::PowerOff);
        EXPECT_EQ(s->switchToBootBySdo(), 0);
        SafetyControl::SafetyState state = SafetyControl::Init;
        EXPECT_EQ(s->getSafetyStateBySdo(state), 0);
        EXPECT_EQ(state, SafetyControl::BooT);
        EXPECT_EQ(s->switchToArmBootBySdo(), 0);
        EXPECT_EQ(s->getSafetyStateByPdo(), SafetyControl::Armboot);
        unsigned int crc = 0;
        EXPECT_EQ(s->uploadModelParamCRC(crc), 0);
        EXPECT_EQ(crc, 1u);
        EXPECT_EQ(s->setModelParamDownloadFlag(), 0);
        // The non-zero fill shows that the version calls really write zeros. Only the first three
        // bytes are checked for the software version, but all eight for the hardware version, so
        // that buffer must hold eight.
        char version[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_EQ(s->getSoftwareVersion(version), 0);
        EXPECT_EQ(std::vector<char>(version, version + 3), std::vector<char>(3, 0));
        EXPECT_EQ(s->getHardwareVersion(version), 0);
        EXPECT_EQ(std::vector<char>(version, version + 8), std::vector<char>(8, 0));
        // Status 0 does not mean that a value was delivered. In emulation these two calls leave 77
        // in place, so a caller must initialise the variable.
        unsigned int info = 77;
        EXPECT_EQ(s->getDeviceInfo(info), 0);
        EXPECT_EQ(s->getConfigSN(info), 0);
        EXPECT_EQ(info, 77u);
        unsigned int id = 5;
        char text[SafetyControl::kErrorTextSize] = "kept";
        EXPECT_EQ(s->getErrInfoBySDO(id, text), 0);
        EXPECT_EQ(id, 5u);
        EXPECT_STREQ(text, "kept");
        // Starts with an entry to show that the list is emptied even when there is no history to
        // read.
        std::map<int, unsigned int> list{{3, 4}};
        EXPECT_EQ(s->getErrInfoList(list), 0);
        EXPECT_TRUE(list.empty());
    }
    // The generations differ here: the 5-in-1 control leaves the argument alone, while the legacy
    // control reports 100.
    unsigned int progress = 42;
    EXPECT_EQ(a.getUpgradeProgress(progress), 0);
    EXPECT_EQ(progress, 42u);
    EXPECT_EQ(b.getUpgradeProgress(progress), 0);
    EXPECT_EQ(progress, 100u);
}

// Mailbox operations against a bound board on the simulated stack.
class BoundMailboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The explicit std::uint16_t elements make the list's type match the object index. 0x8001
        // holds the command and status objects of the 5-in-1 board, 0x8006 those of the legacy
        // board.
        for (std::uint16_t index : {std::uint16_t{0x8001}, std::uint16_t{0x8006}})
            for (std::uint8_t sub = 1; sub <= 0x0C; ++sub) mailbox.define(index, sub);
        for (std::uint8_t sub = 1; sub <= 3; ++sub) mailbox.define(0x8004, sub);
        mailbox.define(0x8002, 0xFE);
        mailbox.define(0x8002, 0xFF);
        mailbox.define(0x8007, 0x08);
        mailbox.define(0x8007, 0x09);
        mailbox.define(0x1009, 0x00);
        // Gives the controls' pulsePause() access to the recorded downloads, so that a pause is
        // stored together with the number of writes requested before it.
        five.mailbox = &mailbox;
        old.mailbox = &mailbox;
    }
    // Declared before the controls because members are constructed in this order and destroyed in
    // reverse: the controls hold pointers to the boards inside the images. Both boards are named
    // "safetyboard", so one mailbox serves both and the object index tells the generations apart.
    brix::test::MailboxBoard mailbox;
    BoardImage<SafetyBoard5in1> fiveImage;
    BoardImage<SafetyBoard> oldImage;
    Fast<SafetyControl5in1> five{&fiveImage.board, kCycle};
    Fast<SafetyControlOld> old{&oldImage.board};
};

TEST_F(BoundMailboxTest, CommandsWriteTheirObjects) {
    struct Case {
        const char* name;
        SafetyControl* control;
        int (SafetyControl::*command)();
        std::vector<Access> writes;
        std::vector<std::size_t> pauses;  // downloads requested when the pulse paused
    };
    // Power commands are pulses: the code is written, the control pauses, then 0 is written. A
    // pause entry of 1 places the pause between the two downloads. The other commands write once,
    // so their list of pauses is empty.
    const Case cases[] = {
        {"5-in-1 power on", &five, &SafetyControl::powerOnBySdo, {{0x8001, 1, 1}, {0x8001, 1, 0}}, {1}},
        {"5-in-1 power off", &five, &SafetyControl::powerOffBySdo, {{0x8001, 2, 2}, {0x8001, 2, 0}}, {1}},
        {"legacy power on", &old, &SafetyControl::powerOnBySdo, {{0x8006, 1, 1}, {0x8006, 1, 0}}, {1}},
        {"legacy power off", &old, &SafetyControl::powerOffBySdo, {{0x8006, 2, 2}, {0x8006, 2, 0}}, {1}},
        {"5-in-1 reset stop0", &five, &SafetyControl::resetStop0BySdo, {{0x8001, 6, 1}}, {}},
        {"legacy reset stop0", &old, &SafetyControl::resetStop0BySdo, {{0x8006, 6, 1}}, {}},
        {"5-in-1 boot loader", &five, &SafetyControl::switchToBootBySdo, {{0x8001, 7, 1}}, {}},
        {"5-in-1 arm boot", &five, &SafetyControl::switchToArmBootBySdo, {{0x8001, 7, 4}}, {}},
        {"legacy boot loader", &old, &SafetyControl::switchToBootBySdo, {{0x8006, 7, 1}}, {}},
        {"legacy arm boot", &old, &SafetyControl::switchToArmBootBySdo, {{0x8006, 7, 4}}, {}},
        {"5-in-1 model flag", &five, &SafetyControl::setModelParamDownloadFlag, {{0x8002, 0xFE, 1}}, {}},
        {"legacy model flag", &old, &SafetyControl::setModelParamDownloadFlag, {{0x8006, 8, 1}}, {}},
    };
    for (const Case& c : cases) {
        // The mailbox and both controls are shared by all rows, so the records have to be emptied
        // before each command.
        mailbox.writes.clear();
        five.pausesAfterWrites.clear();
        old.pausesAfterWrites.clear();
        EXPECT_EQ((c.control->*c.command)(), 0) << c.name;
        EXPECT_EQ(mailbox.writes, c.writes) << c.name;
        const auto& pauses = c.control == &five ? five.pausesAfterWrites : old.pausesAfterWrites;
        EXPECT_EQ(pauses, c.pauses) << c.name;
        // Reads the object back from the dictionary, which shows that the download took effect and
        // was not merely requested. After a power pulse the object must hold 0 again. Each row
        // lists at least one write, so back() is valid.
        const Access& last = c.writes.back();
        EXPECT_EQ(mailbox.value(last.index, last.subIndex), last.value) << c.name;
    }
    // The bound board's state is what it reports, not what a command asked.
    EXPECT_EQ(five.getSafetyStateByPdo(), SafetyControl::Init);
}

TEST_F(BoundMailboxTest, ReadsTakeTheBoardsValues) {
    // Defining an object again replaces the value that SetUp() gave it.
    mailbox.define(0x8001, 3, 3);  // any non-zero value reads as power on
    mailbox.define(0x8001, 5, SafetyControl::Stop2);
    mailbox.define(0x8006, 3, 0);
    mailbox.define(0x8006, 5, SafetyControl::Reduce);
    mailbox.define(0x8004, 1, 0x0812);
    mailbox.define(0x8004, 2, 64);
    // Packed like the software version, 5, 7 and 4 bits, and expected back as 2, 3, 4 followed by
    // five zero bytes.
    mailbox.define(0x8004, 3, (2u << 11) | (3u << 4) | 4u);
    mailbox.define(0x8006, 0x0C, (5u << 11) | (0u << 4) | 9u);
    mailbox.define(0x1009, 0, 0x00030201u);  // bytes 1, 2, 3, 0 from the least significant
    mailbox.define(0x8002, 0xFF, 0xBEEF);
    mailbox.define(0x8006, 9, 0xCAFE);
    mailbox.define(0x8007, 8, 0x12345678);
    mailbox.define(0x8007, 9, 4711);

    SafetyControl::SafetyPowerStatus power = SafetyControl::PowerOff;
    EXPECT_EQ(five.getSafetyPowerStatusBySdo(power), 0);
    EXPECT_EQ(power, SafetyControl::PowerOn);
    EXPECT_EQ(old.getSafetyPowerStatusBySdo(power), 0);
    EXPECT_EQ(power, SafetyControl::PowerOff);
    SafetyControl::SafetyState state = SafetyControl::Init;
    EXPECT_EQ(five.getSafetyStateBySdo(state), 0);
    EXPECT_EQ(state, SafetyControl::Stop2);
    EXPECT_EQ(old.getSafetyStateBySdo(state), 0);
    EXPECT_EQ(state, SafetyControl::Reduce);

    char sw[3] = {};
    EXPECT_EQ(five.getSoftwareVersion(sw), 0);
    EXPECT_EQ(std::vector<int>(sw, sw + 3), (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(old.getSoftwareVersion(sw), 0);
    EXPECT_EQ(std::vector<int>(sw, sw + 3), (std::vector<int>{5, 0, 9}));
    char hw[8] = {};
    EXPECT_EQ(five.getHardwareVersion(hw), 0);
    EXPECT_EQ(std::vector<int>(hw, hw + 8), (std::vector<int>{2, 3, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(old.getHardwareVersion(hw), 0);
    // The word holds 1, 2, 3, 0 from its lowest byte up, while the result starts with 0 and
    // continues 1, 2, 3. Copying the bytes straight, from either end, would not pass.
    EXPECT_EQ(std::vector<int>(hw, hw + 8), (std::vector<int>{0, 1, 2, 3, 0, 0, 0, 0}));

    unsigned int value = 0;
    EXPECT_EQ(five.getUpgradeProgress(value), 0);
    EXPECT_EQ(value, 64u);
    EXPECT_EQ(old.getUpgradeProgress(value), 0);
    // The legacy control reports 100 here as it does in emulation; the 64 belongs to the 5-in-1
    // board's object.
    EXPECT_EQ(value, 100u);
    EXPECT_EQ(five.uploadModelParamCRC(value), 0);
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_EQ(old.uploadModelParamCRC(value), 0);
    EXPECT_EQ(value, 0xCAFEu);
    EXPECT_EQ(old.getDeviceInfo(value), 0);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(old.getConfigSN(value), 0);
    EXPECT_EQ(value, 4711u);
    // Set to 3 because the 5-in-1 control returns 0 for both calls without touching the argument,
    // so the old value must still be there.
    value = 3;
    EXPECT_EQ(five.getDeviceInfo(value), 0);  // not offered by this board
    EXPECT_EQ(five.getConfigSN(value), 0);
    EXPECT_EQ(value, 3u);
    // Reading must not cause any download to the board.
    EXPECT_TRUE(mailbox.writes.empty());
}

TEST_F(BoundMailboxTest, ErrorsReadThroughTheMailbox) {
    struct Case {
        const char* name;
        SafetyControl* control;
        std::vector<Access> objects;
        std::uint32_t cyclicWord;  // in the board's image
        unsigned int id;
        const char* text;
    };
    const Case cases[] = {
        {"5-in-1 main type 0 has no id", &five, {{0x8001, 4, 0x00000001u}}, 0, 0,
         "Stop0 triggered - Safety communication loss"},
        {"5-in-1 hardware code suffix", &five, {{0x8001, 4, 0x90060100u}}, 0, 0x13050002u,
         "Stop0 triggered - Stack overflow-DCC1 error"},
        {"legacy prefix from the state read", &old, {{0x8006, 4, 0x00930003u}, {0x8006, 5, 9}}, 0x00930003u,
         0x13010003u, "Stop 0 triggered - Emergency stop: Channel 1"},
    };
    for (const Case& c : cases) {
        for (const Access& a : c.objects) mailbox.define(a.index, a.subIndex, a.value);
        // The cyclic word is 0 in the 5-in-1 rows, so the non-zero id of the second row can only
        // come from the word read through the mailbox.
        fiveImage.set("safetyGlobalErrorCode", c.cyclicWord);
        oldImage.set("safetyGlobalErrorCode", c.cyclicWord);
        c.control->inputUpdate();
        // The preset differs from each expected id, so the 0 of the first row has to be written by
        // the call.
        unsigned int id = 0xFFFF;
        char text[SafetyControl::kErrorTextSize] = {};
        EXPECT_EQ(c.control->getErrInfoBySDO(id, text), 0) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_STREQ(text, c.text) << c.name;
    }
    // The legacy cyclic text of the same word names no channel.
    char text[SafetyControl::kErrorTextSize] = {};
    // The legacy image still holds the word of the last row, so both ways of reading it can be
    // compared. The mailbox text adds the channel, the cyclic text does not, and the id is the
    // same.
    old.getErrMsgByPdo(text);
    EXPECT_STREQ(text, "Stop0 triggered - Emergency stop");
    EXPECT_EQ(old.getErrIdByPdo(), 0x13010003u);

    // The history has 96 entries at subindices 1 to 96, which become list keys 0 to 95. Entries
    // holding 0 are left out, so only subindex 1 (key 0) and subindex 96 (key 95) appear, and the
    // old key 50 is dropped.
    for (std::uint8_t sub = 1; sub <= 96; ++sub) mailbox.define(0x8003, sub, 0);
    mailbox.define(0x8003, 1, 0xB8040001u);
    mailbox.define(0x8003, 96, 0x80000001u);
    std::map<int, unsigned int> list{{50, 1}};
    EXPECT_EQ(five.getErrInfoList(list), 0);
    EXPECT_EQ(list, (std::map<int, unsigned int>{{0, 0xB8040001u}, {95, 0x80000001u}}));
    list = {{50, 1}};
    EXPECT_EQ(old.getErrInfoList(list), 0);  // no history on this board
    EXPECT_TRUE(list.empty());
}

TEST_F(BoundMailboxTest, CyclicErrorWordGivesIdAndText) {
    struct Case {
        const char* name;
        SafetyControl* control;
        std::uint32_t word;
        unsigned int id;
        const char* text;
    };
    // The first two words differ only in bit 31. Without it the id is 0, but the text is still
    // decoded, so an id of 0 does not imply an empty text. The last row shows the reverse, an id
    // with no text.
    const Case cases[] = {
        {"5-in-1 joint limit", &five, 0xB8040001u, 0x13050007u, "Stop0 triggered - Position limit violation-Joint 3"},
        {"5-in-1 word without presence bit", &five, 0x38040001u, 0,
         "Stop0 triggered - Position limit violation-Joint 3"},
        {"5-in-1 no error", &five, 0, 0, ""},
        {"legacy limit violation", &old, 0x00950204u, 0x13010021u,
         "Stop0 triggered - Velocity limit violation-Joint 3"},
        {"legacy kind 14", &old, 0x000E0000u, 0x1301000Eu, ""},
    };
    for (const Case& c : cases) {
        fiveImage.set("safetyGlobalErrorCode", c.word);
        oldImage.set("safetyGlobalErrorCode", c.word);
        c.control->inputUpdate();
        EXPECT_EQ(c.control->getOriginalErrid(), c.word) << c.name;
        EXPECT_EQ(c.control->getErrIdByPdo(), c.id) << c.name;
        char text[SafetyControl::kErrorTextSize];
        // Filling the buffer with 'x' leaves no terminator in it, so the rows that expect an empty
        // text pass only if the call writes one.
        std::memset(text, 'x', sizeof text);
        c.control->getErrMsgByPdo(text);
        EXPECT_STREQ(text, c.text) << c.name;
    }
}

// A board that holds none of the objects asked for, or refuses a write.
class FailingMailboxTest : public BoundMailboxTest {
protected:
    // Leaves out the base class's SetUp() on purpose, so the dictionary starts empty and reads
    // fail unless a test defines the object itself.
    void SetUp() override {
        five.mailbox = &mailbox;
        old.mailbox = &mailbox;
    }
};

TEST_F(FailingMailboxTest, FailuresReturnTheTransferErrorAndKeepTheResult) {
    // The last argument makes the object refuse writes. That ends in an SDO abort, whereas the
    // legacy reset below addresses an object that does not exist and gets kNotFound.
    mailbox.define(0x8001, 1, 0, false);
    EXPECT_EQ(static_cast<std::uint32_t>(five.powerOnBySdo()), ecresult::kSdoAbort);
    EXPECT_EQ(mailbox.writes, (std::vector<Access>{{0x8001, 1, 1}}));  // no 0 after a failed first half
    EXPECT_TRUE(five.pausesAfterWrites.empty());
    EXPECT_EQ(static_cast<std::uint32_t>(old.resetStop0BySdo()), ecresult::kNotFound);

    // Failed reads return the general error code, not the specific cause that failed writes give.
    // The cast is needed because the methods return int while the codes are unsigned 32-bit
    // values.
    const auto uploadFailed = [](int rc) { return static_cast<std::uint32_t>(rc) == ecresult::kGenericError; };
    SafetyControl::SafetyState state = SafetyControl::Run;
    EXPECT_TRUE(uploadFailed(five.getSafetyStateBySdo(state)));
    EXPECT_EQ(state, SafetyControl::Run);
    SafetyControl::SafetyPowerStatus power = SafetyControl::PowerOn;
    EXPECT_TRUE(uploadFailed(old.getSafetyPowerStatusBySdo(power)));
    EXPECT_EQ(power, SafetyControl::PowerOn);
    char sw[3] = {7, 7, 7};
    EXPECT_TRUE(uploadFailed(five.getSoftwareVersion(sw)));
    EXPECT_EQ(std::vector<int>(sw, sw + 3), (std::vector<int>{7, 7, 7}));
    char hw[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_TRUE(uploadFailed(old.getHardwareVersion(hw)));
    EXPECT_EQ(std::vector<int>(hw, hw + 8), std::vector<int>(8, 7));
    unsigned int progress = 50;
    EXPECT_TRUE(uploadFailed(five.getUpgradeProgress(progress)));
    // Progress and model checksum are set to 0 when the read fails, while device info, state and
    // power keep their old values. Callers therefore have to check the return code before using a
    // result.
    EXPECT_EQ(progress, 0u);
    unsigned int crc = 50;
    EXPECT_TRUE(uploadFailed(old.uploadModelParamCRC(crc)));
    EXPECT_EQ(crc, 0u);
    unsigned int info = 50;
    EXPECT_TRUE(uploadFailed(old.getDeviceInfo(info)));
    EXPECT_EQ(info, 50u);

    unsigned int id = 5;
    char text[SafetyControl::kErrorTextSize] = "kept";
    EXPECT_TRUE(uploadFailed(five.getErrInfoBySDO(id, text)));
    EXPECT_EQ(id, 5u);
    EXPECT_STREQ(text, "kept");

    // The history walk stops at the first missing entry with what it found.
    mailbox.define(0x8003, 1, 0);
    // Subindex 1 holds 0 and is skipped, subindex 2 becomes key 1, and subindex 3 does not exist,
    // which ends the walk with an error. The old key 50 is gone even though the call failed.
    mailbox.define(0x8003, 2, 0x80000004u);
    std::map<int, unsigned int> list{{50, 1}};
    EXPECT_TRUE(uploadFailed(five.getErrInfoList(list)));
    EXPECT_EQ(list, (std::map<int, unsigned int>{{1, 0x80000004u}}));
}

TEST(SafetyMailboxTimeoutTest, SilentBoardEndsWithTheTransferTimeout) {
    // Each clock tick is 100 ms of bus time, so the 10 s transfer limit
    // passes in about a hundred ticks.
    brix::test::MailboxBoard mailbox(true, 100000);
    // Both objects are defined, so the failures below come from the board's silence and not from a
    // missing object.
    mailbox.define(0x8001, 5);
    mailbox.define(0x8001, 6);
    BoardImage<SafetyBoard5in1> image;
    SafetyControl5in1 control(&image.board, kCycle);
    EXPECT_EQ(static_cast<std::uint32_t>(control.resetStop0BySdo()), ecresult::kTimeout);
    SafetyControl::SafetyState state = SafetyControl::Run;
    // The read runs into the same silence but reports only the general error, so a caller cannot
    // recognise a timeout from a read's return code. The state passed in stays Run.
    EXPECT_EQ(static_cast<std::uint32_t>(control.getSafetyStateBySdo(state)), ecresult::kGenericError);
    EXPECT_EQ(state, SafetyControl::Run);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
