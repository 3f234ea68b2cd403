#pragma once
// What a correction of the planned motion, or a hand-guiding law, may make
// the joints do. The force controller's law (force-controlled moves and
// hand teaching with a sensor) and Cartesian hand guiding without one (the
// motion controller's velocity-mode law) work in Cartesian space; their
// inverse kinematics can ask a joint for any speed, and for a place beyond
// its range. Each tick the commanded joint (the planned one plus the
// correction's offset; for a velocity-mode drive, where the joint is plus
// its velocity command over the cycle) is held here, joint by joint, in this
// order:
//
//   speed         |v| <= the joint's speed limit less its tolerance (never
//                 below the tolerance), as the planner keeps it
//   acceleration  |v - v_before| <= the joint's acceleration limit x cycle
//   range         towards a bound of the range only as fast as it can
//                 still stop there at the acceleration limit
//                 (v <= sqrt(2 a d) - a T / 2, d the way left: the stop's
//                 ticks then cover at most d), and never beyond it
//
// The range of a correction of the planned motion (hold) is the joints'
// range, JointRange::of, as for the planned targets, narrowed to the
// position limits in force (JointRange::narrowedToLimitsInForce). That of a
// velocity-mode drive (holdRates, the Cartesian hand-guiding law) is the
// position limits in force, as for the torque hand-guiding laws. Nothing
// plans either motion, and the safety monitor stops the arm beyond the
// limits in force (reduced ones may be narrower than the joint file), so
// the law stops it on them first.
//
// A limit the model leaves at 0 is not configured and holds nothing (the
// range then is the outer hard bound). Should the acceleration limit and
// the range disagree (a joint already too fast at its bound), the range
// wins. Where any joint is held, every joint makes only the share of its
// step that the joint held most makes (as far as its own limits let it:
// a joint cannot stop faster than its acceleration limit either), so the
// arm keeps to the correction's direction and stops as a whole when one
// joint stops on its bound. A solved joint beyond the range raises the
// joint-limit record (jointLimitRecord), as any target beyond the range
// does; once per excursion: again only after every solved joint was back
// inside.
//
// Ownership: a value owned by its controller. Threading: the arm cycle's.
// Allocates nothing (the record's text aside).
#include <array>
#include <cstddef>

#include "common/ArmJoints.h"

namespace rc::control {

struct JointRange;
class RobotModel;
class RobotState;

class JointMotionLimit {
public:
    using Joints = std::array<double, v::common::kArmJoints>;

    // The next hold starts from the state's commanded joints and rates.
    void reset() { primed_ = false; }
    // Holds the solved joints q (rad, the whole command: planned plus
    // offset) to what the joints may do after the commands held last;
    // `from` is where this step of the correction started (this tick's
    // planned joints plus the previous offsets), `state` gives the start
    // after a reset. The share of the step from `from` the joints made: 1
    // where none was held (q then is left to the bit), else 0 to 1.
    double hold(const RobotModel& model, const RobotState& state, const Joints& from, Joints& q, double cycle);
    // The same for velocity commands `rate` (rad/s) to drives in velocity
    // mode, the joints measured at `position` (rad): the step is the one
    // from there over the cycle, the acceleration counted from the rates
    // held last (after a reset: the state's, as for hold), the range the
    // position limits in force. A joint measured beyond them counts as on
    // its bound. Returns the
    // share as hold does; rate is left to the bit where it is 1.
    double holdRates(const RobotModel& model, const RobotState& state, const Joints& position, Joints& rate,
                     double cycle);

private:
    void prime(const RobotState& state, double cycle);
    // The step from `from` to q held after the commands held last.
    double holdStep(const RobotModel& model, const JointRange& range, const Joints& from, Joints& q, double cycle);
    // The rates a joint may take this tick.
    struct Rates {
        double low = 0.0, high = 0.0;  // rad/s
    };
    Rates ratesOf(const RobotModel& model, const JointRange& range, std::size_t j, double cycle) const;
    // Joint j's command towards `target` within `rates` and the range.
    double held(const Rates& rates, const JointRange& range, std::size_t j, double target, double cycle) const;

    Joints last_{};      // rad, the command held last
    Joints lastRate_{};  // rad/s
    bool primed_ = false;
    bool recorded_ = false;
};

}  // namespace rc::control
