#pragma once
// Six-axis force/torque sensor: raw samples in, calibrated, watched, low-pass
// filtered and zeroed force values out; and ForceJacobian, which carries a
// wrench from one frame into another.
//
// Six-element vectors follow the reading's order: force x, y, z, moment x,
// y, z. The sensor converts no units: its values are in whatever units the
// calibration matrix makes of the raw sample (N and N m in this system).
//
// Ownership: the process has two sensors (flange and base), built once at
// start-up with the 4 ms cycle time and published in GlobalValue; each owns
// its six filters.
// Threading: the arm cycle's thread owns the processing (setRawData,
// rawDataUpdate, getForceValue) and nothing else may call those. Any thread
// may re-base the sensor (setForceValue, setZero): a re-base is posted into
// a lock-free ring and applied, in the order posted, by the owner's next
// getForceValue, so the six components of the zero offset change together
// and the cycle never waits. Any thread may read the value of the latest
// getForceValue with readForceValue (a sequence-checked copy), the state and
// the limit flag. setForceSensorParam and reset come from the start-up and
// setup tasks while the cycle runs: the parameter record is posted whole
// into a small ring the owner drains (keeping the newest) at its next update.
// Nothing here allocates after construction or takes a lock.
#include <array>
#include <atomic>
#include <cstdint>

#include "common/CartesianAxes.h"
#include "common/mpmc_bounded_queue.h"
#include "mbl/Filter.h"
#include "mbl/Matrix.h"

namespace rc::control {

class ForceSensor {
public:
    struct ForceSensorParam {
        double mass = 0.0;                 // travels with the record; unused here
        v::mbl::Matrix6 transform_matrix;  // calibrated = transform_matrix * raw
        v::mbl::Vector6 zero_bias;         // per-axis change band of the liveness watch
        v::mbl::Vector6 protection_force_torque;  // <= 1e-4 switches the axis' limit off
        v::mbl::Vector6 filter_bandwidth;  // low-pass cut-off, Hz; <= 1e-4 unfiltered
    };

    static constexpr double kQuietLimit = 0.5;       // s without change: frozen
    static constexpr double kLimitOff = 1e-4;        // protection limit switched off
    static constexpr double kFilterOff = 1e-4;       // bandwidth at or below: unfiltered
    static constexpr double kChangeSlack = 1e-6;     // subtracted from zero_bias
    static constexpr std::size_t kRebaseSlots = 16;  // pending re-bases
    static constexpr std::size_t kParamSlots = 4;    // pending parameter records
    static constexpr const char* kViolationMessage = "Force sensor values limitation violation";

    explicit ForceSensor(double sampleTime);
    virtual ~ForceSensor();
    ForceSensor(const ForceSensor&) = delete;
    ForceSensor& operator=(const ForceSensor&) = delete;

    // Any thread: the whole record replaces the current one at the owner's
    // next rawDataUpdate. Filters, zero offset, state and the limit flag keep
    // their values. A full ring drops its oldest record for it; false only
    // when other writers keep it full.
    bool setForceSensorParam(const ForceSensorParam& param);
    // Owner: the record in use.
    const ForceSensorParam& getForceSensorParam() const { return param_; }

    // Owner: the raw sample the next update processes.
    void setRawData(const v::mbl::Vector6& raw);
    // Owner: liveness timer, calibration, limit watch, change watch and
    // filtering, in that order.
    virtual void rawDataUpdate();
    // Owner: filtered values minus the zero offset, after applying the
    // re-bases posted since the last call; the result is kept as the last
    // force value.
    v::mbl::Vector6 getForceValue();
    // Any thread: the result of the latest getForceValue.
    v::mbl::Vector6 readForceValue() const;

    // Any thread: re-bases the sensor so that the current reading becomes v
    // (zero offset += last force value - v, taken at the owner's next
    // getForceValue; a later re-base taken at the same read works from v).
    // False, nothing posted, when the ring of pending re-bases is full.
    bool setForceValue(const v::mbl::Vector6& v);
    bool setZero();

    // 1 live (the signal changed within the last 0.5 s), 0 frozen.
    int getSensorState() const { return state_.load(std::memory_order_relaxed); }
    // 1 once a calibrated component passed its protection limit, until reset.
    int getLimitViolation() const { return violation_.load(std::memory_order_relaxed); }
    // The violation text: kViolationMessage while the violation is latched,
    // else "".
    const char* getViolationMessage() const { return getLimitViolation() != 0 ? kViolationMessage : ""; }
    // Any thread: clears the limit violation (a component still above its
    // limit latches it again at the next update).
    void reset() { violation_.store(0, std::memory_order_relaxed); }

private:
    void takeParams();
    void publish(const v::mbl::Vector6& value);

    double sampleTime_;
    ForceSensorParam param_;
    v::mbl::Vector6 raw_;
    double quietTime_ = 0.0;
    v::mbl::Vector6 calibrated_;
    v::mbl::Vector6 previous_;
    v::mbl::Vector6 filtered_;
    v::mbl::Vector6 zeroOffset_;
    v::mbl::Vector6 lastForce_;
    std::atomic<int> state_{0};
    std::atomic<int> violation_{0};
    std::array<v::mbl::Filter, v::common::kCartesianAxes> filters_;

    v::common::mpmc_bounded_queue<ForceSensorParam> params_;
    v::common::mpmc_bounded_queue<v::mbl::Vector6> rebases_;
    // Sequence-checked copy of lastForce_: odd while the owner writes it.
    std::atomic<std::uint32_t> publishedSeq_{0};
    std::array<std::atomic<double>, v::common::kCartesianAxes> published_{};
};

// The 6x6 matrix J that carries a wrench w_B = (f, m), given at the origin
// of frame B in B's axes, to the origin of frame A in A's axes, B lying at
// (p, R) in A: J w_B = (R f, p x (R f) + R m). Rows 1-3 are [R 0], rows 4-6
// [S(p) R, R] with S(p) the cross-product matrix. The moment rows take the
// length unit of p. To carry a wrench the other way, pass the inverse frame.
// From a pose (x, y, z, rx, ry, rz; RPY of type 0, radians) ...
void ForceJacobian(const v::mbl::Vector6& pose, v::mbl::Matrix6& J);
// ... or from a homogeneous transform.
void ForceJacobian(const v::mbl::Matrix4& H, v::mbl::Matrix6& J);

}  // namespace rc::control
