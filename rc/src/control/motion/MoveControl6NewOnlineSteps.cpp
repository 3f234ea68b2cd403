/*
 * Fills the online planner's inputs from the controller's last state: its start state, feedback
 * and vibration filters, and the external-axis records of a speed move or jog. Both scheme
 * functions walk the lists of slowEAxisSchemeLists by position, and that position indexes the
 * package record and the axis state alike, so a skipped scheme must keep its place. An axis is
 * described through describeAxis, whose returned factor then scales that slot's values. A jog
 * first writes a slot at rest and only then gives the named axis its speed.
 */
#include "control/motion/MoveControl6NewOnlineSteps.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "rtl/blend/OnlineMovePlanner.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;

using v::mbl::m2mm;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
constexpr int kSchemeSlots = v::tpl::kSchemeAxes;
// Way-point row of axis k of scheme s: kFirstSchemeRow + kSchemeSlots * s + k.
constexpr int kFirstSchemeRow = 11;
// Limits of an empty slot of an external-axis jog: the slot holds still, and
// its generator still has limits to work with (mm/s^2 or deg/s^2, and /s^3).
constexpr double kEmptySlotAcc = 1000.0;
constexpr double kEmptySlotJerk = 10000.0;
// The vibration record keeps the two damping ratios in `damp`.
constexpr int kFirstFrequency = 0;
constexpr int kSecondFrequency = 1;

// The smaller value is picked in size_t before narrowing, so a very long list cannot turn into a
// negative int. With 5 schemes listed and 2 slots the result is 2; the schemes beyond are left
// out.
int schemesTaken(std::size_t listed, int slots) {
    return static_cast<int>(std::min<std::size_t>(listed, static_cast<std::size_t>(slots)));
}

// Mounting of a scheme into its record: base in mm and deg, kind, install.
void schemeHeader(v::tpl::EAxisSchemeParams& record, const EAxisScheme& scheme) {
    const EAxisScheme::EAxisSchemeParam& param = scheme.getEAxisSchemeParam();
    for (int c = 0; c < kCartesianAxes; ++c) {
        const double unit = c < kTranslationAxes ? m2mm : v::mbl::rad2deg;
        record.base[c] = param.base[static_cast<std::size_t>(c)] * unit;
    }
    record.type = param.type;
    record.install = param.install;
}

// Kind and link of slot k from the scheme and its axis; returns the slot's
// unit factor.
double describeAxis(v::tpl::EAxisSchemeParams& record, const EAxisScheme& scheme, int k,
                    const v::busdevice::EAxisControl& axis) {
    const std::int32_t type = axis.getEAxisParam().type;
    record.axes[k].axisType = type;
    const auto& row = scheme.getEAxisSchemeParam().dh[static_cast<std::size_t>(k)];
    // The link row is copied as the scheme holds it; unlike the base above, it gets no unit
    // factor.
    for (int c = 0; c < 4; ++c) record.dh[k][c] = row[static_cast<std::size_t>(c)];
    return MoveControl6NewOnlineSteps::eaxisUnit(type);
}

// Rows of neighbouring schemes lie kSchemeSlots apart, so scheme 1 begins right after the last
// slot of scheme 0. The whole row is cleared, not just the points in use, and a row the path does
// not have is passed over.
void zeroRow(v::rtl::trajPlanPackage& package, int scheme, int k) {
    double* row = package.path_params.row(kFirstSchemeRow + kSchemeSlots * scheme + k);
    if (row != nullptr) std::fill(row, row + v::tpl::kMaxPathPoints, 0.0);
}

// A scheme's slot at rest with its own limits, or an empty slot.
void jogSlotAtRest(v::tpl::SingleMotionInput& m, double pos, double acc, double jerk) {
    m.p0 = pos;
    m.v0 = 0.0;
    m.a0 = 0.0;
    // Zero speed is what makes the slot hold; jogSlot overwrites it for the jogged axis alone. The
    // position and limits must arrive in package units already.
    m.vmax = 0.0;
    m.amax = acc;
    m.jmax = jerk;
}

void emptyJogSlot(v::tpl::EAxisSchemeParams& record, int k) {
    record.axes[k].axisType = 0;
    for (double& c : record.dh[k]) c = 0.0;
    jogSlotAtRest(record.axes[k].motion, 0.0, kEmptySlotAcc, kEmptySlotJerk);
}

// One slot of an external-axis jog. False when it is the jogged axis and
// that axis is not enabled.
bool jogSlot(v::tpl::EAxisSchemeParams& record, const EAxisScheme& scheme, int k, double pos, const char* name,
             std::int32_t direction) {
    const v::busdevice::EAxisControl* axis = scheme.getEAxis(k);
    if (axis == nullptr) {
        emptyJogSlot(record, k);
        return true;
    }
    const double u = describeAxis(record, scheme, k, *axis);
    const v::busdevice::EAxisControl::EAxisParam& p = axis->getEAxisParam();
    v::tpl::SingleMotionInput& m = record.axes[k].motion;
    jogSlotAtRest(m, pos * u, p.ref_acc * u, p.ref_jerk * u);
    if (axis->getName() == name) {
        // The enabled state matters for the jogged axis only; a disabled axis that merely holds is
        // accepted. The slot was written at rest above, so a refusal leaves its speed at zero.
        if (axis->getAxisStatus() != v::busdevice::NCAxis::Enabled) return false;
        const double speed = p.ref_velo * u;
        // The direction travels as the sign of vmax. A linear axis with a reference speed of 0.2
        // m/s gets 200 for direction 1 and -200 for any other value, zero included.
        m.vmax = direction == 1 ? speed : -speed;
    }
    return true;
}

}  // namespace

// One factor serves position, speed, acceleration and jerk, because only the length or angle unit
// changes and seconds stay seconds.
double MoveControl6NewOnlineSteps::eaxisUnit(std::int32_t axisType) {
    return axisType == 0 ? m2mm : v::mbl::rad2deg;
}

void MoveControl6NewOnlineSteps::toOnlineState(const v::rtl::TrajPlanResult& setPoint, v::rtl::TrajPlanResult& state) {
    v::rtl::toPlannerUnits(setPoint, state);
    // The frames are assigned after the conversion so that they end up in metres and radians
    // whatever toPlannerUnits left in them.
    state.tool_frame = setPoint.tool_frame;
    state.wobj_frame = setPoint.wobj_frame;
    state.base_frame = setPoint.base_frame;
}

v::rtl::OnlineMovePlanner* MoveControl6NewOnlineSteps::planner(MoveControl6New& control) {
    // The cast also gives null when the controller runs an online planner of another kind, so a
    // caller has to test the result.
    return dynamic_cast<v::rtl::OnlineMovePlanner*>(control.online_planner);
}

void MoveControl6NewOnlineSteps::feedBack(MoveControl6New& control) {
    if (control.online_planner == nullptr) return;
    control.online_feedback.write(control.cur_point.motion, control.online_planner->feedbackResult);
}

void MoveControl6NewOnlineSteps::setVibrationFilters(MoveControl6New& control) {
    auto* online = dynamic_cast<v::rtl::OnlineMovePlanner6*>(control.online_planner);
    // Only this planner type takes the filter settings; with another or none the call does
    // nothing. Past this point robot_model is dereferenced without a test, so it must be set.
    if (online == nullptr) return;
    v::mbl::Vector2 freq;
    control.parseVibratonParam(freq);
    const RobotMotionPara::VibrationControlPara& vib = control.robot_model->motionPara.vibration_control_para;
    online->vibrationFreq[kFirstFrequency] = freq[kFirstFrequency];
    online->vibrationFreq[kSecondFrequency] = freq[kSecondFrequency];
    online->vibrationDamping[kFirstFrequency] = vib.damp[kFirstFrequency];
    online->vibrationDamping[kSecondFrequency] = vib.damp[kSecondFrequency];
}

void MoveControl6NewOnlineSteps::speedSchemes(v::rtl::trajPlanPackage& package, const PlanResult& point) {
    const v::rtl::TrajPlanResult& last = point.motion;
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    const int count = schemesTaken(view.configuredCount, v::rtl::kPackageSchemes);
    package.eaxis_scheme_count = count;
    for (int s = 0; s < count; ++s) {
        const EAxisScheme* entry = view.configured[static_cast<std::size_t>(s)];
        // A skipped scheme is still part of the count and its record is not written here. With
        // schemes 0 and 2 valid and 1 invalid, the count is 3 and scheme 2 stays in record 2.
        if (!entry || !entry->getEAxisSchemeValidState()) continue;
        const EAxisScheme& scheme = *entry;
        v::tpl::EAxisSchemeParams& record = package.eaxis_schemes[s];
        // Clearing has to come before the description, since dof is counted up below from the
        // cleared record.
        record.clear();
        schemeHeader(record, scheme);
        const int dof = std::min(scheme.getEAxisSchemeDof(), kSchemeSlots);
        for (int k = 0; k < dof; ++k) {
            const v::busdevice::EAxisControl* axis = scheme.getEAxis(k);
            if (axis == nullptr) {
                zeroRow(package, s, k);
                continue;
            }
            // Counts the axes present, while each keeps its own slot: with slots 0 and 2 filled,
            // dof becomes 2 and the second axis stays in slot 2.
            ++record.dof;
            const double u = describeAxis(record, scheme, k, *axis);
            record.axes[k].motion.p0 = last.eaxis_states[s].pos(k) * u;
        }
    }
    Steps::onlineSchemeRecords(package, point);
}

// A name that matches no axis is not refused: the result is 0 and no slot gets a speed. Axes of
// invalid schemes are not compared with the name.
int MoveControl6NewOnlineSteps::eaxisJogSchemes(v::rtl::trajPlanPackage& package, const v::rtl::TrajPlanResult& last,
                                                const char* name, std::int32_t direction) {
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    // Every configured scheme is counted and keeps its list position, so the
    // planner, which takes the first `count` records, sees every valid
    // scheme; an invalid one holds still with the empty-slot limits.
    const int count = schemesTaken(view.configuredCount, v::rtl::kPackageSchemes);
    package.eaxis_scheme_count = count;
    const auto refuse = [] {
        return Steps::refuse(Steps::kEAxisMoveError, "Eaxis move error", "Eaxis is not enabled", false);
    };
    for (int s = 0; s < count; ++s) {
        const EAxisScheme* entry = view.configured[static_cast<std::size_t>(s)];
        v::tpl::EAxisSchemeParams& record = package.eaxis_schemes[s];
        if (!entry || !entry->getEAxisSchemeValidState()) {
            for (int k = 0; k < kSchemeSlots; ++k) emptyJogSlot(record, k);
            continue;
        }
        const EAxisScheme& scheme = *entry;
        schemeHeader(record, scheme);
        record.dof = scheme.getEAxisSchemeDof();
        // The loop covers every slot rather than stopping at dof, so a slot without an axis still
        // receives the empty-slot limits.
        for (int k = 0; k < kSchemeSlots; ++k) {
            // Returning here leaves the virtual schemes and their count unwritten, so after a
            // nonzero result the package is incomplete.
            if (!jogSlot(record, scheme, k, last.eaxis_states[s].pos(k), name, direction)) return refuse();
        }
    }

    // Virtual schemes have their own record array, limit and count, and their states come from
    // virtual_eaxis_states, so index 0 here is unrelated to configured scheme 0.
    const int virtualCount = schemesTaken(view.virtualCount, v::rtl::kPackageOnlineSchemes);
    package.online_eaxis_scheme_count = virtualCount;
    for (int m = 0; m < virtualCount; ++m) {
        v::tpl::EAxisSchemeParams& record = package.online_eaxis_schemes[m];
        const EAxisScheme* entry = view.virtuals[static_cast<std::size_t>(m)];
        // Only a null entry counts as empty here; the valid state that configured schemes must
        // have is not asked for.
        if (!entry) {
            emptyJogSlot(record, 0);
            continue;
        }
        schemeHeader(record, *entry);
        record.dof = entry->getEAxisSchemeDof();
        if (!jogSlot(record, *entry, 0, last.virtual_eaxis_states[m].pos(0), name, direction)) return refuse();
    }
    return 0;
}

}  // namespace rc::control
