/*
 * Turns values a channel has decoded into frame and load tasks, or into a refusal that carries the
 * number of the argument at fault. Each operation builds its task first, fills it argument by
 * argument and returns at the first fault, which drops the task before anyone can submit it.
 * FrameSetRules decides in the setters how strict a check is and how much the refusal says.
 * activeFrames goes the other way and reads the values in force from the status snapshot.
 */
#include "control/task/frame/FrameOperations.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "common/CartesianAxes.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/UnusableValue.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {

// Checks the mass against this operation's own limit first, then asks the task itself, whose check
// also covers the centre of mass. Both refusals name argument 1, because the payload arrives as
// one argument.
Built<SetLoadDataTask> setLoadData(double mass, const std::array<double, 3>& centre) {
    constexpr int kPayloadArgument = 1;
    auto task = std::make_shared<SetLoadDataTask>();
    task->mass = mass;
    task->mass_centre = centre;
    // Written as a negated range so that a NaN is refused: its comparisons are false, which makes
    // the whole condition true. Testing for below zero or above the limit would let it pass.
    if (!(mass >= 0.0 && mass <= bounds::kLoadDataMassMax)) {
        char why[96];
        std::snprintf(why, sizeof why, "mass %g is outside 0 to %g kg", mass, bounds::kLoadDataMassMax);
        return Built<SetLoadDataTask>::refused(kPayloadArgument, why);
    }
    if (const UnusableValue found = task->unusable(); found.found())
        return Built<SetLoadDataTask>::refused(kPayloadArgument, describe(found));
    return {std::move(task), {}};
}

namespace {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
// The mass, then the three coordinates of the centre of mass.
constexpr std::size_t kSetterPayloadValues = 4;
constexpr std::size_t kSetterInertiaValues = 6;

template <class T>
Built<T> setterMismatch(int argument) {
    return Built<T>::refused(argument, frame_text::kParameterMismatch);
}

// A pose or offset that is not six values: the service names its length,
// a script's number says which argument.
template <class T>
Built<T> poseLengthRefused(const char* what, std::size_t size, const FrameSetRules& rules) {
    // A script gets the bare parameter error under the pose's number; the service gets a text such
    // as "pose has 5 values, not 6".
    if (!rules.reasonsNamed) return setterMismatch<T>(kFramePose);
    char text[64];
    std::snprintf(text, sizeof text, "%s has %zu values, not %d", what, size, static_cast<int>(kCartesianAxes));
    return Built<T>::refused(kFramePose, text);
}

// A name setterNameInto did not take: the service's with serviceNameFault's
// reason, a script's (a zero byte in it) the parameter error.
template <class T>
Built<T> nameRefused(const std::string& name, const FrameSetRules& rules) {
    // An empty reason means serviceNameFault had no objection, or that the rules name none; the
    // general mismatch then stands in, so a refusal is not left without a text.
    std::string why = rules.reasonsNamed ? serviceNameFault(name) : std::string();
    if (why.empty()) return setterMismatch<T>(kFrameName);
    return Built<T>::refused(kFrameName, std::move(why));
}

// The name into the record's field: the service's names fit it or are
// refused, a script's are cut to fit.
bool setterNameInto(FrameName& field, const std::string& name, const FrameSetRules& rules) {
    // The length is tested before the field is written, since the service's limit of 30 is one
    // below what the field can hold. In the script branch the cut leaves room for the terminator,
    // so set can then fail only on a zero byte.
    if (rules.longNameRefused) return name.size() <= FrameSetRules::kServiceNameMost && field.set(name);
    return field.set(name.substr(0, FrameName::kCapacity - 1));
}

// Reads six elements without checking, so callers must have compared the size with kCartesianAxes
// first. One loop fills both halves because they are equally long.
void setterSplitPose(const std::vector<double>& pose, std::array<double, kTranslationAxes>& xyz,
                     std::array<double, kRotationAxes>& rpy) {
    for (std::size_t i = 0; i < kTranslationAxes; ++i) {
        xyz[i] = pose[i];
        rpy[i] = pose[kFirstRotationAxis + i];
    }
}

}  // namespace

std::string serviceNameFault(const std::string& name) {
    // Tested before the length, so a name with both faults is reported for its zero byte.
    if (name.find('\0') != std::string::npos) return "name holds a zero byte";
    if (name.size() <= FrameSetRules::kServiceNameMost) return {};
    char text[96];
    std::snprintf(text, sizeof text, "name of %zu bytes is longer than the %zu the service takes", name.size(),
                  FrameSetRules::kServiceNameMost);
    return text;
}

FrameSetRules FrameSetRules::forService() { return FrameSetRules{}; }

// Starts from the service's defaults and turns over each switch; a rule added to the struct keeps
// the service's value for scripts unless it is set here too.
FrameSetRules FrameSetRules::forScript() {
    FrameSetRules rules;
    rules.longNameRefused = false;
    rules.otherLengthIsNone = false;
    rules.offsetValuesWhenOff = false;
    rules.boundsCheckedHere = true;
    rules.reasonsNamed = false;
    return rules;
}

// Arguments are checked in the order name, pose, payload, inertia, so with several faults the
// lowest number is the one refused.
Built<SetCoordTcpTask> setToolData(const ToolDataArgs& args, const FrameSetRules& rules) {
    using B = Built<SetCoordTcpTask>;
    auto task = std::make_shared<SetCoordTcpTask>();
    if (!setterNameInto(task->name, args.name, rules)) return nameRefused<SetCoordTcpTask>(args.name, rules);
    if (args.pose.size() != kCartesianAxes) return poseLengthRefused<SetCoordTcpTask>(rules.names.toolPose, args.pose.size(), rules);
    setterSplitPose(args.pose, task->xyz, task->rpy);
    if (rules.boundsCheckedHere && !bounds::framePose(task->xyz, task->rpy))
        return setterMismatch<SetCoordTcpTask>(kFramePose);
    // Exactly four values are copied. With three, the service's rules leave the task's initial
    // load in place, while a script is refused under argument 3; an empty list passes for both.
    if (args.payload.size() == kSetterPayloadValues) {
        task->mass = args.payload[0];
        std::copy(args.payload.begin() + 1, args.payload.end(), task->centroid.begin());
        if (rules.boundsCheckedHere && !bounds::payload(task->mass, task->centroid))
            return setterMismatch<SetCoordTcpTask>(kFramePayload);
    } else if (!args.payload.empty() && !rules.otherLengthIsNone) {
        return setterMismatch<SetCoordTcpTask>(kFramePayload);
    }
    if (args.inertia.size() == kSetterInertiaValues) {
        std::copy(args.inertia.begin(), args.inertia.end(), task->inertiatensor.begin());
        if (rules.boundsCheckedHere && !bounds::inertia(task->inertiatensor))
            return setterMismatch<SetCoordTcpTask>(kFrameInertia);
    } else if (args.inertiaGiven && !rules.otherLengthIsNone) {
        return setterMismatch<SetCoordTcpTask>(kFrameInertia);
    }
    return B{std::move(task), {}};
}

Built<SetCoordUserTask> setWobj(const std::string& name, const std::vector<double>& pose, const FrameSetRules& rules) {
    auto task = std::make_shared<SetCoordUserTask>();
    if (!setterNameInto(task->name, name, rules)) return nameRefused<SetCoordUserTask>(name, rules);
    if (pose.size() != kCartesianAxes) return poseLengthRefused<SetCoordUserTask>(rules.names.wobjPose, pose.size(), rules);
    setterSplitPose(pose, task->xyz, task->rpy);
    // Uses the check that the task itself applies in checkValid, so a pose accepted here is not
    // refused for its bounds later.
    if (rules.boundsCheckedHere && task->unusable().found()) return setterMismatch<SetCoordUserTask>(kFramePose);
    return Built<SetCoordUserTask>{std::move(task), {}};
}

Built<SetCoordinateUserOffsetTask> setWobjOffset(bool active, const std::vector<double>& offset,
                                                 const FrameSetRules& rules) {
    auto task = std::make_shared<SetCoordinateUserOffsetTask>();
    task->active = active;
    // For a script switching the offset off, the length is not looked at. Whenever active is true
    // the size is known to be six from here on, which the copy below relies on.
    if ((active || rules.offsetValuesWhenOff) && offset.size() != kCartesianAxes)
        return poseLengthRefused<SetCoordinateUserOffsetTask>(rules.names.offset, offset.size(), rules);
    // Off clears the offset whatever values came with it.
    if (active) std::copy(offset.begin(), offset.end(), task->coord_offset.begin());
    // With the offset off, this looks at the task's initial values, not at those the caller sent.
    if (rules.boundsCheckedHere && task->unusable().found())
        return setterMismatch<SetCoordinateUserOffsetTask>(kFramePose);
    return Built<SetCoordinateUserOffsetTask>{std::move(task), {}};
}

namespace {

// The source must hold at least N elements. A float converts to double exactly, so 0.1f comes out
// as about 0.10000000149 and not as 0.1; compare such values with a tolerance.
template <std::size_t N, class Floats>
std::array<double, N> snapshotWidened(const Floats& from) {
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<double>(from[i]);
    return out;
}

}  // namespace

ActiveFrames activeFrames() {
    // Held over all four copies, so that a refresh cannot put a new tool beside an old load.
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& d = StatusSnapshot::s_data_block;
    ActiveFrames out;
    out.toolOffset = snapshotWidened<kCartesianAxes>(statusPose(d, StatusField::TcpOffset));
    out.load = snapshotWidened<4>(statusValues(d, StatusField::ActiveLoad));
    out.inertia = snapshotWidened<6>(statusValues(d, StatusField::ToolInertia));
    out.wobj = snapshotWidened<kCartesianAxes>(statusPose(d, StatusField::ActiveWobjOffset));
    return out;
}

}  // namespace rc::control
