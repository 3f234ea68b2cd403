#pragma once
// One step of the SRCI server, every 10 ms on the status publisher's
// thread: the PLC's latest telegram in, the answer out. The step order is
// the code of step(): link supervision (PLC clock, lifesign, frame
// consistency, connection loss), the initialisation handshake, data
// synchronisation, fast-stop counting, and once the interface is
// initialised the optional cyclic positions and one sequence exchange per
// new sequence counter; the command side runs in every step, and every
// step ends with the encoded header and the robot side's states snapshot,
// whatever went wrong before.
//
// Ownership: the cycle owns the telegram layer's state (ServerData, the
// command registration, the sequence payload, the handshake); the log and
// the links belong to the owner of the server and outlive the cycle.
// Threading: one thread calls the step; no lock of its own. Allocation:
// none in a step that logs nothing (the steady initialised exchange);
// log texts allocate. Hold it on the heap (ServerData is large).
#include <chrono>
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/SequencePayload.h"
#include "control/channels/srci/ServerCycleLinks.h"
#include "control/channels/srci/ServerData.h"
#include "control/channels/srci/TelegramHandshake.h"

namespace srci {

// The two clocks of a step: the steady clock times the lifesign and the
// sequence data, the system clock the PLC clock offset, the
// synchronisation loss and the inconsistent-frame report. The steady time
// is the process's clock (RTT::os::Clock: CLOCK_MONOTONIC, the steady
// clock itself, on the control box; the simulated time in a simulation),
// so that a PLC keeping pace with a simulation that lags behind the wall
// is not timed out for the lag.
struct CycleTime {
    std::chrono::steady_clock::time_point steady;
    TimePoint system;
    static CycleTime now();
};

class ServerCycle {
public:
    ServerCycle(AlarmLog& log, ServerCycleLinks& links);
    ServerCycle(const ServerCycle&) = delete;
    ServerCycle& operator=(const ServerCycle&) = delete;

    // One step at the current time; throws nothing on bad input.
    void SRCIServerMainFunction(const Telegram& in, Telegram& out) { step(in, out, CycleTime::now()); }
    void step(const Telegram& in, Telegram& out, CycleTime now);

    // The whole interface afresh (see TelegramHandshake::reset).
    void reset() { handshake_.reset(); }

    ServerData& data() { return data_; }
    const ServerData& data() const { return data_; }
    SequencePayload& sequence() { return sequence_; }
    std::int64_t plcClockOffsetNs() const { return plcClockOffsetNs_; }

private:
    bool interfaceInitialized() const;
    void followPlcClock(CycleTime now);
    void superviseLifesign(CycleTime now);
    void checkFrameConsistency(const Telegram& in, CycleTime now);
    void detectConnectionLoss();
    void superviseSynchronisation(CycleTime now);
    void countFastStops();
    void writeCyclicPositions(const Telegram& in, Telegram& out);
    // True when new sequence data were exchanged (the command side has run).
    bool exchangeSequence(const Telegram& in, Telegram& out, CycleTime now);
    void riError(std::uint8_t telState, api::MessageType type, std::uint32_t code, const char* text);

    AlarmLog& log_;
    ServerCycleLinks& links_;
    ServerData data_;
    CommandRegistration registration_;
    SequencePayload sequence_;
    TelegramHandshake handshake_;

    std::int64_t plcClockOffsetNs_ = 0;
    bool plcClockOffsetValid_ = false;
    // Kept from step to step for the whole life of the server.
    bool firstStep_ = true;
    bool wasAllSynced_ = false;
    TimePoint syncLossTp_{};
    TimePoint inconsistentFrameLogTp_{};
    std::uint32_t lastInconsistentFrameCounterValue_ = 0;
};

}  // namespace srci
