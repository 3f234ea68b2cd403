#include "control/model/ForceSensor.h"

#include <cmath>

#include "common/CartesianAxes.h"
#include "mbl/Frame.h"
#include "mbl/Rotation.h"

namespace rc::control {

namespace {
using v::common::kCartesianAxes;
}  // namespace

ForceSensor::ForceSensor(double sampleTime)
    : sampleTime_(sampleTime),
      filters_{v::mbl::Filter(sampleTime), v::mbl::Filter(sampleTime), v::mbl::Filter(sampleTime),
               v::mbl::Filter(sampleTime), v::mbl::Filter(sampleTime), v::mbl::Filter(sampleTime)},
      params_(kParamSlots),
      rebases_(kRebaseSlots) {
    for (std::atomic<double>& p : published_) p.store(0.0, std::memory_order_relaxed);
}

ForceSensor::~ForceSensor() = default;

bool ForceSensor::setForceSensorParam(const ForceSensorParam& param) {
    // Only the newest record counts: a full ring (no update has drained it,
    // as between two start-ups of one process) gives up its oldest one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (params_.enqueue_with([&param](ForceSensorParam& cell) { cell = param; })) return true;
        params_.dequeue_with([](ForceSensorParam&) {});
    }
    return false;
}

void ForceSensor::takeParams() {
    // Only the newest record matters; older ones are drained with it.
    while (params_.dequeue_with([this](ForceSensorParam& cell) { param_ = cell; })) {
    }
}

void ForceSensor::setRawData(const v::mbl::Vector6& raw) { raw_ = raw; }

void ForceSensor::rawDataUpdate() {
    takeParams();
    // Liveness timer: it stops growing once the sensor counts as frozen.
    if (quietTime_ >= kQuietLimit) {
        state_.store(0, std::memory_order_relaxed);
    } else {
        quietTime_ += sampleTime_;
    }
    calibrated_ = param_.transform_matrix * raw_;
    // Limit watch: signed, only a value above the limit trips it.
    for (int i = 0; i < kCartesianAxes; ++i) {
        const double limit = param_.protection_force_torque[i];
        if (limit > kLimitOff && calibrated_[i] > limit) violation_.store(1, std::memory_order_relaxed);
    }
    // Change watch: noise above the band keeps a live sensor live.
    for (int i = 0; i < kCartesianAxes; ++i) {
        if (std::fabs(calibrated_[i] - previous_[i]) > param_.zero_bias[i] - kChangeSlack) {
            state_.store(1, std::memory_order_relaxed);
            quietTime_ = 0.0;
        }
        previous_[i] = calibrated_[i];
    }
    for (int i = 0; i < kCartesianAxes; ++i) {
        const double fc = param_.filter_bandwidth[i];
        if (fc > kFilterOff) {
            filters_[static_cast<std::size_t>(i)].lowPassFilter(fc, calibrated_[i], filtered_[i]);
        } else {
            filtered_[i] = calibrated_[i];
        }
    }
}

v::mbl::Vector6 ForceSensor::getForceValue() {
    // Each re-base makes the reading its value, so a second one posted
    // before this read works from the first one's value: setZero twice
    // still reads zero.
    v::mbl::Vector6 target;
    while (rebases_.dequeue(target)) {
        zeroOffset_ += lastForce_ - target;
        lastForce_ = target;
    }
    lastForce_ = filtered_ - zeroOffset_;
    publish(lastForce_);
    return lastForce_;
}

void ForceSensor::publish(const v::mbl::Vector6& value) {
    const std::uint32_t seq = publishedSeq_.load(std::memory_order_relaxed);
    publishedSeq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < kCartesianAxes; ++i)
        published_[static_cast<std::size_t>(i)].store(value[i], std::memory_order_relaxed);
    publishedSeq_.store(seq + 2, std::memory_order_release);
}

v::mbl::Vector6 ForceSensor::readForceValue() const {
    v::mbl::Vector6 out;
    for (;;) {
        const std::uint32_t before = publishedSeq_.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            for (int i = 0; i < kCartesianAxes; ++i)
                out[i] = published_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (publishedSeq_.load(std::memory_order_relaxed) == before) return out;
        }
    }
}

bool ForceSensor::setForceValue(const v::mbl::Vector6& v) {
    v::mbl::Vector6 copy = v;
    return rebases_.enqueue(std::move(copy));
}

bool ForceSensor::setZero() { return setForceValue(v::mbl::Vector6()); }

namespace {

void fillForceJacobian(const v::mbl::Matrix3& R, const v::mbl::Vector3& p, v::mbl::Matrix6& J) {
    v::mbl::Matrix3 S;
    S(0, 1) = -p[2];
    S(0, 2) = p[1];
    S(1, 0) = p[2];
    S(1, 2) = -p[0];
    S(2, 0) = -p[1];
    S(2, 1) = p[0];
    const v::mbl::Matrix3 SR = S * R;
    J.setZero();
    J.setBlock(0, 0, R);
    J.setBlock(3, 0, SR);
    J.setBlock(3, 3, R);
}

}  // namespace

void ForceJacobian(const v::mbl::Vector6& pose, v::mbl::Matrix6& J) {
    const v::mbl::Rotation R = v::mbl::Rotation::fromRPY(pose[3], pose[4], pose[5], v::mbl::XYZ_FIXED);
    fillForceJacobian(R.matrix, v::mbl::Vector3{pose[0], pose[1], pose[2]}, J);
}

void ForceJacobian(const v::mbl::Matrix4& H, v::mbl::Matrix6& J) {
    fillForceJacobian(H.block<3, 3>(0, 0), v::mbl::Vector3{H(0, 3), H(1, 3), H(2, 3)}, J);
}

}  // namespace rc::control
