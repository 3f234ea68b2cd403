#include "control/motion/Stop1Interface.h"

#include <algorithm>

#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "kdl/Solver6.h"

namespace rc::control {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMmToMetre = 0.001;
constexpr int kRampStopped = 3;  // the ramp's output state at rest
constexpr int kArmAxes = 6;      // the Cartesian command comes from the first six joints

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

std::size_t schemeAxes(const EAxisScheme& scheme, std::size_t room) {
    return std::min(static_cast<std::size_t>(std::max(0, scheme.getEAxisSchemeDof())), room);
}

}  // namespace

Stop1Interface::Stop1Interface(RobotModel* model, RobotState* state) : model_(model), state_(state) {
    for (RampIn& in : armIn_) in.cycle = kCycle;
    for (auto& scheme : eaxisIn_)
        for (RampIn& in : scheme) in.cycle = kCycle;
    for (RampIn& in : virtualIn_) in.cycle = kCycle;
    if (model_ != nullptr && model_->chain != nullptr) solver_ = std::make_unique<v::kdl::Solver6>(*model_->chain, kCycle);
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
            in.position = (s.commandPosition[j] + s.offsetPosition[j]) * kRadToDeg;
            in.velocity = (s.commandVelocity[j] + s.offsetVelocity[j]) * kRadToDeg;
            in.acceleration = (s.commandAcceleration[j] + s.offsetAcceleration[j]) * kRadToDeg;
            in.deceleration = model_ != nullptr && j < RobotModel::kMaxJoints ? model_->jointAccLimit[j] * kRadToDeg : 0.0;
            in.jerk = model_ != nullptr && j < RobotModel::kMaxJoints ? model_->jointJerkLimit[j] * kRadToDeg : 0.0;
            in.cycle = kCycle;
            armRamps_[j].reset();
            armRamps_[j].init(in);
        }
        const auto& schemes = GlobalValue::s_eaxis_scheme_vec;
        for (std::size_t sc = 0; sc < std::min(schemes.size(), kSchemes); ++sc) {
            const EAxisScheme* scheme = schemes[sc].get();
            if (scheme == nullptr || !scheme->getEAxisSchemeValidState()) continue;
            for (std::size_t n = 0; n < schemeAxes(*scheme, kAxesPerScheme); ++n) {
                const std::size_t entry = kAxesPerScheme * sc + n;
                RampIn& in = eaxisIn_[sc][n];
                in.position = s.eaxisCommandPosition[entry];
                in.velocity = s.eaxisCommandVelocity[entry];
                in.acceleration = s.eaxisCommandAcceleration[entry];
                eaxisLimits(*scheme, static_cast<int>(n), in);
                in.cycle = kCycle;
                eaxisRamps_[sc][n].reset();
                eaxisRamps_[sc][n].init(in);
            }
        }
        const auto& virtuals = GlobalValue::s_virtual_eaxis_scheme;
        for (std::size_t sc = 0; sc < std::min(virtuals.size(), kVirtualRamps); ++sc) {
            const EAxisScheme* scheme = virtuals[sc].get();
            if (scheme == nullptr) continue;
            for (std::size_t n = 0; n < schemeAxes(*scheme, kVirtualRamps - sc); ++n) {
                const std::size_t entry = sc + n;
                RampIn& in = virtualIn_[entry];
                in.position = s.virtualEaxisCommandPosition[entry];
                in.velocity = s.virtualEaxisCommandVelocity[entry];
                in.acceleration = s.virtualEaxisCommandAcceleration[entry];
                eaxisLimits(*scheme, static_cast<int>(n), in);
                in.cycle = kCycle;
                virtualRamps_[entry].reset();
                virtualRamps_[entry].init(in);
            }
        }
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
        s.commandPosition[j] = armOut_[j].position * kDegToRad;
        s.commandVelocity[j] = armOut_[j].velocity * kDegToRad;
        s.commandAcceleration[j] = armOut_[j].acceleration * kDegToRad;
    }
    updateCartesianCommand();

    bool allAtRest = true;
    const auto& schemes = GlobalValue::s_eaxis_scheme_vec;
    for (std::size_t sc = 0; sc < std::min(schemes.size(), kSchemes); ++sc) {
        const EAxisScheme* scheme = schemes[sc].get();
        if (scheme == nullptr || !scheme->getEAxisSchemeValidState()) continue;
        for (std::size_t n = 0; n < schemeAxes(*scheme, kAxesPerScheme); ++n) {
            const std::size_t entry = kAxesPerScheme * sc + n;
            RampOut& out = eaxisOut_[sc][n];
            eaxisRamps_[sc][n].excute();
            eaxisRamps_[sc][n].getResult(out);
            s.eaxisCommandPosition[entry] = out.position;
            s.eaxisCommandVelocity[entry] = out.velocity;
            s.eaxisCommandAcceleration[entry] = out.acceleration;
            if (out.state != kRampStopped) allAtRest = false;
        }
    }
    const auto& virtuals = GlobalValue::s_virtual_eaxis_scheme;
    for (std::size_t sc = 0; sc < std::min(virtuals.size(), kVirtualRamps); ++sc) {
        const EAxisScheme* scheme = virtuals[sc].get();
        if (scheme == nullptr) continue;
        for (std::size_t n = 0; n < schemeAxes(*scheme, kVirtualRamps - sc); ++n) {
            const std::size_t entry = sc + n;
            RampOut& out = virtualOut_[entry];
            virtualRamps_[entry].excute();
            virtualRamps_[entry].getResult(out);
            s.virtualEaxisCommandPosition[entry] = out.position;
            s.virtualEaxisCommandVelocity[entry] = out.velocity;
            s.virtualEaxisCommandAcceleration[entry] = out.acceleration;
            if (out.state != kRampStopped) allAtRest = false;
        }
    }
    if (allAtRest) eaxisStopped = true;
    return 0;
}

void Stop1Interface::updateCartesianCommand() {
    if (!solver_ || armJoints() < static_cast<std::size_t>(kArmAxes)) return;
    RobotState& s = *state_;
    v::kdl::Vector6 q;
    v::kdl::Vector6 qd;
    v::kdl::Vector6 qdd;
    for (int i = 0; i < kArmAxes; ++i) {
        const auto j = static_cast<std::size_t>(i);
        q[i] = s.commandPosition[j] * kRadToDeg;
        qd[i] = s.commandVelocity[j] * kRadToDeg;
        qdd[i] = s.commandAcceleration[j] * kRadToDeg;
    }
    v::kdl::Vector6 pose;
    v::kdl::Vector6 vel;
    v::kdl::Vector6 acc;
    solver_->fk(q, pose);
    solver_->fkvelo_Euler(q, qd, vel);
    solver_->fkacc_Euler(q, qd, qdd, acc);
    for (int i = 0; i < kArmAxes; ++i) {
        const auto c = static_cast<std::size_t>(i);
        const double scale = i < 3 ? kMmToMetre : kDegToRad;
        s.cartCommandPose[c] = pose[i] * scale;
        s.cartCommandVelocity[c] = vel[i] * scale;
        s.cartCommandAcceleration[c] = acc[i] * scale;
    }
}

}  // namespace rc::control
