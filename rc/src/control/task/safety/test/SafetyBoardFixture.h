#pragma once
// Test helpers of the safety-board tasks: a safety board of either generation
// behind its real control, as a bus control of its own, whose process image
// reports what the test says before each slow-cycle run; the parameter
// object the robot model shares with the board control; and the two
// generations' records and checks, so that one test body serves both.
// Test thread only (or the one stand-in cycle thread a test starts).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl5in1.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "busdevice/control/safety/test/SafetyBoardDoubles.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/RobotModel.h"
#include "control/task/Task.h"
#include "control/task/safety/SafetyWriteRomRt5in1Task.h"
#include "control/task/safety/SafetyWriteRomRtTask.h"

namespace rc::control::safetytest {

using v::busdevice::BusControl;
using v::busdevice::SafetyControl;

// The wait of a ROM-write cycle task, counted as the task counts it: 0.016 s
// per unsuccessful run from 0; the unsuccessful run that finds 10 s or more
// behind it ends the task. 625 × 0.016 s reach 10 s (a little above, by
// rounding), so the 626th unsuccessful run is the last.
constexpr int kRunsToTimeOut = 626;
// The robot state in which the dispatcher admits the safety tasks.
constexpr int kRobotPoweroff = 4;

constexpr std::uint32_t kTimeoutCode = 0x00070004;

using rc::control::test::drainErrors;

// The time-out record of the ROM write, and nothing else.
inline void expectTimeoutRecord(const std::vector<RCError>& errors) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, kTimeoutCode);
    EXPECT_STREQ(errors[0].message, "Apply safety parameter error");
    EXPECT_STREQ(errors[0].detail, "Operation timeout");
    EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
    EXPECT_TRUE(errors[0].record);
    EXPECT_FALSE(errors[0].getTarFolder());
    EXPECT_FALSE(errors[0].getWindow());
}

// The older board: the cycle task's own record becomes the applied one.
struct OlderBoard {
    using Board = v::busdevice::SafetyBoard;
    using Params = v::busdevice::SafetyFunctionParamsOld;
    using Control = v::busdevice::SafetyControlOld;
    using CycleTask = SafetyWriteRomRtTask;
    using Record = Params::SafetyConfigParam;

    // A configuration as a board reads it back after a download.
    static Record readBack() {
        Record r;
        r.tcp_name[0] = "gripper";
        r.normal_monitor.max_power = 900.0;
        r.reduce_mode_input = 3;
        r.checksum = 4321;
        return r;
    }
    static void prepare(CycleTask& task, Params&) { task.record = readBack(); }
    static void expectApplied(const Params& params, const Control& control, bool applied) {
        const Record& in = params.getSafetyConfigParams();
        const Record& copy = control.configCopy();
        if (applied) {
            EXPECT_EQ(in.tcp_name[0], "gripper");
            EXPECT_EQ(in.normal_monitor.max_power, 900.0);
            EXPECT_EQ(in.reduce_mode_input, 3u);
            EXPECT_EQ(in.checksum, 4321);
            EXPECT_EQ(copy.checksum, 4321);
            EXPECT_EQ(copy.reduce_mode_input, 3u);
        } else {
            EXPECT_EQ(in.checksum, Record{}.checksum);
            EXPECT_EQ(in.tcp_name[0], Record{}.tcp_name[0]);
            EXPECT_EQ(copy.checksum, Record{}.checksum);
        }
    }
};

// The 5-in-1 board: the prepared record (base pose included) becomes the
// applied one; the cycle task's own record is not used.
struct FiveInOneBoard {
    using Board = v::busdevice::SafetyBoard5in1;
    using Params = v::busdevice::SafetyFunctionParams5in1;
    using Control = v::busdevice::SafetyControl5in1;
    using CycleTask = SafetyWriteRomRt5in1Task;
    using Record = Params::SafetyConfigParam;

    static Record prepared() {
        Record r;
        r.base_pose = {0.1, 0.2, 0.3, 0.0, 0.0, 1.5};
        r.reduce_mode_input = 7;
        r.checksum = 999;
        return r;
    }
    static void prepare(CycleTask& task, Params& params) {
        params.setSafetyConfigParamsReady(prepared());
        task.record.checksum = 1;  // must not reach the board's object
        task.record.reduce_mode_input = 2;
    }
    static void expectApplied(const Params& params, const Control& control, bool applied) {
        const Record& in = params.getSafetyConfigParams();
        const Record& copy = control.configCopy();
        if (applied) {
            EXPECT_EQ(in.base_pose, prepared().base_pose);
            EXPECT_EQ(in.reduce_mode_input, 7);
            EXPECT_EQ(in.checksum, 999);
            EXPECT_EQ(copy.checksum, 999);
            EXPECT_EQ(copy.reduce_mode_input, 7);
        } else {
            EXPECT_EQ(in.checksum, Record{}.checksum);
            EXPECT_EQ(in.reduce_mode_input, Record{}.reduce_mode_input);
            EXPECT_EQ(copy.checksum, Record{}.checksum);
        }
        EXPECT_EQ(params.getSafetyConfigParamsReady().checksum, 999);  // the prepared record stays
    }
};

// One board of generation G as the process' only safety board, its
// parameter object in the robot model; installed into GlobalValue for the
// object's life.
template <class G>
class RomBoard {
public:
    explicit RomBoard(bool bound = true) : image(bound) {
        bus = std::make_unique<BusControl>(std::vector<v::busdevice::EcSlave*>{&image.board},
                                           BusControl::kArmCycleTime);
        params = std::make_shared<typename G::Params>();
        control().setSafetyFunctionParam(params.get());
        model.safetyParams = params;
        savedModel = GlobalValue::s_robot_model.load();
        savedBus = GlobalValue::s_buscontrol;
        GlobalValue::s_robot_model = &model;
        GlobalValue::s_buscontrol = bus.get();
    }
    ~RomBoard() {
        GlobalValue::s_robot_model = savedModel;
        GlobalValue::s_buscontrol = savedBus;
    }
    RomBoard(const RomBoard&) = delete;
    RomBoard& operator=(const RomBoard&) = delete;

    typename G::Control& control() { return dynamic_cast<typename G::Control&>(*bus->safety_controls.front()); }

    // What the board reports before run `run` (1-based): its safety state,
    // and its configuration state, written to ROM from run writtenAtRun on
    // (0: never).
    void answer(int run) {
        image.set("safetyState", static_cast<std::uint32_t>(safetyState));
        const bool written = writtenAtRun != 0 && run >= writtenAtRun;
        image.set("safetyConfigStatus", written ? SafetyControl::kConfigWrittenToRom : SafetyControl::kConfigDownloaded);
        control().inputUpdate();
    }

    // Runs the task as the slow cycle does, the board answering first, until
    // it ends or `limit` runs have passed; the runs made.
    int runUntilEnd(Task& task, int limit = 2 * kRunsToTimeOut) {
        int run = 0;
        while (!task.isEnded() && run < limit) {
            ++run;
            answer(run);
            task.run(nullptr);
        }
        return run;
    }

    int safetyState = SafetyControl::Config;
    int writtenAtRun = 0;
    brix::test::BoardImage<typename G::Board> image;
    std::unique_ptr<BusControl> bus;
    std::shared_ptr<typename G::Params> params;
    RobotModel model;

private:
    RobotModel* savedModel = nullptr;
    BusControl* savedBus = nullptr;
};

}  // namespace rc::control::safetytest
