#pragma once
// Interpolates up to 20 axes planned together, or only their lead axis when
// the motion is synchronised. Every interpolator is built at construction so
// that loading a segment and interpolating never allocate: one of each of
// the 11 laws for each axis the owner's segments can have (about 7.3 KB an
// axis, 146 KB for all 20).
#include <cstdint>
#include <memory>

#include "tpl/law/AbstractInterp.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/InterpOutputParams.h"
#include "tpl/law/MotionOutputParams.h"

namespace v {
namespace tpl {

constexpr int kInterpLaws = 11;
constexpr unsigned kNoLeadAxis = 20;

class InterpCompose {
public:
    // Interpolators for the first n axes (at most kMaxAxes). An axis at or
    // beyond n has none: a law loaded on it leaves it without samples, as
    // a law of no known type does (activeInterp null).
    explicit InterpCompose(unsigned n);
    InterpCompose(const InterpCompose&) = delete;
    InterpCompose& operator=(const InterpCompose&) = delete;
    virtual ~InterpCompose();

    virtual void reset() { clear(); }
    virtual void reset(unsigned axis) { clear(axis); }
    // The PID and constant-velocity laws run on across segments until this.
    virtual void resetOnlineInterp();

    void clear();
    void clear(unsigned i);

    void setInterpParams(InterpInputParams const& in, MotionOutputParams const& profiles, double cycle,
                         unsigned leadAxis, SynType syn);
    int execute();
    int lookAheadExecute(int n, InterpOutputParams* out);

    void setInterpCycleTime(double const& c);
    void setInterpCycleTimeBasedOnIndex(unsigned const& i, double c);
    void setInterpSynType(SynType s) { syn_type_ = s; }
    void setLookAheadCycleTime(int n);
    void setLastInterpTime(unsigned i, double const& t);

    struct ErrorArray {
        int32_t code[kMaxAxes];
    };
    ErrorArray getMotionPlannerInterpError() const;
    ErrorArray getMotionPlannerInterpLookAheadError() const;
    void getMotionPlannerInterpOut(InterpOutputParams* out) const;
    void getMotionPlannerInterpOut(unsigned i, SingleInterpOutput* out) const;
    void getLeadAxisMotionInterpOut(SingleInterpOutput* out) const;
    void getInterpComposePassedTime(double* t) const;
    int calcInterp(unsigned i, double const& t, SingleInterpOutput* out, int* err);
    int calcInvInterp(unsigned i, double const& position, double* t);

    // The interpolator currently serving axis i (null when none).
    AbstractInterp* activeInterp(unsigned i) const { return i < kMaxAxes ? active_[i] : nullptr; }
    int32_t getAxisCount() const { return axis_count_; }
    unsigned getLeadAxis() const { return lead_axis_; }
    bool isLeadAxisActive() const { return lead_axis_active_; }

private:
    void creatMoitonInterp(unsigned i, int law);
    bool synchronised() const { return syn_type_ == SYN_LEAD_AXIS && lead_axis_active_; }

    AbstractInterp* active_[kMaxAxes] = {};
    // pool_[law][axis], every law 0 to 10.
    std::unique_ptr<AbstractInterp> pool_[kInterpLaws][kMaxAxes];
    InterpInputParams inputs_;
    MotionOutputParams profiles_;
    int32_t axis_count_;
    unsigned lead_axis_ = kNoLeadAxis;
    bool lead_axis_active_ = false;
    SynType syn_type_ = SYN_LEAD_AXIS;
    double cycle_[kMaxAxes];
    bool look_ahead_set_ = false;
    int32_t look_ahead_cycles_ = 0;
    InterpOutputParams samples_;
    int32_t errors_[kMaxAxes] = {};
    int32_t look_ahead_errors_[kMaxAxes] = {};
};

}  // namespace tpl
}  // namespace v
