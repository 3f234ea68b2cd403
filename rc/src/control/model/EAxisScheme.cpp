#include "control/model/EAxisScheme.h"

#include <utility>

#include "busdevice/control/EAxisControl.h"
#include "control/base/RCError.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kConfigCategory = 0;
constexpr std::uint32_t kConfigNumber = 0;
constexpr char kConfigError[] = "External axis config error";
constexpr char kOverServoLimit[] = "Target external axis over eaxis servo limit";
constexpr char kAxisMissing[] = "Target external axis not exist";
constexpr char kTypeMismatch[] = "Target external axis type not supports to scheme";
// Status of the refusal: anything but 0.
constexpr int kRefused = -1;

}  // namespace

EAxisScheme::EAxisScheme(std::vector<v::busdevice::EAxisControl*> axes, const double& /*cycleTime*/)
    : m_axes(std::move(axes)) {
    // A scheme that has accepted nothing is mounted nowhere.
    m_param.install = 0;
}

void EAxisScheme::clearEAxisIndex() { m_index.fill(kNoAxis); }

int EAxisScheme::setEAxisIndex(int slot, int index) {
    if (slot < 0 || slot >= kSlots) return -1;
    m_index[static_cast<std::size_t>(slot)] = index;
    return 0;
}

v::busdevice::EAxisControl* EAxisScheme::axisAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_axes.size()) return nullptr;
    return m_axes[static_cast<std::size_t>(index)];
}

v::busdevice::EAxisControl* EAxisScheme::getEAxis(const int& slot) const {
    if (slot < 0 || slot >= m_dof) return nullptr;
    return axisAt(m_index[static_cast<std::size_t>(slot)]);
}

int EAxisScheme::refuseConfig(const char* detail) const {
    const RCError error(0, kConfigCategory, kConfigNumber, kConfigError, detail, RCError::PAUSE, true, false, "", 0,
                        false);
    return kRefused;
}

// The slots are counted apart and taken over only with the record: a
// refusal keeps the axis count and the slot table of the record it keeps,
// so the scheme never drives a partly counted chain.
int EAxisScheme::setEAxisSchemeParam(const EAxisSchemeParam& param) {
    std::int32_t dof = 0;
    if (const char* refusal = countSlots(param.type, dof)) {
        m_index = m_acceptedIndex;
        return refuseConfig(refusal);
    }
    m_dof = dof;
    m_acceptedIndex = m_index;
    m_param = param;
    m_valid = true;
    return 0;
}

const char* EAxisScheme::countSlots(std::int32_t type, std::int32_t& dof) const {
    const auto inList = [this](int index) { return index >= 0 && static_cast<std::size_t>(index) < m_axes.size(); };
    if (!inList(m_index[0])) return kOverServoLimit;
    for (int k = 0; k < kSlots; ++k) {
        const v::busdevice::EAxisControl* axis = axisAt(m_index[static_cast<std::size_t>(k)]);
        if (axis == nullptr) return kAxisMissing;
        const bool kindKnown = type == kLinearScheme || type == kRotaryScheme;
        if (!kindKnown || axis->getEAxisParam().type != type) return kTypeMismatch;
        ++dof;
        if (k + 1 == kSlots) break;
        const int next = m_index[static_cast<std::size_t>(k + 1)];
        if (next == kNoAxis) break;
        if (!inList(next)) return kOverServoLimit;
    }
    return nullptr;
}

int EAxisScheme::enableScheme() {
    for (int slot = 0; slot < m_dof; ++slot) {
        v::busdevice::EAxisControl* axis = getEAxis(slot);
        if (axis == nullptr) continue;
        if (axis->getAxisStatus() == v::busdevice::NCAxis::Error) (void)axis->reset();
        axis->switchPower(true);
        (void)axis->enable();
        axis->setMotionMode(v::busdevice::NCAxis::kCyclicPosition);
    }
    return 0;
}

int EAxisScheme::disableScheme() {
    for (int slot = 0; slot < m_dof; ++slot) {
        v::busdevice::EAxisControl* axis = getEAxis(slot);
        if (axis == nullptr) continue;
        axis->switchPower(false);
        (void)axis->disable();
    }
    return 0;
}

void EAxisScheme::updateActiveState() {
    if (m_dof <= 0) return;
    bool active = true;
    for (int slot = 0; slot < m_dof; ++slot) {
        const v::busdevice::EAxisControl* axis = getEAxis(slot);
        active = active && axis != nullptr && axis->getAxisStatus() == v::busdevice::NCAxis::Enabled &&
                 axis->getMotionMode() == v::busdevice::NCAxis::kCyclicPosition;
    }
    m_active.store(active, std::memory_order_relaxed);
}

}  // namespace rc::control
