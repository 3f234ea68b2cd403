#pragma once
// The commands that read the arm's position, read and write its soft limits
// and dynamics and read its identification: ReadActualPosition (5100),
// ReadDefaultDynamics (5104), ReadReferenceDynamics (5105),
// ReadRobotSWLimits (5106), WriteDefaultDynamics (5202),
// WriteReferenceDynamics (5203), WriteSWLimits (5204) and ReadRobotData
// (9002); and the tool, frame and load tables: ReadFrameData (5102),
// ReadLoadData (5103), ReadToolData (5107), WriteFrameData (5200),
// WriteLoadData (5201) and WriteToolData (5205). Numbers run 0 to 19; a
// read of 255 means the active tool or frame (for a load, the active
// tool's load).
//
// Thread: the server cycle thread only, one call at a time, like every
// handler; no lock of its own (the log takes its own). Failures are
// answered through the response's error flag and code, never thrown.
// State kept: none but the server's data-changed flags of soft limits,
// dynamics, tools, frames and loads (cleared by a successful write) and the soft-limits response flag byte the status bits
// read (SchedulerState::softLimitsResponse).
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/api/ISrciManager.h"
#include "control/channels/srci/api/SrciConfiguration.h"
#include "control/channels/srci/server/CommandDispatch.h"
#include "control/channels/srci/server/CommandScheduler.h"
#include "control/channels/srci/server/MoveCommands.h"
#include "control/channels/srci/server/ResponsePayloads.h"
#include "control/channels/srci/server/ServerStates.h"
#include "control/channels/srci/server/SrciCommand.h"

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
constexpr std::uint16_t kReadFrameData = 5102;
constexpr std::uint16_t kReadLoadData = 5103;
constexpr std::uint16_t kReadToolData = 5107;
constexpr std::uint16_t kWriteFrameData = 5200;
constexpr std::uint16_t kWriteLoadData = 5201;
constexpr std::uint16_t kWriteToolData = 5205;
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
constexpr std::uint16_t kLoadOutOfRange = 0x8D17;
constexpr std::uint16_t kExternalTcpNotSupported = 0x8E22;
constexpr std::uint16_t kReferenceFrameInvalid = 0x8C13;
constexpr std::uint16_t kReferenceFrameChained = 0x8C12;
constexpr std::uint16_t kMassAboveLimit = 0x8D49;
constexpr std::uint16_t kLoadIxNotSupported = 0x8E33;  // then iy, iz, rx, ry, rz up to 0x8E38
constexpr std::uint16_t kFrameInUse = 0x8C15;
constexpr std::uint16_t kToolInUse = 0x8C16;
constexpr std::uint16_t kLoadInUse = 0x8C17;
// Warnings: the data in use by a buffered move is changed all the same.
constexpr std::uint16_t kFrameInUseChanged = 0x7C03;
constexpr std::uint16_t kToolInUseChanged = 0x7C04;
constexpr std::uint16_t kLoadInUseChanged = 0x7C06;
}  // namespace DataCode

class DataCommands {
public:
    // All must outlive the commands; moves checks the default rates; acr
    // is the command register whose buffered moves the writes look at.
    DataCommands(AlarmLog& log, ServerStates& states, api::ISrciManager& manager,
                 const api::SrciConfiguration& configuration, SchedulerState& scheduler, MoveCommands& moves,
                 const SRCITypes::ACR::Register& acr);

    void install(CommandDispatch& dispatch);

    void readActualPosition(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readRobotData(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readDefaultDynamics(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readReferenceDynamics(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeDefaultDynamics(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeReferenceDynamics(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readToolData(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readFrameData(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readLoadData(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeToolData(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeFrameData(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeLoadData(const SrciCommandParameters& p, SrciCommandResponse& r);

private:
    // The live buffered move (command codes 2100-2299) that uses the number
    // decides: its warning when changing is allowed (stored in r), else its
    // code; 0 when none uses it.
    std::uint16_t checkUsedNumber(bool frame, std::uint8_t number, bool allowed, std::uint16_t warning,
                                  std::uint16_t code, SrciCommandResponse& r) const;
    std::uint16_t checkUsedLoad(std::uint8_t loadNo, SrciCommandResponse& r);
    // A data write's checks, by its record: the first failing one's code
    // (a usage warning stored in r), 0 when it may be written.
    std::uint16_t validate(std::uint8_t execMode, std::uint8_t toolNo, const api::ToolData& data,
                           SrciCommandResponse& r);
    std::uint16_t validate(std::uint8_t execMode, std::uint8_t frameNo, const api::FrameData& data,
                           SrciCommandResponse& r);
    std::uint16_t validate(std::uint8_t execMode, std::uint8_t loadNo, const api::LoadData& data,
                           SrciCommandResponse& r);
    // The one reader of tool, frame and load records (Kind: the record's
    // manager calls, reply and changed flags), for the number n the request
    // resolved to: checks it unless an abort or interrupt is requested and
    // answers the record with its changed flag.
    template <class Kind>
    void readData(const SRCITypes::ACR::ACREntries::Cmd& header, std::uint8_t n, const SrciCommandParameters& p,
                  SrciCommandResponse& r);
    // The one writer of tool, frame and load records (Kind: the record's
    // reader, setter and changed flags): reads the request, checks it unless
    // an abort or interrupt is requested, writes it and marks the number
    // unchanged.
    template <class Kind>
    void writeData(const SrciCommandParameters& p, SrciCommandResponse& r);
    // The set call's result as the response; true when written (then done
    // is set).
    bool applyWrite(const char* operation, const SrciCommandParameters& p,
                    const api::SrciFunctionResult& result, SrciCommandResponse& r);
    RSP::ReadDefaultDynamics defaultRates(const api::DynamicsData& d) const;
    RSP::ReadReferenceDynamics referenceValues(const api::DynamicsData& d) const;
    std::uint16_t checkReference(float vel, float accel, float decel, float jerk) const;
    // The get call of a dynamics read; true when there is a record to answer.
    bool readDynamics(const char* command, bool reference, const SrciCommandParameters& p, SrciCommandResponse& r,
                      api::DynamicsData& data);
    // The set call's state and the read-back; true when written and read,
    // the dynamics' change flag then cleared and the update logged.
    bool writeDynamics(const char* command, bool reference, const SrciCommandParameters& p,
                       const api::DynamicsData& record, SrciCommandResponse& r, api::DynamicsData& readBack);

    AlarmLog& log_;
    ServerStates& states_;
    api::ISrciManager& manager_;
    const api::SrciConfiguration& configuration_;
    SchedulerState& scheduler_;
    MoveCommands& moves_;
    const SRCITypes::ACR::Register& acr_;
};

}  // namespace srci
