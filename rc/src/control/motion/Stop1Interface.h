#pragma once
// The deceleration of a category-1 safety stop: every arm joint and every
// external axis runs its own jerk-limited ramp from the motion it was last
// commanded to rest, under power, before the arm cycle switches the drives
// off. The ramps are not synchronised, so the tool leaves its path.
//
// Ownership and threading: the arm cycle owns one instance, built at
// start-up with the robot model and live state (neither owned); init and
// execute run only on the arm cycle's real-time thread, inside its
// safety-stop step, take no lock and allocate nothing (every ramp and the
// solver are built by the constructor). The external-axis scheme lists are
// read without a lock, as every other 4 ms reader does.
#include <array>
#include <cstddef>
#include <memory>

#include "tpl/law/StopCat1.h"

namespace v::kdl {
class Solver6;
}

namespace rc::control {

class RobotModel;
class RobotState;

class Stop1Interface {
public:
    static constexpr std::size_t kArmRamps = 20;
    static constexpr std::size_t kSchemes = 3;
    static constexpr std::size_t kAxesPerScheme = 3;
    static constexpr std::size_t kVirtualRamps = 9;

    Stop1Interface(RobotModel* model, RobotState* state);
    ~Stop1Interface();
    Stop1Interface(const Stop1Interface&) = delete;
    Stop1Interface& operator=(const Stop1Interface&) = delete;

    // Primes every ramp from the present commands (resetting it first: a
    // ramp that is not idle ignores a new start). Always 0.
    int init();
    // One step of every ramp, written back as the commanded motion; the
    // commanded Cartesian values follow the commanded joints. Always 0.
    int execute();

    // Set once every external-axis ramp has reached rest (at once when no
    // scheme exists); only init clears it.
    bool eaxisStopped = false;

private:
    using Ramp = v::tpl::StopCat1;
    using RampIn = v::tpl::StopCat1Input;
    using RampOut = v::tpl::StopCat1Output;

    std::array<Ramp, kArmRamps> armRamps_{};
    std::array<RampIn, kArmRamps> armIn_{};
    std::array<RampOut, kArmRamps> armOut_{};
    std::array<std::array<Ramp, kAxesPerScheme>, kSchemes> eaxisRamps_{};
    std::array<std::array<RampIn, kAxesPerScheme>, kSchemes> eaxisIn_{};
    std::array<std::array<RampOut, kAxesPerScheme>, kSchemes> eaxisOut_{};
    std::array<Ramp, kVirtualRamps> virtualRamps_{};
    std::array<RampIn, kVirtualRamps> virtualIn_{};
    std::array<RampOut, kVirtualRamps> virtualOut_{};
    RobotModel* model_;
    RobotState* state_;
    std::unique_ptr<v::kdl::Solver6> solver_;

    std::size_t armJoints() const;
    void updateCartesianCommand();
};

}  // namespace rc::control
