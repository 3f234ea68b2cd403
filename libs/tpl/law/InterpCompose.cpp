/*
 * Runs one interpolator per axis and collects the samples and errors. The constructor fills a pool
 * with an interpolator for each known law and axis. setInterpParams stores the planned profiles
 * and points active_ at the pool entries matching their laws, and execute() then steps these once
 * per call. With lead-axis synchronisation and a valid lead axis, just that axis is prepared and
 * stepped. Most getters hand out what the last execute() or look-ahead stored, while calcInterp
 * and calcInvInterp go straight to the active interpolator of one axis.
 */
#include "tpl/law/InterpCompose.h"

#include "tpl/law/BlendTimeInterp.h"
#include "tpl/law/ConstVeloInterp.h"
#include "tpl/law/CubicInterp.h"
#include "tpl/law/DecelerateSingleInterp.h"
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/OTGAInterp.h"
#include "tpl/law/OTGAInterruptInterp.h"
#include "tpl/law/OTGBInterp.h"
#include "tpl/law/OTGStopInterp.h"
#include "tpl/law/PIDInterp.h"
#include "tpl/law/PolyInterp.h"

namespace v {
namespace tpl {

namespace {

std::unique_ptr<AbstractInterp> makeInterp(int law) {
    switch (law) {
        case DOUBLE_S:
            return std::make_unique<DoubleSInterp>();
        case OTGB:
            return std::make_unique<OTGBInterp>();
        case OTGA:
            return std::make_unique<OTGAInterp>();
        case OTGA_INTERRUPT:
            return std::make_unique<OTGAInterruptInterp>();
        case OTG_STOP:
            return std::make_unique<OTGStopInterp>();
        case POLY:
            return std::make_unique<PolyInterp>();
        case CUBIC:
            return std::make_unique<CubicInterp>();
        case DECELERATE_SINGLE:
            return std::make_unique<DecelerateSingleInterp>();
        case PID:
            return std::make_unique<PIDInterp>();
        case CONST_VELO:
            return std::make_unique<ConstVeloInterp>();
        case BLEND_TIME:
            return std::make_unique<BlendTimeInterp>();
        default:
            return nullptr;
    }
}

}  // namespace

InterpCompose::InterpCompose(unsigned n) : axis_count_(static_cast<int32_t>(n)) {
    for (double& c : cycle_) c = kDefaultCycle;
    // axis_count_ keeps n as given while building stops at kMaxAxes, so loops over axis_count_
    // have to clamp it. With everything built up front, a later change of law is just a new
    // pointer in active_; pool_ keeps the ownership.
    const int built = n < static_cast<unsigned>(kMaxAxes) ? static_cast<int>(n) : kMaxAxes;
    for (int law = 0; law < kInterpLaws; ++law)
        for (int i = 0; i < built; ++i) pool_[law][i] = makeInterp(law);
    clear();
}

InterpCompose::~InterpCompose() = default;

void InterpCompose::clear() {
    profiles_.clear();
    inputs_.clear();
    samples_.clear();
    look_ahead_set_ = false;
    look_ahead_cycles_ = 0;
    for (int i = 0; i < kMaxAxes; ++i) {
        errors_[i] = 0;
        active_[i] = nullptr;
    }
}

void InterpCompose::clear(unsigned i) {
    if (i >= kMaxAxes) return;
    active_[i] = nullptr;
    // The law comes from the stored profile, so the pooled interpolator can still be found after
    // active_ has been emptied. clear() without an index detaches the interpolators but resets
    // none of them.
    const int law = profiles_.output[i].type;
    if (law >= 0 && law < kInterpLaws && pool_[law][i]) pool_[law][i]->reset();
}

// creatMoitonInterp does not reset these two laws, so this is where their state is dropped for all
// axes at once.
void InterpCompose::resetOnlineInterp() {
    for (int i = 0; i < kMaxAxes; ++i) {
        if (pool_[PID][i]) pool_[PID][i]->reset();
        if (pool_[CONST_VELO][i]) pool_[CONST_VELO][i]->reset();
    }
}

void InterpCompose::creatMoitonInterp(unsigned i, int law) {
    if (law < 0 || law >= kInterpLaws || !pool_[law][i]) {
        active_[i] = nullptr;
        return;
    }
    AbstractInterp* interp = pool_[law][i].get();
    // Tracking laws keep their state across segments.
    if (law != PID && law != CONST_VELO) interp->reset();
    active_[i] = interp;
}

void InterpCompose::setInterpParams(InterpInputParams const& in, MotionOutputParams const& profiles,
                                    double cycle, unsigned leadAxis, SynType syn) {
    axis_count_ = profiles.axis_count;
    lead_axis_ = leadAxis;
    syn_type_ = syn;
    profiles_ = profiles;
    inputs_ = in;
    const int count = axis_count_ < 0 ? 0 : (axis_count_ > kMaxAxes ? kMaxAxes : axis_count_);
    // A lead axis outside the count, such as index 7 with 6 axes, falls through to stepping all
    // axes. profiles_ must already be stored here, because the law is read from it.
    if (syn == SYN_LEAD_AXIS && static_cast<int64_t>(leadAxis) < count) {
        lead_axis_active_ = true;
        cycle_[leadAxis] = cycle;
        creatMoitonInterp(leadAxis, profiles_.output[leadAxis].type);
        return;
    }
    lead_axis_active_ = false;
    for (double& c : cycle_) c = cycle;
    for (int i = 0; i < count; ++i) creatMoitonInterp(i, profiles_.output[i].type);
}

int InterpCompose::execute() {
    const auto step = [this](unsigned i) {
        AbstractInterp* interp = active_[i];
        if (interp == nullptr) return;
        // Parameters are handed over on each step, so a cycle time set in between takes effect
        // with the next execute(). An inactive axis has returned above and keeps its previous
        // sample and error.
        interp->setSingleInterpParam(inputs_.input[i], profiles_.output[i], cycle_[i], i);
        interp->execute();
        interp->getSingleInterpOutput(&samples_.output[i]);
        int err = 0;
        interp->getSingleInterpError(&err);
        errors_[i] = err;
    };
    if (syn_type_ == SYN_LEAD_AXIS && lead_axis_active_) {
        step(lead_axis_);
        return 0;
    }
    const int count = axis_count_ > kMaxAxes ? kMaxAxes : axis_count_;
    for (int i = 0; i < count; ++i) step(i);
    // Axis errors do not show in the return value; getMotionPlannerInterpError delivers them.
    return 0;
}

// Hands no parameters to the interpolators; that happens in execute(). Results go to out and
// look_ahead_errors_, so samples_ and errors_ of the running motion stay as they are.
int InterpCompose::lookAheadExecute(int n, InterpOutputParams* out) {
    if (syn_type_ == SYN_LEAD_AXIS && lead_axis_active_) {
        AbstractInterp* interp = active_[lead_axis_];
        if (interp == nullptr) return 0;
        interp->lookAheadExecute(n, &out->output[lead_axis_], &look_ahead_errors_[lead_axis_]);
        return look_ahead_errors_[lead_axis_];
    }
    int result = 0;
    const int count = axis_count_ > kMaxAxes ? kMaxAxes : axis_count_;
    for (int i = 0; i < count; ++i) {
        AbstractInterp* interp = active_[i];
        if (interp == nullptr) continue;
        interp->lookAheadExecute(n, &out->output[i], &look_ahead_errors_[i]);
        result = look_ahead_errors_[i];
    }
    return result;
}

// Holds until the next setInterpParams, which overwrites the cycle of the axes it prepares.
void InterpCompose::setInterpCycleTime(double const& c) {
    for (double& x : cycle_) x = c;
}

void InterpCompose::setInterpCycleTimeBasedOnIndex(unsigned const& i, double c) {
    if (i < kMaxAxes) cycle_[i] = c;
}

void InterpCompose::setLookAheadCycleTime(int n) {
    look_ahead_set_ = true;
    look_ahead_cycles_ = n;
}

void InterpCompose::setLastInterpTime(unsigned i, double const& t) {
    // Ignored for an inactive axis, so the offset has to follow the setInterpParams call that
    // selects the interpolator.
    if (i < kMaxAxes && active_[i] != nullptr) active_[i]->setTimeOffset(t);
}

InterpCompose::ErrorArray InterpCompose::getMotionPlannerInterpError() const {
    ErrorArray r;
    for (int i = 0; i < kMaxAxes; ++i) r.code[i] = errors_[i];
    return r;
}

InterpCompose::ErrorArray InterpCompose::getMotionPlannerInterpLookAheadError() const {
    ErrorArray r;
    for (int i = 0; i < kMaxAxes; ++i) r.code[i] = look_ahead_errors_[i];
    return r;
}

void InterpCompose::getMotionPlannerInterpOut(InterpOutputParams* out) const {
    out->clear();
    for (int i = 0; i < kMaxAxes; ++i) out->output[i] = samples_.output[i];
}

void InterpCompose::getMotionPlannerInterpOut(unsigned i, SingleInterpOutput* out) const {
    out->clear();
    if (i < kMaxAxes) *out = samples_.output[i];
}

void InterpCompose::getLeadAxisMotionInterpOut(SingleInterpOutput* out) const {
    out->clear();
    if (lead_axis_active_) *out = samples_.output[lead_axis_];
}

void InterpCompose::getInterpComposePassedTime(double* t) const {
    if (t == nullptr) return;
    *t = 0.0;
    // Without a lead axis, axis 0 speaks for all axes. If the chosen axis has no active
    // interpolator, the time stays 0.
    const unsigned axis = lead_axis_active_ ? lead_axis_ : 0;
    if (active_[axis] != nullptr) active_[axis]->getSingleInterpPassedTime(t);
}

int InterpCompose::calcInterp(unsigned i, double const& t, SingleInterpOutput* out, int* err) {
    // A 0 from this line means that nothing was evaluated: out and err keep what they held.
    if (i >= kMaxAxes || active_[i] == nullptr) return 0;
    return active_[i]->calcInterp(t, out, err);
}

int InterpCompose::calcInvInterp(unsigned i, double const& position, double* t) {
    if (i >= kMaxAxes || active_[i] == nullptr) return 0;
    const int type = active_[i]->getSingleInterpType();
    // Just these three laws are asked for an inverse; for the others 0 is returned and t is left
    // unwritten.
    if (type != DOUBLE_S && type != OTGA && type != OTG_STOP) return 0;
    return active_[i]->calcInvInterp(position, t);
}

}  // namespace tpl
}  // namespace v
