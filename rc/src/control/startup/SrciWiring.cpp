#include "control/startup/SrciWiring.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "control/base/RCError.h"
#include "control/info/InfoLinks.h"
#include "control/profinet/SrciTelegramBuffers.h"
#include "control/srci/SRCI.h"
#include "control/srci/api/SrciConfiguration.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

constexpr std::uint32_t kConfigCategory = 0;
constexpr std::uint32_t kConfigNumber = 0;

// The robot side until one is built over the controller's tasks: the
// server's messages reach the process log; no move, data or power
// operation exists, so those answer not implemented. The speed override
// and the reset concern only the moves the PLC commands, of which there are
// none: the override is kept for getSpeedOverride and the reset has nothing
// to clear. Without them the interface could never be initialised.
class ProcessLogRobotSide final : public srci::api::ISrciManager {
public:
    void writeLogs(const srci::api::LogMessage& message, srci::api::Layer) const override {
        using srci::api::Severity;
        switch (message.severity) {
            case Severity::Fatal:
            case Severity::Error:
                spdlog::error("SRCI: {} (code {:#x})", message.text, message.code);
                break;
            case Severity::Warn:
                spdlog::warn("SRCI: {}", message.text);
                break;
            case Severity::Info:
                spdlog::info("SRCI: {}", message.text);
                break;
            default:
                spdlog::debug("SRCI: {}", message.text);
                break;
        }
    }
    srci::api::SrciFunctionResult setSpeedOverride(double percent) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        override_ = percent;
        return srci::api::SrciFunctionResult::done();
    }
    double getSpeedOverride() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return override_;
    }
    srci::api::SrciFunctionResult initiateReset() override { return srci::api::SrciFunctionResult::done(); }

private:
    mutable std::mutex mutex_;
    mutable double override_ = 0.0;
};

// The server, its configuration and robot side, as the status cycle sees
// them.
class SrciServerRun final : public SrciServerLink {
public:
    // Throws std::runtime_error with the configuration's validation message.
    SrciServerRun()
        : configuration_(srci::api::robotConfiguration()),
          server_(std::make_unique<srci::SRCI>(robotSide_, configuration_)) {}

    void received(Telegram& in) override { in = SrciTelegramBuffers::s_srci_buffers.received(); }
    void step(const Telegram& in, Telegram& out) override {
        srci::CycleTime now = srci::CycleTime::now();
        now.steady = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(RTT::os::Clock::now()));
        server_->step(in, out, now);
    }
    void send(const Telegram& out) override { SrciTelegramBuffers::s_srci_buffers.putSend(out); }

private:
    ProcessLogRobotSide robotSide_;
    srci::api::SrciConfiguration configuration_;
    std::unique_ptr<srci::SRCI> server_;
};

std::unique_ptr<SrciServerRun> g_srci;

}  // namespace

bool SrciWiring::wire() {
    try {
        g_srci = std::make_unique<SrciServerRun>();
    } catch (const std::exception& e) {
        RCError(0, kConfigCategory, kConfigNumber, e.what(), "", RCError::NONE, true, false, "", 0, false);
        return false;
    }
    InfoLinks::s_srci = g_srci.get();
    return true;
}

void SrciWiring::unwire() {
    InfoLinks::s_srci = nullptr;
    g_srci.reset();
}

}  // namespace rc::control
