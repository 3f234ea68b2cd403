/*
 * Moves parameter images between memory and a board's mailbox objects, driven by tables of runs,
 * and adds small helpers for the concrete controls. A download wraps the slave in a writer and
 * passes it to writeRuns, so the same loop can serve another target; an upload walks such a table
 * the other way. Nothing is retried or rolled back, so a failure midway leaves the earlier
 * transfers in effect.
 */
#include "busdevice/control/safety/SafetyControl.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "busdevice/control/SdoTransfer.h"
#include "busdevice/control/VersionWord.h"
#include "busdevice/ethercat/EcSlave.h"
#include "logrt/NotAvailableYet.h"
#include "rtt/Clock.h"

namespace v::busdevice {

// With the layout given in the header, 0x0923 unpacks to major 1, minor 18, patch 3.
void SafetyControl::unpackVersion(std::uint32_t word, std::uint8_t& major, std::uint8_t& minor,
                                  std::uint8_t& patch) {
    major = VersionWord::majorOf(word);
    minor = VersionWord::minorOf(word);
    patch = VersionWord::patchOf(word);
}

int SafetyControl::sdoDownload(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value) {
    return SdoTransfer::download(slave, index, subIndex, value);
}

int SafetyControl::sdoUpload(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value) {
    return SdoTransfer::upload(slave, index, subIndex, value);
}

int SafetyControl::downloadRuns(EcSlave& slave, const ObjectRun* runs, std::size_t count,
                                const std::int32_t* image) {
    // Capturing the slave by reference is sound because writeRuns calls the writer only before it
    // returns.
    return writeRuns([&slave](std::uint16_t index, std::uint8_t subIndex,
                              std::uint32_t value) { return sdoDownload(slave, index, subIndex, value); },
                     runs, count, image);
}

int SafetyControl::writeRuns(const ObjectWriter& write, const ObjectRun* runs, std::size_t count,
                             const std::int32_t* image) {
    for (std::size_t r = 0; r < count; ++r) {
        const ObjectRun& run = runs[r];
        for (int k = 0; k < run.count; ++k) {
            // For the run {0x8005, 31, 6, 85, 20}, k = 2 takes image word 85 + 2 * 20 = 125 to
            // sub-index 33.
            const std::int32_t word = image[run.firstWord + k * run.wordStride];
            const int rc =
                write(run.index, static_cast<std::uint8_t>(run.firstSub + k), static_cast<std::uint32_t>(word));
            if (rc != 0) return rc;
        }
    }
    return 0;
}

int SafetyControl::uploadRuns(EcSlave& slave, const ObjectRun* runs, std::size_t count, std::int32_t* image) {
    for (std::size_t r = 0; r < count; ++r) {
        const ObjectRun& run = runs[r];
        for (int k = 0; k < run.count; ++k) {
            std::uint32_t value = 0;
            const int rc = sdoUpload(slave, run.index, static_cast<std::uint8_t>(run.firstSub + k), value);
            if (rc != 0) return rc;
            // Stored only after a successful read, so the failing object's word keeps its previous
            // value.
            image[run.firstWord + k * run.wordStride] = static_cast<std::int32_t>(value);
        }
    }
    return 0;
}

int SafetyControl::sdoPulse(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value) {
    const int rc = sdoDownload(slave, index, subIndex, value);
    if (rc != 0) return rc;
    pulsePause();
    // A failure here is returned even though the board already received the value.
    return sdoDownload(slave, index, subIndex, 0);
}

void SafetyControl::pulsePause() { RTT::os::Clock::sleepFor(kPulsePause); }

void SafetyControl::copyErrorText(char* text) const {
    // Copies all 256 bytes whatever the text length, so a shorter buffer would be overrun; null is
    // ignored.
    if (text) std::memcpy(text, m_errorText, kErrorTextSize);
}

void SafetyControl::notAvailable(std::atomic<bool>& logged, const char* what) {
    v::logrt::NotAvailableYet::report(logged, what);
}

}  // namespace v::busdevice
