/*
 * Gives each axis a planner drawn from preallocated per-law pools, runs it and keeps its motion
 * record, interpolation record and error code by axis index. setMotionParams stores a request and
 * execute plans it: the axes independently, only a lead axis already known, or, while none is
 * known, a search that also finds the lead. Each assignment uses up a pool slot and only the clear
 * methods rewind the pools. A full clear also wipes the stored request, so it belongs before
 * setMotionParams. The read-out methods copy what the last planning left behind.
 */
#include "tpl/law/PlannerCompose.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "tpl/law/BlendTimePlanner.h"
#include "tpl/law/CubicPlanner.h"
#include "tpl/law/DecelerateSinglePlanner.h"
#include "tpl/law/DoubleSPlanner.h"
#include "tpl/law/OTGAPlanner.h"
#include "tpl/law/OTGBPlanner.h"
#include "tpl/law/OTGStopPlanner.h"
#include "tpl/law/PolyPlanner.h"

namespace v {
namespace tpl {

namespace {

// Null for a law without a planner class; the slot then stays empty, and creatMoitonPlanner treats
// an empty slot like an exhausted pool.
std::unique_ptr<AbstractPlanner> makePlanner(int law) {
    switch (law) {
        case DOUBLE_S:
            return std::make_unique<DoubleSPlanner>();
        case OTGB:
            return std::make_unique<OTGBPlanner>();
        case OTGA:
        case OTGA_INTERRUPT:
            return std::make_unique<OTGAPlanner>();
        case OTG_STOP:
            return std::make_unique<OTGStopPlanner>();
        case POLY:
            return std::make_unique<PolyPlanner>();
        case CUBIC:
            return std::make_unique<CubicPlanner>();
        case DECELERATE_SINGLE:
            return std::make_unique<DecelerateSinglePlanner>();
        case BLEND_TIME:
            return std::make_unique<BlendTimePlanner>();
        default:
            return nullptr;
    }
}

// The clamp runs in signed 64 bits, so a negative count becomes 0 instead of wrapping to a huge
// unsigned value, and 25 becomes 20.
uint32_t axisLimit(int64_t n) { return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(n, 0), kMaxAxes)); }

}  // namespace

// The pool size is fixed here for the life of the object, whereas axis_count_ follows each later
// request. A request with more axes than n can therefore run out of planners.
PlannerCompose::PlannerCompose(unsigned n, LawSet laws)
    : axis_count_(axisLimit(n)), lead_axis_(axisLimit(n)), pool_size_(axisLimit(n)) {
    for (int law = 0; law < kPlannerLaws; ++law) {
        if ((laws & lawBit(static_cast<MotionPlannerType>(law))) == 0) continue;
        for (uint32_t k = 0; k < pool_size_; ++k) pools_[law][k] = makePlanner(law);
    }
    clear();
}

PlannerCompose::~PlannerCompose() = default;

void PlannerCompose::clear() {
    inputs_.clear();
    outputs_.clear();
    interps_.clear();
    // Every reference goes, not only those of the axes in use: a reference
    // kept past a rewind could share a planner with a newly assigned axis.
    for (int i = 0; i < kMaxAxes; ++i) {
        errors_[i] = 0;
        planners_[i] = nullptr;
    }
    // An index equal to the axis count is the mark for "no lead axis" that hasLeadAxis tests.
    lead_axis_ = axis_count_;
    std::fill(std::begin(cursors_), std::end(cursors_), 0u);
    lead_known_ = false;
}

void PlannerCompose::clear(unsigned axis) {
    if (axis < kMaxAxes) {
        inputs_.clear(axis);
        outputs_.clear(axis);
        interps_.clear(axis);
        errors_[axis] = 0;
        planners_[axis] = nullptr;
    }
    std::fill(std::begin(cursors_), std::end(cursors_), 0u);
    lead_known_ = false;
    lead_axis_ = axis_count_;
}

void PlannerCompose::setMotionParams(MotionInputParams const& in, unsigned lead, SynType syn) {
    inputs_ = in;
    axis_count_ = axisLimit(in.axis_count);
    outputs_.axis_count = static_cast<int32_t>(axis_count_);
    syn_type_ = syn;
    if (lead < axis_count_) {
        lead_axis_ = lead;
        lead_known_ = true;
    } else {
        lead_known_ = false;
    }
}

// Takes the next free planner of the law's pool for the axis and loads it with the axis's stored
// input, so setMotionParams has to come first. Assigning again to the same axis consumes a further
// slot; the earlier planner is not returned to the pool.
void PlannerCompose::creatMoitonPlanner(unsigned axis, MotionPlannerType t) {
    if (axis >= kMaxAxes) return;
    switch (t) {
        case DOUBLE_S:
        case OTGB:
        case OTGA:
        case OTG_STOP:
        case POLY:
        case CUBIC:
        case DECELERATE_SINGLE:
        case OTGA_INTERRUPT:
        case BLEND_TIME: {
            // The interrupted type-A profile is planned by the type-A planner.
            const int pool = t == OTGA_INTERRUPT ? OTGA : t;
            uint32_t& cursor = cursors_[pool];
            if (cursor < pool_size_ && pools_[pool][cursor]) {
                AbstractPlanner* p = pools_[pool][cursor].get();
                // Planners are reused after a rewind, so the state of the previous use is reset
                // before the new input is loaded.
                p->reset();
                planners_[axis] = p;
                ++cursor;
            } else {
                // An exhausted pool must not hand out a planner that another
                // axis still holds.
                planners_[axis] = nullptr;
            }
            break;
        }
        case AUTO_OR_NONE:
            planners_[axis] = nullptr;
            break;
        default:
            break;
    }
    if (planners_[axis] != nullptr) {
        planners_[axis]->setSingleMotionParam(inputs_.input[axis], axis);
    } else {
        errors_[axis] = compose_error::kNoPlanner;
    }
}

// Runs the assigned planner and copies its results into the axis's records. The copies are made
// whatever the planner returns, so a failed plan still delivers its error code; without a planner
// the records stay as they were.
int PlannerCompose::executeSingleMotionPlanner(unsigned axis) {
    if (axis >= kMaxAxes || planners_[axis] == nullptr) return -1;
    AbstractPlanner* p = planners_[axis];
    const int rc = p->execute();
    p->getSingleMotionOutput(&outputs_.output[axis]);
    p->getSingleInterpParam(&interps_.input[axis]);
    p->getSinglePlannerError(&errors_[axis]);
    return rc;
}

// Tests the start state against the limits first, then chooses by the time T and by whether the
// start acceleration is practically zero.
MotionPlannerType PlannerCompose::checkMotionPlannerType(SingleMotionInput in) {
    const double a0 = std::fabs(in.a0), v0 = std::fabs(in.v0);
    // A start outside the limits is brought back by the online velocity law.
    if (a0 > in.amax + 0.001) return OTGB;
    if (v0 > in.vmax + 0.001) return OTGB;
    // q is the time needed to bring the start acceleration to zero at full jerk, and a0 * q / 2
    // the velocity gained meanwhile. With a0 = 2, jmax = 4 and v0 = 9.8, q is 0.5 and the velocity
    // reaches 10.3, too much for vmax = 10. A jerk near zero gives q = -1, which only lowers the
    // sum, so the test cannot fire and nothing is divided by zero.
    const double q = std::fabs(in.jmax) < 1e-6 ? -1.0 : std::fabs(in.a0 / in.jmax);
    if (in.a0 >= 0.0 && v0 + a0 * q / 2.0 > in.vmax + 0.001) return OTGB;
    // From zero acceleration, a T between 0.001 and 0.1 gets no law: T = 0.05 returns
    // AUTO_OR_NONE, which execute reports as an axis error.
    if (a0 < 0.001) {
        if (in.T < 0.001) return DOUBLE_S;
        if (in.T > 0.1) return POLY;
        return AUTO_OR_NONE;
    }
    return in.T > 0.001 ? POLY : OTGA;
}

MotionPlannerType PlannerCompose::lawOf(unsigned axis) const {
    const MotionPlannerType given = inputs_.planner_type[axis];
    return given != AUTO_OR_NONE ? given : checkMotionPlannerType(inputs_.input[axis]);
}

// The return value says only whether a planner was assigned; whether planning succeeded is in
// *result, which becomes -1 when there was no planner.
bool PlannerCompose::planAxis(unsigned axis, MotionPlannerType t, int* result) {
    creatMoitonPlanner(axis, t);
    const int rc = executeSingleMotionPlanner(axis);
    if (result != nullptr) *result = rc;
    return planners_[axis] != nullptr;
}

int PlannerCompose::execute() {
    if (syn_type_ != SYN_LEAD_AXIS) {
        int result = 0;
        for (uint32_t i = 0; i < axis_count_; ++i) {
            const MotionPlannerType t = lawOf(i);
            if (t == AUTO_OR_NONE) {
                errors_[i] = compose_error::kNoAutoLaw;
                continue;
            }
            planAxis(i, t, &result);
        }
        return result;
    }

    if (lead_known_) {
        // Later plans of a synchronised motion re-plan only the lead axis.
        if (lead_axis_ >= axis_count_) return -1;
        const MotionPlannerType t = lawOf(lead_axis_);
        if (t == AUTO_OR_NONE) {
            errors_[lead_axis_] = compose_error::kNoAutoLawLeadAxis;
            return 0;
        }
        int result = 0;
        planAxis(lead_axis_, t, &result);
        return result;
    }

    // Search for the lead: the longest remaining time wins, and the strict comparison keeps the
    // lower index on a tie. Times of 1.2, 3.0 and 3.0 make axis 1 the lead with a motion time of
    // 3.0.
    double best = 0.0;
    uint32_t lead = 0;
    for (uint32_t i = 0; i < axis_count_; ++i) {
        if (inputs_.planner_type[i] != AUTO_OR_NONE) {
            // A given law takes no part in the lead choice.
            planAxis(i, inputs_.planner_type[i], nullptr);
            continue;
        }
        const MotionPlannerType t = checkMotionPlannerType(inputs_.input[i]);
        if (t == AUTO_OR_NONE) {
            errors_[i] = compose_error::kNoAutoLawLeadSearch;
            continue;
        }
        if (!planAxis(i, t, nullptr)) continue;
        MotionPlannerType planned = AUTO_OR_NONE;
        // The planner is asked for the type because it can differ from the requested one:
        // checkMotionPlannerType never returns OTGA_INTERRUPT, so that value can only come from
        // here.
        planners_[i]->getSinglePlannerType(&planned);
        const double r = outputs_.output[i].remain_time;
        if (r > best) {
            best = r;
            lead = i;
        }
        // An axis brought back within its limits leads the whole motion.
        if (planned == OTGB || planned == OTGA_INTERRUPT) {
            lead = i;
            // Axes after this one are not planned by this call.
            break;
        }
    }
    lead_known_ = true;
    // best is still zero when no axis took part in the search or none reported a positive time.
    // motion_time_ then keeps its earlier value.
    if (best < 1e-6) {
        lead_axis_ = 0;
        errors_[0] = compose_error::kNoLeadDuration;
        return -1;
    }
    motion_time_ = best;
    lead_axis_ = lead;
    return 0;
}

void PlannerCompose::getMotionPlannerMotionOutput(unsigned axis, SingleMotionOutput* out) const {
    if (out != nullptr && axis < axis_count_) *out = outputs_.output[axis];
}

void PlannerCompose::getMotionPlannerInterpOutput(unsigned axis, SingleInterpInput* out) const {
    if (out != nullptr && axis < axis_count_) *out = interps_.input[axis];
}

MotionPlannerType PlannerCompose::getMotionPlannerType(unsigned axis) const {
    return axis < axis_count_ ? outputs_.output[axis].type : AUTO_OR_NONE;
}

void PlannerCompose::getMotionPlannerLeadAxisMotionOut(SingleMotionOutput* out) const {
    if (out != nullptr && hasLeadAxis()) *out = outputs_.output[lead_axis_];
}

void PlannerCompose::getMotionPlannerLeadAxisInterpOut(SingleInterpInput* out) const {
    if (out != nullptr && hasLeadAxis()) *out = interps_.input[lead_axis_];
}

MotionPlannerType PlannerCompose::getMotionPlannerLeadAxisType() const {
    return hasLeadAxis() ? outputs_.output[lead_axis_].type : AUTO_OR_NONE;
}

void PlannerCompose::getLeadAxisMotionIn(SingleMotionInput* out) const {
    if (out == nullptr) return;
    out->clear();
    if (hasLeadAxis()) *out = inputs_.input[lead_axis_];
}

// Returned by value in a struct, since a plain array cannot be returned. It covers all kMaxAxes
// entries, including axes not in use.
PlannerCompose::ErrorArray PlannerCompose::getMotionPlannerError() const {
    ErrorArray r;
    std::copy(std::begin(errors_), std::end(errors_), std::begin(r.code));
    return r;
}

void PlannerCompose::getMotionPlannerInputParams(MotionInputParams* out) const {
    if (out != nullptr) *out = inputs_;
}

void PlannerCompose::getMotionPlannerMotionOutput(MotionOutputParams* out) const {
    if (out != nullptr) *out = outputs_;
}

void PlannerCompose::getMotionPlannerInterpOutput(InterpInputParams* out) const {
    if (out != nullptr) *out = interps_;
}

}  // namespace tpl
}  // namespace v
