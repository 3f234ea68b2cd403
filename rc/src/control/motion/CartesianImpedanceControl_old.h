#pragma once
// The legacy Cartesian impedance law of torque-based hand guiding: per
// Cartesian axis x, y, z, rx, ry, rz a restoring wrench from the deviation
// from the held pose, the Cartesian velocity and the integral of the
// deviation:
//   w = -margin * K * e - sqrt(margin) * D * v - Ki * integral(e),
// the integral building only while the axis is almost at rest. The gains
// derive once per parameter set from the highest stiffness the joint
// inertia and an assumed bandwidth can carry (getKmax). While the law runs,
// checkStability watches the high-pass filtered deviation for an
// oscillation that does not decay, and singularityAvoid supplies joint
// torques pushing away from the shoulder, elbow and wrist singularities
// (the law of CartesianImpedanceControl, with this controller's zones and
// its x and y damping).
//
// Units: m, rad, m/s, rad/s, N, N*m; wrenches force first.
// The motion controller's legacy impedance mode calls, every 4 ms:
//   highPassFilter(5 Hz, deviation, 0.004 s) -> h; checkStability(h) (true:
//   it raises "Cart hand teach unstable" and stops here); update(J,
//   deviation, velocity); execute(); getResult(wrench); later
//   singularityAvoid(q, qd, position, velocity).
// Once per hand-guiding request, before the mode starts: setLimitParam,
// setDefaultParam, getKmax, setControlParam.
//
// Ownership and threading: one instance, built and owned by the motion
// controller with the 0.004 s cycle time. The per-cycle operations run on
// the arm cycle's thread; so do the setters and getKmax, when the motion
// controller takes a handed-over hand-guiding record at the start of its
// step. No lock; fixed sizes; nothing is
// allocated; nothing is raised.
#include <array>
#include <cstdint>

#include "mbl/Matrix.h"

namespace rc::control {

class CartesianImpedanceControl_old {
public:
    static constexpr int kAxes = 6;
    static constexpr std::uint32_t kPeakCapacity = 4;
    // The deviation integral builds only below this speed (m/s, rad/s) and
    // is cleared at or above it.
    static constexpr double kIntegralSpeedBand = 0.01;
    // Calm cycles after which the next excursion starts a new peak sequence.
    static constexpr double kCalmCyclesForNewSequence = 25.0;
    // The bandwidth of joint j is frequencyMargin[j] times this (Hz).
    static constexpr double kBandwidthPerMargin = 1000.0 / 28.0;

    struct ImpedanceControlParam {
        std::array<double, kAxes> stiffness{};     // N/m (x, y, z), N*m/rad (rx, ry, rz)
        std::array<double, kAxes> integralGain{};  // on the deviation integral
        std::array<double, kAxes> damping{};       // N*s/m, N*m*s/rad
        std::array<std::int32_t, kAxes> freeDirection{};  // nonzero: free, not watched
    };

    struct ImpedanceControlLimit {
        double shoulderRadius = 0.0;  // m
        double elbowRange = 0.0;      // rad
        double wristRange = 0.0;      // rad
        double shoulderGain = 0.0;
        std::array<double, kAxes> jointAvoidGain{};  // elbow index 2, wrist index 4
    };

    // From the motion parameters' group "impedance_control_para_old".
    struct ImpedanceControlDefaultParam {
        v::mbl::Vector6 margin;           // "margin": stiffness scale (its root scales the damping)
        v::mbl::Vector6 la;               // "la": damping ratio of getKmax
        v::mbl::Vector6 frequencyMargin;  // "frequency_margin": bandwidth factor of getKmax
        v::mbl::Vector6 stabilityLim;     // "stability_lim": excursion limit per axis (m, rad)
        v::mbl::Vector6 freeDamp;         // "free_damp": damping of free axes (the motion controller's)
        v::mbl::Vector6 stiffKi;          // "stiff_ki": integral gain (the motion controller copies it)
    };

    explicit CartesianImpedanceControl_old(double const& cycleTime);
    virtual ~CartesianImpedanceControl_old();

    void setLimitParam(ImpedanceControlLimit const& param) { limitParam = param; }
    void setControlParam(ImpedanceControlParam const& param) { controlParam = param; }
    void setDefaultParam(ImpedanceControlDefaultParam const& param) { defaultParam = param; }
    ImpedanceControlParam getControlParam() const { return controlParam; }

    // The highest translational and rotational stiffness and their damping
    // for the Jacobian J and joint-space inertia M (10x10, leading 6x6 used)
    // at one posture, the tool offset c (m, flange frame) and the pose whose
    // rotation (RPY type 0) carries c into the base frame. Per joint, the
    // stiffness kJ = M(j,j) * wn^2 with wn the natural frequency whose -3 dB
    // bandwidth is 2*pi*frequencyMargin[j]*1000/28 at damping ratio la[j];
    // translational values divide by the squared distance of the offset
    // point from the joint's axis (joints 1-3 also times la^2) and take the
    // smallest; rotational ones are joint 5's. A joint whose axis passes
    // through the point does not limit the translational stiffness; when no
    // joint limits it, kTrans and dTrans are 0.
    void getKmax(v::mbl::Matrix6 const& J, v::mbl::Matrix10 const& M, v::mbl::Vector3 const& c,
                 v::mbl::Vector6 pose, double& kTrans, double& kRot, double& dTrans, double& dRot) const;

    // One step of a first-order high-pass per axis with cut-off fc (Hz) and
    // step dt (s); keeps its own input and output memory.
    void highPassFilter(double fc, v::mbl::Vector6 x, double dt, v::mbl::Vector6& y);

    // Watches the filtered deviation e of the held axes: true when an axis
    // swings through four peaks above its stability limit (with fewer than
    // 25 calm cycles since the sequence began) and neither the first nor the
    // second half-wave is larger than the one two peaks later.
    bool checkStability(v::mbl::Vector6 e);

    void update(v::mbl::Matrix6 const& J, v::mbl::Vector6 const& deviation, v::mbl::Vector6 const& velocity);
    void execute();
    void getResult(v::mbl::Vector6& result) const { result = wrench; }

    // Joint torques away from the singularities; the Jacobian is the one of
    // the last update, the shoulder damping is damping x and y.
    void singularityAvoid(v::mbl::Vector6 const& q, v::mbl::Vector6 const& qd, v::mbl::Vector6 const& position,
                          v::mbl::Vector6 const& velocity, v::mbl::Vector6& torque) const;

    // Zeroes the running state (wrench, deviation, velocity, Jacobian,
    // integral, filter memories, peak history); parameters stay.
    void init();

private:
    // What one axis's reading means for the whole check.
    enum class AxisVerdict { kNextAxis, kStopChecking, kUnstable };

    AxisVerdict watchAxis(int i, double e);
    AxisVerdict judgeFullBuffer(int i) const;
    void startSequence(int i, double e);
    // kJ_j and the bandwidth's damping ratio of joint j.
    double jointStiffness(int j, double inertia) const;
    // Distance of the point r (base frame) from joint j's axis, from column
    // j of J.
    static double axisDistance(v::mbl::Matrix6 const& J, int j, v::mbl::Vector3 const& r);

    double cycleTime;
    ImpedanceControlParam controlParam;
    ImpedanceControlLimit limitParam;
    ImpedanceControlDefaultParam defaultParam;
    v::mbl::Matrix6 jacobian;
    v::mbl::Vector6 wrench;
    v::mbl::Vector6 deviation;
    v::mbl::Vector6 velocity;
    v::mbl::Vector6 deviationIntegral;
    v::mbl::Vector6 filterInput;
    v::mbl::Vector6 filterOutput;
    std::array<std::array<double, kPeakCapacity>, kAxes> peaks{};  // oldest first
    std::array<std::uint32_t, kAxes> peakCount{};
    std::array<double, kAxes> calmCycles{};
    std::uint32_t peakCapacity = kPeakCapacity;
};

}  // namespace rc::control
