// External-axis position limits: an enabled axis that comes within a margin
// of a limit requests a protective stop, one that passes a limit requests a
// category-1 stop. Each condition is reported once per approach; the report
// is released only when the axis is back inside a wider band (twice the
// margin for the near-limit report, the margin for the over-limit one), so
// an axis hovering at the margin does not report every tick.
//
// Real-time: nothing here allocates or blocks, the tick that reports
// included: its texts are translated into fixed buffers without waiting for
// the language loader.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/cycle/ArmCycle.h"

namespace rc::control {

namespace {

// Limits closer to zero than this on both sides mean "not configured".
constexpr double kNoLimit = 1e-6;
// The margin is a fifth of the travel, capped by the axis type: linear axes
// (type 0) at 0.01, every other type at 0.17, in the axis position unit.
constexpr double kMarginShare = 0.2;
constexpr double kLinearMarginCap = 0.01;
constexpr double kOtherMarginCap = 0.17;
constexpr double kNearRelease = 2.0;  // margins from the limits

constexpr std::uint32_t kEAxisErrorCategory = 0;
constexpr std::uint32_t kEAxisErrorNumber = 0;
constexpr int kNoErrorType = 0;
constexpr const char* kEAxisTitle = "EAxis error";
constexpr std::size_t kTextSize = 256;

void reportLimit(const v::busdevice::EAxisControl& axis, const char* reason, bool popup) {
    char lead[LanguageTable::kTextBufferSize];
    char reasonText[LanguageTable::kTextBufferSize];
    char detail[kTextSize];
    std::snprintf(detail, sizeof detail, "%s %s %s", LanguageTable::translateInto("EAxis ", lead),
                  axis.getName().c_str(), LanguageTable::translateInto(reason, reasonText));
    RCError(0, kEAxisErrorCategory, kEAxisErrorNumber, kEAxisTitle, detail, RCError::STOP, true, true, "",
            kNoErrorType, popup);
}

bool outside(double x, double lower, double upper, double band) { return x < lower + band || x > upper - band; }

}  // namespace

void ArmCycle::eaxisSafeMonitor() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (!bus) return;
    const std::size_t axes = std::min(bus->eaxis_controls.size(), kEAxisDriveSlots);
    for (std::size_t i = 0; i < axes; ++i) {
        v::busdevice::EAxisControl* axis = bus->eaxis_controls[i];
        if (!axis) continue;
        const bool enabled = axis->getAxisStatus() == v::busdevice::NCAxis::Enabled;
        const double x = axis->getPosition();
        const v::busdevice::EAxisControl::EAxisParam& param = axis->getEAxisParam();
        const double lower = param.position_limit[0];
        const double upper = param.position_limit[1];
        if (lower > upper) continue;
        if (std::fabs(lower) < kNoLimit && std::fabs(upper) < kNoLimit) continue;
        const double cap = param.type == v::busdevice::EAxisControl::kLinear ? kLinearMarginCap : kOtherMarginCap;
        const double m = std::min((upper - lower) * kMarginShare, cap);

        if (nearLimitFlag[i]) {
            if (!outside(x, lower, upper, kNearRelease * m)) nearLimitFlag[i] = false;
        } else if (eaxisNearLimitEdge[i](outside(x, lower, upper, m)) == EdgeTrigger<bool>::kRise && enabled) {
            nearLimitFlag[i] = true;
            GlobalValue::s_safety_stop2 = true;
            GlobalValue::s_safety_stop2_finish = false;
            reportLimit(*axis, " approaches to limit", false);
        }

        if (overLimitFlag[i]) {
            if (!outside(x, lower, upper, m)) overLimitFlag[i] = false;
        } else if (eaxisOverLimitEdge[i](outside(x, lower, upper, 0.0)) == EdgeTrigger<bool>::kRise && enabled) {
            overLimitFlag[i] = true;
            GlobalValue::s_safety_stop1 = true;
            GlobalValue::s_safety_stop1_finish = false;
            reportLimit(*axis, " exceeds position limit", true);
        }
    }
}

}  // namespace rc::control
