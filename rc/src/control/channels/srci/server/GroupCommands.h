#pragma once
// The SRCI commands that act on the arm as a whole and the two message
// commands: EnableRobot, GroupReset, SetSequence, ChangeSpeedOverride,
// GroupContinue, GroupInterrupt, GroupStop and ReadMessages. Each handler
// is called by the dispatch with the scheduler's flags (a check call when
// the command data arrive, then once per step while it runs) and answers
// through the response record; none throws.
//
// The handlers change the arm only through the server's state machines and
// the robot side; they read and set the scheduler's sequence fields and
// their own command's one-time-action flag in the command register.
// EnableRobot keeps its edge memory across commands until reset().
//
// Threading: the server cycle thread only; GroupReset and ReadMessages take
// the log's mutex while they touch the message memory. Nothing allocates
// except log texts.
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/ServerData.h"
#include "control/channels/srci/api/ISrciManager.h"
#include "control/channels/srci/api/SrciConfiguration.h"
#include "control/channels/srci/server/CommandDispatch.h"
#include "control/channels/srci/server/CommandPayloads.h"
#include "control/channels/srci/server/CommandScheduler.h"
#include "control/channels/srci/server/ExchangeConfigHandler.h"
#include "control/channels/srci/server/ServerStates.h"
#include "control/channels/srci/server/SrciCommand.h"

namespace srci {

namespace GroupCommandType {
constexpr std::uint16_t kEnableRobot = 1000;
constexpr std::uint16_t kGroupReset = 1001;
constexpr std::uint16_t kSetSequence = 1004;
constexpr std::uint16_t kChangeSpeedOverride = 2000;
constexpr std::uint16_t kGroupContinue = 2001;
constexpr std::uint16_t kGroupInterrupt = 2002;
constexpr std::uint16_t kGroupStop = 2003;
constexpr std::uint16_t kGroupJog = 2100;
constexpr std::uint16_t kReadMessages = 9001;
}  // namespace GroupCommandType

namespace GroupCode {
constexpr std::uint16_t kNotEnabled = 0x8C01;
constexpr std::uint16_t kLeftPrimaryPosition = 0x8C02;
constexpr std::uint16_t kDisabledAfterRequest = 0x8C03;
constexpr std::uint16_t kDisabledOnItsOwn = 0x8C04;
constexpr std::uint16_t kNoExchangeConfig = 0x8C05;
constexpr std::uint16_t kOperationModeNot4 = 0x8C10;
constexpr std::uint16_t kStepInOperationMode4 = 0x8C20;
constexpr std::uint16_t kSingleStepNotActive = 0x8C21;
constexpr std::uint16_t kContinueRefused = 0x8C30;
constexpr std::uint16_t kStepNotEnabled = 0x8C32;
constexpr std::uint16_t kStopOrInterruptPending = 0x8C43;
constexpr std::uint16_t kSpeedOverrideTooHigh = 0x8D23;
constexpr std::uint16_t kInvalidSequence = 0x8D31;
constexpr std::uint16_t kInvalidStepMode = 0x8D42;
constexpr std::uint16_t kMessageLevelTooHigh = 0x8D51;
constexpr std::uint16_t kStepMode2NotAllowed = 0x8E16;
constexpr std::uint16_t kStepMode1NotAllowed = 0x8E17;
// GroupJog. Parameter codes ride without the error flag: the command stays
// active, shows the code and jogging is not (re-)armed until corrected.
constexpr std::uint16_t kJogRotationStepNotAllowed = 0x8E13;
constexpr std::uint16_t kJogTranslationStepNotAllowed = 0x8E14;
constexpr std::uint16_t kJogFrameOutOfRange = 0x8D08;
constexpr std::uint16_t kJogToolOutOfRange = 0x8D35;
constexpr std::uint16_t kJogModeChangedWhileActive = 0x8C74;
constexpr std::uint16_t kJogModeUnknown = 0x8D21;
constexpr std::uint16_t kJogBothDirections = 0x8D12;
constexpr std::uint16_t kJogAxisAbsent = 0x7C09;  // a warning
constexpr std::uint16_t kJogStoppedByInterrupt = 0x6C15;
constexpr std::uint16_t kJogAborted = 0x6C14;
constexpr std::uint16_t kPowerNotEnabled = 0x6F02;
}  // namespace GroupCode

class GroupCommands {
public:
    static constexpr std::uint8_t kInitialMessageLevel = 5;  // Info
    static constexpr std::uint8_t kMaxMessageLevel = 28;
    static constexpr double kMaxSpeedOverride = 100.0;  // percent

    // All must outlive the handlers. data is the telegram side's state the
    // scheduler runs on (its command register and counters).
    GroupCommands(AlarmLog& log, ServerStates& states, api::ISrciManager& manager,
                  const api::SrciConfiguration& configuration, ExchangeConfigHandler& exchangeConfig,
                  CommandScheduler& scheduler, ServerData& data);

    // Installs the eight handlers.
    void install(CommandDispatch& dispatch);
    // A new PLC connection: the edge memory cleared, message level Info.
    void reset();

    void enableRobot(const SrciCommandParameters& params, SrciCommandResponse& response);
    void resetMessages(const SrciCommandParameters& params, SrciCommandResponse& response);
    void setSequence(const SrciCommandParameters& params, SrciCommandResponse& response);
    void changeSpeedOverride(const SrciCommandParameters& params, SrciCommandResponse& response);
    void groupContinue(const SrciCommandParameters& params, SrciCommandResponse& response);
    void groupInterrupt(const SrciCommandParameters& params, SrciCommandResponse& response);
    void groupStop(const SrciCommandParameters& params, SrciCommandResponse& response);
    void readMessages(const SrciCommandParameters& params, SrciCommandResponse& response);
    // Arms jogging, sends each change of the direction bits to the robot
    // side and stays busy while enabled; disarms and ends done when the
    // PLC clears enable.
    void groupJog(const SrciCommandParameters& params, SrciCommandResponse& response);

    // The jog parameters last armed (mode 255 while disarmed).
    const api::JogParameters& appliedJogParameters() const { return appliedJog_; }

    // The level of the last executed ReadMessages, for the cyclic data.
    std::uint8_t messageLevel() const { return messageLevel_; }
    bool enabledByContinueBit() const { return enabledByContinueBit_; }

private:
    struct EnableData {
        bool enable = false;
        std::uint8_t stepMode = 0;
        bool continueBit = false;
        bool stepBit = false;
    };
    void monitorEnable(const EnableData& d, SrciCommandResponse& response);
    std::uint16_t requestPower(const EnableData& d, bool& requested);
    void applyEnableData(const EnableData& d, SrciCommandResponse& response);
    std::uint16_t applyStepMode(std::uint8_t stepMode);
    std::uint16_t applyContinueBit(bool continueBit, std::uint16_t code, SrciCommandResponse& response);
    std::uint16_t applyStepBit(bool stepBit, std::uint16_t code);
    void interruptOnStepModeChange(std::uint8_t stepMode);

    // One jog call's working codes (error 0x8D23 and 255 still let it arm).
    struct JogCodes {
        std::uint16_t error = 0;
        std::uint16_t warning = 0;
        std::uint16_t info = 0;
    };
    api::JogParameters jogParametersOf(const CMD::GroupJog& cmd, JogCodes& codes) const;
    // The twelve directions of the bits, with the codes the bits raise.
    api::JogCommand jogDirectionsOf(std::uint32_t bits, JogCodes& codes) const;
    void armAndSendJog(const api::JogParameters& next, const api::JogCommand& directions, bool directionsChanged,
                       double speed);
    void logJogParameters(const CMD::GroupJog& cmd);

    std::uint8_t sequenceState() const;
    bool currentHasOwner() const;
    bool& actionStarted(std::uint8_t cmdId);
    std::uint16_t request(std::uint8_t transaction) { return states_.serverState(transaction); }

    AlarmLog& log_;
    ServerStates& states_;
    api::ISrciManager& manager_;
    const api::SrciConfiguration& configuration_;
    ExchangeConfigHandler& exchangeConfig_;
    CommandScheduler& scheduler_;
    ServerData& data_;

    std::uint8_t lastStepMode_ = 0;
    bool lastContinueBit_ = false;
    bool lastStepBit_ = false;
    bool enabledByContinueBit_ = false;
    std::uint8_t messageLevel_ = kInitialMessageLevel;
    api::JogParameters appliedJog_;  // set to the disarmed form by the constructor
    bool jogParametersChanged_ = false;
    std::uint32_t lastJogDirections_ = 0;  // 24 bits
    bool jogDistanceLatch_ = false;
};

}  // namespace srci
