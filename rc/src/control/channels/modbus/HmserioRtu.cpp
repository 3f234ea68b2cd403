/*
 * Presents a byte-stream transport as a serial port: sends go straight through, and timed reads
 * are built by polling the transport with short sleeps. The transfers depend on the transport
 * pointer alone, while the open flag is only reported by isOpen.
 */
#include "control/channels/modbus/HmserioRtu.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "control/channels/remote/recipe/Transport.h"

namespace rc::control {

HmserioRtu::HmserioRtu(std::shared_ptr<FlowTransport> transport) : transport_(std::move(transport)) {}

int HmserioRtu::openPort(const char*) {
    fd = 0;
    return kOk;
}

void HmserioRtu::closePort() { fd = -1; }

int HmserioRtu::config(long, int, int, int, int) { return kOk; }

bool HmserioRtu::isOpen() { return fd != -1; }

int HmserioRtu::send(const std::uint8_t* buffer, int length, int) {
    if (!transport_) return kConfigFailed;
    return transport_->writeRawData(buffer, length) < 0 ? kConfigFailed : kOk;
}

int HmserioRtu::receive(std::uint8_t* buffer, int length, int timeOutUs) {
    // A time-out of 250 gives 250 / 100 + 1 = 3 attempts; the first comes without a sleep, so at
    // least 200 µs are slept before giving up.
    const int attempts = timeOutUs / kPollUs + 1;
    int have = 0;
    for (int attempt = 0; attempt < attempts && have < length && transport_; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::microseconds(kPollUs));
        int got = 0;
        // With 5 of 8 bytes in, the next attempt asks for 3 and stores them from buffer + 5.
        const auto bytes = transport_->readRawData(length - have, got, true);
        if (bytes && got > 0) {
            std::memcpy(buffer + have, bytes->data(), static_cast<std::size_t>(got));
            have += got;
        }
    }
    return have == length ? kOk : kTimeout;
}

int HmserioRtu::receiveByte(std::uint8_t* buffer, int timeOutUs) { return receive(buffer, 1, timeOutUs); }

int HmserioRtu::flush() {
    if (transport_) {
        int got = 0;
        transport_->readRawData(kFlushBytes, got, true);
    }
    return kOk;
}

}  // namespace rc::control
