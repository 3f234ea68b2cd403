#pragma once
// The SRCI telegrams between the PROFINET device and the SRCI server: two
// 512-byte buffers under one lock. The device hands the first 256 bytes of
// the send buffer to the PLC in slot 12 and writes what the PLC sends in
// slot 13 into the first 256 bytes of the receive buffer (bytes 256-511 of
// the receive buffer stay zero). The SRCI server cycle takes a copy of the
// received telegram and puts its whole answer back, once per cycle.
//
// Threading: the device's data thread and the SRCI server's cycle. Every
// member copies under the lock and returns; nobody waits or calls the stack
// while holding it, so neither side ever sees a telegram half written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace rc::control {

class SrciTelegramBuffers {
public:
    static constexpr std::size_t kSize = 512;
    // What slot 12 and slot 13 carry of them.
    static constexpr std::size_t kSlotBytes = 256;
    using Telegram = std::array<std::uint8_t, kSize>;

    // Device side: copies min(n, 256) bytes of the send buffer out, or of
    // `in` into the receive buffer; the number copied.
    std::size_t readSend(std::uint8_t* out, std::size_t n) const;
    std::size_t writeReceived(const std::uint8_t* in, std::size_t n);

    // Server side: the received telegram, and the whole telegram to send.
    Telegram received() const;
    void putSend(const Telegram& telegram);

    // Both back to zero (a new connection, tests).
    void clear();

    static SrciTelegramBuffers s_srci_buffers;

private:
    mutable std::mutex mutex_;
    Telegram send_{};
    Telegram received_{};
};

}  // namespace rc::control
