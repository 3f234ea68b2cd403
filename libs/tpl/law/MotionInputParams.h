#pragma once
// Boundary states and limits of up to 20 axes handed to the motion-law planners.
#include <cstdint>

#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace v {
namespace tpl {

constexpr int kMaxAxes = 20;
// The axes a Cartesian move's law plans: the path, then the three
// orientation angles (the segment's layout, TrajectoryBaseNew.h).
constexpr int kCartesianLawAxes = 1 + v::common::kRotationAxes;
// The cycle a law is planned for until its caller sets its own.
constexpr double kDefaultCycle = v::common::kArmCycle;

// The one-axis motion law of an axis. 11 means "choose automatically" in a
// law selection and "not planned" in a planned profile.
enum MotionPlannerType : int32_t {
    DOUBLE_S = 0,
    OTGB = 1,
    OTGA = 2,
    OTG_STOP = 3,
    POLY = 4,
    CUBIC = 5,
    DECELERATE_SINGLE = 6,
    OTGA_INTERRUPT = 7,
    PID = 8,
    CONST_VELO = 9,
    BLEND_TIME = 10,
    AUTO_OR_NONE = 11,
};

// How the axes of one record are timed; every value other than 1 acts as 2.
enum SynType : int32_t {
    SYN_LEAD_AXIS = 1,
    SYN_INDEPENDENT = 2,
};

// Twelve doubles in this order; callers of the double-S family pass p1 >= p0
// and non-negative v0, v1 (they mirror negative moves themselves).
struct SingleMotionInput {
    double p0 = 0.0;
    double v0 = 0.0;
    double a0 = 0.0;
    double p1 = 0.0;
    double v1 = 0.0;
    double a1 = 0.0;
    double vmax = 0.0;
    double amax = 0.0;
    double jmax = 0.0;
    double T = 0.0;
    double cycle = kDefaultCycle;
    double spare = 0.0;

    void clear() { *this = SingleMotionInput(); }
};

class MotionInputParams {
public:
    MotionInputParams();
    MotionInputParams(const MotionInputParams&) = default;
    MotionInputParams& operator=(const MotionInputParams&) = default;
    virtual ~MotionInputParams() = default;

    // Every axis back to zero with the default cycle and automatic law
    // choice; the axis count stays.
    void clear();
    // The same for axis i (i < 20, unchecked).
    void clear(unsigned i);

    SingleMotionInput input[kMaxAxes];
    MotionPlannerType planner_type[kMaxAxes];
    int32_t axis_count = kMaxAxes;
};

}  // namespace tpl
}  // namespace v
