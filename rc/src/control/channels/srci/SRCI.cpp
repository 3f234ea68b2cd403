#include "control/channels/srci/SRCI.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace srci {
namespace {

// The telegram side knows three outcomes; anything but done or not
// implemented is a failure with the robot side's code.
LinkResult toLinkResult(const api::SrciFunctionResult& r) {
    switch (r.state) {
        case api::SrciFunctionState::Done:
            return {LinkResult::Status::Done, 0};
        case api::SrciFunctionState::NotImplemented:
            return {LinkResult::Status::NotImplemented, 0};
        default:
            return {LinkResult::Status::Error, r.errorCode};
    }
}

bool bit(std::uint8_t byte, unsigned n) { return ((byte >> n) & 1u) != 0; }

// The scheduler as the owner runs it. Its own fields of the robot side's
// snapshot: the command owning the current sequence and its code; it keeps
// no jog or move handler state of its own, so those stay 0.
class SchedulerSide final : public CommandSide {
public:
    SchedulerSide(CommandScheduler& scheduler, MoveCommands& moves, const ServerData& data)
        : scheduler_(scheduler), moves_(moves), data_(data) {}

    void robotTaskManager(ServerData& data, SequencePayload& responses) override {
        scheduler_.robotTaskManager(data, responses);
    }
    void restore() override {
        scheduler_.reset();
        moves_.reset();
    }
    void fillStates(api::SystemStates& states) const override {
        const SchedulerState& s = scheduler_.state();
        const std::int16_t owner = s.activeCmdId[s.currentSequence & 1u];
        if (owner <= 0) return;
        states.commandTableIndex = static_cast<std::uint8_t>(owner);
        states.commandTableValue = data_.acr[static_cast<std::size_t>(owner)].cmd.type;
    }

private:
    CommandScheduler& scheduler_;
    MoveCommands& moves_;
    const ServerData& data_;
};

}  // namespace

const api::SrciConfiguration& SRCI::validated(const api::SrciConfiguration& configuration) {
    std::string text;
    if (!configuration.IsConfigurationValid(text)) throw std::runtime_error(text);
    return configuration;
}

SRCI::SRCI(api::ISrciManager& manager, const api::SrciConfiguration& configuration)
    : manager_(manager),
      configuration_(validated(configuration)),
      // A Fatal message ends the robot interface's initialisation; the
      // log calls back only after releasing its own mutex.
      log_(&manager, [this](std::uint8_t transaction) { states_.serverState(transaction); }),
      states_(log_, manager),
      dispatch_(log_),
      exchangeConfig_(configuration_, log_, states_, manager),
      cycle_(std::make_unique<ServerCycle>(log_, *this)) {
    scheduler_ = std::make_unique<CommandScheduler>(log_, states_, dispatch_, manager_, exchangeConfig_.settings(),
                                                    configuration_, exchangeConfig_.collisionLatch);
    moves_ = std::make_unique<MoveCommands>(log_, manager_, configuration_, exchangeConfig_.settings(),
                                            cycle_->data().acr, scheduler_->state());
    installHandlers();
    installGroupCommands(*scheduler_);
}

void SRCI::installScheduler() {
    installCommandSide(std::make_unique<SchedulerSide>(*scheduler_, *moves_, cycle_->data()));
}

void SRCI::installHandlers() {
    dispatch_.setHandler(ExchangeConfigHandler::kCmdType,
                         [this](const SrciCommandParameters& params, SrciCommandResponse& response) {
                             exchangeConfig_.exchangeConfiguration(params, response);
                         });
    using Handler = void (SRCI::*)(const SrciCommandParameters&, SrciCommandResponse&);
    const std::pair<std::uint16_t, Handler> moves[] = {
        {CmdType::kMoveAxesAbsolute, &SRCI::moveAxesAbsolute},
        {CmdType::kMoveDirectAbsolute, &SRCI::moveDirectAbsolute},
        {CmdType::kMoveLinearAbsolute, &SRCI::moveLinearAbsolute},
        {CmdType::kReturnToPrimary, &SRCI::returnToPrimary},
    };
    for (const auto& [type, handler] : moves) {
        dispatch_.setHandler(type, [this, handler = handler](const SrciCommandParameters& p, SrciCommandResponse& r) {
            (this->*handler)(p, r);
        });
    }
}

void SRCI::installGroupCommands(CommandScheduler& scheduler) {
    groupCommands_ = std::make_unique<GroupCommands>(log_, states_, manager_, configuration_, exchangeConfig_,
                                                     scheduler, cycle_->data());
    groupCommands_->install(dispatch_);
    dataCommands_ = std::make_unique<DataCommands>(log_, states_, manager_, configuration_, scheduler.state(), *moves_,
                                                   cycle_->data().acr);
    dataCommands_->install(dispatch_);
}

std::uint16_t SRCI::serverState(std::uint8_t transaction) {
    if (transaction == Transaction::RI_INITIALIZE && states_.riState == RiState::NOT_INITIALIZED) {
        states_.resetForNewConnection();
        if (groupCommands_) groupCommands_->reset();
    }
    return states_.serverState(transaction);
}

void SRCI::robotTaskManager(ServerData& data, SequencePayload& responses) {
    // The mode can change at any time on the controller's side; the
    // command side sees the one of this step.
    states_.operationMode = manager_.getOperationMode();
    if (commandSide_) commandSide_->robotTaskManager(data, responses);
}

void SRCI::restoreCommandSide() {
    states_.resetForNewConnection();
    if (groupCommands_) groupCommands_->reset();
    if (commandSide_) commandSide_->restore();
}

LinkResult SRCI::setSpeedOverride(double percent) { return toLinkResult(manager_.setSpeedOverride(percent)); }

LinkResult SRCI::initiateReset() { return toLinkResult(manager_.initiateReset()); }

// Field by field in the order of the record: the command side's own
// fields first, then what the server and the status bytes of this step
// hold.
void SRCI::provideInterpreterStates(const ServerData& data) {
    api::SystemStates s;
    if (commandSide_) commandSide_->fillStates(s);
    const auto& status = data.sc.statusBits;
    const ConnectionSettings& settings = exchangeConfig_.settings();
    // The level the PLC last read messages at; before the message commands
    // are installed, the log's own level.
    s.messageLevel = groupCommands_ ? groupCommands_->messageLevel() : log_.logLevel();
    s.primaryOwnedWhileSecondary = bit(status[0], 1);
    s.notLeftPrimaryPosition = bit(status[0], 2);
    s.secondarySequenceCurrent = bit(status[0], 3);
    s.errorMessagePresent = bit(status[0], 5);
    s.stepMode1Active = exchangeConfig_.stepMode1Active;
    s.stepMode2Active = exchangeConfig_.stepMode2Active;
    s.raSequenceState = states_.raSequenceState;
    s.riState = states_.riState;
    s.raPowerState = states_.raPowerState;
    s.waitAtBlendingZone = settings.waitAtBlendingZone;
    s.allowSecSeqWhileSubprogram = settings.allowSecSeqWhileSubprogram;
    s.inMotion = bit(status[0], 0);
    s.allowDynamicBlending = settings.allowDynamicBlending;
    s.sixthFlag = bit(status[1], 7);
    s.statusBit20 = bit(status[2], 0);
    s.statusBit21 = bit(status[2], 1);
    s.softLimitsFlag = bit(status[1], 6);
    s.collisionDetected = bit(status[1], 5);
    s.secondFlag = bit(status[0], 6);
    s.plannerFlag = bit(status[0], 4);
    manager_.provideInterpreterStates(s);
}

}  // namespace srci
