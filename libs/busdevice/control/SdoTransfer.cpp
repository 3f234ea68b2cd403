/*
 * Both directions share one pattern: the blocking transfers clear the slave's step machine, then
 * repeat the single polls until one sets finished or returns a non-zero code.
 */
#include "busdevice/control/SdoTransfer.h"

namespace v::busdevice {

namespace {
constexpr int kSlaveDone = 1;
}  // namespace

// finished is only ever set here, so the caller must clear it before the first poll.
int SdoTransfer::downloadStep(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value,
                              bool& finished) {
    int done = 0;
    const std::uint32_t rc = slave.coeSdoDownload(kStepRun, index, subIndex, &value, done);
    // A code above the int range turns negative but stays non-zero, so test for != 0, not > 0.
    if (rc != 0) return static_cast<int>(rc);
    if (done == kSlaveDone) {
        slave.coeSdoDownload(kStepReset, index, subIndex, &value, done);
        finished = true;
    }
    return 0;
}

int SdoTransfer::uploadStep(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value,
                            bool& finished) {
    int done = 0;
    // A scratch word, so that a failed read leaves the caller's value alone.
    std::uint32_t received = 0;
    const std::uint32_t rc = slave.coeSdoUpload(kStepRun, index, subIndex, &received, done);
    if (rc != 0) return static_cast<int>(rc);
    if (done == kSlaveDone) {
        // Copied out before the reset step, which is handed the same scratch word.
        value = received;
        slave.coeSdoUpload(kStepReset, index, subIndex, &received, done);
        finished = true;
    }
    return 0;
}

int SdoTransfer::download(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value) {
    int ignored = 0;
    // Clears whatever an earlier transfer that failed without its closing reset left behind.
    slave.coeSdoDownload(kStepReset, index, subIndex, &value, ignored);
    bool finished = false;
    // No time limit of its own: only a finished transfer or an error code ends the loop.
    while (!finished) {
        const int rc = downloadStep(slave, index, subIndex, value, finished);
        if (rc != 0) return rc;
    }
    return 0;
}

int SdoTransfer::upload(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value) {
    std::uint32_t scratch = 0;
    int ignored = 0;
    slave.coeSdoUpload(kStepReset, index, subIndex, &scratch, ignored);
    bool finished = false;
    while (!finished) {
        const int rc = uploadStep(slave, index, subIndex, value, finished);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace v::busdevice
