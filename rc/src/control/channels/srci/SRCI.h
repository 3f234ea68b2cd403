#pragma once
// The one SRCI server of the controller: the telegram cycle, the three state
// machines, the command dispatch with its handlers, the message memory and
// the command side, joined. It is the cycle's view of the rest of the
// server (ServerCycleLinks) and the robot side's view of the server
// (ISrciInterpreter).
//
// Ownership: the manager and the configuration belong to whoever builds
// the server and outlive it; everything else is owned here. Hold it on the
// heap (the cycle's data are large); not copyable.
// Threading: one thread (the status publisher's) calls the step and every
// link; the robot side may call LogSentEvent from its own threads (the log
// takes its own mutex). No lock of its own; a step allocates nothing except
// log texts, and nothing at all once the exchange is steady.
// Until a command side is installed the step registers and answers no
// command: the PLC still sees the handshake, the supervision and the
// states.
#include <cstdint>
#include <memory>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandSide.h"
#include "control/channels/srci/ServerCycle.h"
#include "control/channels/srci/ServerCycleLinks.h"
#include "control/channels/srci/api/ISrciManager.h"
#include "control/channels/srci/api/SrciConfiguration.h"
#include "control/channels/srci/server/CommandDispatch.h"
#include "control/channels/srci/server/CommandScheduler.h"
#include "control/channels/srci/server/DataCommands.h"
#include "control/channels/srci/server/ExchangeConfigHandler.h"
#include "control/channels/srci/server/GroupCommands.h"
#include "control/channels/srci/server/MoveCommands.h"
#include "control/channels/srci/server/ServerStates.h"

namespace srci {

class SRCI final : public ServerCycleLinks, public api::ISrciInterpreter {
public:
    // Throws std::runtime_error with the validation message (such as
    // "[SRCI-Configuration] Vendor Name is invalid.") when the
    // configuration is not valid; nothing is built then.
    SRCI(api::ISrciManager& manager, const api::SrciConfiguration& configuration);
    SRCI(const SRCI&) = delete;
    SRCI& operator=(const SRCI&) = delete;

    // One server step at the current time: the PLC's telegram in, the answer
    // written in place into out (the parts the step does not write keep
    // their content).
    void SRCIServerMainFunction(const Telegram& in, Telegram& out) { cycle_->SRCIServerMainFunction(in, out); }
    // The same at a given time (simulated time in tests).
    void step(const Telegram& in, Telegram& out, CycleTime now) { cycle_->step(in, out, now); }

    // Installs the command side; before the first step, from the thread that
    // builds the server.
    void installCommandSide(std::unique_ptr<CommandSide> side) { commandSide_ = std::move(side); }
    // Installs the server's own command scheduler as the command side: the
    // controller's server; tests may install a side of their own instead.
    void installScheduler();

    // The move commands (codes 2101 to 2104), as the dispatch calls them.
    void moveAxesAbsolute(const SrciCommandParameters& p, SrciCommandResponse& r) { moves_->moveAxesAbsolute(p, r); }
    void moveDirectAbsolute(const SrciCommandParameters& p, SrciCommandResponse& r) { moves_->moveDirectAbsolute(p, r); }
    void moveLinearAbsolute(const SrciCommandParameters& p, SrciCommandResponse& r) { moves_->moveLinearAbsolute(p, r); }
    void returnToPrimary(const SrciCommandParameters& p, SrciCommandResponse& r) { moves_->returnToPrimary(p, r); }
    MoveResult moveHelper(MoveHelperParams request, const SrciCommandParameters& params) {
        return moves_->moveHelper(request, params);
    }
    std::uint16_t validateDynamicsParameters(SRCITypes::DynamicsParameters dyn, api::MotionMode mode,
                                             bool forReturnToPrimary) {
        return moves_->validateDynamicsParameters(dyn, mode, forReturnToPrimary);
    }

    // ServerCycleLinks.
    std::uint8_t riState() const override { return states_.riState; }
    // The telegram side's initialisation of a PLC connection starts the
    // machines from their connection values.
    std::uint16_t serverState(std::uint8_t transaction) override;
    void robotTaskManager(ServerData& data, SequencePayload& responses) override;
    void restoreCommandSide() override;
    LinkResult setSpeedOverride(double percent) override;
    LinkResult initiateReset() override;
    void provideInterpreterStates(const ServerData& data) override;

    // ISrciInterpreter.
    void DataChangedEvent(api::SrciDataChangeTypes type, std::uint8_t number) override {
        states_.DataChangedEvent(type, number);
    }
    void LogSentEvent(const api::LogMessage& message) override { log_.LogSentEvent(message); }

    // The parts, for the command side and tests.
    api::ISrciManager& manager() { return manager_; }
    const api::SrciConfiguration& configuration() const { return configuration_; }
    AlarmLog& log() { return log_; }
    ServerStates& states() { return states_; }
    const ServerStates& states() const { return states_; }
    CommandDispatch& dispatch() { return dispatch_; }
    ExchangeConfigHandler& exchangeConfig() { return exchangeConfig_; }
    ServerCycle& cycle() { return *cycle_; }
    const ServerCycle& cycle() const { return *cycle_; }
    CommandScheduler& scheduler() { return *scheduler_; }
    MoveCommands& moves() { return *moves_; }

    // The group, power and message commands over the scheduler that the
    // command side runs (it must outlive the server). The server installs
    // them over its own scheduler; a test may put them over another one,
    // before the first step, from the thread that builds the server.
    void installGroupCommands(CommandScheduler& scheduler);
    GroupCommands* groupCommands() { return groupCommands_.get(); }

private:
    static const api::SrciConfiguration& validated(const api::SrciConfiguration& configuration);
    void installHandlers();

    api::ISrciManager& manager_;
    const api::SrciConfiguration& configuration_;
    AlarmLog log_;
    ServerStates states_;
    CommandDispatch dispatch_;
    ExchangeConfigHandler exchangeConfig_;
    std::unique_ptr<CommandSide> commandSide_;
    std::unique_ptr<ServerCycle> cycle_;
    // Over the cycle's command register; built with the server, running
    // only once installScheduler made them the command side.
    std::unique_ptr<CommandScheduler> scheduler_;
    std::unique_ptr<MoveCommands> moves_;
    std::unique_ptr<GroupCommands> groupCommands_;
    std::unique_ptr<DataCommands> dataCommands_;
};

}  // namespace srci
