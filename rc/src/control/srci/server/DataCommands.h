#pragma once
// The commands that read the arm's position, read and write its soft limits
// and dynamics and read its identification: ReadActualPosition (5100),
// ReadDefaultDynamics (5104), ReadReferenceDynamics (5105),
// ReadRobotSWLimits (5106), WriteDefaultDynamics (5202),
// WriteReferenceDynamics (5203), WriteSWLimits (5204) and ReadRobotData
// (9002).
//
// Thread: the server cycle thread only, one call at a time, like every
// handler; no lock of its own (the log takes its own). Failures are
// answered through the response's error flag and code, never thrown.
// State kept: none but the server's data-changed flags of soft limits and
// dynamics (cleared by a successful write) and the soft-limits response flag byte the status bits
// read (SchedulerState::softLimitsResponse).
#include <cstdint>

#include "control/srci/AlarmLog.h"
#include "control/srci/api/ISrciManager.h"
#include "control/srci/api/SrciConfiguration.h"
#include "control/srci/server/CommandDispatch.h"
#include "control/srci/server/CommandScheduler.h"
#include "control/srci/server/MoveCommands.h"
#include "control/srci/server/ResponsePayloads.h"
#include "control/srci/server/ServerStates.h"
#include "control/srci/server/SrciCommand.h"

namespace srci {

namespace DataCommandType {
constexpr std::uint16_t kReadActualPosition = 5100;
constexpr std::uint16_t kReadDefaultDynamics = 5104;
constexpr std::uint16_t kReadReferenceDynamics = 5105;
constexpr std::uint16_t kWriteDefaultDynamics = 5202;
constexpr std::uint16_t kWriteReferenceDynamics = 5203;
constexpr std::uint16_t kReadSWLimits = 5106;
constexpr std::uint16_t kWriteSWLimits = 5204;
constexpr std::uint16_t kReadRobotData = 9002;
}  // namespace DataCommandType

namespace DataCode {
constexpr std::uint16_t kFrameOutOfRange = 0x8D08;
constexpr std::uint16_t kToolOutOfRange = 0x8D35;
constexpr std::uint16_t kExtendedLimitSet = 0x8C29;
constexpr std::uint16_t kAllLimitsZero = 0x8D15;
constexpr std::uint16_t kNoRateGiven = 0x8D07;
constexpr std::uint16_t kNoReferenceGiven = 0x8D25;
constexpr std::uint16_t kReferenceVelocity = 0x8D29;
constexpr std::uint16_t kReferenceAcceleration = 0x8D26;
constexpr std::uint16_t kReferenceDeceleration = 0x8D27;
constexpr std::uint16_t kReferenceJerk = 0x8D28;
constexpr std::uint16_t kDecelerationNotSupported = 0x8E03;
constexpr std::uint16_t kJerkNotSupported = 0x8E04;
}  // namespace DataCode

class DataCommands {
public:
    // All must outlive the commands; moves checks the default rates.
    DataCommands(AlarmLog& log, ServerStates& states, api::ISrciManager& manager,
                 const api::SrciConfiguration& configuration, SchedulerState& scheduler, MoveCommands& moves);

    void install(CommandDispatch& dispatch);

    void readActualPosition(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readRobotData(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readDefaultDynamics(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readReferenceDynamics(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeDefaultDynamics(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeReferenceDynamics(const SrciCommandParameters& p, SrciCommandResponse& r);

private:
    RSP::ReadDefaultDynamics defaultRates(const api::DynamicsData& d) const;
    RSP::ReadReferenceDynamics referenceValues(const api::DynamicsData& d) const;
    std::uint16_t checkReference(float vel, float accel, float decel, float jerk) const;
    // The set call's state and the read-back; true when written and read.
    bool writeDynamics(const char* command, bool reference, const SrciCommandParameters& p,
                       const api::DynamicsData& record, SrciCommandResponse& r, api::DynamicsData& readBack);

    AlarmLog& log_;
    ServerStates& states_;
    api::ISrciManager& manager_;
    const api::SrciConfiguration& configuration_;
    SchedulerState& scheduler_;
    MoveCommands& moves_;
};

}  // namespace srci
