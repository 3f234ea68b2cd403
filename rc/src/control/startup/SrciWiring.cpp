#include "control/startup/SrciWiring.h"

#include <exception>
#include <memory>

#include "control/base/RCError.h"
#include "control/info/InfoLinks.h"
#include "control/channels/profinet/SrciTelegramBuffers.h"
#include "control/channels/srci/SRCI.h"
#include "control/channels/srci/api/SrciConfiguration.h"
#include "control/channels/srci/robot/SrciManager.h"

namespace rc::control {
namespace {

constexpr std::uint32_t kConfigCategory = 0;
constexpr std::uint32_t kConfigNumber = 0;

// The server, its configuration and robot side, as the status cycle sees
// them.
class SrciServerRun final : public SrciServerLink {
public:
    // Throws std::runtime_error with the configuration's validation message.
    SrciServerRun()
        : robotSide_(std::make_unique<srci::robot::SrciManager>()),
          configuration_(srci::api::robotConfiguration()),
          server_(std::make_unique<srci::SRCI>(*robotSide_, configuration_)) {
        server_->installScheduler();
        robotSide_->setInterpreter(server_.get());
    }
    // The robot side's thread reports to the server: it ends first.
    ~SrciServerRun() {
        robotSide_->setInterpreter(nullptr);
        robotSide_.reset();
    }

    srci::robot::SrciManager* robotSide() { return robotSide_.get(); }
    srci::api::ISrciInterpreter* interpreter() { return server_.get(); }

    void received(Telegram& in) override { in = SrciTelegramBuffers::s_srci_buffers.received(); }
    void step(const Telegram& in, Telegram& out) override {
        server_->step(in, out, srci::CycleTime::now());
    }
    void send(const Telegram& out) override { SrciTelegramBuffers::s_srci_buffers.putSend(out); }

private:
    std::unique_ptr<srci::robot::SrciManager> robotSide_;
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

srci::robot::SrciManager* SrciWiring::robotSide() { return g_srci ? g_srci->robotSide() : nullptr; }

srci::api::ISrciInterpreter* SrciWiring::interpreter() { return g_srci ? g_srci->interpreter() : nullptr; }

void SrciWiring::unwire() {
    InfoLinks::s_srci = nullptr;
    g_srci.reset();
}

}  // namespace rc::control
