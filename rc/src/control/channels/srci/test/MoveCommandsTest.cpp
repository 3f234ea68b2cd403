/*
 * Exercises the SRCI move handlers against a recording robot double, first directly and then
 * through the server's scheduler. A big-endian payload is decoded into a request, checked,
 * recorded as the target in the command's entry, handed to the robot side, and on later calls
 * followed by polling the move state. The flags in SrciCommandParameters choose the step:
 * validateOnly stops after the checks, addToPlanner hands the move over, and with neither set the
 * call follows a move already sent. The handlers, the entries and the scheduler state share data
 * across calls, so tests that reuse a command id reset its entry where a recorded target would
 * disturb the result. ReturnToPrimary additionally keeps its parameters in a memory that outlives
 * the single call.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/SRCI.h"
#include "control/channels/srci/server/MoveCommands.h"

namespace {

using srci::MoveCommands;
using srci::MoveHelperParams;
using srci::MoveResult;
using srci::SrciCommandParameters;
using srci::SrciCommandResponse;
using srci::api::MotionMode;
using srci::api::MoveCommandState;
using srci::api::Severity;
using srci::api::SrciFunctionResult;
namespace ACR = srci::SRCITypes::ACR;
using ParameterList = srci::api::SrciConfiguration::MoveCommandParametersConfiguration;

// MoveAxesAbsolute as a PLC sends it, from
// struct.pack('>HBB4bBBHHHHBBff7fBBH5f', 2101, 0, 0, 1, 2, 3, 4, 0, 0,
//   5000, 2500, 0xFFFF, 0xFFFF, 3, 12, 5.5, 0.0,
//   10.0, -20.0, 30.5, -40.0, 50.0, 60.25, 1.5, 1, 0, 0x0102, 1.0, 2.0, 3.0, 4.0, 5.0)
const std::vector<std::uint8_t> kMoveAxes{
    0x08, 0x35, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x13, 0x88, 0x09, 0xC4, 0xFF, 0xFF,
    0xFF, 0xFF, 0x03, 0x0C, 0x40, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x20, 0x00, 0x00,
    0xC1, 0xA0, 0x00, 0x00, 0x41, 0xF4, 0x00, 0x00, 0xC2, 0x20, 0x00, 0x00, 0x42, 0x48, 0x00, 0x00,
    0x42, 0x71, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x3F, 0x80, 0x00, 0x00,
    0x40, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x40, 0x80, 0x00, 0x00, 0x40, 0xA0, 0x00, 0x00};
// Offset of the two-byte move time: 10 bytes of headers, 8 of dynamics, 2 for tool and blending
// mode, 8 of blending parameters, 28 for seven joint floats and 2 more single bytes make 58.
constexpr std::size_t kAxesTime = 58;

// MoveLinearAbsolute (and MoveDirectAbsolute's layout), from
// struct.pack('>HBB4bBBHHHHBBBBff6fBB4sfBBBBBBH5f', 2103, 0, 0, 0, 0, 0, 0, 0, 0,
//   2550, 0, 0xFFFF, 0xFFFF, 2, 7, 12, 3, 25.0, 0.0,
//   400.0, -150.5, 300.25, 180.0, -0.5, 90.0, 0x05, 0, bytes([1, 2, 3, 4]), 7.5,
//   1, 2, 0x21, 0x03, 0, 0, 0, 1.0, 2.0, 3.0, 4.0, 5.0)
const std::vector<std::uint8_t> kMoveCartesian{
    0x08, 0x37, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0xF6, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    0x02, 0x07, 0x0C, 0x03, 0x41, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x43, 0xC8, 0x00, 0x00, 0xC3, 0x16,
    0x80, 0x00, 0x43, 0x96, 0x20, 0x00, 0x43, 0x34, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00, 0x42, 0xB4, 0x00, 0x00,
    0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x40, 0xF0, 0x00, 0x00, 0x01, 0x02, 0x21, 0x03, 0x00, 0x00, 0x00, 0x00,
    0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x40, 0x80, 0x00, 0x00, 0x40, 0xA0,
    0x00, 0x00};
// The bytes from 18 on are tool, frame, blending mode and orientation mode, so the last of these
// sits at 21.
constexpr std::size_t kCartesianOriMode = 21;
// First of two configuration bytes. It holds the shoulder in its low nibble and the elbow in its
// high nibble, and the byte after it holds the wrist: 0x21, 0x03 reads as shoulder 1, elbow 2,
// wrist 3.
constexpr std::size_t kCartesianConfig = 66;

// A robot side that records the move operations and answers as told.
struct MoveRobot : srci::api::ISrciManager {
    // The recording members are mutable because many of the overridden operations are const, yet
    // the tests need to see what those calls received.
    mutable std::vector<srci::api::LogMessage> logs;
    mutable std::vector<std::string> calls;
    // Both availability switches answer for whatever number is asked. The cases with tool 25 or
    // frame 20 leave them true, so those refusals must come from the number itself.
    bool toolsAvailable = true;
    bool framesAvailable = true;
    // The canned answers apply until a test changes them. The out parameters are filled even when
    // the answer is an error, so a caller that ignored the answer would still see plausible data.
    SrciFunctionResult moveAnswer = SrciFunctionResult::done();
    SrciFunctionResult defaultsAnswer = SrciFunctionResult::done();
    SrciFunctionResult referenceAnswer = SrciFunctionResult::done();
    SrciFunctionResult positionAnswer = SrciFunctionResult::done();
    // Percentages for velocity, acceleration, deceleration and jerk, in that order, used where a
    // command sends 0xFFFF. The four values differ so that a mix-up between them shows in the
    // tests.
    srci::api::DynamicsData defaults{{}, 50.0, 40.0, 30.0, 20.0};
    // The absolute values that stand for 100 %, in the same order. A velocity of 25.5 % therefore
    // becomes 2000 * 25.5 / 100 = 510.
    srci::api::DynamicsData reference{{}, 2000.0, 4000.0, 8000.0, 16000.0};
    // The one move state this double holds. It is returned for whatever command id is asked, so a
    // test can follow a move under an id that was never handed over.
    mutable srci::api::MoveCommandStateResult state;
    srci::api::SystemStates lastStates;
    srci::api::PositionData actual;
    srci::api::FrameData frame;
    srci::api::FrameData referenceFrame;
    srci::api::ToolData tool;
    srci::api::LoadData load;
    srci::api::ForwardKinematicsPose kinematics;
    mutable srci::api::JointPosition lastJoint;
    mutable srci::api::CartesianPosition lastCartesian;
    // The recorded numbers start at 255, which the tests do not expect, so an expected tool or
    // frame 0 cannot be met by a field that was left untouched.
    mutable std::uint8_t lastTool = 255;
    mutable std::uint8_t lastFrame = 255;
    mutable srci::api::MotionParameters lastParams;
    mutable std::uint8_t kinematicsFrame = 255;
    mutable std::uint8_t kinematicsTool = 255;

    void writeLogs(const srci::api::LogMessage& m, srci::api::Layer) const override { logs.push_back(m); }
    void provideInterpreterStates(const srci::api::SystemStates& s) override { lastStates = s; }
    bool isToolAvailable(std::uint8_t) const override { return toolsAvailable; }
    bool isFrameAvailable(std::uint8_t) const override { return framesAvailable; }
    SrciFunctionResult getDefaultDynamicsData(srci::api::DynamicsData& d) const override {
        d = defaults;
        return defaultsAnswer;
    }
    SrciFunctionResult getReferenceDynamicsData(srci::api::DynamicsData& d) const override {
        d = reference;
        return referenceAnswer;
    }
    SrciFunctionResult initiateMoveJoints(const srci::api::JointPosition& target, std::uint8_t toolNo,
                                          const srci::api::MotionParameters& p) const override {
        lastJoint = target;
        return moved("initiateMoveJoints(joints)", toolNo, p);
    }
    SrciFunctionResult initiateMoveJoints(const srci::api::CartesianPosition& target, std::uint8_t frameNo,
                                          std::uint8_t toolNo, const srci::api::MotionParameters& p) const override {
        lastCartesian = target;
        lastFrame = frameNo;
        return moved("initiateMoveJoints(pose)", toolNo, p);
    }
    SrciFunctionResult initiateMoveLinear(const srci::api::CartesianPosition& target, std::uint8_t frameNo,
                                          std::uint8_t toolNo, const srci::api::MotionParameters& p) const override {
        lastCartesian = target;
        lastFrame = frameNo;
        return moved("initiateMoveLinear", toolNo, p);
    }
    srci::api::MoveCommandStateResult getMoveCmdState(std::uint16_t) const override { return state; }
    SrciFunctionResult initiateContinue() override { return act("initiateContinue"); }
    SrciFunctionResult initiateInterrupt() override { return act("initiateInterrupt"); }
    // The clear aborts the move it finds, as the robot side's does.
    SrciFunctionResult initiateClearPathPlanner() override {
        // Without a valid move there is nothing to abort, so the state stays as it is. The change
        // happens before the call returns, which lets a test tell whether the caller reads the
        // state before or after the clear.
        if (state.valid != 0) state.state = MoveCommandState::Aborted;
        return act("initiateClearPathPlanner");
    }
    SrciFunctionResult getActualPosition(std::uint8_t, std::uint8_t, srci::api::PositionData& out) const override {
        out = actual;
        return positionAnswer;
    }
    SrciFunctionResult getFrameData(std::uint8_t n, srci::api::FrameData& out) const override {
        // A frame can name another frame as its reference. A query for that number gets
        // referenceFrame and other queries get frame. The test against 0 keeps a query for frame 0
        // on the plain frame when no reference is set.
        out = n != 0 && n == frame.referenceFrame ? referenceFrame : frame;
        return SrciFunctionResult::done();
    }
    SrciFunctionResult getToolData(std::uint8_t, srci::api::ToolData& out) const override {
        out = tool;
        return SrciFunctionResult::done();
    }
    SrciFunctionResult getLoadData(std::uint8_t, srci::api::LoadData& out) const override {
        out = load;
        return SrciFunctionResult::done();
    }
    srci::api::ForwardKinematicsPose computeForwardKinematics(const srci::api::JointPosition&, std::uint8_t frameNo,
                                                              std::uint8_t toolNo) const override {
        // The numbers are kept to show in which frame and for which tool the pose was asked. The
        // joints are ignored, and the pose comes from the test.
        kinematicsFrame = frameNo;
        kinematicsTool = toolNo;
        return kinematics;
    }
    // The power poll stays pending: the tests set the server's states.
    SrciFunctionResult getPowerState(srci::api::PowerState&) const override { return SrciFunctionResult::busy(); }

    // A move operation: recorded, and, queued, read as buffered, as the
    // robot side keeps it.
    SrciFunctionResult moved(const char* name, std::uint8_t toolNo, const srci::api::MotionParameters& p) const {
        // The name is recorded before the answer is looked at, so a refused move still appears in
        // calls. An empty list thus means that the operation was not even tried.
        calls.emplace_back(name);
        lastTool = toolNo;
        lastParams = p;
        // Only an accepted move replaces the state. After a refusal the previous state remains, as
        // no new move exists to report on.
        if (moveAnswer.isDone()) {
            state = {};
            state.valid = 1;
            state.state = MoveCommandState::Buffered;
        }
        return moveAnswer;
    }
    SrciFunctionResult act(const char* name) {
        // Continue, interrupt and clear share the list with the moves, so one comparison covers
        // both which operations ran and in what order.
        calls.emplace_back(name);
        return SrciFunctionResult::done();
    }
    // Counts the messages of one severity that contain the text. Tests compare the count with 1,
    // which catches a message that is missing as well as one that is repeated on each call.
    int logged(Severity severity, const std::string& text) const {
        int n = 0;
        for (const auto& m : logs) n += (m.severity == severity && m.text.find(text) != std::string::npos) ? 1 : 0;
        return n;
    }
};

// Brace lists fill these by position: {true} is a check pass, {false, true} a hand-over, {} a
// follow-up call, and the third and fourth places add abort and interrupt. Reordering the members
// would silently change the meaning of those lists.
struct Flags {
    bool validateOnly = false;
    bool addToPlanner = false;
    bool abortRequested = false;
    bool interruptActive = false;
};

SrciCommandParameters paramsFor(const std::vector<std::uint8_t>& bytes, std::uint8_t cmdId, Flags flags) {
    SrciCommandParameters p;
    // Copies without a size check, so the bytes must fit the payload array and hold at least the
    // two bytes of the command type.
    std::copy(bytes.begin(), bytes.end(), p.payload.begin());
    // The type is big-endian: 0x08, 0x35 gives 8 * 256 + 53 = 2101.
    p.cmdType = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    p.cmdId = cmdId;
    p.validateOnly = flags.validateOnly;
    p.addToPlanner = flags.addToPlanner;
    p.abortRequested = flags.abortRequested;
    p.interruptActive = flags.interruptActive;
    return p;
}

// Takes the bytes by value, so the shared constant payloads stay unchanged for the other tests.
// The offset is not checked and must lie inside the payload.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// The cartesian payload as a linear move the robot's configuration takes:
// orientation mode 1, the nibble 1 throughout.
std::vector<std::uint8_t> linearBytes() {
    auto b = kMoveCartesian;
    b[kCartesianOriMode] = 1;
    // Shoulder 1 and elbow 1 share this byte and wrist 1 follows. The original 0x21, 0x03 mixes
    // three values, which the linear parameter list refuses.
    b[kCartesianConfig] = 0x11;
    b[kCartesianConfig + 1] = 0x01;
    return b;
}
// The joint payload without its move time.
std::vector<std::uint8_t> axesBytes() {
    auto b = kMoveAxes;
    // The payload carries 0x0102 here, and a nonzero time is refused with 0x8E06 as long as the
    // mode does not support it. Both bytes must be cleared for the move to pass.
    b[kAxesTime] = 0;
    b[kAxesTime + 1] = 0;
    return b;
}

// Reads a big-endian value from the response. In the joint, direct and linear answers the progress
// is at 8; ReturnToPrimary has it at 4.
std::uint16_t u16At(const SrciCommandResponse& r, std::size_t at) {
    return static_cast<std::uint16_t>((r.payload[at] << 8) | r.payload[at + 1]);
}
float f32At(const SrciCommandResponse& r, std::size_t at) {
    // Puts the four big-endian bytes together as an integer and copies the bit pattern into the
    // float, which keeps the result independent of the host's byte order and avoids aliasing the
    // payload.
    const std::uint32_t bits = (std::uint32_t{r.payload[at]} << 24) | (std::uint32_t{r.payload[at + 1]} << 16) |
                               (std::uint32_t{r.payload[at + 2]} << 8) | r.payload[at + 3];
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The members are initialised in the order they are declared, and that order matters: the log
// needs the robot and the transaction list, and the move handlers take references to everything
// above them. Tests assign new values to robot and configuration in place, so the handlers keep
// working on the same objects and see the changes.
struct MoveFixture : ::testing::Test {
    MoveRobot robot;
    std::vector<std::uint8_t> transactions;
    // The callback collects the transactions the log raises, so a test can check that an internal
    // error was signalled as well as written.
    srci::AlarmLog log{&robot, [this](std::uint8_t t) { transactions.push_back(t); }};
    srci::api::SrciConfiguration configuration = srci::api::robotConfiguration();
    srci::ConnectionSettings settings;
    std::unique_ptr<srci::ServerData> data = std::make_unique<srci::ServerData>();
    srci::SchedulerState scheduler;
    MoveCommands moves{log, robot, configuration, settings, data->acr, scheduler};

    // The hand-over test searches for a Debug message, so a level that dropped those would make it
    // fail.
    MoveFixture() { log.setLogLevel(3); }

    // Returns a reference into the live configuration, so edits take effect on the next check. The
    // at() call throws for a mode whose list was erased, which is why tests ask for the list only
    // while it exists.
    ParameterList& list(MotionMode mode) { return configuration.motionModeParameters.at(mode); }

    // A linear move the robot's configuration accepts as it stands.
    static MoveHelperParams linearRequest() {
        MoveHelperParams r;
        // The request is filled by hand, bypassing the payload decoding, so a test of the checks
        // depends on nothing but moveHelper.
        r.cmdType = 2103;
        r.motionMode = static_cast<std::uint8_t>(MotionMode::MOTION_MODE_LINEAR_ABSOLUTE);
        r.oriMode = 1;
        r.turnMode = 2;
        // Nibble 1 for shoulder, elbow and wrist, the one combination that the linear list of the
        // robot's configuration takes.
        r.configMode = {0x11, 0x01};
        // Velocity and acceleration are 50 % in hundredths of a percent. Deceleration and jerk
        // stay at 0xFFFF, the value for the default, because other values are refused while the
        // mode does not support them.
        r.dynamicsParameters = {5000, 5000, 0xFFFF, 0xFFFF};
        r.cartesianTarget.x = 500.0f;
        r.cartesianTarget.z = 400.0f;
        return r;
    }
    MoveResult check(const MoveHelperParams& r, std::uint8_t cmdId = 1) {
        // The payload is filler: moveHelper judges the request in r. That is why the time 0x0102
        // inside kMoveAxes does not lead to a refusal here.
        return moves.moveHelper(r, paramsFor(kMoveAxes, cmdId, {true}));
    }
};

TEST_F(MoveFixture, MoveAxesAbsolutePayloadDecodesFieldByField) {
    // Decoding is tested on its own, without the handlers, so a shifted field is found here and
    // not as an odd check code later. The floats in the payload are exact in binary, which makes
    // comparison by equality valid.
    const auto c = srci::deserializeCommand<srci::CMD::MoveAxesAbsolute>(kMoveAxes.data());
    EXPECT_EQ(c.header.type, 2101);
    EXPECT_EQ(c.triggerHeader.emitterID, (std::array<std::int8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(c.dynamicsParameters.vel, 5000);
    EXPECT_EQ(c.dynamicsParameters.accel, 2500);
    EXPECT_EQ(c.dynamicsParameters.decel, 0xFFFF);
    EXPECT_EQ(c.dynamicsParameters.jerk, 0xFFFF);
    EXPECT_EQ(c.toolNo, 3);
    EXPECT_EQ(c.blendingMode, 12);
    EXPECT_EQ(c.blendingParameter, (std::array<float, 2>{5.5f, 0.0f}));
    EXPECT_EQ(c.joint.joints, (std::array<float, 6>{10.0f, -20.0f, 30.5f, -40.0f, 50.0f, 60.25f}));
    // The seventh float of the joint block is kept apart from the six robot joints. In the
    // recorded target it becomes the last of seven joint values.
    EXPECT_EQ(c.joint.e1, 1.5f);
    EXPECT_TRUE(c.manipulation);
    // The bytes 0x01, 0x02 must read as 258. Two different bytes are used so that a swapped byte
    // order would show.
    EXPECT_EQ(c.time, 0x0102);
    EXPECT_EQ(c.jointExtended.axes, (std::array<float, 5>{1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
}

TEST_F(MoveFixture, CartesianMovePayloadDecodesFieldByFieldWithItsNibblesUnswapped) {
    const auto c = srci::deserializeCommand<srci::CMD::MoveCartesianAbsolute>(kMoveCartesian.data());
    EXPECT_EQ(c.header.type, 2103);
    EXPECT_EQ(c.dynamicsParameters.vel, 2550);
    EXPECT_EQ(c.dynamicsParameters.accel, 0);
    EXPECT_EQ(c.coordSystem.toolNo, 2);
    EXPECT_EQ(c.coordSystem.frameNo, 7);
    EXPECT_EQ(c.blendingMode, 12);
    EXPECT_EQ(c.oriMode, 3);
    EXPECT_EQ(c.blendingParameter, (std::array<float, 2>{25.0f, 0.0f}));
    EXPECT_EQ(c.position.x, 400.0f);
    EXPECT_EQ(c.position.y, -150.5f);
    EXPECT_EQ(c.position.z, 300.25f);
    EXPECT_EQ(c.position.rx, 180.0f);
    EXPECT_EQ(c.position.ry, -0.5f);
    EXPECT_EQ(c.position.rz, 90.0f);
    EXPECT_EQ(c.position.config, 0x05);
    const std::uint8_t turn[4] = {1, 2, 3, 4};
    // Compares the raw bytes of the turn numbers, so the test does not depend on the type of that
    // member, only on the bytes arriving in the order sent.
    EXPECT_EQ(std::memcmp(&c.position.turnNumber, turn, 4), 0);
    EXPECT_EQ(c.position.e1, 7.5f);
    EXPECT_TRUE(c.manipulation);
    EXPECT_EQ(c.turnMode, 2);
    // The two bytes stay as received. Splitting them into shoulder, elbow and wrist belongs to the
    // later steps.
    EXPECT_EQ(c.configMode, (std::array<std::uint8_t, 2>{0x21, 0x03}));
    EXPECT_EQ(c.time, 0);
    EXPECT_EQ(c.positionExtended.axes, (std::array<float, 5>{1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
}

// The checks in their order, each failing one overwriting the code: the
// request starts as a linear move the robot's configuration accepts.
TEST_F(MoveFixture, TheCheckPassAnswersTheLastFailingChecksCode) {
    using Edit = std::function<void(MoveHelperParams&, ParameterList&, srci::api::SrciConfiguration&, MoveRobot&)>;
    // An edit changes the request, the linear parameter list, the configuration or the robot, and
    // code is the expected check code, with 0 for an accepted request.
    struct Case {
        const char* name;
        Edit edit;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"accepted as it stands", [](auto&, auto&, auto&, auto&) {}, 0},
        {"blending 2 allowed, parameter 100",
         [](auto& r, auto& l, auto&, auto&) {
             // Each blending mode has its own support flag; index 0 belongs to mode 2, index 3 to
             // mode 10 and index 4 to mode 11. Without the flag the mode is refused before its
             // parameter is looked at.
             l.blendingModeSupported[0] = true;
             r.blendingMode = 2;
             r.blendingParameter = {100.0f, 0.0f};
         },
         0},
        {"blending 2 allowed, parameter 100.5",
         [](auto& r, auto& l, auto&, auto&) {
             l.blendingModeSupported[0] = true;
             // 100.5 is just above the upper limit of this mode's parameter, while the case before
             // shows that 100 itself is still allowed.
             r.blendingMode = 2;
             r.blendingParameter = {100.5f, 0.0f};
         },
         0x8D04},
        {"blending 2 not allowed: the flag before the range",
         [](auto& r, auto&, auto&, auto&) {
             // Both the missing flag and the 100.5 would fail. The flag's code is the answer, so
             // inside the blending check the first failure counts, although between separate
             // checks the last one does.
             r.blendingMode = 2;
             r.blendingParameter = {100.5f, 0.0f};
         },
         0x8E05},
        {"blending 10 with 5 and -1",
         [](auto& r, auto& l, auto&, auto&) {
             l.blendingModeSupported[3] = true;
             r.blendingMode = 10;
             // The first parameter is fine and only the second is negative, so this case fails
             // only if both parameters of mode 10 are checked.
             r.blendingParameter = {5.0f, -1.0f};
         },
         0x8D04},
        {"blending 11 with -0.1",
         [](auto& r, auto& l, auto&, auto&) {
             l.blendingModeSupported[4] = true;
             r.blendingMode = 11;
             r.blendingParameter = {-0.1f, 0.0f};
         },
         0x8D04},
        {"blending 12 radius 25", [](auto& r, auto&, auto&, auto&) { r.blendingMode = 12; r.blendingParameter = {25.0f, 0.0f}; }, 0},
        {"blending 12 radius -1", [](auto& r, auto&, auto&, auto&) { r.blendingMode = 12; r.blendingParameter = {-1.0f, 0.0f}; }, 0x8D04},
        {"blending 1 undefined", [](auto& r, auto&, auto&, auto&) { r.blendingMode = 1; }, 0x8D03},
        {"blending 13 undefined", [](auto& r, auto&, auto&, auto&) { r.blendingMode = 13; }, 0x8D03},
        {"orientation 0 with every flag",
         [](auto& r, auto& l, auto&, auto&) {
             // All the support flags are set to show that orientation 0 is refused as a value and
             // not for lack of support. The next case is the reverse: orientation 1 passes with no
             // flag set.
             l.oriModeSupported = {true, true, true};
             r.oriMode = 0;
         },
         0x8D22},
        {"orientation 1 without flags", [](auto& r, auto& l, auto&, auto&) { l.oriModeSupported = {}; r.oriMode = 1; }, 0},
        {"orientation 2 not supported", [](auto& r, auto&, auto&, auto&) { r.oriMode = 2; }, 0x8E08},
        {"orientation 5", [](auto& r, auto&, auto&, auto&) { r.oriMode = 5; }, 0x8D22},
        {"mixed nibbles without mixed support",
         [](auto& r, auto& l, auto&, auto&) {
             // Every single value is allowed for each joint, so the mix of shoulder 1, elbow 2 and
             // wrist 1 is left as the sole reason for 0x8E19.
             l.mixedConfigSupported = false;
             l.shoulderConfigSupported.fill(true);
             l.elbowConfigSupported.fill(true);
             l.wristConfigSupported.fill(true);
             r.configMode = {0x21, 0x01};
         },
         0x8E19},
        {"shoulder 5 and wrist 7: the wrist is checked later", [](auto& r, auto&, auto&, auto&) { r.configMode = {0x15, 0x07}; }, 0x8D41},
        {"shoulder 5", [](auto& r, auto&, auto&, auto&) { r.configMode = {0x15, 0x01}; }, 0x8D40},
        {"elbow 5", [](auto& r, auto&, auto&, auto&) { r.configMode = {0x51, 0x01}; }, 0x8D05},
        {"nibble 0 not supported by the linear list", [](auto& r, auto&, auto&, auto&) { r.configMode = {0x00, 0x00}; }, 0x8E09},
        {"turn mode 0 not supported", [](auto& r, auto&, auto&, auto&) { r.turnMode = 0; }, 0x8E10},
        {"turn mode 3", [](auto& r, auto&, auto&, auto&) { r.turnMode = 3; }, 0x8D37},
        {"turn mode 3 and tool 25: the tool is checked later",
         [](auto& r, auto&, auto&, auto&) {
             // Two independent failures. Turn mode 3 alone gives 0x8D37, but the tool check runs
             // later and overwrites it with 0x8D35.
             r.turnMode = 3;
             r.coordSystem.toolNo = 25;
         },
         0x8D35},
        {"tool not available", [](auto&, auto&, auto&, auto& robot) { robot.toolsAvailable = false; }, 0x8D35},
        {"frame 20", [](auto& r, auto&, auto&, auto&) { r.coordSystem.frameNo = 20; }, 0x8D08},
        {"frame not available", [](auto&, auto&, auto&, auto& robot) { robot.framesAvailable = false; }, 0x8D08},
        {"velocity at the maximum rate",
         [](auto& r, auto&, auto& c, auto&) {
             c.velocityRateMax = 100.0;
             // The value counts hundredths of a percent: 10000 is exactly 100 % and passes, while
             // 10001 in the next case is 100.01 % and fails. The limits are inclusive.
             r.dynamicsParameters.vel = 10000;
         },
         0},
        {"velocity above the maximum rate",
         [](auto& r, auto&, auto& c, auto&) {
             c.velocityRateMax = 100.0;
             r.dynamicsParameters.vel = 10001;
         },
         0x8D38},
        {"velocity below the minimum rate",
         [](auto& r, auto&, auto& c, auto&) {
             c.velocityRateMin = 1.0;
             // 99 is 0.99 %, just under the minimum of 1 %.
             r.dynamicsParameters.vel = 99;
         },
         0x8D38},
        {"acceleration above the maximum rate",
         [](auto& r, auto&, auto& c, auto&) {
             c.accelerationRateMax = 50.0;
             // 5001 is 50.01 % against a maximum of 50 %.
             r.dynamicsParameters.accel = 5001;
         },
         0x8D01},
        {"deceleration 0 while not supported", [](auto& r, auto&, auto&, auto&) { r.dynamicsParameters.decel = 0; }, 0x8E03},
        {"deceleration outside its rates",
         [](auto& r, auto& l, auto& c, auto&) {
             // Support has to be switched on first, otherwise 0x8E03 would answer before the range
             // is looked at. The value 50 is 0.5 %, below the minimum of 1 %.
             l.decelerationSupported = true;
             c.decelerationRateMin = 1.0;
             c.decelerationRateMax = 100.0;
             r.dynamicsParameters.decel = 50;
         },
         0x8D06},
        {"jerk while not supported", [](auto& r, auto&, auto&, auto&) { r.dynamicsParameters.jerk = 100; }, 0x8E04},
        {"jerk outside its rates",
         [](auto& r, auto& l, auto& c, auto&) {
             l.jerkSupported = true;
             c.jerkRateMin = 1.0;
             c.jerkRateMax = 100.0;
             // 10001 is 100.01 %, just above the maximum of 100 %.
             r.dynamicsParameters.jerk = 10001;
         },
         0x8D11},
        {"time not supported", [](auto& r, auto&, auto&, auto&) { r.time = 5; }, 0x8E06},
        {"time after a tool failure",
         [](auto& r, auto&, auto&, auto&) {
             // The time check still runs after the tool failure and its code replaces 0x8D35.
             r.coordSystem.toolNo = 25;
             r.time = 5;
         },
         0x8E06},
        {"time supported", [](auto& r, auto& l, auto&, auto&) { l.timeSupported = true; r.time = 5; }, 0},
        {"dynamics failure, then the time check replaces it",
         [](auto& r, auto&, auto& c, auto&) {
             c.velocityRateMax = 100.0;
             r.dynamicsParameters.vel = 20000;
             // Velocity 20000 is 200 %, a failure in its own right, yet the answer is the time's
             // 0x8E06. The following case allows the time, and then the velocity's code remains.
             r.time = 5;
         },
         0x8E06},
        {"dynamics failure with time supported ends the checks",
         [](auto& r, auto& l, auto& c, auto&) {
             l.timeSupported = true;
             c.velocityRateMax = 100.0;
             r.dynamicsParameters.vel = 20000;
             r.time = 5;
         },
         0x8D38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Edits change the configuration and the robot, and an accepted request leaves its target
        // in entry 1. All three are restored so that a case starts clean; without the entry's
        // reset, targetPlanned would still be 1 in a refused case after an accepted one.
        configuration = srci::api::robotConfiguration();
        robot = MoveRobot{};
        data->acr[1].reset();
        MoveHelperParams r = linearRequest();
        c.edit(r, list(MotionMode::MOTION_MODE_LINEAR_ABSOLUTE), configuration, robot);
        const MoveResult result = check(r);
        EXPECT_EQ(result.checkCode, c.code);
        EXPECT_EQ(result.execCode, 0);
        EXPECT_FALSE(result.busy || result.done || result.aborted || result.interrupted);
        // The target is recorded only when the checks pass, so a refused request leaves nothing
        // that a later hand-over could pick up.
        EXPECT_EQ(data->acr[1].targetPlanned, c.code == 0 ? 1 : 0);
        // A check pass must not touch the robot side, whatever its outcome.
        EXPECT_TRUE(robot.calls.empty());
    }
}

TEST_F(MoveFixture, AMotionModeWithoutParameterListIsAnInternalError) {
    // Removing the list leaves the checks without rules for the mode. The request is then refused
    // with 0x8FFF instead of passing unchecked.
    configuration.motionModeParameters.erase(MotionMode::MOTION_MODE_LINEAR_ABSOLUTE);
    EXPECT_EQ(check(linearRequest()).checkCode, 0x8FFF);
    EXPECT_EQ(robot.logged(Severity::Fatal, "moveHelper: parameter list of MotionMode MOTION_MODE_LINEAR_ABSOLUTE is "
                                            "not set in SrciConfiguration. Please check"),
              1);
    // Comparing the complete list shows that the error was signalled once and that nothing else
    // was raised.
    EXPECT_EQ(transactions, std::vector<std::uint8_t>{srci::Transaction::RI_ERROR});
}

// With the robot's configuration a direct move takes every nibble value in
// any mix, a linear one only the nibble 1 throughout.
TEST_F(MoveFixture, TheRobotsConfigurationTakesEveryNibbleForDirectMovesAndOnlyOneForLinearOnes) {
    // Runs through 5 * 5 * 5 = 125 combinations of the values 0 to 4, the range the checks know; 5
    // is refused as undefined in the table of checks.
    for (std::uint8_t s = 0; s <= 4; ++s) {
        for (std::uint8_t e = 0; e <= 4; ++e) {
            for (std::uint8_t w = 0; w <= 4; ++w) {
                MoveHelperParams r = linearRequest();
                // Builds the two bytes from the three values: shoulder 1, elbow 2 and wrist 3 give
                // 0x21, 0x03.
                r.configMode = {static_cast<std::uint8_t>(s | (e << 4)), w};
                const bool ones = s == 1 && e == 1 && w == 1;
                // Entry 1 is not reset here. The codes still follow each request, so a recorded
                // target does not make later calls skip the checks. The int casts print the values
                // as numbers, since a uint8_t would print as a character.
                EXPECT_EQ(check(r).checkCode == 0, ones) << int(s) << int(e) << int(w);
                // The same nibbles are sent again as a direct move, so the difference in the
                // answers comes from the parameter list of the mode alone.
                r.cmdType = 2102;
                r.motionMode = static_cast<std::uint8_t>(MotionMode::MOTION_MODE_DIRECT_ABSOLUTE);
                EXPECT_EQ(check(r).checkCode, 0) << int(s) << int(e) << int(w);
            }
        }
    }
}

TEST_F(MoveFixture, DynamicsAreCheckedAgainstTheSwitchesOfTheirCaller) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        // Selects the switches for ReturnToPrimary in place of those in the mode's parameter list.
        bool forReturnToPrimary;
        srci::SRCITypes::DynamicsParameters dyn;
        std::uint16_t code;
    };
    // The general and the ReturnToPrimary deceleration are on while the joint mode's list has
    // none, so the three sources give different answers and a case shows which one was used.
    configuration.decelerationSupported = true;
    configuration.decelerationRateMin = 1.0;
    configuration.decelerationRateMax = 100.0;
    configuration.returnToPrimaryDecelerationSupported = true;
    configuration.returnToPrimaryJerkSupported = false;
    configuration.velocityRateMin = 10.0;
    const Case cases[] = {
        {"no mode: the general deceleration switch", 255, false, {5000, 5000, 50, 0xFFFF}, 0x8D06},
        {"joint mode: its list has no deceleration", 3, false, {5000, 5000, 50, 0xFFFF}, 0x8E03},
        {"return to primary: its own deceleration switch", 3, true, {5000, 5000, 5000, 0xFFFF}, 0},
        {"return to primary: its own jerk switch", 3, true, {5000, 5000, 5000, 0}, 0x8E04},
        {"velocity 0 is the minimum, never out of range", 3, false, {0, 5000, 0xFFFF, 0xFFFF}, 0},
        {"velocity 0xFFFF is the default, never out of range", 3, false, {0xFFFF, 5000, 0xFFFF, 0xFFFF}, 0},
        {"velocity below the minimum", 3, false, {999, 5000, 0xFFFF, 0xFFFF}, 0x8D38},
        {"velocity before acceleration", 3, false, {999, 0xFFFE, 0xFFFF, 0xFFFF}, 0x8D38},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(moves.validateDynamicsParameters(c.dyn, static_cast<MotionMode>(c.mode), c.forReturnToPrimary), c.code)
            << c.name;
    }
    // Erased after the table because the cases above need the configuration whole. This entry
    // point logs under its own name, so the message differs from moveHelper's.
    configuration.motionModeParameters.erase(MotionMode::MOTION_MODE_PTP_ABSOLUTE);
    EXPECT_EQ(moves.validateDynamicsParameters({}, MotionMode::MOTION_MODE_PTP_ABSOLUTE, false), 0x8FFF);
    EXPECT_EQ(robot.logged(Severity::Fatal, "validateDynamicsParameters: parameter list of MotionMode "
                                            "MOTION_MODE_PTP_ABSOLUTE is not set in SrciConfiguration. Please check"),
              1);
}

// The entry keeps the target of the call that first passed the checks,
// with the nibbles in place of the position's configuration bits (0x05:
// shoulder 3, elbow 2, wrist 2).
TEST_F(MoveFixture, TheEntryRecordsTheCheckedTargetOnceWithTheNibblesConfiguration) {
    struct Case {
        std::array<std::uint8_t, 2> configMode;
        // The expected values use the encoding of the recorded target, which differs from that of
        // the nibbles: nibble 1 is expected as 4 and nibble 2 as 5, so 0x21, 0x03 leads to
        // shoulder 4 and elbow 5.
        std::int32_t shoulder, elbow, wrist;
    };
    const Case cases[] = {
        {{0x21, 0x03}, 4, 5, 2},
        {{0x00, 0x00}, 3, 2, 2},
        {{0x43, 0x04}, 3, 2, 3},
        {{0x12, 0x02}, 5, 4, 5},
    };
    std::uint8_t id = 1;
    for (const Case& c : cases) {
        // The bytes still carry type 2103. The mixed nibbles are accepted all the same, since the
        // handler called decides that the rules of the direct move apply.
        auto bytes = patched(kMoveCartesian, kCartesianConfig, c.configMode[0]);
        bytes[kCartesianConfig + 1] = c.configMode[1];
        SrciCommandResponse rsp;
        moves.moveDirectAbsolute(paramsFor(bytes, id, {true}), rsp);
        // A refused call would record no target, and the comparisons below would then only
        // describe an empty entry.
        ASSERT_FALSE(rsp.error) << rsp.errorCode;
        const ACR::ACREntries& e = data->acr[id];
        EXPECT_EQ(e.targetPlanned, 1);
        EXPECT_EQ(e.plannedToolNo, 2);
        EXPECT_EQ(e.plannedFrameNo, 7);
        EXPECT_FALSE(e.target.isJoint);
        const auto& t = e.target.cartesian;
        EXPECT_EQ((std::array<double, 6>{t.x, t.y, t.z, t.rx, t.ry, t.rz}),
                  (std::array<double, 6>{400.0, -150.5, 300.25, 180.0, -0.5, 90.0}));
        EXPECT_EQ((std::array<std::int32_t, 3>{t.shoulder, t.elbow, t.wrist}),
                  (std::array<std::int32_t, 3>{c.shoulder, c.elbow, c.wrist}));
        EXPECT_EQ(t.e1, 7.5);
        EXPECT_EQ(t.ext, (std::array<double, 5>{})) << "the direct move keeps its external axes";
        // A fresh entry for each case is needed because an entry keeps its first target and would
        // ignore the later configurations.
        ++id;
    }
    // A later call with another target reuses the recorded one.
    SrciCommandResponse rsp;
    // Clearing byte 31 turns x from 400 (0x43C80000) into 128 (0x43000000). The entry must still
    // read 400, so what was checked first is what would be driven.
    moves.moveDirectAbsolute(paramsFor(patched(kMoveCartesian, 31, 0x00), 1, {true}), rsp);
    EXPECT_EQ(data->acr[1].target.cartesian.x, 400.0);

    // The linear move carries its external axes, the joint move its joints.
    moves.moveLinearAbsolute(paramsFor(linearBytes(),
                                       10, {true}),
                             rsp);
    auto& linear = data->acr[10];
    ASSERT_EQ(linear.targetPlanned, 1) << rsp.errorCode;
    // The payload's external axes reach the linear target, while the direct moves above leave them
    // at zero although their payload carries the same five values.
    EXPECT_EQ(linear.target.cartesian.ext, (std::array<double, 5>{1.0, 2.0, 3.0, 4.0, 5.0}));
    moves.moveAxesAbsolute(paramsFor(axesBytes(), 11, {true}), rsp);
    const auto& axes = data->acr[11];
    ASSERT_EQ(axes.targetPlanned, 1) << rsp.errorCode;
    EXPECT_TRUE(axes.target.isJoint);
    EXPECT_EQ(axes.target.joint.joints, (std::array<double, 7>{10.0, -20.0, 30.5, -40.0, 50.0, 60.25, 1.5}));
    EXPECT_EQ(axes.plannedToolNo, 3);
    // A joint target has no frame, so the recorded frame number is 0.
    EXPECT_EQ(axes.plannedFrameNo, 0);
}

TEST_F(MoveFixture, TheCheckPassOfAHandlerAnswersItsCodeAndNothingElse) {
    SrciCommandResponse rsp;
    moves.moveAxesAbsolute(paramsFor(kMoveAxes, 4, {true}), rsp);  // time 0x0102, not supported
    EXPECT_TRUE(rsp.error);
    EXPECT_EQ(rsp.errorCode, 0x8E06);
    EXPECT_FALSE(rsp.busy || rsp.done);
    EXPECT_EQ(rsp.length, 10);
    // 0xFFFF stands for an unknown progress, as no move exists yet. On a hand-over the same two
    // bytes read 0.
    EXPECT_EQ(u16At(rsp, 8), 0xFFFF);
    EXPECT_TRUE(robot.calls.empty());
}

// 5000 and 2500 are 50 % and 25 % of the reference dynamics (2000 mm/s,
// 4000 mm/s^2); decelerations and jerks the joint mode does not support
// keep their defaults.
TEST_F(MoveFixture, HandOverSendsTheRecordedJointTargetWithScaledDynamics) {
    // Set after the handlers were built, so the expected 1 in the motion parameters shows that the
    // setting is read when the move is sent.
    settings.waitAtBlendingZone = true;
    SrciCommandResponse rsp;
    moves.moveAxesAbsolute(paramsFor(axesBytes(), 9, {false, true}), rsp);
    ASSERT_EQ(robot.calls, std::vector<std::string>{"initiateMoveJoints(joints)"});
    EXPECT_EQ(robot.lastJoint.joints, (std::array<double, 7>{10.0, -20.0, 30.5, -40.0, 50.0, 60.25, 1.5}));
    // The external axes travel in their own array, apart from the seven joint values.
    EXPECT_EQ(robot.lastJoint.extJoints, (std::array<double, 5>{1.0, 2.0, 3.0, 4.0, 5.0}));
    EXPECT_EQ(robot.lastTool, 3);
    const srci::api::MotionParameters& p = robot.lastParams;
    // 5000 hundredths are 50 %, and 50 % of 2000 gives the 1000 expected below. The acceleration's
    // 2500 is 25 % of 4000 and also gives 1000, so the percentages are what tells the two apart.
    EXPECT_DOUBLE_EQ(p.velocityPercent, 50.0);
    EXPECT_DOUBLE_EQ(p.accelerationPercent, 25.0);
    EXPECT_DOUBLE_EQ(p.velocity, 1000.0);
    EXPECT_DOUBLE_EQ(p.acceleration, 1000.0);
    EXPECT_DOUBLE_EQ(p.secondVelocity, 112.5);
    EXPECT_DOUBLE_EQ(p.decelerationPercent, 100.0);
    EXPECT_DOUBLE_EQ(p.deceleration, 1e9);
    EXPECT_DOUBLE_EQ(p.jerk, 1e9);
    EXPECT_EQ(p.cmdId, 9);
    EXPECT_EQ(p.blendingMode, 12);
    EXPECT_EQ(p.waitAtBlendingZone, 1);
    EXPECT_EQ(p.blendingParameter, (std::array<float, 2>{5.5f, 0.0f}));
    // The double reports the new move as buffered, which is neither busy nor done, so no flag is
    // set right after the hand-over.
    EXPECT_FALSE(rsp.busy || rsp.done || rsp.error);
    EXPECT_EQ(rsp.length, 10);
    EXPECT_EQ(u16At(rsp, 8), 0);
    EXPECT_EQ(robot.logged(Severity::Debug, "Add new motion command to planner (cmdID: 9, motionMode: "
                                            "MOTION_MODE_PTP_ABSOLUTE)"),
              1);
}

TEST_F(MoveFixture, PercentagesComeFromTheDefaultsTheMinimumOrTheValue) {
    struct Case {
        std::uint16_t value;
        double percent;
    };
    // Minimum rates that differ from each other and from the defaults show which source a
    // percentage came from.
    configuration.velocityRateMin = 2.5;
    configuration.accelerationRateMin = 1.5;
    // 0xFFFF takes the robot's default of 50 %, 0 takes the configured minimum of 2.5 %, and 2550
    // is read directly as 25.5 %.
    const Case velocities[] = {{0xFFFF, 50.0}, {0, 2.5}, {2550, 25.5}};
    const Case accelerations[] = {{0xFFFF, 40.0}, {0, 1.5}, {2550, 25.5}};
    for (std::size_t k = 0; k < 3; ++k) {
        MoveHelperParams r = linearRequest();
        r.dynamicsParameters.vel = velocities[k].value;
        r.dynamicsParameters.accel = accelerations[k].value;
        // Returns the entry to its initial state, so each round is a first hand-over and not a
        // repeat on a used entry.
        data->acr[2].reset();
        moves.moveHelper(r, paramsFor(kMoveCartesian, 2, {false, true}));
        EXPECT_DOUBLE_EQ(robot.lastParams.velocityPercent, velocities[k].percent) << k;
        EXPECT_DOUBLE_EQ(robot.lastParams.velocity, 2000.0 * velocities[k].percent / 100.0) << k;
        EXPECT_DOUBLE_EQ(robot.lastParams.accelerationPercent, accelerations[k].percent) << k;
    }
    // A supported deceleration and jerk follow the same rule.
    ParameterList& l = list(MotionMode::MOTION_MODE_LINEAR_ABSOLUTE);
    // Support and rates must both be set. The first lets a value through at all, the second gives
    // the range in which 1000, or 10 %, is accepted.
    l.decelerationSupported = l.jerkSupported = true;
    configuration.decelerationRateMin = configuration.jerkRateMin = 1.0;
    configuration.decelerationRateMax = configuration.jerkRateMax = 100.0;
    MoveHelperParams r = linearRequest();
    r.dynamicsParameters.decel = 0xFFFF;
    r.dynamicsParameters.jerk = 1000;
    data->acr[2].reset();
    moves.moveHelper(r, paramsFor(kMoveCartesian, 2, {false, true}));
    // The default of 30 % is taken from a reference of 8000, which gives 2400. The jerk's 10 % of
    // 16000 gives 1600.
    EXPECT_DOUBLE_EQ(robot.lastParams.decelerationPercent, 30.0);
    EXPECT_DOUBLE_EQ(robot.lastParams.deceleration, 2400.0);
    EXPECT_DOUBLE_EQ(robot.lastParams.jerkPercent, 10.0);
    EXPECT_DOUBLE_EQ(robot.lastParams.jerk, 1600.0);
}

TEST_F(MoveFixture, HandOverFailuresAnswerTheRobotSidesCode) {
    struct Case {
        const char* name;
        SrciFunctionResult answer;
        std::uint16_t code;
        const char* fatal;
    };
    // The robot side's own code is passed on where there is one. Without a code the response still
    // needs a nonzero one, so 0x8FFF stands in, as it does for an operation that is not
    // implemented.
    const Case cases[] = {
        {"not implemented", SrciFunctionResult::notImplemented(), 0x8FFF,
         "MoveHelper: Firmware function is not implemented: initiateMoveLinear"},
        {"error with a code", SrciFunctionResult::error(0x6C03), 0x6C03, nullptr},
        {"error without a code", SrciFunctionResult::error(0), 0x8FFF, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The messages and the entry are cleared so that the count of 1 belongs to this case and
        // the move is handed over anew.
        robot.logs.clear();
        robot.moveAnswer = c.answer;
        data->acr[3].reset();
        SrciCommandResponse rsp;
        moves.moveLinearAbsolute(paramsFor(linearBytes(),
                                           3, {false, true}),
                                 rsp);
        EXPECT_TRUE(rsp.error);
        EXPECT_EQ(rsp.errorCode, c.code);
        // The linear answer is 14 bytes long: the progress at 8 is followed by the remaining time
        // at 10, where -1 stands for unknown. It is filled in even when the command fails.
        EXPECT_EQ(rsp.length, 14);
        EXPECT_EQ(u16At(rsp, 8), 0);
        EXPECT_EQ(f32At(rsp, 10), -1.0f);
        if (c.fatal != nullptr) { EXPECT_EQ(robot.logged(Severity::Fatal, c.fatal), 1); }
    }
}

TEST_F(MoveFixture, UnreadableDynamicsStillMoveWithTheDefaultParameters) {
    // 0x1234 is 4660 in decimal, which is how the code appears in the log message below.
    robot.referenceAnswer = SrciFunctionResult::error(0x1234);
    moves.moveHelper(linearRequest(), paramsFor(kMoveCartesian, 2, {false, true}));
    EXPECT_EQ(robot.calls, std::vector<std::string>{"initiateMoveLinear"});
    // The requested 50 % cannot be scaled without the reference values. The parameters stay at
    // their defaults, and the failure shows in the log and not in a refused move.
    EXPECT_DOUBLE_EQ(robot.lastParams.velocityPercent, 100.0);
    EXPECT_DOUBLE_EQ(robot.lastParams.velocity, 5000.0);
    EXPECT_DOUBLE_EQ(robot.lastParams.acceleration, 5000.0);
    EXPECT_EQ(robot.logged(Severity::Fatal, "Move Helper: getReferenceDynamicsData failed: 4660"), 1);
}

// The robot side's move state becomes the response; progress in
// hundredths of a percent only between 0 and 100.
TEST_F(MoveFixture, LaterCallsTurnTheMoveStateIntoFlagsProgressAndRemainingTime) {
    struct Case {
        const char* name;
        MoveCommandState state;
        double progress, remaining;
        bool busy, done, aborted, interrupted;
        std::uint16_t progressOut;
        float remainingOut;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"active", MoveCommandState::Active, 42.5, 1.5, true, false, false, false, 4250, 1.5f, 0},
        {"buffered", MoveCommandState::Buffered, -1.0, -1.0, false, false, false, false, 0xFFFF, -1.0f, 0},
        {"done", MoveCommandState::Done, 100.0, 0.0, false, true, false, false, 10000, 0.0f, 0},
        {"progress above 100", MoveCommandState::Active, 150.0, 2.0, true, false, false, false, 0xFFFF, 2.0f, 0},
        {"aborted", MoveCommandState::Aborted, 10.0, -1.0, false, false, true, false, 1000, -1.0f, 0},
        {"interrupted", MoveCommandState::Interrupted, 20.0, 3.0, false, false, false, true, 2000, 3.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is rebuilt for each case, since these follow-up calls read everything they
        // report from it. Entry 5 was never handed over, which the follow-up does not need.
        robot.state = {};
        robot.state.valid = 1;
        robot.state.state = c.state;
        robot.state.progress = c.progress;
        robot.state.remaining = c.remaining;
        SrciCommandResponse rsp;
        moves.moveLinearAbsolute(paramsFor(linearBytes(),
                                           5, {}),
                                 rsp);
        EXPECT_EQ(rsp.busy, c.busy);
        EXPECT_EQ(rsp.done, c.done);
        EXPECT_EQ(rsp.aborted, c.aborted);
        EXPECT_EQ(rsp.interrupted, c.interrupted);
        EXPECT_EQ(rsp.error, c.code != 0);
        EXPECT_EQ(u16At(rsp, 8), c.progressOut);
        EXPECT_EQ(f32At(rsp, 10), c.remainingOut);
    }
    // Following the move also publishes the tool and frame of its payload in the shared scheduler
    // state.
    EXPECT_EQ(scheduler.activeToolNo, 2);
    EXPECT_EQ(scheduler.activeFrameNo, 7);
}

TEST_F(MoveFixture, MotionErrorsInvalidEntriesAndWarningsReachTheResponseAndTheLog) {
    const auto bytes = linearBytes();
    SrciCommandResponse rsp;
    robot.state.valid = 1;
    robot.state.state = MoveCommandState::Error;
    robot.state.errorCode = 0x6C01;  // a collision is reported as a motion error
    robot.state.errorText = "collision";
    moves.moveLinearAbsolute(paramsFor(bytes, 5, {}), rsp);
    EXPECT_TRUE(rsp.error);
    EXPECT_EQ(rsp.errorCode, 0x6C02);

    // The response is cleared so that the error of the previous call cannot be mistaken for the
    // answer of this one. The robot's state is still the error.
    rsp = {};
    moves.moveLinearAbsolute(paramsFor(bytes, 5, {false, false, false, true}), rsp);
    EXPECT_FALSE(rsp.error) << "an error while interrupting reads as interrupted";
    EXPECT_TRUE(rsp.interrupted);

    rsp = {};
    // A default state is not valid, which means that the robot side knows no such move. It is
    // reported as an internal error instead of being taken for an idle or finished move.
    robot.state = {};
    moves.moveLinearAbsolute(paramsFor(bytes, 5, {}), rsp);
    EXPECT_EQ(rsp.errorCode, 0x8FFF);
    EXPECT_EQ(robot.logged(Severity::Error, "The move command is invalid."), 1);

    robot.state.valid = 1;
    robot.state.state = MoveCommandState::Active;
    robot.state.warningCode = 0x7001;
    // Three calls see the same warning but one message is expected. The entry's warningReported
    // remembers that it was written, so the log is not filled while the move is polled.
    for (int k = 0; k < 3; ++k) moves.moveLinearAbsolute(paramsFor(bytes, 5, {}), rsp);
    EXPECT_EQ(robot.logged(Severity::Warn, "Motion kernel warning: 0x7001: Minimum endpoint distance for blending "
                                           "violated (ignoring blending)"),
              1);
    EXPECT_EQ(data->acr[5].warningReported, 1);
}

// An interrupted move resumes by itself; the flags stop or hold it.
TEST_F(MoveFixture, AbortAndInterruptReachTheRobotSide) {
    struct Case {
        const char* name;
        MoveCommandState state;
        bool abort, interrupt;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"interrupted, nothing holds it", MoveCommandState::Interrupted, false, false, {"initiateContinue"}},
        {"interrupted and interrupting", MoveCommandState::Interrupted, false, true, {"initiateInterrupt"}},
        {"interrupted and aborting", MoveCommandState::Interrupted, true, true, {"initiateClearPathPlanner"}},
        {"active and aborting", MoveCommandState::Active, true, true, {"initiateClearPathPlanner"}},
        {"active and interrupting", MoveCommandState::Active, false, true, {"initiateInterrupt"}},
        {"active", MoveCommandState::Active, false, false, {}},
    };
    for (const Case& c : cases) {
        // The calls are emptied so that the comparison covers this case alone, including the last
        // one, where nothing at all may be sent.
        robot.calls.clear();
        robot.state = {};
        robot.state.valid = 1;
        robot.state.state = c.state;
        moves.moveHelper(linearRequest(), paramsFor(kMoveCartesian, 6, {false, false, c.abort, c.interrupt}));
        EXPECT_EQ(robot.calls, c.calls) << c.name;
    }
    // A blended move reads Done in its blend window; aborted there, it ends
    // as the clear leaves it, not as the window read before.
    robot.state = {};
    robot.state.valid = 1;
    // Here the state reads Done before the call and Aborted after the clear. The expected result
    // therefore requires that the state is read again once the clear has been sent.
    robot.state.state = MoveCommandState::Done;
    const MoveResult inWindow =
        moves.moveHelper(linearRequest(), paramsFor(kMoveCartesian, 6, {false, false, true, false}));
    EXPECT_TRUE(inWindow.aborted);
    EXPECT_FALSE(inWindow.done);
    // On the hand-over the flag goes first, then the move.
    robot.calls.clear();
    data->acr[7].reset();
    moves.moveHelper(linearRequest(), paramsFor(kMoveCartesian, 7, {false, true, true, false}));
    // In the reverse order the clear would throw away the move that was just queued.
    EXPECT_EQ(robot.calls, (std::vector<std::string>{"initiateClearPathPlanner", "initiateMoveLinear"}));
}

// ReturnToPrimary: header 2104, dynamics, limit, tool, frame, time, mode
// bits (returnMode, trajectoryMode, enable, allowDifferences).
std::vector<std::uint8_t> returnPayload(float limit, std::uint8_t tool, std::uint8_t frame, std::uint8_t bits,
                                        std::array<std::uint16_t, 4> dyn = {5000, 5000, 0xFFFF, 0xFFFF}) {
    // The payload has 21 bytes: type 2104 with two zero bytes, 8 of dynamics, 4 of limit, tool at
    // 16, frame at 17, a zero time at 18 and the mode bits at 20.
    std::vector<std::uint8_t> b{0x08, 0x38, 0x00, 0x00};
    for (std::uint16_t v : dyn) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    std::uint32_t bits32 = 0;
    // Copies the float's bit pattern into an integer so that the loop can send it high byte first:
    // a limit of 1.0 is 0x3F800000 and becomes 0x3F, 0x80, 0x00, 0x00.
    std::memcpy(&bits32, &limit, 4);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(bits32 >> s));
    b.push_back(tool);
    b.push_back(frame);
    b.push_back(0);
    b.push_back(0);
    b.push_back(bits);
    return b;
}
// Masks for the last payload byte. A clear kDirect bit selects the linear path, and a clear
// kToPlannedTarget bit selects the saved position.
constexpr std::uint8_t kDirect = 0x02, kEnable = 0x04, kAllowDifferences = 0x08, kToPlannedTarget = 0x01;

struct ReturnFixture : MoveFixture {
    ReturnFixture() {
        // The saved data stands for the moment the program was left. The tests send tool 2 and
        // frame 3 to match it, and a different number is refused unless differences are allowed.
        scheduler.saved.toolNo = 2;
        scheduler.saved.frameNo = 3;
        scheduler.saved.position.cartesian.x = 100.0;
        scheduler.saved.position.cartesian.z = 300.0;
        scheduler.saved.position.cartesian.shoulder = 2;
        scheduler.saved.position.cartesian.elbow = 2;
        scheduler.saved.position.cartesian.wrist = 3;
        scheduler.saved.tool.z = 50.0;
        scheduler.saved.tool.id = 4;
        // The robot starts with the same tool and at the same position as saved, so a return
        // passes its comparisons until a test changes something.
        robot.tool = scheduler.saved.tool;
        robot.actual = scheduler.saved.position;
    }
    // Hands over under command id 8 unless told otherwise. No separate check pass is needed first,
    // as the hand-over does its own checks.
    SrciCommandResponse run(const std::vector<std::uint8_t>& bytes, Flags flags = {false, true}) {
        SrciCommandResponse rsp;
        moves.returnToPrimary(paramsFor(bytes, 8, flags), rsp);
        return rsp;
    }
};

TEST_F(ReturnFixture, ItDrivesBackToTheSavedPositionAndAnswersTheSavedToolAndFrame) {
    const SrciCommandResponse rsp = run(returnPayload(0.0f, 2, 3, kDirect | kEnable));
    ASSERT_EQ(robot.calls, std::vector<std::string>{"initiateMoveJoints(pose)"}) << rsp.errorCode;
    EXPECT_EQ(robot.lastCartesian.x, 100.0);
    EXPECT_EQ(robot.lastCartesian.z, 300.0);
    EXPECT_EQ((std::array<std::int32_t, 3>{robot.lastCartesian.shoulder, robot.lastCartesian.elbow,
                                           robot.lastCartesian.wrist}),
              (std::array<std::int32_t, 3>{2, 2, 3}));
    EXPECT_EQ(robot.lastTool, 2);
    EXPECT_EQ(robot.lastFrame, 3);
    EXPECT_FALSE(rsp.error);
    // This answer is laid out differently from that of the other moves: progress at 4, remaining
    // time at 6, and then the tool and frame numbers at 10 and 11.
    EXPECT_EQ(rsp.length, 12);
    EXPECT_EQ(u16At(rsp, 4), 0);
    EXPECT_EQ(f32At(rsp, 6), -1.0f);
    EXPECT_EQ(rsp.payload[10], 2);
    EXPECT_EQ(rsp.payload[11], 3);
    EXPECT_TRUE(moves.returnToPrimaryMemory().enable) << "kept while the move runs";

    robot.state.valid = 1;
    robot.state.state = MoveCommandState::Done;
    // Empty flags make this a follow-up call. It sees the finished move, reports it as done and
    // with that ends the life of the stored parameters.
    EXPECT_TRUE(run(returnPayload(0.0f, 2, 3, kDirect | kEnable), {}).done);
    EXPECT_FALSE(moves.returnToPrimaryMemory().enable) << "released when the command ends";
}

TEST_F(ReturnFixture, ToThePlannedJointTargetItGoesThroughTheForwardKinematics) {
    scheduler.returnTarget.target.isJoint = true;
    robot.kinematics = {120.0, 0.0, 290.0, 180.0, 0.0, 0.0, 3, 3, 2};
    // The robot is put on the planned target so that the limit of 1 mm holds. Measured from the
    // saved position (100, 0, 300) the distance would be sqrt(400 + 100), about 22.4 mm, and the
    // command would fail, so the limit must refer to the planned target.
    robot.actual.cartesian.x = 120.0;
    robot.actual.cartesian.z = 290.0;
    run(returnPayload(1.0f, 2, 3, kToPlannedTarget | kDirect | kEnable));
    EXPECT_EQ(robot.kinematicsFrame, 3);
    EXPECT_EQ(robot.kinematicsTool, 2);
    ASSERT_EQ(robot.calls, std::vector<std::string>{"initiateMoveJoints(pose)"});
    EXPECT_EQ(robot.lastCartesian.z, 290.0);
    EXPECT_EQ((std::array<std::int32_t, 3>{robot.lastCartesian.shoulder, robot.lastCartesian.elbow,
                                           robot.lastCartesian.wrist}),
              (std::array<std::int32_t, 3>{3, 3, 2}));
}

TEST_F(ReturnFixture, WithoutEnableAndAnEmptyMemoryItRunsWithZeros) {
    // The zeros count as real values in the checks. Nibble 0 has to be allowed in the linear list,
    // and a deceleration and jerk of 0 ask for the minimum, which needs support and valid rates.
    ParameterList& l = list(MotionMode::MOTION_MODE_LINEAR_ABSOLUTE);
    l.shoulderConfigSupported.fill(true);
    l.elbowConfigSupported.fill(true);
    l.wristConfigSupported.fill(true);
    l.decelerationSupported = l.jerkSupported = true;
    configuration.decelerationRateMin = configuration.jerkRateMin = 1.0;
    configuration.decelerationRateMax = configuration.jerkRateMax = 100.0;
    configuration.velocityRateMin = 2.0;
    // The request runs with tool and frame 0, so the saved numbers must be 0 as well or the
    // comparison would refuse it.
    scheduler.saved.toolNo = 0;
    scheduler.saved.frameNo = 0;
    robot.actual.cartesian.x = 5000.0;  // far away: limit 0 never fails
    // None of these values may have an effect: the limit of 99 would fail at a distance of 4900
    // mm, tool 7 would not match, and a velocity of 1, or 0.01 %, would lie below the minimum.
    run(returnPayload(99.0f, 7, 7, 0, {1, 2, 3, 4}));
    ASSERT_EQ(robot.calls, std::vector<std::string>{"initiateMoveLinear"});
    EXPECT_EQ(robot.lastTool, 0);
    EXPECT_EQ(robot.lastFrame, 0);
    // A velocity of 0 stands for the minimum rate, here 2 %.
    EXPECT_DOUBLE_EQ(robot.lastParams.velocityPercent, 2.0);
}

TEST_F(ReturnFixture, ChecksEndTheCommandAndEmptyTheMemory) {
    using Edit = std::function<void(ReturnFixture&)>;
    struct Case {
        const char* name;
        Edit edit;
        std::vector<std::uint8_t> payload;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"10.5 mm away with a limit of 10", [](ReturnFixture& f) { f.robot.actual.cartesian.y = 10.5; },
         returnPayload(10.0f, 2, 3, kDirect | kEnable), 0x8C07},
        {"10 mm away with a limit of 10", [](ReturnFixture& f) { f.robot.actual.cartesian.y = 10.0; },
         returnPayload(10.0f, 2, 3, kDirect | kEnable), 0},
        {"direct return not supported", [](ReturnFixture& f) { f.configuration.returnToPrimaryDirectSupported = false; },
         returnPayload(0.0f, 2, 3, kDirect | kEnable), 0x8E11},
        {"dynamics of the selected mode", [](ReturnFixture&) {}, returnPayload(0.0f, 2, 3, kDirect | kEnable, {5000, 5000, 0, 0xFFFF}),
         0x8E03},
        {"tool id changed", [](ReturnFixture& f) { f.robot.tool.id = 5; }, returnPayload(0.0f, 2, 3, kDirect | kEnable),
         0x8C14},
        {"another tool number", [](ReturnFixture&) {}, returnPayload(0.0f, 1, 3, kDirect | kEnable), 0x8C26},
        {"another frame number", [](ReturnFixture&) {}, returnPayload(0.0f, 2, 4, kDirect | kEnable), 0x8C27},
        {"tool z changed by 0.001 mm", [](ReturnFixture& f) { f.robot.tool.z = 50.001; },
         returnPayload(0.0f, 2, 3, kDirect | kEnable), 0x8C22},
        {"reference frame changed",
         [](ReturnFixture& f) {
             // The frame itself is made equal on both sides, including the number 6 of its
             // reference. Just the content of frame 6 differs, so the case passes only if the
             // comparison follows the reference.
             f.robot.frame.referenceFrame = 6;
             f.scheduler.saved.frame.referenceFrame = 6;
             f.robot.referenceFrame.rx = 1.0;
         },
         returnPayload(0.0f, 2, 3, kDirect | kEnable), 0x8C24},
        {"load inertia changed", [](ReturnFixture& f) { f.robot.load.iz = 0.5; },
         returnPayload(0.0f, 2, 3, kDirect | kEnable), 0x8C23},
        {"differences allowed", [](ReturnFixture& f) { f.robot.tool.z = 50.001; },
         returnPayload(0.0f, 1, 4, kDirect | kEnable | kAllowDifferences), 0},
        {"no actual position", [](ReturnFixture& f) { f.robot.positionAnswer = SrciFunctionResult::error(0); },
         returnPayload(0.0f, 2, 3, kDirect | kEnable), 0x8FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: first everything is restored, then the edit is applied. The robot's
        // tool and position are copied again because a new MoveRobot has neither.
        configuration = srci::api::robotConfiguration();
        robot = MoveRobot{};
        robot.tool = scheduler.saved.tool;
        robot.actual = scheduler.saved.position;
        // The case with the reference frame changes the saved frame, which belongs to the
        // scheduler state and is not restored with the robot or the configuration.
        scheduler.saved.frame = {};
        // An enabled memory from an earlier case would be used in place of this case's payload, so
        // it has to be emptied.
        moves.reset();
        data->acr[8].reset();
        c.edit(*this);
        const SrciCommandResponse rsp = run(c.payload);
        EXPECT_EQ(rsp.errorCode, c.code);
        EXPECT_EQ(rsp.error, c.code != 0);
        EXPECT_EQ(robot.calls.empty(), c.code != 0);
        // After a failure the memory is empty, and the next command starts from its own payload.
        // After a hand-over it stays, because the move is still running.
        EXPECT_EQ(moves.returnToPrimaryMemory().enable, c.code == 0);
    }
}

TEST_F(ReturnFixture, TheCheckPassAnswersNothingAndKeepsTheMemory) {
    const SrciCommandResponse rsp = run(returnPayload(0.0f, 2, 3, kDirect | kEnable), {true});
    EXPECT_FALSE(rsp.error || rsp.busy || rsp.done);
    // Unlike the check pass of the joint move, which fills 10 bytes, this one leaves the response
    // empty.
    EXPECT_EQ(rsp.length, 0);
    EXPECT_TRUE(moves.returnToPrimaryMemory().enable);
    EXPECT_TRUE(robot.calls.empty());
    // A later command runs with the stored values, whatever it carries.
    run(returnPayload(0.0f, 9, 9, 0));
    EXPECT_EQ(robot.calls, std::vector<std::string>{"initiateMoveJoints(pose)"});
    EXPECT_EQ(robot.lastTool, 2);
}

// The server with its scheduler installed: a MoveAxesAbsolute in the
// register goes to the planner, then follows the robot side's state until
// its DONE response.
struct SchedulerJoin : ::testing::Test {
    MoveRobot robot;
    srci::api::SrciConfiguration configuration = srci::api::robotConfiguration();
    // The server is built on the robot and the configuration, so both are declared before it and
    // outlive it.
    std::unique_ptr<srci::SRCI> server = std::make_unique<srci::SRCI>(robot, configuration);
    srci::CommandRegistration registration;

    SchedulerJoin() {
        server->log().setLogLevel(3);
        // The scheduler is installed before the states are set and before a command arrives, since
        // step() relies on it to carry commands to the planner.
        server->installScheduler();
        srci::ServerStates& s = server->states();
        // Together these states put the server in a condition in which it executes sequence
        // commands. They are set directly because the double keeps the power poll pending and
        // would not lead the server there.
        s.riState = srci::RiState::SYNCHRONIZED;
        s.raSequenceState = srci::RaSequenceState::SEQ_EXECUTING;
        s.raPowerState = srci::RaPowerState::POWER_ENABLED;
        s.operationMode = 4;
    }
    ACR::ACREntries& entry(std::uint8_t id) { return server->cycle().data().acr[id]; }
    // Places a complete command in its entry as if it had been received, then decodes it. The
    // function returns void because ASSERT_EQ needs that, and a failed assertion leaves only this
    // helper, not the test that called it.
    void arrive(std::uint8_t id, const std::vector<std::uint8_t>& bytes) {
        ACR::ACREntries& e = entry(id);
        std::copy(bytes.begin(), bytes.end(), e.cmdReceived.data.begin());
        e.cmdReceived.state = ACR::CMD_COMPLETE;
        ASSERT_EQ(registration.decodeCMD(server->cycle().data().acr, server->log(), id), 0);
    }
    // One pass of the robot task. A test changes the robot's state between passes and then checks
    // what the pass made of it.
    void step() { server->robotTaskManager(server->cycle().data(), server->cycle().sequence()); }
    // The low four bits of the first response byte carry the command state, so this is what a
    // client would read, as opposed to the state kept in the entry.
    std::uint8_t reported(std::uint8_t id) { return entry(id).rspNew.data[0] & 0x0F; }
};

TEST_F(SchedulerJoin, AMoveRunsFromThePlannerToItsDoneResponse) {
    auto bytes = axesBytes();
    bytes[19] = 0;  // no blending: planned at once
    arrive(12, bytes);
    step();
    ASSERT_EQ(robot.calls, std::vector<std::string>{"initiateMoveJoints(joints)"});
    EXPECT_EQ(robot.lastParams.cmdId, 12);
    // A single pass takes the command through its checks and its hand-over. The robot side has it
    // as buffered, so the entry is in the planner and not yet active.
    EXPECT_EQ(entry(12).state, ACR::IN_PLANNER);
    EXPECT_TRUE(entry(12).target.isJoint);

    robot.state.valid = 1;
    robot.state.state = MoveCommandState::Active;
    robot.state.progress = 30.0;
    step();
    EXPECT_EQ(entry(12).state, ACR::ACTIVE);
    EXPECT_EQ(reported(12), ACR::ACTIVE);

    robot.state.state = MoveCommandState::Done;
    robot.state.progress = 100.0;
    step();
    EXPECT_EQ(entry(12).state, ACR::DONE);
    EXPECT_EQ(reported(12), ACR::DONE);
    EXPECT_EQ(entry(12).rspNew.length, 10);
    // 0x27, 0x10 is 39 * 256 + 16 = 10000, which stands for 100 %.
    EXPECT_EQ(entry(12).rspNew.data[8], 0x27);  // 10000 hundredths
    EXPECT_EQ(entry(12).rspNew.data[9], 0x10);
    EXPECT_EQ(robot.calls.size(), 1u) << "handed over once";
}

TEST_F(SchedulerJoin, AFailedCheckRefusesTheMoveBeforeTheRobotSideSeesIt) {
    arrive(13, kMoveAxes);  // time given, which no joint move supports
    step();
    // The scheduler runs the check pass before the hand-over, so a refusal ends the command in the
    // entry with the check's code, and no move has to be taken back.
    EXPECT_EQ(entry(13).state, ACR::ERROR);
    EXPECT_EQ(entry(13).errorCode, 0x8E06);
    EXPECT_TRUE(robot.calls.empty());
}

TEST_F(SchedulerJoin, TheSnapshotNamesTheCommandOwningTheSequence) {
    auto bytes = axesBytes();
    bytes[19] = 0;
    arrive(14, bytes);
    // After this pass the move is in the planner and owns the sequence. The snapshot is taken from
    // the server's data only then.
    step();
    server->provideInterpreterStates(server->cycle().data());
    EXPECT_EQ(robot.lastStates.commandTableIndex, 14);
    EXPECT_EQ(robot.lastStates.commandTableValue, 2101);
}

TEST_F(SchedulerJoin, AMoveFollowedStepByStepAllocatesNothing) {
    auto bytes = axesBytes();
    bytes[19] = 0;
    arrive(15, bytes);
    step();
    robot.state.valid = 1;
    robot.state.state = MoveCommandState::Active;
    robot.state.progress = 10.0;
    // The change to ACTIVE writes a message, and the double stores messages in a vector, which
    // allocates. This pass has to happen before the counting starts.
    step();  // ACTIVE, logged once
    ASSERT_EQ(entry(15).state, ACR::ACTIVE);
    brix::test::ThreadAllocScope scope;
    // The robot's state does not change during these passes, so they are pure polling. A message
    // or a robot call repeated in them could show up as an allocation too, because the double
    // appends both to vectors.
    for (int k = 0; k < 50; ++k) step();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(entry(15).state, ACR::ACTIVE);
}

// The server's resets put the scheduler and the ReturnToPrimary memory
// back to their initial values.
TEST_F(SchedulerJoin, TheServersResetRestoresSchedulerAndReturnMemory) {
    auto bytes = axesBytes();
    bytes[19] = 0;
    arrive(16, bytes);
    step();
    // Makes sure that the scheduler holds something before the reset. Without it the expected 0
    // afterwards could be met by a server that never took the command.
    ASSERT_EQ(server->scheduler().state().activeCmdId[0], 16);
    SrciCommandParameters p;
    p.cmdId = 17;
    // A check pass is enough to fill the ReturnToPrimary memory and sends no move, so the planner
    // still holds command 16 alone.
    p.validateOnly = true;
    const std::vector<std::uint8_t> rtp{0x08, 0x38, 0, 0, 0x13, 0x88, 0x13, 0x88, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0x06};  // direct, enable
    std::copy(rtp.begin(), rtp.end(), p.payload.begin());
    SrciCommandResponse r;
    server->returnToPrimary(p, r);
    ASSERT_TRUE(server->moves().returnToPrimaryMemory().enable) << r.errorCode;
    // One call has to reach both the scheduler and the move handlers. If the memory survived, the
    // next ReturnToPrimary would run with values stored before the reset.
    server->restoreCommandSide();
    EXPECT_EQ(server->scheduler().state().activeCmdId[0], 0);
    EXPECT_FALSE(server->moves().returnToPrimaryMemory().enable);
}

}  // namespace
