#pragma once
// The commands that read the arm's position, read and write its soft limits
// and read its identification: ReadActualPosition (5100), ReadRobotSWLimits
// (5106), WriteSWLimits (5204) and ReadRobotData (9002).
//
// Thread: the server cycle thread only, one call at a time, like every
// handler; no lock of its own (the log takes its own). Failures are
// answered through the response's error flag and code, never thrown.
// State kept: none but the server's softLimitsChanged (cleared by a
// successful write) and the soft-limits response flag byte the status bits
// read (SchedulerState::softLimitsResponse).
#include <cstdint>

#include "control/srci/AlarmLog.h"
#include "control/srci/api/ISrciManager.h"
#include "control/srci/api/SrciConfiguration.h"
#include "control/srci/server/CommandDispatch.h"
#include "control/srci/server/CommandScheduler.h"
#include "control/srci/server/ServerStates.h"
#include "control/srci/server/SrciCommand.h"

namespace srci {

namespace DataCommandType {
constexpr std::uint16_t kReadActualPosition = 5100;
constexpr std::uint16_t kReadSWLimits = 5106;
constexpr std::uint16_t kWriteSWLimits = 5204;
constexpr std::uint16_t kReadRobotData = 9002;
}  // namespace DataCommandType

namespace DataCode {
constexpr std::uint16_t kFrameOutOfRange = 0x8D08;
constexpr std::uint16_t kToolOutOfRange = 0x8D35;
constexpr std::uint16_t kExtendedLimitSet = 0x8C29;
constexpr std::uint16_t kAllLimitsZero = 0x8D15;
}  // namespace DataCode

class DataCommands {
public:
    // All must outlive the commands.
    DataCommands(AlarmLog& log, ServerStates& states, api::ISrciManager& manager,
                 const api::SrciConfiguration& configuration, SchedulerState& scheduler);

    void install(CommandDispatch& dispatch);

    void readActualPosition(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r);
    void writeSWLimits(const SrciCommandParameters& p, SrciCommandResponse& r);
    void readRobotData(const SrciCommandParameters& p, SrciCommandResponse& r);

private:
    AlarmLog& log_;
    ServerStates& states_;
    api::ISrciManager& manager_;
    const api::SrciConfiguration& configuration_;
    SchedulerState& scheduler_;
};

}  // namespace srci
