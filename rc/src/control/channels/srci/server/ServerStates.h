#pragma once
// The SRCI server's three state machines: the RI state (is the robot
// interface initialised and synchronised with the PLC), the RA sequence
// state (idle, executing, interrupted, stopping, continuing) and the RA
// power state (is the arm enabled). Every change is a numbered transaction
// through serverState, which routes it by its range and answers 0 or the
// SRCI code of the refusal. The machines log each change and start the
// robot-side action that belongs to it. Also here: the poll that keeps the
// power state in line with the robot's own, the completion of a continue,
// and the flags of data the robot side reports as changed.
//
// Threading: the server cycle thread only; no lock of its own. The log
// takes its mutex per call and releases it before a Fatal message applies
// RI_ERROR here, so the machines are never entered with it held; that
// re-entry finds every state already stored. No allocation except the log
// texts.
#include <array>
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/api/ISrciManager.h"
#include "control/channels/srci/server/StateCodes.h"

namespace srci {

class ServerStates {
public:
    static constexpr std::size_t kDataNumbers = 20;  // frames, tools, loads 0 to 19
    static constexpr std::uint8_t kNoNumber = 255;
    static constexpr std::uint8_t kInitialOperationMode = 4;

    // Both must outlive the machines. Every flag of the data numbers 1 to
    // 19, the dynamics and the software limits starts set, so the first
    // reads after start-up report them as changed.
    ServerStates(AlarmLog& log, api::ISrciManager& manager);

    // The values of a new PLC connection; syncReaction and the changed
    // flags stay.
    void resetForNewConnection();

    // 0: accepted (and stored as the machine's last transaction), else
    // 0x8C06 (enable while not synchronised under a sync reaction) or
    // 0x8F18 (no such transition).
    std::uint16_t serverState(std::uint8_t transaction);
    // The machines themselves; follow-up transitions between them come
    // through here and leave the last transactions alone.
    std::uint16_t serverRiState(std::uint8_t transaction);  // never refuses
    std::uint16_t serverRaSequenceState(std::uint8_t transaction);
    std::uint16_t serverRaPowerState(std::uint8_t transaction);

    // Once per cycle before the commands run.
    void checkFirmwarePowerState();
    // In SEQ_CONTINUING, completes the continue once the robot is no
    // longer interrupted.
    void checkFirmwareInterruptState();

    // Throws std::invalid_argument (a number missing or given where none
    // belongs) or std::out_of_range (above 19); no flag changes then.
    void DataChangedEvent(api::SrciDataChangeTypes type, std::uint8_t number);

    std::uint8_t riState = RiState::NOT_INITIALIZED;
    std::uint8_t lastRiTransaction = 0;
    std::uint8_t raSequenceState = 0;  // 0 reads as SEQ_IDLE
    std::uint8_t lastRaSequenceTransaction = 0;
    std::uint8_t previousRaSequenceState = 0;
    std::uint8_t raPowerState = RaPowerState::POWER_NOT_ENABLED;
    std::uint8_t lastRaPowerTransaction = 0;
    // While the PLC is not synchronised: 0 nothing, 2 interrupt an idle
    // sequence and keep it interrupted, 3 interrupt any sequence; 2 and 3
    // also keep a continue and, with any value but 0, an enable from
    // starting. Written by the configuration exchange.
    std::int32_t syncReaction = 0;
    std::uint8_t operationMode = 0;
    std::array<bool, kDataNumbers> frameChanged{};
    std::array<bool, kDataNumbers> toolChanged{};
    std::array<bool, kDataNumbers> loadChanged{};
    bool defaultDynamicsChanged = true;
    bool referenceDynamicsChanged = true;
    bool softLimitsChanged = true;

private:
    bool sequenceMayRun() const;
    std::uint8_t sequenceRestState() const;
    void interruptRiReaction();
    void interruptExecutingSequenceUnlessEnabled();
    std::uint16_t refuseSequence(std::uint8_t current, std::uint8_t transaction);
    std::uint16_t refusePower(std::uint8_t current, std::uint8_t transaction, std::uint16_t code);
    void runPowerAction(std::uint8_t transaction, std::uint8_t newState);

    AlarmLog& log_;
    api::ISrciManager& manager_;
};

}  // namespace srci
