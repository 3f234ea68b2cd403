/*
 * Engages or releases the brake of one arm joint through its drive and records the new state.
 * fromString checks a JSON request and fills num and target_mode; run then finds the joint's axis
 * and repeats the drive's brake operation until it is done, fails or times out, blocking its
 * thread meanwhile. Failures in run become an RCError whose reason is the task's error text, and
 * the shared robot data changes only after the drive succeeds.
 */
#include "control/task/param/BrakeControlTask.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <rapidjson/document.h>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/model/DataBlock.h"
#include "control/task/RequestJson.h"
#include "control/task/param/DriveServiceSteps.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using v::busdevice::AxisControl;

// Room for "0x", the eight hex digits of a 32-bit code and the terminator, 11 characters in all.
constexpr std::size_t kCodeTextSize = 16;

// The drive's brake operation for each target mode, indexed by the mode.
constexpr AxisControl::BrakeMode kBrakeOperation[] = {
    AxisControl::kBrakeEngaged,   // target 0
    AxisControl::kBrakeReleased,  // target 1
    AxisControl::kBrakeMode1,     // target 2
};
constexpr int kTargetCount = static_cast<int>(sizeof(kBrakeOperation) / sizeof(kBrakeOperation[0]));

// Raises the record; its title and detail as the task's error text.
std::string raise(std::uint32_t number, const char* title, const std::string& detail) {
    const std::string t = Globalization::T(title);
    return RCError(0, BrakeControlTask::kErrorCategory, number, t.c_str(), detail.c_str(), RCError::NONE, true, false,
                   "", 0, false)
        .reason();
}

// Gives null without a bus or for a joint outside the axis list: with six axes, 5 is the last
// accepted and 6 gives null.
AxisControl* armAxis(int joint) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || joint < 0 || static_cast<std::size_t>(joint) >= bus->axis_controls.size()) return nullptr;
    return bus->axis_controls[static_cast<std::size_t>(joint)];
}

}  // namespace

std::string BrakeControlTask::getDescribe() {
    return "BrakeControlTask:num:" + std::to_string(num) + " mode:" + std::to_string(target_mode);
}

// Throws std::logic_error on a malformed request before any member is assigned, so num and
// target_mode then keep their values.
void BrakeControlTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject())
        throw std::logic_error("brakeControl: request is not a JSON object");
    const auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) throw std::logic_error("brakeControl: no \"req\" object");
    const auto n = req->value.FindMember("num");
    if (n == req->value.MemberEnd() || !n->value.IsInt()) throw std::logic_error("brakeControl: \"num\" is not an int");
    const auto m = req->value.FindMember("target_mode");
    // Only a JSON true releases; a missing key, false or a number such as 1 engages the brake.
    const bool release = m != req->value.MemberEnd() && m->value.IsBool() && m->value.GetBool();
    applyRequestHeader(header);
    num = n->value.GetInt();
    target_mode = release ? kTargetReleased : kTargetEngaged;
}

void BrakeControlTask::run(void*) {
    // Engaging with any_state set skips the service check below, so the brake can be put back
    // whatever state that check would refuse.
    const bool restore = any_state && target_mode == kTargetEngaged;
    if (!restore && !drivesMayBeServiced()) {
        setToEnd(Task::Finished);
        return;
    }
    // Must precede the table lookup, which target_mode indexes directly.
    if (target_mode < 0 || target_mode >= kTargetCount) {
        setErrorCode(
            raise(kControlErrorNumber, "Brake control error", Globalization::T("Invalid target control mode")));
        setToEnd(Task::Error);
        return;
    }
    AxisControl* axis = armAxis(num);
    if (axis == nullptr) {
        setErrorCode(raise(kControlErrorNumber, "Brake control error", Globalization::T("Invalid joint number")));
        setToEnd(Task::Error);
        return;
    }

    const AxisControl::BrakeMode operation = kBrakeOperation[target_mode];
    bool done = false;
    int result = 0;
    int waited = 0;
    (void)axis->setBrakeMode(false, operation, done);
    while (!done) {
        result = axis->setBrakeMode(true, operation, done);
        if (result != 0) break;
        // Tested before the timeout, so an answer on the last poll still counts.
        if (done) break;
        // A drive that never answers must not hold the bus thread for ever.
        if (waited >= kServiceTimeoutMs) {
            result = static_cast<int>(AxisControl::kBadStep);
            break;
        }
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(kPollIntervalMs));
        // Counts the sleeps alone; time spent inside setBrakeMode is not included.
        waited += kPollIntervalMs;
    }
    // Reached after success, error and timeout alike, so the request is withdrawn on each path;
    // result keeps the loop's outcome.
    bool unused = false;
    (void)axis->setBrakeMode(false, operation, unused);
    if (result != 0) {
        char code[kCodeTextSize];
        std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(result));
        setErrorCode(raise(kInterfaceErrorNumber, "Brake operation interface error", code));
        setToEnd(Task::Error);
        return;
    }

    DataBlock& data = GlobalValue::s_data_robot;
    // armAxis has already refused a negative num, so the cast cannot wrap; brakeState has its own
    // size and needs its own bound.
    if (static_cast<std::size_t>(num) < data.brakeState.size())
        data.brakeState[static_cast<std::size_t>(num)] = target_mode == kTargetReleased ? 1 : 0;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
