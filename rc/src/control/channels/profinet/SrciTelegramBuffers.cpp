/*
 * Copies whole telegrams, or their first 256 bytes, in and out of two buffers, one to send and one
 * received, under one mutex that each method holds just for its copy.
 */
#include "control/channels/profinet/SrciTelegramBuffers.h"

#include <algorithm>
#include <cstring>

namespace rc::control {

SrciTelegramBuffers SrciTelegramBuffers::s_srci_buffers;

std::size_t SrciTelegramBuffers::readSend(std::uint8_t* out, std::size_t n) const {
    const std::size_t k = std::min(n, kSlotBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(out, send_.data(), k);
    return k;
}

std::size_t SrciTelegramBuffers::writeReceived(const std::uint8_t* in, std::size_t n) {
    // Clamped to one slot, so a call with n = 512 copies 256 bytes and bytes 256 to 511 of
    // received_ keep their value.
    const std::size_t k = std::min(n, kSlotBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(received_.data(), in, k);
    return k;
}

SrciTelegramBuffers::Telegram SrciTelegramBuffers::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void SrciTelegramBuffers::putSend(const Telegram& telegram) {
    std::lock_guard<std::mutex> lock(mutex_);
    send_ = telegram;
}

void SrciTelegramBuffers::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    send_.fill(0);
    received_.fill(0);
}

}  // namespace rc::control
