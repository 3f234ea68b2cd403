#pragma once
// The ExchangeConfig command: the PLC sets the connection parameters of the
// server (log level, wait mode, look-ahead, lifesign time-out,
// synchronisation) and learns the robot's capabilities, the changed data
// and the working hours. A refused or failed exchange applies nothing.
// While the command answers busy (enable set) it stays active, which the
// scheduler reads as the configuration being exchanged.
//
// Threading: the server cycle thread only. The log level goes to the
// message memory, the sync reaction to the state machines; the rest is
// kept in settings() for the telegram side and the scheduler.
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/api/ISrciManager.h"
#include "control/channels/srci/api/SrciConfiguration.h"
#include "control/channels/srci/server/ExchangeConfigPayload.h"
#include "control/channels/srci/server/ServerStates.h"
#include "control/channels/srci/server/SrciCommand.h"

namespace srci {

namespace ExchangeConfigCode {
constexpr std::uint16_t kLifesignTooShort = 0x8D14;
constexpr std::uint16_t kLogLevelTooHigh = 0x8D18;
constexpr std::uint16_t kSyncReactionOutOfRange = 0x8D33;
constexpr std::uint16_t kTooManyCommandsToWaitFor = 0x8D39;
constexpr std::uint16_t kWaitModeNotSupported = 0x8E21;
}  // namespace ExchangeConfigCode

// What the last applied exchange set.
struct ConnectionSettings {
    std::uint16_t waitNrOfCmd = 0;
    std::uint16_t waitTimeout = 0;  // ms
    bool waitAtBlendingZone = false;
    bool allowSecSeqWhileSubprogram = false;
    bool allowDynamicBlending = false;
    std::uint16_t lifesignTimeout = 0;  // ms
    std::uint16_t syncLossTime = 0;     // ms the PLC may stay unsynchronised
    std::uint8_t syncRequestMask = 0;   // what the PLC wants kept in sync
    std::uint8_t syncStatus = 0;        // what the PLC already holds in sync
    bool syncConfigured = false;        // nothing requested that the PLC lacks
    // Data-sync bits and highest changed numbers of the last response.
    std::uint8_t dataSyncBits = 0;
    std::uint8_t highestChangedTool = 0;
    std::uint8_t highestChangedFrame = 0;
    std::uint8_t highestChangedLoad = 0;
    std::uint16_t exchangeConfigError = 0;  // written only on failure
};

class ExchangeConfigHandler {
public:
    static constexpr std::uint16_t kCmdType = 9000;
    static constexpr std::uint16_t kMaxWaitForNrOfCmd = 46;
    static constexpr std::uint8_t kMaxLogLevel = 29;
    static constexpr std::int32_t kMaxSyncReaction = 3;
    static constexpr std::uint16_t kMinLifesignTimeout = 10;  // ms

    // All must outlive the handler.
    ExchangeConfigHandler(const api::SrciConfiguration& configuration, AlarmLog& log, ServerStates& states,
                          api::ISrciManager& manager);

    void exchangeConfiguration(const SrciCommandParameters& params, SrciCommandResponse& response);

    const ConnectionSettings& settings() const { return settings_; }

    // Reported in the feature byte; kept by EnableRobot and the scheduler.
    bool stepMode1Active = false;
    bool stepMode2Active = false;
    bool collisionLatch = false;

private:
    std::uint16_t check(const CMD::ExchangeConfig& cmd);
    bool readWorkingHours(api::WorkingHours& hours, SrciCommandResponse& response);
    void apply(const CMD::ExchangeConfig& cmd);
    void computeDataSync();
    std::uint8_t featureBits() const;

    const api::SrciConfiguration& configuration_;
    AlarmLog& log_;
    ServerStates& states_;
    api::ISrciManager& manager_;
    ConnectionSettings settings_;
};

}  // namespace srci
