#include "control/motion/Stop1Interface.h"

#include <algorithm>

#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/CartesianCommand.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"

namespace rc::control {

namespace {

constexpr int kRampStopped = 3;  // the ramp's output state at rest
constexpr int kArmAxes = v::common::kArmJoints;  // the Cartesian command comes from the first six joints
using v::common::kArmCycle;

// Reads the limits of scheme axis n. An axis the scheme cannot resolve has
// no parameters: its ramp takes limits of its own choosing (0), so it still
// comes to rest instead of keeping its speed.
void eaxisLimits(const EAxisScheme& scheme, int n, v::tpl::StopCat1Input& in) {
    in.deceleration = 0.0;
    in.jerk = 0.0;
    if (const v::busdevice::EAxisControl* axis = scheme.getEAxis(n)) {
        in.deceleration = axis->getEAxisParam().max_acc;
        in.jerk = axis->getEAxisParam().ref_jerk;
    }
}

// Restarts an external axis's ramp from the motion it was last commanded.
void primeEAxis(v::tpl::StopCat1& ramp, v::tpl::StopCat1Input& in, const EAxisScheme& scheme, int n, double position,
                double velocity, double acceleration) {
    in.position = position;
    in.velocity = velocity;
    in.acceleration = acceleration;
    eaxisLimits(scheme, n, in);
    in.cycle = kArmCycle;
    ramp.reset();
    ramp.init(in);
}

// One step of an external axis's ramp, written back as its commanded
// motion; true once the ramp is at rest.
bool stepEAxis(v::tpl::StopCat1& ramp, v::tpl::StopCat1Output& out, double& position, double& velocity,
               double& acceleration) {
    ramp.excute();
    ramp.getResult(out);
    position = out.position;
    velocity = out.velocity;
    acceleration = out.acceleration;
    return out.state == kRampStopped;
}

std::size_t schemeAxes(const EAxisScheme& scheme, std::size_t room) {
    return std::min(static_cast<std::size_t>(std::max(0, scheme.getEAxisSchemeDof())), room);
}

// Every axis of every virtual scheme has an entry of its own, in list
// order: a scheme's further axes follow its first instead of sharing the
// entries of the schemes after it (one ramp primed twice and stepped twice
// a tick, the last entries never stopped). Axes beyond the room get none.
template <typename Visit>
void forEachVirtualAxis(Visit visit) {
    std::size_t entry = 0;
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t v = 0; v < view.virtualCount; ++v) {
        const EAxisScheme* scheme = view.virtuals[v];
        if (scheme == nullptr) continue;
        const std::size_t axes = schemeAxes(*scheme, Stop1Interface::kVirtualRamps - entry);
        for (std::size_t n = 0; n < axes; ++n, ++entry) visit(*scheme, static_cast<int>(n), entry);
        if (entry == Stop1Interface::kVirtualRamps) return;
    }
}

}  // namespace

Stop1Interface::Stop1Interface(RobotModel* model, RobotState* state) : model_(model), state_(state) {
    for (RampIn& in : armIn_) in.cycle = kArmCycle;
    for (auto& scheme : eaxisIn_)
        for (RampIn& in : scheme) in.cycle = kArmCycle;
    for (RampIn& in : virtualIn_) in.cycle = kArmCycle;
    if (model_ != nullptr && model_->chain != nullptr) solver_ = std::make_unique<v::kdl::Solver6>(*model_->chain, kArmCycle);
}

Stop1Interface::~Stop1Interface() = default;

std::size_t Stop1Interface::armJoints() const {
    const int count = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    return std::min({static_cast<std::size_t>(std::max(0, count)), kArmRamps, RobotState::kJointSlots});
}

int Stop1Interface::init() {
    if (state_ != nullptr) {
        const RobotState& s = *state_;
        for (std::size_t j = 0; j < armJoints(); ++j) {
            RampIn& in = armIn_[j];
            in.position = (s.commandPosition[j] + s.offsetPosition[j]) * v::mbl::rad2deg;
            in.velocity = (s.commandVelocity[j] + s.offsetVelocity[j]) * v::mbl::rad2deg;
            in.acceleration = (s.commandAcceleration[j] + s.offsetAcceleration[j]) * v::mbl::rad2deg;
            const bool modelled = model_ != nullptr && j < RobotModel::kMaxJoints;
            in.deceleration = modelled ? model_->jointAccLimit[j] * v::mbl::rad2deg : 0.0;
            in.jerk = modelled ? model_->jointJerkLimit[j] * v::mbl::rad2deg : 0.0;
            in.cycle = kArmCycle;
            armRamps_[j].reset();
            armRamps_[j].init(in);
        }
        const EAxisSchemeView& view = cycleEAxisSchemeLists();
        for (std::size_t sc = 0; sc < std::min(view.configuredCount, kSchemes); ++sc) {
            const EAxisScheme* scheme = view.configured[sc];
            if (scheme == nullptr || !scheme->getEAxisSchemeValidState()) continue;
            for (std::size_t n = 0; n < schemeAxes(*scheme, kAxesPerScheme); ++n) {
                const std::size_t entry = kAxesPerScheme * sc + n;
                primeEAxis(eaxisRamps_[sc][n], eaxisIn_[sc][n], *scheme, static_cast<int>(n),
                           s.eaxisCommandPosition[entry], s.eaxisCommandVelocity[entry],
                           s.eaxisCommandAcceleration[entry]);
            }
        }
        forEachVirtualAxis([&](const EAxisScheme& scheme, int n, std::size_t entry) {
            primeEAxis(virtualRamps_[entry], virtualIn_[entry], scheme, n, s.virtualEaxisCommandPosition[entry],
                       s.virtualEaxisCommandVelocity[entry], s.virtualEaxisCommandAcceleration[entry]);
        });
    }
    eaxisStopped = false;
    return 0;
}

int Stop1Interface::execute() {
    if (state_ == nullptr) return 0;
    RobotState& s = *state_;
    for (std::size_t j = 0; j < armJoints(); ++j) {
        armRamps_[j].excute();
        armRamps_[j].getResult(armOut_[j]);
        s.commandPosition[j] = armOut_[j].position * v::mbl::deg2rad;
        s.commandVelocity[j] = armOut_[j].velocity * v::mbl::deg2rad;
        s.commandAcceleration[j] = armOut_[j].acceleration * v::mbl::deg2rad;
    }
    updateCartesianCommand();

    bool allAtRest = true;
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t sc = 0; sc < std::min(view.configuredCount, kSchemes); ++sc) {
        const EAxisScheme* scheme = view.configured[sc];
        if (scheme == nullptr || !scheme->getEAxisSchemeValidState()) continue;
        for (std::size_t n = 0; n < schemeAxes(*scheme, kAxesPerScheme); ++n) {
            const std::size_t entry = kAxesPerScheme * sc + n;
            if (!stepEAxis(eaxisRamps_[sc][n], eaxisOut_[sc][n], s.eaxisCommandPosition[entry],
                           s.eaxisCommandVelocity[entry], s.eaxisCommandAcceleration[entry]))
                allAtRest = false;
        }
    }
    forEachVirtualAxis([&](const EAxisScheme&, int, std::size_t entry) {
        if (!stepEAxis(virtualRamps_[entry], virtualOut_[entry], s.virtualEaxisCommandPosition[entry],
                       s.virtualEaxisCommandVelocity[entry], s.virtualEaxisCommandAcceleration[entry]))
            allAtRest = false;
    });
    if (allAtRest) eaxisStopped = true;
    return 0;
}

void Stop1Interface::updateCartesianCommand() {
    if (!solver_ || armJoints() < static_cast<std::size_t>(kArmAxes)) return;
    cartesianCommandFromJoints(*solver_, *state_);
}

}  // namespace rc::control
