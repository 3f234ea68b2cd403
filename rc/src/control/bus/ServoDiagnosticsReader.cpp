#include "control/bus/ServoDiagnosticsReader.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"
#include "logrt/Logrt.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using v::busdevice::AxisControl;

// Codes of a dump's two lines: 1 to 10, then 11 to 15 and the measured value.
constexpr std::size_t kFirstLineCodes = 10;
constexpr std::size_t kCodesRead = 15;
constexpr std::size_t kMeasuredValue = 15;

// A monitoring code as the drive's 32-bit register: the value truncated
// toward zero and kept modulo 2^32, so that a code read back as a double
// above 2^31 prints as its register bits rather than overflowing. A
// non-finite value has no register: it prints as 0.
std::uint32_t registerBits(double v) {
    constexpr double kInt64Bound = 9.2e18;
    if (!std::isfinite(v) || std::fabs(v) >= kInt64Bound) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
}

// One read of a value: reset, step until done or a failed step, reset. The
// operation stores into its slot itself. False when a pause was cut short.
template <class Op>
bool readOnce(Op op, std::uint32_t pollMs, const std::function<bool(std::uint32_t)>& pause) {
    bool done = false;
    op(false, done);
    bool going = true;
    while (!done) {
        if (op(true, done) != 0) break;
        if (done) break;
        if (!pause(pollMs)) {
            going = false;
            break;
        }
    }
    op(false, done);
    return going;
}

// A joint's drive status as the arm cycle copies it: from the data record,
// which holds the first joints only; a joint beyond them reads the live
// state's status of its slot (with no state, it has no fault to report).
std::int32_t axisStatus(std::size_t slot, const RobotState* robot) {
    const auto& joints = GlobalValue::s_data_robot.joints;
    if (slot < joints.size()) return joints[slot].servoStatus;
    return robot != nullptr ? robot->axisStatus[slot] : 0;
}

// Seconds on the process's clock (simulated time in a simulation).
std::int64_t monotonicNow() { return RTT::os::Clock::now() / RTT::os::kNanosPerSecond; }

}  // namespace

ServoDiagnosticsReader::ServoDiagnosticsReader(EdgeTrigger<int> (&triggers)[kJointSlots],
                                               std::atomic<bool>& exclusivePending, std::atomic<bool>& busy,
                                               Environment environment)
    : triggers_(triggers), exclusive_pending(exclusivePending), busy_(busy), env(std::move(environment)) {
    if (!env.pause) {
        env.pause = [](std::uint32_t ms) {
            return RTT::os::Clock::sleepFor(static_cast<RTT::os::Nanos>(ms) * RTT::os::kNanosPerMilli);
        };
    }
    if (!env.monotonicSeconds) env.monotonicSeconds = monotonicNow;
    if (!env.axis) {
        env.axis = [](int joint) -> AxisControl* {
            const v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
            if (bus == nullptr || joint < 0 || static_cast<std::size_t>(joint) >= bus->axis_controls.size())
                return nullptr;
            return bus->axis_controls[static_cast<std::size_t>(joint)];
        };
    }
    if (!env.robotState) env.robotState = [] { return GlobalValue::s_robot_state.load(); };
    if (!env.logger) {
        env.logger = []() -> std::shared_ptr<spdlog::logger> {
            v::logrt::Logrt* log = GlobalValue::s_global_log;
            return log != nullptr ? log->logger : nullptr;
        };
    }
}

bool ServoDiagnosticsReader::pass() {
    try {
        if (!runPass()) return false;
    } catch (const std::exception&) {
        // A failing axis control, bus control or logger ends this pass only.
    } catch (...) {
    }
    return env.pause(kPassMs);
}

bool ServoDiagnosticsReader::periodicDue() {
    const std::int64_t now = env.monotonicSeconds();
    if (!started) {
        started = true;
        last_time = now;
    }
    if (GlobalValue::s_servo_pdo_voltage_temperature.load()) return false;
    if (now - last_time <= kPeriodicSeconds) return false;
    last_time = now;
    return true;
}

bool ServoDiagnosticsReader::runPass() {
    const bool due = periodicDue();
    const int state = GlobalValue::s_state_robot.load();
    const int joints = std::min(GlobalValue::s_joint_count.load(), kJointSlots);
    // In other robot states a due read is dropped and the triggers keep
    // what they last saw.
    if ((state != robot_state::kDisable && state != robot_state::kEnable) || joints <= 0) return true;

    RobotState* robot = env.robotState();
    for (int j = 0; j < joints; ++j) {
        const std::size_t slot = static_cast<std::size_t>(j);
        const bool fault = axisStatus(slot, robot) == kAxisFault && !GlobalValue::s_servo_error_isolation.load();
        const bool edge = triggers_[j](fault ? 1 : 0) == EdgeTrigger<int>::kRise;
        AxisControl* axis = env.axis(j);
        if (axis == nullptr) continue;
        if (edge) {
            if (!faultDump(j, *axis, robot)) return false;
            continue;
        }
        if (due && !exclusive_pending.load()) {
            if (!periodicRead(j, *axis, robot)) return false;
        }
    }
    return true;
}

bool ServoDiagnosticsReader::faultDump(int joint, AxisControl& axis, RobotState* robot) {
    if (!env.pause(kDumpDelayMs)) return false;
    const std::size_t slot = static_cast<std::size_t>(joint);
    double scratch[4] = {};
    double& temperature = robot != nullptr ? robot->jointTemperature[slot] : scratch[0];
    double& peak = robot != nullptr ? robot->peakVoltage[slot] : scratch[1];
    double& valley = robot != nullptr ? robot->valleyVoltage[slot] : scratch[2];
    bool done = false;
    axis.getTemperatureBySdo(false, temperature, done);

    double codes[AxisControl::kMonitoringValueCount] = {};
    const auto& pause = env.pause;
    if (!readOnce([&](bool run, bool& d) { return axis.getServoMonitoringCode(run, codes, d); }, kDumpPollMs, pause))
        return false;
    if (!readOnce([&](bool run, bool& d) { return axis.getPeakVoltageBySdo(run, peak, d); }, kDumpPollMs, pause))
        return false;
    if (!readOnce([&](bool run, bool& d) { return axis.getValleyVoltageBySdo(run, valley, d); }, kDumpPollMs, pause))
        return false;

    const std::shared_ptr<spdlog::logger> log = env.logger();
    if (log && log->should_log(spdlog::level::info)) {
        std::uint32_t c[kCodesRead];
        for (std::size_t i = 0; i < kCodesRead; ++i) c[i] = registerBits(codes[i]);
        const unsigned n = static_cast<unsigned>(joint + 1);
        log->info(
            "Axis {0:4X} servo error debug code: 1:0x{1:8X} 2:0x{2:8X} 3:0x{3:8X} 4:0x{4:8X} 5:0x{5:8X} 6:0x{6:8X} "
            "7:0x{7:8X} 8:0x{8:8X} 9:0x{9:8X} 10:0x{10:8X}",
            n, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
        static_assert(kFirstLineCodes == 10, "the first line holds codes 1 to 10");
        log->info(
            "Axis {0:4X} servo error debug code: 11:0x{1:8X} 12:0x{2:8X} 13:0x{3:8X} 14:0x{4:8X} 15:0x{5:8X} "
            "16:{6:.1f} 17:{7:.1f} 18:{8:.1f}",
            n, c[10], c[11], c[12], c[13], c[14], codes[kMeasuredValue], valley, peak);
    }
    return true;
}

bool ServoDiagnosticsReader::periodicRead(int joint, AxisControl& axis, RobotState* robot) {
    const std::size_t slot = static_cast<std::size_t>(joint);
    double scratch[4] = {};
    double& peak = robot != nullptr ? robot->peakVoltage[slot] : scratch[0];
    double& valley = robot != nullptr ? robot->valleyVoltage[slot] : scratch[1];
    double& temperature = robot != nullptr ? robot->jointTemperature[slot] : scratch[2];
    double& present = robot != nullptr ? robot->jointVoltage[slot] : scratch[3];
    const auto& pause = env.pause;
    // Cleared on every way out: a read that throws must not leave a waiting
    // brake or firmware task blocked for good.
    struct BusyFlag {
        std::atomic<bool>& flag;
        explicit BusyFlag(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~BusyFlag() { flag = false; }
    } busyFlag(busy_);
    return
        readOnce([&](bool run, bool& d) { return axis.getPeakVoltageBySdo(run, peak, d); }, kPeriodicPollMs, pause) &&
        readOnce([&](bool run, bool& d) { return axis.getValleyVoltageBySdo(run, valley, d); }, kPeriodicPollMs,
                 pause) &&
        readOnce([&](bool run, bool& d) { return axis.getTemperatureBySdo(run, temperature, d); }, kPeriodicPollMs,
                 pause) &&
        readOnce([&](bool run, bool& d) { return axis.getCurrentVoltageBySdo(run, present, d); }, kPeriodicPollMs,
                 pause);
}

}  // namespace rc::control
