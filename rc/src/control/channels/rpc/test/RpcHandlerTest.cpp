// The handler on its own, without a controller: the trigger conversion, the
// interface records on the wire, the handler's argument checks, the answers
// of the operations not reachable yet, and the heartbeat watchdog. The
// expected values come from the interface's rules (ranges, wire types), not
// from the code's output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include "RPCRobot.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/RealtimeControlData.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "control/task/modbus/ModbusTasks.h"
#include "control/task/param/RealtimeDataQueueTasks.h"

#include <rapidjson/document.h>
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::rpc {
namespace { namespace BRIX_UNITY_ID {
namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using rc::control::GlobalValue;
using rc::control::Task;

// The joint cases below pass exactly 2 * kPi and -2 * kPi, so the precision of this constant
// decides on which side of the joint limit they fall.
constexpr double kPi = v::mbl::PI;
// NaN compares false with everything, so a range check written as "below the minimum or above the
// maximum" would let it through. The cases that use it require the checks to refuse it all the
// same.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A default record for calls in which the triggers do not matter; none of its optional pause
// fields is flagged as present.
Op triggers() { return Op(); }

// ---- Trigger conversion ----

TEST(ConvertData, MapsEachTriggerAndTakesOnlyThePresentPauseMembers) {
    // Start trigger from fields 1 to 6, finish from 7 to 12.
    Op in;
    // Each member differs between the start and the finish trigger, so a conversion that swaps the
    // two, or reads a field of the wrong group, fails on the member concerned.
    in.time_or_dist_1 = 1;
    in.trig_io_1 = -56;  // the byte's unsigned value: output 200, bool register 100
    in.trig_value_1 = true;
    in.trig_time_1 = 250.0;
    in.trig_dist_1 = 0.02;
    in.trig_event_1 = "start event";
    in.time_or_dist_2 = 2;
    // The largest positive signed byte must come through unchanged, while the negative io above
    // has 256 added to it.
    in.trig_io_2 = 127;
    in.trig_value_2 = false;
    in.trig_time_2 = 10.0;
    in.trig_dist_2 = 0.5;
    in.trig_event_2 = "";

    rc::control::Op out;
    convert_data(out, in);
    EXPECT_EQ(out.start_op.type, 1);
    EXPECT_EQ(out.start_op.io, 200u) << "256 - 56";
    // The bool of the wire record becomes a number: true is 1.0 here and false is 0.0 in the
    // finish trigger.
    EXPECT_EQ(out.start_op.value, 1.0);
    EXPECT_EQ(out.start_op.time, 250.0) << "milliseconds stay milliseconds";
    // Exact comparison of doubles is right here, because the conversion copies the distance and
    // does no arithmetic on it; a change of unit would show at once.
    EXPECT_EQ(out.start_op.dist, 0.02);
    EXPECT_EQ(out.start_op.event, "start event");
    EXPECT_EQ(out.finish_op.type, 2);
    EXPECT_EQ(out.finish_op.io, 127u);
    EXPECT_EQ(out.finish_op.value, 0.0);
    EXPECT_EQ(out.finish_op.time, 10.0);
    EXPECT_EQ(out.finish_op.dist, 0.5);
    // No optional field: the pause trigger keeps a fresh record's zeros.
    EXPECT_EQ(out.pause_op.type, 0);
    // The io, the value and the event are checked along with the kind, since an unset optional
    // field must not overwrite any of them.
    EXPECT_EQ(out.pause_op.io, 0u);
    EXPECT_EQ(out.pause_op.value, 0.0);
    EXPECT_EQ(out.pause_op.event, "");

    // Only field 14 present: that io, kind still 0; an absent member keeps
    // what the target held.
    Op pauseIo;
    // The generated setter stores the value and also raises the field's __isset flag. A plain
    // assignment would leave the flag down, and the field would count as absent.
    pauseIo.__set_trig_io_3(-1);
    rc::control::Op held;
    // A nonzero time stands in the target before the conversion. It must still be 33.0 afterwards,
    // because the record carries no pause time that could replace it.
    held.pause_op.time = 33.0;
    convert_data(held, pauseIo);
    EXPECT_EQ(held.pause_op.io, 255u) << "-1 is the byte 255, not a 32-bit all-ones io";
    EXPECT_EQ(held.pause_op.type, 0);
    EXPECT_EQ(held.pause_op.time, 33.0);

    Op pauseAll;
    // The remaining pause members are set together; the io is left out because the record above
    // has covered it.
    pauseAll.__set_time_or_dist_3(1);
    pauseAll.__set_trig_value_3(true);
    pauseAll.__set_trig_time_3(7.5);
    pauseAll.__set_trig_dist_3(0.1);
    pauseAll.__set_trig_event_3("pause event");
    rc::control::Op all;
    convert_data(all, pauseAll);
    EXPECT_EQ(all.pause_op.type, 1);
    EXPECT_EQ(all.pause_op.value, 1.0);
    EXPECT_EQ(all.pause_op.time, 7.5);
    EXPECT_EQ(all.pause_op.dist, 0.1);
    EXPECT_EQ(all.pause_op.event, "pause event");
}

// ---- Records on the wire ----

// An Op written field by field, with field 4 as `field4Type`.
std::shared_ptr<TMemoryBuffer> opBytes(TType field4Type, bool withField4) {
    // The buffer is shared with the protocol object and outlives it, so the caller can read the
    // bytes back through a protocol of its own.
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol p(buffer);
    p.writeStructBegin("Op");
    // The twelve ids are two runs of the same six kinds. Id 8, for example, gives (8 - 1) % 6 = 1,
    // the io of the finish trigger, and ids 4 and 10 both give slot 3, a time.
    for (int16_t id = 1; id <= 12; ++id) {
        const int slot = (id - 1) % 6;  // kind, io, value, time, dist, event
        if (id == 4 && !withField4) continue;
        // The header and the payload agree on i32, so a reader can skip the field by its type and
        // go on in step. A header of one type with a payload of another would spoil the fields
        // after it as well.
        if (id == 4 && field4Type == apache::thrift::protocol::T_I32) {
            // The binary protocol writes the type and the id but not the name, so any name serves.
            p.writeFieldBegin("x", apache::thrift::protocol::T_I32, id);
            p.writeI32(3);
        } else if (slot <= 1) {
            p.writeFieldBegin("x", apache::thrift::protocol::T_BYTE, id);
            p.writeByte(1);
        } else if (slot == 2) {
            p.writeFieldBegin("x", apache::thrift::protocol::T_BOOL, id);
            p.writeBool(true);
        } else if (slot <= 4) {
            p.writeFieldBegin("x", apache::thrift::protocol::T_DOUBLE, id);
            p.writeDouble(1.5);
        } else {
            p.writeFieldBegin("x", apache::thrift::protocol::T_STRING, id);
            p.writeString(std::string("e"));
        }
        p.writeFieldEnd();
    }
    // The stop marker ends the field list. Without it a reader would look for another field header
    // and run off the end of the buffer, which is a different error from a missing required field.
    p.writeFieldStop();
    p.writeStructEnd();
    return buffer;
}

// The generated reader skips a field whose type is not the declared one and leaves it unmarked,
// and only after the stop marker does it check that the required fields were seen. Both the
// missing and the mistyped field 4 therefore end in the same exception.
TEST(RecordsOnTheWire, AMissingOrMistypedRequiredFieldFailsTheDecode) {
    struct Case {
        // Printed with a failed expectation, since the cases share one loop.
        const char* name;
        bool withField4;
        TType type;
        bool decodes;
    };
    for (const Case& c : {Case{"all twelve required fields", true, apache::thrift::protocol::T_DOUBLE, true},
                          Case{"field 4 missing", false, apache::thrift::protocol::T_DOUBLE, false},
                          Case{"field 4 as an i32 (skipped, then missing)", true, apache::thrift::protocol::T_I32,
                               false}}) {
        auto buffer = opBytes(c.type, c.withField4);
        TBinaryProtocol p(buffer);
        Op op;
        bool decoded = true;
        // Only protocol exceptions are caught. A transport exception, such as one from a truncated
        // buffer, would escape and fail the test rather than pass for a refused record.
        try {
            op.read(&p);
        } catch (const TProtocolException& e) {
            decoded = false;
            EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA) << c.name;
        }
        EXPECT_EQ(decoded, c.decodes) << c.name;
        // The flags tell something only after a complete decode; opBytes writes no id above 12, so
        // the pause io has to be unset.
        if (decoded) { EXPECT_FALSE(op.__isset.trig_io_3) << "optional fields absent stay unset"; }
    }
}

TEST(RecordsOnTheWire, RobotStatusSendsItsOptionalListsOnlyWhenFlagged) {
    RobotStatus withFlags;
    // The setter fills the list and flags it, which is what makes the generated writer send an
    // optional field.
    withFlags.__set_jointExtraTorque({1.0, 2.0});
    RobotStatus without;
    without.jointExtraTorque = {1.0, 2.0};  // assigned but not flagged

    // Writes and reads through one protocol over one buffer, so the reading starts at the first
    // byte written. What comes back is exactly what a client would receive.
    auto roundTrip = [](const RobotStatus& s) {
        auto buffer = std::make_shared<TMemoryBuffer>();
        TBinaryProtocol p(buffer);
        s.write(&p);
        RobotStatus back;
        back.read(&p);
        return back;
    };
    const RobotStatus a = roundTrip(withFlags);
    EXPECT_TRUE(a.__isset.jointExtraTorque);
    EXPECT_EQ(a.jointExtraTorque, (std::vector<double>{1.0, 2.0}));
    const RobotStatus b = roundTrip(without);
    // The receiver sees neither the flag nor the values: a list that is filled without its setter
    // is lost without any error. Code that fills the record has to use the setters for its
    // optional lists.
    EXPECT_FALSE(b.__isset.jointExtraTorque);
    EXPECT_TRUE(b.jointExtraTorque.empty());
}

// The casts make values that may have no enumerator. Where a name exists to_string gives it, as
// for 99 and 8 here; otherwise it gives the decimal number, so an unexpected state still prints as
// something readable.
TEST(RecordsOnTheWire, EnumerationsPrintTheirNamesOrTheNumber) {
    EXPECT_EQ(to_string(static_cast<SafetyState::type>(1)), "1");
    EXPECT_EQ(to_string(static_cast<SafetyState::type>(11)), "11");
    EXPECT_EQ(to_string(static_cast<SafetyState::type>(99)), "SS_UPDATE");
    EXPECT_EQ(to_string(static_cast<StateRobot::type>(7)), "7");
    EXPECT_EQ(to_string(static_cast<TaskState::type>(8)), "ST_ParameterMismatch");
}

// ---- Real-time set-point records ----

// A record of the interface with every list at its block's size, values
// distinct per block and position.
RealTimeControlData fullRecord() {
    // The factors differ per list, so position 3 holds 0.03, -0.06 and 4.5 in the three joint
    // lists. Copying a list into the wrong block, or shifting it by one place, then gives a
    // mismatch.
    RealTimeControlData r;
    for (int i = 0; i < 10; ++i) {
        r.joint_pos_cmd.push_back(0.01 * i);
        r.joint_vel_cmd.push_back(-0.02 * i);
        r.joint_torq_cmd.push_back(1.5 * i);
    }
    for (int i = 0; i < 6; ++i) {
        r.cart_pos_tool_wobj_cmd.push_back(0.1 + i);
        r.cart_vel_tool_wobj_cmd.push_back(-0.3 * i);
        r.cart_ft_cmd.push_back(7.0 * i);
    }
    r.status = true;
    return r;
}

// Each list lands in its own block from the first position; shorter lists
// leave zeros; a list longer than its block or a value that is not finite
// refuses the record (it must never reach the stream), naming the list as
// the interface does and, for a value, its position from 1 and the value.
TEST(RealtimeRecords, EachListFillsItsBlockAndOverlongOrNonFiniteListsRefuse) {
    // One edit to a full record together with the answer it must cause.
    struct Case {
        const char* name;
        // The lambdas below capture nothing, so they convert to a plain function pointer.
        void (*edit)(RealTimeControlData&);
        // Compared with the string convert_data returns, which is empty when the record is
        // accepted and the reason for the refusal otherwise.
        const char* reason;  // empty: accepted
    };
    // Indices in the edits count from 0 and positions in the reasons from 1, so a NaN written to
    // joint_torq_cmd[3] is reported as joint_torq_cmd[4].
    const Case cases[] = {
        {"full lists", [](RealTimeControlData&) {}, ""},
        {"six joints, three pose values",
         [](RealTimeControlData& r) {
             r.joint_pos_cmd.resize(6);
             r.cart_pos_tool_wobj_cmd.resize(3);
         },
         ""},
        {"no lists at all", [](RealTimeControlData& r) { r = RealTimeControlData(); }, ""},
        {"eleven joint positions", [](RealTimeControlData& r) { r.joint_pos_cmd.push_back(0.0); },
         "joint_pos_cmd has 11 values, more than its 10"},
        {"seven wrench values", [](RealTimeControlData& r) { r.cart_ft_cmd.push_back(0.0); },
         "cart_ft_cmd has 7 values, more than its 6"},
        {"NaN torque", [](RealTimeControlData& r) { r.joint_torq_cmd[3] = kNaN; },
         "joint_torq_cmd[4] nan is not finite"},
        {"infinite pose",
         [](RealTimeControlData& r) { r.cart_pos_tool_wobj_cmd[5] = -std::numeric_limits<double>::infinity(); },
         "cart_pos_tool_wobj_cmd[6] -inf is not finite"},
        {"NaN velocity after an overlong wrench: the first list at fault",
         [](RealTimeControlData& r) {
             // Two lists are at fault. The velocities are checked before the wrench, so the reason
             // names the velocity; reordering the checks would change the message the client sees.
             r.joint_vel_cmd[9] = kNaN;
             r.cart_ft_cmd.push_back(0.0);
         },
         "joint_vel_cmd[10] nan is not finite"},
        {"infinite Cartesian speed",
         [](RealTimeControlData& r) { r.cart_vel_tool_wobj_cmd[0] = std::numeric_limits<double>::infinity(); },
         "cart_vel_tool_wobj_cmd[1] inf is not finite"},
        {"huge but finite velocity", [](RealTimeControlData& r) { r.joint_vel_cmd[0] = 1e308; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so that an edit cannot leak into the next one.
        RealTimeControlData in = fullRecord();
        c.edit(in);
        rc::control::RealtimeControlData out;
        // With six joints given, positions 6 to 9 of the block must read 0 and not 99. A
        // conversion that only copies the values it is given, without clearing the rest, fails
        // here.
        out.joint_pos_cmd.fill(99.0);  // what a reused cell might hold
        // A wrong reason ends the whole test, because the comparisons below make sense only for a
        // record that was accepted.
        ASSERT_EQ(convert_data(out, in), c.reason);
        // What a refused conversion leaves in its target is not part of the contract, so nothing
        // is compared.
        if (*c.reason != '\0') continue;
        // The lambda is generic because the joint blocks have 10 places and the Cartesian ones 6.
        // It walks the block and not the list, so the places beyond a short list are checked for
        // zero too.
        auto expectBlock = [](const auto& block, const std::vector<double>& list, const char* what) {
            for (std::size_t i = 0; i < block.size(); ++i)
                EXPECT_EQ(block[i], i < list.size() ? list[i] : 0.0) << what << " position " << i;
        };
        expectBlock(out.joint_pos_cmd, in.joint_pos_cmd, "joint_pos_cmd");
        expectBlock(out.joint_vel_cmd, in.joint_vel_cmd, "joint_vel_cmd");
        expectBlock(out.joint_torq_cmd, in.joint_torq_cmd, "joint_torq_cmd");
        expectBlock(out.cart_pos_tool_wobj_cmd, in.cart_pos_tool_wobj_cmd, "cart_pos_tool_wobj_cmd");
        expectBlock(out.cart_vel_tool_wobj_cmd, in.cart_vel_tool_wobj_cmd, "cart_vel_tool_wobj_cmd");
        expectBlock(out.cart_ft_cmd, in.cart_ft_cmd, "cart_ft_cmd");
        EXPECT_EQ(out.status, in.status);
    }
}

// ---- The handler ----

class HandlerTest : public ::testing::Test {
protected:
    // The handler reads its surroundings from process-wide globals, so each test sets them up
    // here: six joints in use, an own robot model and no dispatcher. The joint count is saved
    // first because other tests of the program share it.
    void SetUp() override {
        savedJoints_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_robot_model.store(&model_);
        rc::control::RobotService::registerTaskDispatcher(nullptr);
    }
    // The global holds the bare address of a fixture member. It has to be cleared here, before the
    // fixture is destroyed, or it would point at a dead model.
    void TearDown() override {
        rc::control::RobotService::registerTaskDispatcher(nullptr);
        GlobalValue::s_robot_model.store(nullptr);
        GlobalValue::s_joint_count = savedJoints_;
    }
    // A non-blocking call's answer: 8 when the handler refused, else the
    // task's id (16 and up).
    static bool refused(int32_t answer) { return answer == Task::ParameterMismatch; }

    // GoogleTest builds a new fixture for each test, so state kept in the handler, such as the
    // teach speed or the heartbeat interval, does not pass from one test to the next.
    PRCRobotHandler handler_;
    rc::control::RobotModel model_;
    // The joint count found by SetUp, which TearDown puts back.
    int savedJoints_ = 0;
};

// Each case spoils or stretches one argument of an otherwise valid call. The last argument, false,
// makes the call non-blocking, so an accepted one answers a task id even though no dispatcher is
// registered.
TEST_F(HandlerTest, MoveArgumentChecksRefuseWithEightAndAcceptTheirBounds) {
    // Six small joint values, valid for the cases that test the speed, the acceleration or the
    // blend radius.
    const std::vector<double> six{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
    const std::vector<double> pose{0.4, 0.1, 0.3, kPi, 0.0, 0.0};
    // Builds a list of n equal values; it varies the count in some cases and the value in others.
    auto joints = [&](std::size_t n, double value) { return std::vector<double>(n, value); };
    struct Case {
        const char* name;
        // The calls capture locals of this test by reference, so they may run only while those are
        // alive, as they do in the loop below.
        std::function<int32_t()> call;
        bool refusedByHandler;
    };
    // Radians per degree. The limit of 500 deg/s is about 8.727 rad/s, so the refused 9 rad/s,
    // about 516 deg/s, lies just above it.
    const double deg = kPi / 180.0;
    // Values lie on a bound or shortly past it: 6.3 against 2 pi = 6.2832 for a joint, and 100.5
    // against 100 for a percentage, which would pass if it were cut to an integer before the
    // check. The five-value q_near is accepted, so its length is not something the handler
    // refuses.
    const std::vector<Case> cases{
        {"movej five joints", [&] { return handler_.movej(joints(5, 0.1), 50, 50, 0, false, triggers(), false); }, true},
        {"movej seven joints", [&] { return handler_.movej(joints(7, 0.1), 50, 50, 0, false, triggers(), false); }, true},
        {"movej joint 6.3", [&] { return handler_.movej(joints(6, 6.3), 50, 50, 0, false, triggers(), false); }, true},
        {"movej joint exactly 2 pi", [&] { return handler_.movej(joints(6, 2 * kPi), 50, 50, 0, false, triggers(), false); }, false},
        {"movej joint -2 pi", [&] { return handler_.movej(joints(6, -2 * kPi), 50, 50, 0, false, triggers(), false); }, false},
        {"movej v 100 a 100", [&] { return handler_.movej(six, 100, 100, 0, false, triggers(), false); }, false},
        {"movej v 0", [&] { return handler_.movej(six, 0, 50, 0, false, triggers(), false); }, true},
        {"movej v 100.5", [&] { return handler_.movej(six, 100.5, 50, 0, false, triggers(), false); }, true},
        {"movej a 0", [&] { return handler_.movej(six, 50, 0, 0, false, triggers(), false); }, true},
        {"movej v NaN", [&] { return handler_.movej(six, kNaN, 50, 0, false, triggers(), false); }, true},
        {"movej r -0.001", [&] { return handler_.movej(six, 50, 50, -0.001, false, triggers(), false); }, true},
        // r 60 passes the handler; the task's own check refuses it later.
        {"movej r 60", [&] { return handler_.movej(six, 50, 50, 60, false, triggers(), false); }, false},
        {"movej2 v 500 deg/s", [&] { return handler_.movej2(six, 500 * deg, 1, 0, false, triggers(), false); }, false},
        {"movej2 v 9 rad/s", [&] { return handler_.movej2(six, 9, 1, 0, false, triggers(), false); }, true},
        {"movej2 v 0.01 deg/s", [&] { return handler_.movej2(six, 0.01 * deg, 1, 0, false, triggers(), false); }, false},
        {"movej2 a 1000", [&] { return handler_.movej2(six, 1, 1000, 0, false, triggers(), false); }, false},
        {"movej2 a below 0.01 deg/s2", [&] { return handler_.movej2(six, 1, 0.005 * deg, 0, false, triggers(), false); }, true},
        {"movel v 0.000005", [&] { return handler_.movel(pose, 0.000005, 1, 0, {}, "", "", false, triggers(), false); }, true},
        {"movel v 5", [&] { return handler_.movel(pose, 5, 1, 0, {}, "", "", false, triggers(), false); }, false},
        {"movel v 5.01", [&] { return handler_.movel(pose, 5.01, 1, 0, {}, "", "", false, triggers(), false); }, true},
        {"movel r -0.001", [&] { return handler_.movel(pose, 0.1, 1, -0.001, {}, "", "", false, triggers(), false); }, true},
        {"movel five pose values", [&] { return handler_.movel(joints(5, 0.1), 0.1, 1, 0, {}, "", "", false, triggers(), false); }, true},
        {"movel unknown tool", [&] { return handler_.movel(pose, 0.1, 1, 0, {}, "no tool", "", false, triggers(), false); }, true},
        {"movel unknown work object", [&] { return handler_.movel(pose, 0.1, 1, 0, {}, "", "no wobj", false, triggers(), false); }, true},
        {"movej_pose q_near of five", [&] { return handler_.movej_pose(pose, 50, 50, 0, joints(5, 0), "", "", false, triggers(), false); }, false},
        {"movej_pose v 101", [&] { return handler_.movej_pose(pose, 101, 50, 0, {}, "", "", false, triggers(), false); }, true},
        {"movej_pose2 v 500 deg/s", [&] { return handler_.movej_pose2(pose, 500 * deg, 1, 0, {}, "", "", false, triggers(), false); }, false},
        {"movej_pose2 v 9", [&] { return handler_.movej_pose2(pose, 9, 1, 0, {}, "", "", false, triggers(), false); }, true},
    };
    for (const Case& c : cases) {
        // The answer is kept in a variable so that a failure can print it: 8 and a task id call
        // for different searches.
        const int32_t answer = c.call();
        EXPECT_EQ(refused(answer), c.refusedByHandler) << c.name << ": answered " << answer;
        // Not being 8 is not enough. An accepted call could still answer another state code, such
        // as 7, which a client would then mistake for a task id.
        if (!c.refusedByHandler) { EXPECT_GE(answer, 16) << c.name << ": a non-blocking call answers the task id"; }
    }
}

// A refused setting's one record names the call, and the argument, its
// value and its range in the interface's words (the speed's reason is the
// shared speed operation's).
TEST_F(HandlerTest, SettingChecksRefuseWithEightBeforeAnyTask) {
    // One call, its expected answer and, for a refusal, the text its error record must contain.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t expected;  // 8 refused; 7 a task was submitted (no dispatcher here)
        // Accepted cases leave the reason empty; the loop goes on to the next case before it would
        // read it.
        const char* reason = "";
    };
    // A setting that passes its check answers 7 here, because it submits a task and no dispatcher
    // takes it. set_teach_speed answers Finished under the same conditions, so it does its work
    // without a dispatcher.
    const std::vector<Case> cases{
        {"speed 100.5", [&] { return handler_.speed(100.5); }, Task::ParameterMismatch, "Speed out of range (speed)"},
        {"speed -0.1", [&] { return handler_.speed(-0.1); }, Task::ParameterMismatch, "Speed out of range (speed)"},
        {"speed NaN", [&] { return handler_.speed(kNaN); }, Task::ParameterMismatch, "Speed out of range (speed)"},
        {"speed 0", [&] { return handler_.speed(0); }, Task::Illegal},
        {"speed 100", [&] { return handler_.speed(100); }, Task::Illegal},
        {"switch_mode 3", [&] { return handler_.switch_mode(3); }, Task::ParameterMismatch,
         "mode 3 is outside 0 to 2 (switch_mode)"},
        {"switch_mode -1", [&] { return handler_.switch_mode(-1); }, Task::ParameterMismatch,
         "mode -1 is outside 0 to 2 (switch_mode)"},
        {"collision_detect -1", [&] { return handler_.collision_detect(-1); }, Task::ParameterMismatch,
         "value -1 is below 0 (collision_detect)"},
        {"set_teach_speed 0", [&] { return handler_.set_teach_speed(0); }, Task::ParameterMismatch,
         "v 0 is outside 1 to 100 (set_teach_speed)"},
        {"set_teach_speed 101", [&] { return handler_.set_teach_speed(101); }, Task::ParameterMismatch,
         "v 101 is outside 1 to 100 (set_teach_speed)"},
        {"set_teach_speed 1", [&] { return handler_.set_teach_speed(1); }, Task::Finished},
    };
    // The error list is shared by the process. Records left by an earlier test would otherwise
    // count towards the first case.
    rc::control::test::drainErrors();
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
        // Drained after accepted calls as well, so that whatever they recorded cannot be taken for
        // the next case's refusal.
        const std::vector<RCError> records = rc::control::test::drainErrors();
        if (c.expected != Task::ParameterMismatch) continue;
        // Exactly one record: none would leave the client without a reason, and two would report
        // one mistake twice.
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_NE(records[0].compose().find(c.reason), std::string::npos) << records[0].compose();
    }
    // The last case of the table set 1, and this reads it back from the handler.
    EXPECT_EQ(handler_.get_teach_speed(), 1);
    // 37.9 tells truncation from rounding, which would answer 38.
    model_.globalSpeed = 37.9;
    EXPECT_EQ(handler_.get_global_speed(), 37) << "truncated toward zero";
}

// The TCP master as the Modbus operations see it: one signal "s" whose value
// is 42; the frequencies asked for are recorded.
class OneSignalMaster : public rc::control::ModbusMasterAccess {
public:
    // This override and others like it give fixed answers, just enough to make the class concrete;
    // the tests look at the lookup, the value and the frequencies.
    int modbus_add_node(const std::string&, bool) override { return 0; }
    bool setNodeName(const std::string&, const std::string&) override { return true; }
    int modbus_delete_node(const std::string&) override { return 0; }
    int modbus_change_node_ip(const std::string&, const std::string&) override { return 0; }
    int modbus_add_signal(const std::string&, std::int32_t, std::int32_t, std::int32_t, const std::string&) override {
        return 0;
    }
    // The write cases that name "nobody" rest on this answering false for any name but "s".
    bool find_signal_name(const std::string& name) const override { return name == "s"; }
    int modbus_delete_signal(const std::string&) override { return 0; }
    int modbus_update_signal(const std::string&, std::int32_t, std::int32_t, std::int32_t, const std::string&,
                             std::string*) override {
        return 0;
    }
    // The writes are dropped. The tests look at the values on the task and do not need a master
    // that carries them out.
    void modbus_set_write(const std::string&, std::int16_t) override {}
    void modbus_set_write(const std::string&, const std::int16_t*, std::uint32_t) override {}
    void modbus_set_write(const std::string&, const std::int32_t*, std::uint32_t) override {}
    // 65536 is one above the largest unsigned 16-bit word, so the answer for an unknown name
    // cannot be confused with the value of a signal.
    std::int32_t modbus_get_signal_status(const std::string& name) const override {
        return name == "s" ? 42 : 65536;
    }
    bool signal_is_register(const std::string&) const override { return true; }
    // Each request is kept as "name=frequency" in the order of arrival, so one comparison shows
    // both which requests got through and which the handler held back.
    void modbus_set_signal_update_freqency(const std::string& name, std::int32_t f) override {
        frequencies.push_back(name + "=" + std::to_string(f));
    }
    std::vector<std::string> frequencies;
};

TEST_F(HandlerTest, ModbusOperationsRefuseWithEightOrReachTheMaster) {
    // The link set below stores the address of this local object, so it has to be cleared before
    // the test returns.
    OneSignalMaster master;
    rc::control::ModbusMasterLinks::set(rc::control::ModbusMasterLinks::kTcp, &master);
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        // With no dispatcher, 7 shows that the checks were passed and a task was handed over.
        int32_t expected;  // 8 refused; 7 a task was submitted (no dispatcher here)
    };
    // The bounds are probed from both sides: type 3 is accepted where 4 and -1 are refused. A
    // value of 70000 and a length of 10 for three registers are no errors, since the task takes
    // them in cut-down form.
    const std::vector<Case> cases{
        {"add type 4", [&] { return handler_.modbus_add_signal("10.0.0.1", 1, 0, 4, "n"); }, Task::ParameterMismatch},
        {"add type -1", [&] { return handler_.modbus_add_signal("10.0.0.1", 1, 0, -1, "n"); }, Task::ParameterMismatch},
        {"add type 3", [&] { return handler_.modbus_add_signal("10.0.0.1", 1, 0, 3, "n"); }, Task::Illegal},
        {"delete", [&] { return handler_.modbus_delete_signal("s"); }, Task::Illegal},
        {"write", [&] { return handler_.modbus_write("s", 70000); }, Task::Illegal},
        {"coils without a name", [&] { return handler_.modbus_write_multiple_coils(1, "", 1, {1}); },
         Task::ParameterMismatch},
        {"coils of a negative length", [&] { return handler_.modbus_write_multiple_coils(1, "s", -1, {1}); },
         Task::ParameterMismatch},
        {"coils", [&] { return handler_.modbus_write_multiple_coils(1, "s", 1, {1}); }, Task::Illegal},
        {"registers without a name", [&] { return handler_.modbus_write_multiple_regs(1, "", 3, {1, 2, 3}); },
         Task::ParameterMismatch},
        {"registers", [&] { return handler_.modbus_write_multiple_regs(1, "s", 10, {1, 2, 3}); }, Task::Illegal},
        // A write to a signal no device has would go nowhere.
        {"write to nobody", [&] { return handler_.modbus_write("nobody", 1); }, Task::ParameterMismatch},
        {"coils to nobody", [&] { return handler_.modbus_write_multiple_coils(1, "nobody", 1, {1}); },
         Task::ParameterMismatch},
        {"registers to nobody", [&] { return handler_.modbus_write_multiple_regs(1, "nobody", 1, {1}); },
         Task::ParameterMismatch},
        {"write without a name", [&] { return handler_.modbus_write("", 1); }, Task::ParameterMismatch},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(handler_.modbus_read("s"), 42);
    EXPECT_EQ(handler_.modbus_read("nobody"), PRCRobotHandler::kModbusNoSignal);
    // The zero frequency and the empty name are stopped in the handler, so neither appears in the
    // recorded list; 101 does, although it is out of range for the master.
    handler_.modbus_set_frequency("s", 0);
    handler_.modbus_set_frequency("", 5);
    handler_.modbus_set_frequency("s", 101);  // passed on: the master ignores it
    handler_.modbus_set_frequency("s", 3);
    EXPECT_EQ(master.frequencies, (std::vector<std::string>{"s=101", "s=3"}));
    // Unlinking serves two ends: the calls below then run without a master, and no pointer to the
    // local object outlives the test.
    rc::control::ModbusMasterLinks::set(rc::control::ModbusMasterLinks::kTcp, nullptr);
    EXPECT_EQ(handler_.modbus_read("s"), PRCRobotHandler::kModbusNoSignal) << "no master linked";
    EXPECT_EQ(handler_.modbus_write("s", 1), Task::ParameterMismatch) << "no master linked: no signal to write";
}

// The Modbus write tasks that reach the handler of their type: the single
// value cut to its low 16 bits, the lists cut to the smallest of len, the
// list's length and 256, each element sign-extended. Each call waits for its
// task, so a thread of the test takes and ends them.
class ModbusWriteQueue : public rc::control::BaseHandler {
public:
    // Registers the type pair that the Modbus write tasks carry, so the dispatcher routes them to
    // this queue.
    ModbusWriteQueue() { registerType(9, 6); }
    // Lets the test poll the queue from outside: true means that a task was placed in out.
    bool take(std::shared_ptr<Task>& out) { return takeTask(out); }
};

rc::control::AdmissionInputs modbusReadyRobot() {
    // The dispatcher asks for these inputs when it decides whether to admit a task. They describe
    // a robot state in which the write tasks get through; in another state the calls below could
    // be refused before they reach the queue.
    rc::control::AdmissionInputs in;
    in.robotState = 6;
    in.safetyState = 5;
    in.publishedSafetyState = 5;
    return in;
}

TEST_F(HandlerTest, ModbusWritesQueueTheValuesTheirTaskCarries) {
    OneSignalMaster master;
    rc::control::ModbusMasterLinks::set(rc::control::ModbusMasterLinks::kTcp, &master);
    // Installed before the dispatcher is activated, so the first admission already sees the
    // prepared state. The reader is a plain function because the setter takes its address.
    rc::control::TaskDispatcher::setAdmissionInputsReader(&modbusReadyRobot);
    auto dispatcher = std::make_shared<rc::control::TaskDispatcher>();
    auto queue = std::make_shared<ModbusWriteQueue>();
    dispatcher->addHandler(queue);
    ASSERT_TRUE(dispatcher->activate());
    // Registered only once it is active, so that a call cannot meet a dispatcher that is not
    // running yet.
    rc::control::RobotService::registerTaskDispatcher(dispatcher);

    // Runs the call while ending the one task it submits; that task.
    auto taken = [&](const std::function<int32_t()>& call) {
        // The write call returns only when its task has ended, so it runs on a second thread while
        // this one plays the handler: it takes the task from the queue, keeps it and ends it.
        std::shared_ptr<rc::control::WriteModbusValueTask> write;
        // The flag is atomic because both threads use it. The answer needs no such protection, as
        // it is read only after the join, which orders the write before the read.
        std::atomic<bool> done{false};
        // Differs from Finished, so a call that never stored its answer cannot pass.
        int32_t answer = -1;
        std::thread caller([&] {
            answer = call();
            done = true;
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < limit) {
            std::shared_ptr<Task> t;
            if (queue->take(t)) {
                // The cast gives null for a task of another type, which the ASSERT_NE after each
                // call reports. The shared pointer keeps the task readable after the call has
                // returned.
                write = std::dynamic_pointer_cast<rc::control::WriteModbusValueTask>(t);
                // Ending the task is what releases the waiting caller, and the state given here
                // becomes the answer of the call.
                t->setToEnd(Task::Finished);
                continue;
            }
            // Looked at only when the queue is empty. A call refused without a task also sets the
            // flag, so the loop then ends at once and returns null.
            if (done) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The thread uses locals of this lambda by reference, so it must have finished before they
        // go out of scope; destroying a thread that is still joinable would end the program.
        caller.join();
        EXPECT_EQ(answer, Task::Finished);
        return write;
    };

    auto single = taken([&] { return handler_.modbus_write("s", 70000); });
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->mode, rc::control::WriteModbusValueTask::kSingle);
    // 70000 is 0x11170 and its low 16 bits are 0x1170 = 4464. The sign bit of the word is clear,
    // so the value stays positive.
    EXPECT_EQ(single->value, 4464) << "70000 - 65536";
    EXPECT_EQ(single->name, "s");
    // 65535 is 0xFFFF, the same bits as -1 in a signed word, so a client may give a register value
    // in either notation.
    single = taken([&] { return handler_.modbus_write("s", 65535); });
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->value, -1) << "the low 16 bits as the signed word";

    // The expected count is the smallest of len, listSize and 256: 10 and 3 give 3, 300 and 300
    // give 256. A length of 0 is accepted and still submits a task, one that carries no values.
    struct ListCase {
        const char* name;
        int32_t len;
        std::size_t listSize;
        std::uint32_t expectedCount;
    };
    const std::vector<ListCase> lists{
        {"len beyond the list", 10, 3, 3},
        {"list beyond len", 2, 5, 2},
        {"beyond 256", 300, 300, 256},
        {"nothing", 0, 4, 0},
    };
    for (const ListCase& c : lists) {
        std::vector<int16_t> words(c.listSize);
        std::vector<int8_t> bytes(c.listSize);
        for (std::size_t i = 0; i < c.listSize; ++i) {
            // Even places hold -(i + 1) and odd ones i * 100: -1, 100, -3, 300 and so on. The
            // largest, 299 * 100 = 29900, fits a signed word. The index is cast to int before the
            // minus because negating an unsigned size would wrap.
            words[i] = static_cast<int16_t>(i % 2 == 0 ? -static_cast<int>(i) - 1 : static_cast<int>(i) * 100);
            // The -1 shows the sign extension: a byte widened without its sign would arrive as
            // 255.
            bytes[i] = static_cast<int8_t>(i % 2 == 0 ? -1 : 1);
        }
        auto regs = taken([&] { return handler_.modbus_write_multiple_regs(9, "s", c.len, words); });
        ASSERT_NE(regs, nullptr) << c.name;
        EXPECT_EQ(regs->mode, rc::control::WriteModbusValueTask::kRegisters) << c.name;
        // Asserted before the loop, so that a wrong count stops the test and the elements are not
        // compared up to a length the task does not have.
        ASSERT_EQ(regs->len, c.expectedCount) << c.name;
        for (std::uint32_t i = 0; i < c.expectedCount; ++i)
            EXPECT_EQ(regs->registers[i], static_cast<int32_t>(words[i])) << c.name << " register " << i;
        auto coils = taken([&] { return handler_.modbus_write_multiple_coils(9, "s", c.len, bytes); });
        ASSERT_NE(coils, nullptr) << c.name;
        EXPECT_EQ(coils->mode, rc::control::WriteModbusValueTask::kCoils) << c.name;
        ASSERT_EQ(coils->len, c.expectedCount) << c.name;
        for (std::uint32_t i = 0; i < c.expectedCount; ++i)
            EXPECT_EQ(coils->coils[i], i % 2 == 0 ? -1 : 1) << c.name << " coil " << i;
    }

    // The dispatcher is unregistered before it is deactivated, so no new call can reach it while
    // it stops. The reader and the master link are process-wide too and would otherwise carry over
    // into later tests.
    rc::control::RobotService::registerTaskDispatcher(nullptr);
    dispatcher->deactivate();
    rc::control::TaskDispatcher::setAdmissionInputsReader(nullptr);
    rc::control::ModbusMasterLinks::set(rc::control::ModbusMasterLinks::kTcp, nullptr);
}

TEST_F(HandlerTest, OperationsNotReachableYetAnswerTheirFailure) {
    // The fixture links no Modbus master, so the read answers the code for a missing signal even
    // though the name itself is well formed.
    EXPECT_EQ(handler_.modbus_read("signal"), PRCRobotHandler::kModbusNoSignal);
    EXPECT_EQ(handler_.cal_traj_time(TrajTimeParam()), -1);
    EXPECT_EQ(handler_.get_noneblock_taskstate(16), Task::Idle) << "no dispatcher: 0";
}

// The streaming operations' own checks answer 8 and queue nothing: an
// empty list, a ring at its producers' limit (1000 of 1024), a record that
// cannot be converted, a mode with no command. The size query reads the
// ring as it is.
TEST_F(HandlerTest, StreamingChecksRefuseWithEightAndTheSizeReadsTheRing) {
    // The ring is a static of the process, the same one the handler fills and measures.
    auto& ring = rc::control::RealtimeControlStream::s_real_data;
    // Takes records out until none is left. It runs at the start because leftovers of another test
    // would falsify the counts, and again at the end so as to leave none itself.
    auto drain = [] {
        rc::control::RealtimeControlData d;
        while (rc::control::RealtimeControlStream::s_real_data.dequeue(d)) {
        }
    };
    drain();
    EXPECT_EQ(handler_.get_realtime_data_queue_size(), 0);
    // Each refusal's one record names the method and the record's number
    // from 1 with its list's own reason.
    auto expectRefusal = [](const std::string& reason) {
        // Taking the records also empties the list, so each refusal is judged on its own and the
        // next call starts clean.
        const std::vector<RCError> records = rc::control::test::drainErrors();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].compose().find("realtime_data_enqueue"), std::string::npos) << records[0].compose();
        EXPECT_NE(records[0].compose().find(reason), std::string::npos) << records[0].compose();
    };
    rc::control::test::drainErrors();
    EXPECT_EQ(handler_.realtime_data_enqueue({}, true), Task::ParameterMismatch) << "an empty list";
    expectRefusal("realtime_data is empty");
    RealTimeControlData overlong = fullRecord();
    // One value more than the block holds, and a valid one, so only the length can be the reason
    // for the refusal.
    overlong.joint_pos_cmd.resize(11, 0.0);
    // The first record is good and the second is not. The whole list is refused, and the size
    // query further down shows that the good record was not queued either, so a client never has
    // half a list streaming.
    EXPECT_EQ(handler_.realtime_data_enqueue({fullRecord(), overlong}, true), Task::ParameterMismatch);
    expectRefusal("realtime_data record 2 joint_pos_cmd has 11 values, more than its 10");
    RealTimeControlData notFinite = fullRecord();
    notFinite.joint_pos_cmd[0] = kNaN;
    EXPECT_EQ(handler_.realtime_data_enqueue({notFinite}, false), Task::ParameterMismatch);
    expectRefusal("realtime_data record 1 joint_pos_cmd[1] nan is not finite");
    EXPECT_EQ(handler_.get_realtime_data_queue_size(), 0) << "a refused list queues nothing";
    for (const int32_t mode : {-1, 6, 100})
        EXPECT_EQ(handler_.start_realtime_mode(mode, 20.0, 0.02), Task::ParameterMismatch) << "mode " << mode;

    // Fills the ring directly, bypassing the handler, so the count it reports is compared with a
    // number of enqueues known from outside.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ring.enqueue(rc::control::RealtimeControlData{}));
    EXPECT_EQ(handler_.get_realtime_data_queue_size(), 10);
    // Starts at 10 because ten records are queued already; up to the producers' limit that makes
    // 1000 in all.
    for (int i = 10; i < rc::control::kRealtimeQueueProducerLimit; ++i)
        ASSERT_TRUE(ring.enqueue(rc::control::RealtimeControlData{}));
    EXPECT_EQ(handler_.get_realtime_data_queue_size(), 1000);
    // At the limit even a single valid record is refused and the count does not move, although the
    // ring itself has 24 places left.
    EXPECT_EQ(handler_.realtime_data_enqueue({fullRecord()}, true), Task::ParameterMismatch) << "1000 queued";
    EXPECT_EQ(handler_.get_realtime_data_queue_size(), 1000);
    drain();
    EXPECT_EQ(handler_.get_realtime_data_queue_size(), 0);
}

// Each plain getter answers its own field of the status snapshot (as doubles,
// in the field's order): distinct values per field show a swapped source.
TEST_F(HandlerTest, PlainGettersAnswerTheirOwnSnapshotField) {
    using Getter = void (PRCRobotHandler::*)(std::vector<double>&);
    using rc::control::DataBlock;
    using rc::control::FloatPose;
    // Pairs a getter with the snapshot member it must read. Both are member pointers, so one loop
    // can fill the fields and a second can call the getters.
    struct Case {
        const char* name;
        Getter getter;
        FloatPose DataBlock::*field;
    };
    const std::vector<Case> cases{
        {"get_tcp_offset", &PRCRobotHandler::get_tcp_offset, &DataBlock::toolOffset},
        {"get_flange_pose_cmd", &PRCRobotHandler::get_flange_pose_cmd, &DataBlock::flangeCommandPoseWorld},
        {"get_flange_speed_cmd", &PRCRobotHandler::get_flange_speed_cmd, &DataBlock::flangeCommandVelocityWorld},
        {"get_flange_acceleration_cmd", &PRCRobotHandler::get_flange_acceleration_cmd,
         &DataBlock::flangeCommandAccelerationWorld},
        {"get_flange_pose", &PRCRobotHandler::get_flange_pose, &DataBlock::flangePose},
        {"get_flange_speed", &PRCRobotHandler::get_flange_speed, &DataBlock::flangeVelocity},
        {"get_flange_acceleration", &PRCRobotHandler::get_flange_acceleration, &DataBlock::flangeAcceleration},
        {"get_tcp_pose_command", &PRCRobotHandler::get_tcp_pose_command, &DataBlock::tcpCommandPoseUser},
        {"get_tcp_speed_command", &PRCRobotHandler::get_tcp_speed_command, &DataBlock::tcpCommandVelocityUser},
        {"get_tcp_acceleration_command", &PRCRobotHandler::get_tcp_acceleration_command,
         &DataBlock::tcpCommandAccelerationUser},
        {"get_tcp_pose", &PRCRobotHandler::get_tcp_pose, &DataBlock::tcpPoseUser},
        {"get_tcp_speed", &PRCRobotHandler::get_tcp_speed, &DataBlock::tcpVelocityUser},
        {"get_tcp_acceleration", &PRCRobotHandler::get_tcp_acceleration, &DataBlock::tcpAccelerationUser},
        {"get_tcp_force", &PRCRobotHandler::get_tcp_force, &DataBlock::tcpForce},
    };
    {
        // The lock covers only the filling and is released at the end of the block. A std::mutex
        // is not recursive, so a getter that takes it on this thread would otherwise never return.
        std::lock_guard<std::mutex> lock(rc::control::StatusSnapshot::s_data_mutex);
        // Case 3 at position 2 holds 3 * 10 + 2 + 0.5 = 32.5. Small numbers ending in a half are
        // exact as float, so they compare equal after widening to double.
        for (std::size_t c = 0; c < cases.size(); ++c)
            for (std::size_t i = 0; i < 6; ++i)
                (rc::control::StatusSnapshot::s_data_block.*(cases[c].field))[i] = static_cast<float>(c * 10 + i) + 0.5f;
        // Neighbouring quantities start one apart: the positions run from 1 to 6 and the commanded
        // positions from 2 to 7, so reading the wrong member of the joint record shifts the whole
        // list.
        for (std::size_t j = 0; j < 6; ++j) {
            auto& joint = rc::control::StatusSnapshot::s_data_block.joints[j];
            joint.position = 1.0f + j;
            joint.commandPosition = 2.0f + j;
            joint.velocity = 3.0f + j;
            joint.commandTorque = 4.0f + j;
        }
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // The list starts with a value in it. A getter that appends without clearing would answer
        // seven values and fail the size check.
        std::vector<double> out{99.0};
        (handler_.*(cases[c].getter))(out);
        ASSERT_EQ(out.size(), 6u) << cases[c].name;
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], static_cast<double>(c * 10 + i) + 0.5) << cases[c].name;
    }
    // One vector serves all the joint getters, so each of them must replace what the one before
    // left in it.
    std::vector<double> q;
    handler_.get_actual_joints_position(q);
    EXPECT_EQ(q, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    handler_.get_target_joints_position(q);
    EXPECT_EQ(q, (std::vector<double>{2, 3, 4, 5, 6, 7}));
    handler_.get_actual_joints_speed(q);
    EXPECT_EQ(q, (std::vector<double>{3, 4, 5, 6, 7, 8}));
    handler_.get_target_joints_torque(q);
    EXPECT_EQ(q, (std::vector<double>{4, 5, 6, 7, 8, 9}));
    // The getter follows the joint count at the time of the call. TearDown puts the saved count
    // back, so the change stays inside this test.
    GlobalValue::s_joint_count = 0;
    handler_.get_actual_joints_position(q);
    EXPECT_TRUE(q.empty()) << "no joints in use, no values";
}

// The robot status record's own fields, each set alone in the snapshot
// from a zeroed one: the servo-ready list (drive status 2), the collision
// axis, the emergency stop (either one), the last error's code (sent as
// i32: 0xC0000102 reads negative) and the robot state.
TEST_F(HandlerTest, RobotStatusReadsItsFieldsFromTheSnapshot) {
    using rc::control::DataBlock;
    struct Case {
        const char* name;
        // Changes the field under test in a snapshot that was reset just before, so other fields
        // cannot contribute to the result.
        void (*set)(DataBlock&);
        std::vector<bool> slaveReady;
        int8_t collisionAxis;
        bool emcStop;
        int32_t robotError;
    };
    const std::vector<bool> none(6, false);
    // The code 0xC0000102 is 3221225730; less 2^32 it becomes -1073741566, the i32 with the same
    // bits. The LL suffix makes the subtraction run in signed 64 bits, where the negative result
    // exists.
    const Case cases[] = {
        {"nothing set", [](DataBlock&) {}, none, 0, false, 0},
        {"servo status 2 on joints 1, 3 and 6, 1 on joint 2",
         [](DataBlock& d) {
             d.joints[0].servoStatus = 2;
             d.joints[1].servoStatus = 1;
             d.joints[2].servoStatus = 2;
             d.joints[5].servoStatus = 2;
             d.joints[6].servoStatus = 2;  // past the robot's joints
         },
         {true, false, true, false, false, true}, 0, false, 0},
        {"collision on joint 5", [](DataBlock& d) { d.collisionAxis = 5; }, none, 5, false, 0},
        {"system emergency stop", [](DataBlock& d) { d.systemEmergencyStop = true; }, none, 0, true, 0},
        {"external emergency stop", [](DataBlock& d) { d.externalEmergencyStop = true; }, none, 0, true, 0},
        {"error code above the signed range", [](DataBlock& d) { d.lastError.code = 0xC0000102u; }, none, 0, false,
         static_cast<int32_t>(0xC0000102u - 0x100000000LL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(rc::control::StatusSnapshot::s_data_mutex);
            // Reset under the same lock that covers the edit, so a reader never sees the state of
            // the previous case mixed with the new one.
            rc::control::StatusSnapshot::s_data_block = DataBlock();
            c.set(rc::control::StatusSnapshot::s_data_block);
        }
        RobotStatus status;
        handler_.getRobotStatus(status);
        EXPECT_EQ(status.slaveReady, c.slaveReady);
        EXPECT_EQ(status.collisionAxis, c.collisionAxis);
        EXPECT_EQ(status.emcStopSignal, c.emcStop);
        EXPECT_EQ(status.robotError, c.robotError);
    }
    std::lock_guard<std::mutex> lock(rc::control::StatusSnapshot::s_data_mutex);
    // Leaves a zeroed snapshot behind, since it is shared with the tests that run after this one.
    rc::control::StatusSnapshot::s_data_block = DataBlock();
}

// The flange wrench carried to the TCP of the active tool and expressed in
// the tool frame. Tool: 0.1 m along the flange z, turned 90 deg about z; a
// force of 1 N along the flange x. By hand: f_t = Rz(-90) (1, 0, 0) =
// (0, -1, 0); the moment about the TCP is -(p x f) = (0, -0.1, 0) in the
// flange frame, (-0.1, 0, 0) in the tool frame.
TEST_F(HandlerTest, TcpForceInTheToolFrameMovesAndTurnsTheFlangeWrench) {
    {
        std::lock_guard<std::mutex> lock(rc::control::StatusSnapshot::s_data_mutex);
        rc::control::StatusSnapshot::s_data_block.tcpForce = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    }
    std::vector<double> w;
    // An empty name stands for the active tool. Before a tool pose is set the wrench has to come
    // back as it was measured.
    handler_.get_tcp_force_tool(w, "");
    ASSERT_EQ(w.size(), 6u) << "no tool set up: the tool is the flange";
    const std::vector<double> unchanged{1, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(w[i], unchanged[i], 1e-12) << "flange tool, component " << i;

    // A coordinate record is published first, so that the update has one to edit; it then changes
    // only the tool's pose, to 0.1 along z and a quarter turn in the last angle.
    model_.coordinate.publish({});
    model_.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {0.0, 0.0, 0.1, 0.0, 0.0, kPi / 2}; });
    handler_.get_tcp_force_tool(w, "");
    const std::vector<double> expected{0, -1, 0, -0.1, 0, 0};
    ASSERT_EQ(w.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(w[i], expected[i], 1e-9) << "component " << i;

    rc::control::test::drainErrors();
    // The vector still holds six values from the call before. An unknown tool must empty it, so
    // that a client cannot take the old wrench for an answer.
    handler_.get_tcp_force_tool(w, "no such tool");
    EXPECT_TRUE(w.empty());
    // The record names the call the client made and the name it gave.
    const std::vector<RCError> records = rc::control::test::drainErrors();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].compose().find("tool no such tool is no tool of the work cell (get_tcp_force_tool)"),
              std::string::npos)
        << records[0].compose();
}

// A program run task that keeps the request it was made from.
class RunRequestProbe
    : public rc::control::TaskHelp<rc::control::wireOf(rc::control::TaskFamily::kProgram), rc::control::ProgramKind::kRunProgram> {
public:
    std::string getDescribe() override { return "RunRequestProbe"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<RunRequestProbe>(*this); }
    // The base class reads the request first, so the task is set up as usual; the text is then
    // kept for the test to inspect.
    void fromString(const std::string& text) override {
        Task::fromString(text);
        s_request = text;
    }
    // Static because run_program has the task created through the registry and the test never gets
    // hold of the object itself.
    static std::string s_request;
};
std::string RunRequestProbe::s_request;

// run_program creates the run task by its registry name with the program
// name behind "program/", escaped whatever it holds; without the task class
// the call ends as a task nobody takes.
TEST_F(HandlerTest, RunProgramNamesTheProgramBehindTheProgramFolder) {
    // The registry belongs to the process. The test removes and replaces the entry of one name and
    // has to put it back afterwards.
    auto& registry = rc::control::TaskBeanFactory::s_task_map;
    // Looked up with find first, because operator[] on a missing name would insert an empty entry.
    const auto saved = registry.find("runProg") == registry.end() ? nullptr : registry["runProg"];
    registry.erase("runProg");
    EXPECT_EQ(handler_.run_program("a.lua", true), Task::Illegal);

    // Takes the place of the real run task under the same name, so run_program creates the probe
    // without any change to the handler.
    rc::control::TaskBeanFactory::registerTask<RunRequestProbe>("runProg");
    // A folder, a space, a quote and a line break. The last two cannot stand unescaped inside a
    // JSON string, so pasting the name into the request as it is would break the parse.
    for (const std::string name : {"a.lua", "sub/b c.lua", "q\"uote\nline.lua"}) {
        // Cleared before each call: if no task were created, the text would stay empty, and an
        // empty document is a parse error, which the assertion below reports.
        RunRequestProbe::s_request.clear();
        handler_.run_program(name, false);
        rapidjson::Document doc;
        // Parsed back and compared as values, so the test accepts any correct way of escaping and
        // does not fix the exact text.
        doc.Parse(RunRequestProbe::s_request.c_str());
        ASSERT_FALSE(doc.HasParseError()) << RunRequestProbe::s_request;
        EXPECT_EQ(std::string(doc["task"].GetString()), "runProg");
        EXPECT_EQ(std::string(doc["req"]["name"].GetString()), "program/" + name);
    }
    // The probe is removed, and the former entry returns only if there was one, so the registry
    // ends as it began.
    registry.erase("runProg");
    if (saved) registry["runProg"] = saved;
}

// The watchdog arms on a beat and stops the robot once after three silent
// polls, then stays disarmed. The stop is a non-blocking RPC task, so a
// dispatcher that is not running records it with its refusal.
TEST_F(HandlerTest, WatchdogStopsOnceAfterTheBeatsCease) {
    // Deliberately not activated: submitted tasks are then only recorded, and the test can find
    // them by their id.
    auto dispatcher = std::make_shared<rc::control::TaskDispatcher>();
    rc::control::RobotService::registerTaskDispatcher(dispatcher);
    // Walks the ids given out since from and counts the stop tasks, type 3 with subtype 1. The
    // upper end is read once per call; a task created during the walk is found by the next call.
    // An id the dispatcher has no record of gives null and is passed over.
    auto stopsSince = [&](uint32_t from) {
        int stops = 0;
        const uint32_t to = Task::_task_self_increase_id.load();
        for (uint32_t id = from; id < to; ++id) {
            auto t = dispatcher->getNoneBlockTask(id);
            if (t && t->getMainTaskType() == 3 && t->getSubtaskType() == 1) ++stops;
        }
        return stops;
    };
    // Taken before the first beat, so a stop caused by the beats below cannot fall outside the
    // counted range.
    const uint32_t before = Task::_task_self_increase_id.load();
    // The first beat arms the watchdog and sets the interval to 20 ms, so three silent polls take
    // about 60 ms.
    handler_.rpc_heartbeat(20);
    EXPECT_EQ(handler_.pollIntervalMs(), 20);
    handler_.rpc_heartbeat(-5);
    EXPECT_EQ(handler_.pollIntervalMs(), 20) << "a non-positive time only beats";
    // Waits for the event and not for a fixed time: the loop ends as soon as the stop is recorded,
    // and the ten seconds only keep a slow machine from failing.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stopsSince(before) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Exactly one stop, even if further polls passed between the stop and this count.
    EXPECT_EQ(stopsSince(before), 1);
    // Disarmed: ten more silent intervals bring no second stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The pause of 200 ms spans ten intervals of 20 ms, time for three more runs of three silent
    // polls, so a watchdog that stayed armed would have stopped the robot again.
    EXPECT_EQ(stopsSince(before), 1);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::rpc
