#include "control/model/EAxisSchemeTick.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/EAxisScheme.h"
#include "control/model/RobotState.h"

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
// lists and hands it over. The references of the view the reader has left
// behind are dropped here, on the configuring thread.
void publishTo(SchemeListExchange& x) {
    SchemeListSlot& slot = x.slots[static_cast<std::size_t>(x.back)];
    slot.held.fill(nullptr);
    slot.view = EAxisSchemeView{};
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
}

const EAxisSchemeView& takeFrom(SchemeListExchange& x) {
    if (x.middle.load(std::memory_order_acquire) & kListFresh)
        x.front = x.middle.exchange(x.front, std::memory_order_acq_rel) & kListSlotMask;
    return x.slots[static_cast<std::size_t>(x.front)].view;
}

const EAxisSchemeView& frontOf(SchemeListExchange& x) { return x.slots[static_cast<std::size_t>(x.front)].view; }

}  // namespace

void publishEAxisSchemeLists() {
    publishTo(armExchange());
    publishTo(slowExchange());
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

EAxisSchemeLists copyEAxisSchemeLists() {
    SchemeListCopy& copy = listCopy();
    const std::lock_guard<std::mutex> hold(copy.lock);
    return copy.lists;
}

void eaxisSchemesInput(RobotState* state) {
    const EAxisSchemeView& view = takeEAxisSchemeLists();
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
