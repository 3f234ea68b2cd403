#pragma once
// The master stack's notification handler: it receives the notifications of
// one registered client, remembers the code of the last one (never reset) and,
// for the presence and topology notifications, the sub value they carry.
// Codes can be switched off; a switched-off code is not recorded.
//
// Ownership: the master wrapper owns the handler and registers it as caller
// data with emRegisterClient. Threading: the stack calls notifyCallback from
// inside its job calls (the 1 ms clock thread), so recording is lock-free and
// allocation-free; the state-machine thread reads the last code and sub value
// without a lock. Switching codes happens at configuration time.
#include <array>
#include <atomic>
#include <cstdint>

#include "busdevice/ethercat/EcStackTypes.h"

namespace v::busdevice {

class CEmNotification {
public:
    static constexpr std::size_t kMaxDisabled = 16;

    explicit CEmNotification(std::uint32_t instance);

    // enabled 0 switches a code off, anything else on again. Returns 0, or
    // ecresult::kNoMemory when more than kMaxDisabled codes are off.
    std::uint32_t SetNotificationEnabled(std::uint32_t code, std::uint32_t enabled);
    bool isEnabled(std::uint32_t code) const;
    // Notifications are recorded as they arrive, so there is nothing left to
    // process; returns 0.
    std::uint32_t ProcessNotificationJobs();

    // Records one notification; returns 0.
    std::uint32_t ecatNotify(std::uint32_t code, const EC_T_NOTIFYPARMS& parms);
    // The callback to register (caller data: the handler). Missing parameters
    // or caller data: ecresult::kInvalidParameter; application codes
    // (ecnotify::kAppFirst to kAppLast) are not handled: ecresult::kGenericError.
    static std::uint32_t notifyCallback(std::uint32_t code, EC_T_NOTIFYPARMS* parms);

    std::uint32_t lastCode() const { return m_lastCode.load(std::memory_order_acquire); }
    std::uint32_t lastSubValue() const { return m_lastSub.load(std::memory_order_acquire); }
    std::uint32_t instance() const { return m_instance; }
    void setClientId(std::uint32_t id) { m_clientId = id; }
    std::uint32_t clientId() const { return m_clientId; }

private:
    std::uint32_t m_instance;
    std::uint32_t m_clientId = 0;
    std::atomic<std::uint32_t> m_lastCode{0};
    std::atomic<std::uint32_t> m_lastSub{0};
    // 0 marks a free slot; code 0 is no notification and never switched off.
    std::array<std::atomic<std::uint32_t>, kMaxDisabled> m_disabled{};
};

}  // namespace v::busdevice
