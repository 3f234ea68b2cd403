#pragma once
// A simulated six-axis force/torque sensor at the flange ("endsensor") or
// under the base ("basesensor"), reporting the sum of
//  - a spring contact: a plane (a point on it and its outward unit normal,
//    base frame, m) that pushes back on the flange with stiffness k once
//    the flange origin is behind it:
//      F = k d n,  d = (point - p) . n > 0,
//    in the flange's axes (R^T F) with no moment;
//  - the weight of a load it carries: mass m at centroid c (flange axes, m)
//    under the gravity vector g (base frame, m/s^2), in the flange's axes
//    F = R^T (m g), M = c x F;
//  - the gauges' own zero offset, added as it is;
// as the six raw values Fx, Fy, Fz, Tx, Ty, Tz (N, N m; a unit calibration
// matrix gives the wrench itself). With none of them it reports 0; its
// noise is none, so a resting signal looks frozen to the sensor's liveness
// watch unless the contact moves it.
//
// The flange pose comes from a pose source the simulation's owner supplies
// (the arm's kinematics over the drives' positions); without one the
// sensor reports 0.
//
// Ownership: owned by the bus's device set; the pose source is not owned
// and must outlive its registration. Threading: onCycle runs on the bus
// clock thread, allocates nothing and takes no lock; setContact,
// setLoad, setPoseSource and wrench may be called from any thread (single
// atomic words; a contact or load changed while the bus runs may be seen
// half-changed for one cycle).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/sim/SimPdoVariable.h"
#include "common/CartesianAxes.h"

namespace v::busdevice {

class SimForceSensor {
public:
    using Pose = std::array<double, common::kCartesianAxes>;  // x, y, z (m), rx, ry, rz (rad, R = Rz Ry Rx)
    using Wrench = std::array<double, common::kCartesianAxes>;

    class PoseSource {
    public:
        // The flange pose in the base frame; false when none is known.
        virtual bool flangePose(Pose& pose) = 0;

    protected:
        ~PoseSource() = default;
    };

    struct Contact {
        std::array<double, 3> point{};
        std::array<double, 3> normal{0.0, 0.0, 1.0};  // unit, out of the surface
        double stiffness = 0.0;                        // N/m; 0: no contact
    };

    struct Load {
        double mass = 0.0;                                    // kg
        std::array<double, 3> centroid{};                     // m, flange axes
        std::array<double, 3> gravity{0.0, 0.0, -9.80665};    // m/s^2, base frame
        Wrench offset{};                                      // N, N m: the gauges' zero
    };

    // floats: the sensor's process data are REAL (else 32-bit integers).
    SimForceSensor(const NameMapDriver& nameMap, const DataMapBase& dataMap, const std::string& name, bool floats);

    void onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes);

    const std::string& name() const { return m_name; }
    bool complete() const;
    void setContact(const Contact& contact);
    void setLoad(const Load& load);
    void setPoseSource(PoseSource* source) { m_source.store(source, std::memory_order_release); }
    // The wrench of the last cycle, in the flange's axes.
    Wrench wrench() const;

    // The contact wrench at flange pose `pose` (exposed for tests).
    static Wrench contactWrench(const Contact& contact, const Pose& pose);
    // The carried load's weight and the offset at flange pose `pose`.
    static Wrench loadWrench(const Load& load, const Pose& pose);

private:
    std::string m_name;
    bool m_floats;
    std::array<SimPdoVariable, common::kCartesianAxes> m_values;
    std::array<std::atomic<double>, 3> m_point{};
    std::array<std::atomic<double>, 3> m_normal{};
    std::atomic<double> m_stiffness{0.0};
    std::atomic<double> m_mass{0.0};
    std::array<std::atomic<double>, 3> m_centroid{};
    std::array<std::atomic<double>, 3> m_gravity{};
    std::array<std::atomic<double>, common::kCartesianAxes> m_offset{};
    std::atomic<PoseSource*> m_source{nullptr};
    std::array<std::atomic<double>, common::kCartesianAxes> m_wrench{};
};

}  // namespace v::busdevice
