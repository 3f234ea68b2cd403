/*
 * Keeps the latest notification code, and for presence and topology notifications its sub value,
 * in atomics that another thread can read without a lock. The stack enters through the static
 * callback, which finds the handler in the caller data. A small table of atomic slots holds the
 * codes to ignore.
 */
#include "busdevice/ethercat/CEmNotification.h"

#include "busdevice/ethercat/EcNotifyCodes.h"

namespace v::busdevice {

CEmNotification::CEmNotification(std::uint32_t instance) : m_instance(instance) {}

std::uint32_t CEmNotification::SetNotificationEnabled(std::uint32_t code, std::uint32_t enabled) {
    if (code == 0) return ecresult::kOk;
    for (auto& slot : m_disabled) {
        if (slot.load() != code) continue;
        if (enabled != 0) slot.store(0);
        return ecresult::kOk;
    }
    if (enabled != 0) return ecresult::kOk;
    for (auto& slot : m_disabled) {
        // The exchange succeeds only while the slot still holds 0, so two codes cannot claim the
        // same slot.
        std::uint32_t expected = 0;
        if (slot.compare_exchange_strong(expected, code)) return ecresult::kOk;
    }
    return ecresult::kNoMemory;
}

bool CEmNotification::isEnabled(std::uint32_t code) const {
    for (const auto& slot : m_disabled)
        if (slot.load(std::memory_order_relaxed) == code) return false;
    return true;
}

std::uint32_t CEmNotification::ProcessNotificationJobs() { return ecresult::kOk; }

std::uint32_t CEmNotification::ecatNotify(std::uint32_t code, const EC_T_NOTIFYPARMS& parms) {
    if (!isEnabled(code)) return ecresult::kOk;
    switch (code) {
        case ecnotify::kSlavePresence:
        case ecnotify::kSlavesPresence:
        case ecnotify::kHcTopoChgDone:
            // Stored before the code: a reader that loads the new code first then sees this sub
            // value or a later one.
            m_lastSub.store(parms.subValue, std::memory_order_release);
            break;
        default:
            break;
    }
    m_lastCode.store(code, std::memory_order_release);
    return ecresult::kOk;
}

std::uint32_t CEmNotification::notifyCallback(std::uint32_t code, EC_T_NOTIFYPARMS* parms) {
    if (!parms || !parms->callerData) return ecresult::kInvalidParameter;
    if (code >= ecnotify::kAppFirst && code <= ecnotify::kAppLast) return ecresult::kGenericError;
    return static_cast<CEmNotification*>(parms->callerData)->ecatNotify(code, *parms);
}

}  // namespace v::busdevice
