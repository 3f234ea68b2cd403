#pragma once
// Plans up to 20 axes with one one-axis motion law each and finds the lead
// axis of a synchronised motion (the axis whose profile lasts longest).
// Every planner is built at construction so that planning never allocates.
#include <cstdint>
#include <memory>

#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/MotionOutputParams.h"

namespace v {
namespace tpl {

namespace compose_error {
constexpr int32_t kNoPlanner = 0x10204012;
constexpr int32_t kNoAutoLaw = 0x10204020;
constexpr int32_t kNoAutoLawLeadAxis = 0x10204021;
constexpr int32_t kNoAutoLawLeadSearch = 0x10204022;
constexpr int32_t kNoLeadDuration = 0x10204023;
}  // namespace compose_error

constexpr int kPlannerLaws = 11;

class PlannerCompose {
public:
    struct ErrorArray {
        int32_t code[kMaxAxes];
    };

    // The laws a composition builds planners for, one bit per law (bit t
    // for MotionPlannerType t).
    using LawSet = uint32_t;
    static constexpr LawSet kAllLaws = ~LawSet{0};
    static constexpr LawSet lawBit(MotionPlannerType t) { return LawSet{1} << static_cast<unsigned>(t); }

    // n planners of every law 0 to 7 and 10 (at most 20 each) that `laws`
    // holds; an axis given a law left out gets no planner, as when its
    // pool is exhausted (compose_error::kNoPlanner). The interrupted type-A
    // law plans with the type-A pool.
    explicit PlannerCompose(unsigned n, LawSet laws = kAllLaws);
    PlannerCompose(const PlannerCompose&) = delete;
    PlannerCompose& operator=(const PlannerCompose&) = delete;
    virtual ~PlannerCompose();

    virtual void reset() { clear(); }
    virtual void reset(unsigned axis) { clear(axis); }

    // Records, errors and axis planners cleared, pools rewound, no lead axis;
    // the planned time stays.
    void clear();
    void clear(unsigned axis);

    // A lead axis below the request's axis count is taken as given;
    // otherwise execute chooses it (synchronisation type 1).
    void setMotionParams(MotionInputParams const& in, unsigned lead, SynType syn);
    int execute();
    // -1 when the axis has no planner; else the planner's result.
    int executeSingleMotionPlanner(unsigned axis);
    void creatMoitonPlanner(unsigned axis, MotionPlannerType t);
    // The law an axis gets when its request leaves the choice to the
    // composition; 11 when no law suits the request.
    static MotionPlannerType checkMotionPlannerType(SingleMotionInput in);

    // Per-axis read-out: nothing happens (or 11) for an axis not in use.
    void getMotionPlannerMotionOutput(unsigned axis, SingleMotionOutput* out) const;
    void getMotionPlannerInterpOutput(unsigned axis, SingleInterpInput* out) const;
    MotionPlannerType getMotionPlannerType(unsigned axis) const;

    // Lead-axis read-out: nothing happens (or 11) without a lead axis.
    void getMotionPlannerLeadAxisMotionOut(SingleMotionOutput* out) const;
    void getMotionPlannerLeadAxisInterpOut(SingleInterpInput* out) const;
    MotionPlannerType getMotionPlannerLeadAxisType() const;
    // A zero request with the default cycle when there is no lead axis.
    void getLeadAxisMotionIn(SingleMotionInput* out) const;

    unsigned getMotionPlannerLeadAxis() const { return lead_axis_; }
    double getMotionPlannerTime() const { return motion_time_; }
    ErrorArray getMotionPlannerError() const;

    void getMotionPlannerInputParams(MotionInputParams* out) const;
    void getMotionPlannerMotionOutput(MotionOutputParams* out) const;
    void getMotionPlannerInterpOutput(InterpInputParams* out) const;

    unsigned getAxisCount() const { return axis_count_; }
    bool isLeadAxisKnown() const { return lead_known_; }
    // The planner currently serving an axis (null when none).
    AbstractPlanner* axisPlanner(unsigned axis) const { return axis < kMaxAxes ? planners_[axis] : nullptr; }

private:
    MotionPlannerType lawOf(unsigned axis) const;
    // Assigns and runs; false when the axis got no planner.
    bool planAxis(unsigned axis, MotionPlannerType t, int* result);
    bool hasLeadAxis() const { return lead_axis_ < axis_count_; }

    AbstractPlanner* planners_[kMaxAxes] = {};
    MotionInputParams inputs_;
    SynType syn_type_ = SYN_LEAD_AXIS;
    int32_t errors_[kMaxAxes] = {};
    uint32_t axis_count_;
    bool lead_known_ = false;
    uint32_t lead_axis_;
    double motion_time_ = 0.0;
    MotionOutputParams outputs_;
    InterpInputParams interps_;
    // pools_[law][k]; the pools of laws 8 and 9 stay empty.
    std::unique_ptr<AbstractPlanner> pools_[kPlannerLaws][kMaxAxes];
    uint32_t cursors_[kPlannerLaws] = {};
    uint32_t pool_size_;
};

}  // namespace tpl
}  // namespace v
