#include "control/model/EAxisSchemeTick.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/EAxisScheme.h"
#include "control/model/RobotState.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kProcessCategory = 0;
constexpr std::uint32_t kProcessNumber = 0;
constexpr int kNoErrorType = 0;

constexpr char kInputError[] = "External axis input process error";
constexpr char kVirtualInputError[] = "Virtual external axis input process error";
constexpr char kOutputError[] = "External axis output process error";
constexpr char kVirtualOutputError[] = "Virtual external axis output process error";

// Entries of the robot state's arrays per configured scheme.
constexpr std::size_t kAxesPerScheme = EAxisScheme::kSlots;

using SchemeList = std::vector<std::shared_ptr<EAxisScheme>>;

void raiseProcessError(const char* title, int code) {
    char titleText[LanguageTable::kTextBufferSize];
    char codeText[32];
    char detailText[LanguageTable::kTextBufferSize];
    std::snprintf(codeText, sizeof codeText, "0x%x", static_cast<unsigned>(code));
    RCError(0, kProcessCategory, kProcessNumber, LanguageTable::translateInto(title, titleText, sizeof titleText),
            LanguageTable::translateInto(codeText, detailText, sizeof detailText), RCError::PAUSE, true, false, "",
            kNoErrorType, true);
    GlobalValue::s_safety_stop1 = true;
    GlobalValue::s_safety_stop1_finish = false;
}

// Both sides' views and their references: the reader reads slots[front],
// the configuring side fills slots[back], the third waits in `middle`.
struct SchemeListSlot {
    EAxisSchemeView view;
    std::array<std::shared_ptr<EAxisScheme>, EAxisSchemeView::kConfigured + kMaxVirtualSchemes> held;
};

constexpr int kListSlots = 3;
constexpr int kListSlotMask = 3;
constexpr int kListFresh = 4;

// One reader thread's exchange: the arm cycle has one, the slow cycle
// another, so each takes at the start of its own tick.
struct SchemeListExchange {
    std::array<SchemeListSlot, kListSlots> slots;
    int front = 0;
    int back = 2;
    std::atomic<int> middle{1};
};

SchemeListExchange& armExchange() {
    static SchemeListExchange exchange;
    return exchange;
}

SchemeListExchange& slowExchange() {
    static SchemeListExchange exchange;
    return exchange;
}

// The copy the other threads read, under its own lock.
struct SchemeListCopy {
    std::mutex lock;
    EAxisSchemeLists lists;
};

SchemeListCopy& listCopy() {
    static SchemeListCopy copy;
    return copy;
}

// Fills the configuring side's spare view of `x` from the GlobalValue
// lists and hands it over; the view handed over (which the reader only
// reads). The references of the view the reader has left behind are dropped
// here, on the configuring thread.
const EAxisSchemeView& publishTo(SchemeListExchange& x, std::uint32_t revision) {
    SchemeListSlot& slot = x.slots[static_cast<std::size_t>(x.back)];
    slot.held.fill(nullptr);
    slot.view = EAxisSchemeView{};
    slot.view.revision = revision;
    std::size_t h = 0;
    for (const std::shared_ptr<EAxisScheme>& scheme : GlobalValue::s_eaxis_scheme_vec) {
        if (slot.view.configuredCount == EAxisSchemeView::kConfigured) break;
        const std::size_t s = slot.view.configuredCount++;
        slot.view.configured[s] = scheme.get();
        if (scheme) {
            const int dof = std::min(std::max(0, scheme->getEAxisSchemeDof()), EAxisScheme::kSlots);
            slot.view.configuredDof[s] = dof;
            for (int a = 0; a < dof; ++a)
                slot.view.configuredAxes[s][static_cast<std::size_t>(a)] = scheme->getEAxis(a);
        }
        slot.held[h++] = scheme;
    }
    for (const std::shared_ptr<EAxisScheme>& scheme : GlobalValue::s_virtual_eaxis_scheme) {
        if (slot.view.virtualCount == kMaxVirtualSchemes) break;
        const std::size_t v = slot.view.virtualCount++;
        slot.view.virtuals[v] = scheme.get();
        if (scheme) slot.view.virtualAxes[v] = scheme->getEAxis(0);
        slot.held[h++] = scheme;
    }
    x.back = x.middle.exchange(x.back | kListFresh, std::memory_order_acq_rel) & kListSlotMask;
    return slot.view;
}

const EAxisSchemeView& takeFrom(SchemeListExchange& x) {
    if (x.middle.load(std::memory_order_acquire) & kListFresh)
        x.front = x.middle.exchange(x.front, std::memory_order_acq_rel) & kListSlotMask;
    return x.slots[static_cast<std::size_t>(x.front)].view;
}

const EAxisSchemeView& frontOf(SchemeListExchange& x) { return x.slots[static_cast<std::size_t>(x.front)].view; }

// The configuring side's count of publishes.
std::atomic<std::uint32_t> g_published{0};

// The axis type of every row as published last, kNoAxisType for a row
// without an axis; written by the configuring side only.
constexpr std::int32_t kNoAxisType = std::numeric_limits<std::int32_t>::min();
struct PublishedTypes {
    PublishedTypes() {
        for (auto& t : configured) t.store(kNoAxisType, std::memory_order_relaxed);
        for (auto& t : virtuals) t.store(kNoAxisType, std::memory_order_relaxed);
    }
    std::array<std::atomic<std::int32_t>, EAxisSchemeView::kConfigured * EAxisScheme::kSlots> configured;
    std::array<std::atomic<std::int32_t>, kMaxVirtualSchemes> virtuals;
};

PublishedTypes& publishedTypes() {
    static PublishedTypes types;
    return types;
}

std::int32_t typeOf(const v::busdevice::EAxisControl* axis) {
    return axis != nullptr ? axis->getEAxisParam().type : kNoAxisType;
}

void publishTypes(const EAxisSchemeView& view) {
    PublishedTypes& t = publishedTypes();
    for (std::size_t s = 0; s < EAxisSchemeView::kConfigured; ++s) {
        for (std::size_t k = 0; k < static_cast<std::size_t>(EAxisScheme::kSlots); ++k) {
            const bool listed = s < view.configuredCount && static_cast<int>(k) < view.configuredDof[s];
            t.configured[EAxisScheme::kSlots * s + k].store(listed ? typeOf(view.configuredAxes[s][k]) : kNoAxisType,
                                                            std::memory_order_relaxed);
        }
    }
    for (std::size_t v = 0; v < kMaxVirtualSchemes; ++v)
        t.virtuals[v].store(v < view.virtualCount ? typeOf(view.virtualAxes[v]) : kNoAxisType,
                            std::memory_order_relaxed);
}

// ---- the places held across a change of the lists ----

constexpr std::size_t kConfiguredRows = EAxisSchemeView::kConfigured * kAxesPerScheme;
// On the process's clock, as the cycle that takes the lists lives: a
// simulation slower than wall time is no silence of the cycle.
constexpr RTT::os::Nanos kTakeWaitStep = 1 * RTT::os::kNanosPerMilli;
constexpr RTT::os::Nanos kTakeWaitLimit = 1000 * RTT::os::kNanosPerMilli;
constexpr RTT::os::Nanos kCycleSilence = 20 * RTT::os::kNanosPerMilli;

using v::busdevice::EAxisControl;

// One kind of rows (configured or virtual): the layout the received
// set-points are planned for, and the holds. The axes and `heldAxis` are
// the cycle's own; the flags and positions are read by the motion
// controller's seed.
template <std::size_t N>
struct RowHolds {
    std::array<const EAxisControl*, N> planned{};
    std::array<const EAxisControl*, N> heldAxis{};
    std::array<std::atomic<bool>, N> held{};
    std::array<std::atomic<double>, N> position{};
};

struct PlaceHolds {
    RowHolds<kConfiguredRows> configured;
    RowHolds<kMaxVirtualSchemes> virtuals;
    bool started = false;         // cycle side: a published view was taken
    std::uint32_t viewRevision = 0;  // cycle side: the view the holds are for
    std::atomic<std::uint32_t> takenRevision{0};
    std::atomic<std::uint32_t> takes{0};  // counts the cycle's takes
};

PlaceHolds& placeHolds() {
    static PlaceHolds holds;
    return holds;
}

EAxisControl* configuredAxisOf(const EAxisSchemeView& view, std::size_t row) {
    const std::size_t s = row / kAxesPerScheme;
    return s < view.configuredCount ? view.configuredAxes[s][row % kAxesPerScheme] : nullptr;
}

EAxisControl* virtualAxisOf(const EAxisSchemeView& view, std::size_t row) {
    return row < view.virtualCount ? view.virtualAxes[row] : nullptr;
}

template <std::size_t N, class AxisOf>
void adoptLayout(RowHolds<N>& rows, const EAxisSchemeView& view, AxisOf axisOf) {
    for (std::size_t e = 0; e < N; ++e) {
        rows.planned[e] = axisOf(view, e);
        rows.heldAxis[e] = nullptr;
        rows.held[e].store(false, std::memory_order_relaxed);
    }
}

// A place is held while its axis is not the one the set-points are planned
// for; a place held on for the same axis keeps its position.
template <std::size_t N, class AxisOf>
void markChangedPlaces(RowHolds<N>& rows, const EAxisSchemeView& view, AxisOf axisOf) {
    for (std::size_t e = 0; e < N; ++e) {
        EAxisControl* axis = axisOf(view, e);
        const bool changed = axis != nullptr && axis != rows.planned[e];
        if (changed && rows.heldAxis[e] != axis) rows.position[e].store(axis->getPosition(), std::memory_order_relaxed);
        rows.heldAxis[e] = changed ? axis : nullptr;
        rows.held[e].store(changed, std::memory_order_relaxed);
    }
}

// The held rows: the axis's position, followed while it is not enabled.
template <std::size_t N, class AxisOf>
void applyHolds(RowHolds<N>& rows, const EAxisSchemeView& view, AxisOf axisOf, double* position, double* velocity,
                double* acceleration, std::size_t room) {
    for (std::size_t e = 0; e < N && e < room; ++e) {
        if (!rows.held[e].load(std::memory_order_relaxed)) continue;
        EAxisControl* axis = axisOf(view, e);
        if (axis == nullptr) continue;
        if (axis->getAxisStatus() != EAxisControl::Enabled)
            rows.position[e].store(axis->getPosition(), std::memory_order_relaxed);
        position[e] = rows.position[e].load(std::memory_order_relaxed);
        velocity[e] = 0.0;
        acceleration[e] = 0.0;
    }
}

void applyAllHolds(PlaceHolds& h, const EAxisSchemeView& view, RobotState& state) {
    applyHolds(h.configured, view, configuredAxisOf, state.eaxisCommandPosition.data(),
               state.eaxisCommandVelocity.data(), state.eaxisCommandAcceleration.data(), RobotState::kEAxisSlots);
    applyHolds(h.virtuals, view, virtualAxisOf, state.virtualEaxisCommandPosition.data(),
               state.virtualEaxisCommandVelocity.data(), state.virtualEaxisCommandAcceleration.data(),
               RobotState::kEAxisSlots);
}

// At the cycle's take: a new view marks the places whose axis changed
// (the first one is the layout the cycle starts from), then the held rows
// are set.
void holdOnTake(const EAxisSchemeView& view, RobotState* state) {
    PlaceHolds& h = placeHolds();
    h.takes.fetch_add(1, std::memory_order_relaxed);
    if (view.revision != h.viewRevision) {
        h.viewRevision = view.revision;
        if (!h.started) {
            adoptLayout(h.configured, view, configuredAxisOf);
            adoptLayout(h.virtuals, view, virtualAxisOf);
            h.started = true;
        } else {
            markChangedPlaces(h.configured, view, configuredAxisOf);
            markChangedPlaces(h.virtuals, view, virtualAxisOf);
        }
        h.takenRevision.store(view.revision, std::memory_order_release);
    }
    if (state != nullptr) applyAllHolds(h, view, *state);
}

}  // namespace

void publishEAxisSchemeLists() {
    const std::uint32_t revision = g_published.load(std::memory_order_relaxed) + 1;
    publishTo(armExchange(), revision);
    publishTypes(publishTo(slowExchange(), revision));
    g_published.store(revision, std::memory_order_release);
    // Built before the lock: the readers' copies never wait on an allocation.
    EAxisSchemeLists lists{GlobalValue::s_eaxis_scheme_vec, GlobalValue::s_virtual_eaxis_scheme};
    SchemeListCopy& copy = listCopy();
    {
        const std::lock_guard<std::mutex> hold(copy.lock);
        copy.lists.configured.swap(lists.configured);
        copy.lists.virtuals.swap(lists.virtuals);
    }
    // The references replaced are dropped here, outside the lock.
}

const EAxisSchemeView& takeEAxisSchemeLists() { return takeFrom(armExchange()); }

const EAxisSchemeView& cycleEAxisSchemeLists() { return frontOf(armExchange()); }

const EAxisSchemeView& takeSlowEAxisSchemeLists() { return takeFrom(slowExchange()); }

const EAxisSchemeView& slowEAxisSchemeLists() { return frontOf(slowExchange()); }

std::uint32_t publishedEAxisSchemeRevision() { return g_published.load(std::memory_order_acquire); }

bool awaitEAxisSchemeTake(std::uint32_t revision) {
    const PlaceHolds& h = placeHolds();
    const RTT::os::Nanos start = RTT::os::Clock::now();
    RTT::os::Nanos lastTake = start;
    std::uint32_t takes = h.takes.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint32_t taken = h.takenRevision.load(std::memory_order_acquire);
        if (static_cast<std::int32_t>(taken - revision) >= 0) return true;
        const RTT::os::Nanos now = RTT::os::Clock::now();
        const std::uint32_t seen = h.takes.load(std::memory_order_relaxed);
        if (seen != takes) {
            takes = seen;
            lastTake = now;
        }
        if (now - lastTake >= kCycleSilence || now - start >= kTakeWaitLimit) return false;
        RTT::os::Clock::sleepFor(kTakeWaitStep);
    }
}

void holdChangedEAxisPlaces(std::uint32_t layout, RobotState& state) {
    PlaceHolds& h = placeHolds();
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    if (h.started && layout == view.revision) {
        adoptLayout(h.configured, view, configuredAxisOf);
        adoptLayout(h.virtuals, view, virtualAxisOf);
        return;
    }
    applyAllHolds(h, view, state);
}

bool heldEAxisCommand(bool virtualRow, std::size_t row, double& position) {
    const PlaceHolds& h = placeHolds();
    if (h.takenRevision.load(std::memory_order_acquire) != g_published.load(std::memory_order_acquire)) return false;
    const auto take = [&](const auto& rows) {
        if (row >= rows.held.size() || !rows.held[row].load(std::memory_order_relaxed)) return false;
        position = rows.position[row].load(std::memory_order_relaxed);
        return true;
    };
    return virtualRow ? take(h.virtuals) : take(h.configured);
}

bool publishedEAxisType(bool virtualRow, std::size_t row, std::int32_t& type) {
    const PublishedTypes& t = publishedTypes();
    const auto take = [&](const auto& rows) {
        if (row >= rows.size()) return false;
        const std::int32_t stored = rows[row].load(std::memory_order_relaxed);
        if (stored == kNoAxisType) return false;
        type = stored;
        return true;
    };
    return virtualRow ? take(t.virtuals) : take(t.configured);
}

EAxisSchemeLists copyEAxisSchemeLists() {
    SchemeListCopy& copy = listCopy();
    const std::lock_guard<std::mutex> hold(copy.lock);
    return copy.lists;
}

void eaxisSchemesInput(RobotState* state) {
    const EAxisSchemeView& view = takeEAxisSchemeLists();
    holdOnTake(view, state);
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        EAxisScheme* scheme = view.configured[s];
        if (scheme == nullptr) continue;
        if (const int code = scheme->inputUpdate()) raiseProcessError(kInputError, code);
        if (state == nullptr || kAxesPerScheme * s + kAxesPerScheme > RobotState::kEAxisSlots) continue;
        for (std::size_t a = 0; a < kAxesPerScheme; ++a) {
            const auto slot = static_cast<unsigned char>(a);
            const std::size_t e = kAxesPerScheme * s + a;
            state->eaxisPosition[e] = scheme->getEAxisPos(slot);
            state->eaxisVelocity[e] = scheme->getEAxisVel(slot);
            state->eaxisAcceleration[e] = scheme->getEAxisAcc(slot);
        }
    }
    for (std::size_t v = 0; v < view.virtualCount; ++v) {
        EAxisScheme* scheme = view.virtuals[v];
        if (scheme == nullptr) continue;
        if (const int code = scheme->inputUpdate()) raiseProcessError(kVirtualInputError, code);
        if (state == nullptr || v >= RobotState::kEAxisSlots) continue;
        state->virtualEaxisPosition[v] = scheme->getEAxisPos(0);
        state->virtualEaxisVelocity[v] = scheme->getEAxisVel(0);
        state->virtualEaxisAcceleration[v] = scheme->getEAxisAcc(0);
    }
}

void eaxisSchemesOutput(const RobotState& state) {
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount && kAxesPerScheme * (s + 1) <= RobotState::kEAxisSlots; ++s) {
        EAxisScheme* scheme = view.configured[s];
        if (scheme == nullptr) continue;
        // Every slot's command, also beyond the axis count handed over: a
        // new chain the scheme may already drive sends its rows, never a
        // command left over from before.
        for (std::size_t a = 0; a < kAxesPerScheme; ++a) {
            const auto slot = static_cast<unsigned char>(a);
            const std::size_t e = kAxesPerScheme * s + a;
            scheme->setEAxisPos(slot, state.eaxisCommandPosition[e]);
            scheme->setEAxisVel(slot, state.eaxisCommandVelocity[e]);
            scheme->setEAxisAcc(slot, state.eaxisCommandAcceleration[e]);
        }
        if (const int code = scheme->outputSend()) raiseProcessError(kOutputError, code);
    }
    for (std::size_t v = 0; v < view.virtualCount && v < RobotState::kEAxisSlots; ++v) {
        EAxisScheme* scheme = view.virtuals[v];
        if (scheme == nullptr || view.virtualAxes[v] == nullptr) continue;
        scheme->setEAxisPos(0, state.virtualEaxisCommandPosition[v]);
        scheme->setEAxisVel(0, state.virtualEaxisCommandVelocity[v]);
        scheme->setEAxisAcc(0, state.virtualEaxisCommandAcceleration[v]);
        if (const int code = scheme->outputSend()) raiseProcessError(kVirtualOutputError, code);
    }
}

}  // namespace rc::control
