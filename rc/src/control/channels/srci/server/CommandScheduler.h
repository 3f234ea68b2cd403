#pragma once
// The command scheduler: once per server step it walks the live entries of
// the command register in execution order (priority, then arrival), admits
// or refuses each new command, arbitrates the primary and the secondary
// sequence, hands commands to their handlers through CommandDispatch, feeds
// blending moves to the planner ahead of their turn, moves every entry
// through its command states and registers its 4-byte response header
// (plus the handler's payload) with SequencePayload::createRspMove. At the
// end of the step it writes the RA status bytes and the speed override of
// the cyclic response.
//
// The tick order is the code of robotTaskManager; each step is a function
// of its own.
//
// Threading: the server cycle thread only, like the register itself; no
// lock of its own. The robot is reached only through ISrciManager, whose
// implementation does its own locking. A step allocates nothing and never
// blocks, except the texts of the log lines it writes on a change (a step
// in which no command changes logs nothing).
#include <array>
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandRegister.h"
#include "control/channels/srci/ServerData.h"
#include "control/channels/srci/api/ISrciManager.h"
#include "control/channels/srci/server/CommandDispatch.h"
#include "control/channels/srci/server/ExchangeConfigHandler.h"
#include "control/channels/srci/server/ServerStates.h"

namespace srci {

class SequencePayload;

// Command codes the scheduler treats in a way of their own.
namespace CmdType {
constexpr std::uint16_t kEnableRobot = 1000;
constexpr std::uint16_t kSetSequence = 1004;
constexpr std::uint16_t kGroupInterrupt = 2002;
constexpr std::uint16_t kGroupStop = 2003;
constexpr std::uint16_t kGroupJog = 2100;
constexpr std::uint16_t kMoveAxesAbsolute = 2101;
constexpr std::uint16_t kMoveDirectAbsolute = 2102;
constexpr std::uint16_t kMoveLinearAbsolute = 2103;
constexpr std::uint16_t kReturnToPrimary = 2104;
constexpr std::uint16_t kFirstMove = 2101;
constexpr std::uint16_t kLastMove = 2298;
constexpr std::uint16_t kExchangeConfig = 9000;
}  // namespace CmdType

// Codes the scheduler sets on commands: errors refuse a command, infos ride
// along with a state change.
namespace SchedulerCode {
constexpr std::uint16_t kExecModeOrTrigger = 0x8F10;
constexpr std::uint16_t kSecondEnable = 0x8F12;
constexpr std::uint16_t kRequiresActiveInterrupt = 0x8F13;
constexpr std::uint16_t kRequiresNoActiveInterrupt = 0x8F14;
constexpr std::uint16_t kMagicalCommandActive = 0x8F15;
constexpr std::uint16_t kSecondaryInPrimary = 0x8F16;
constexpr std::uint16_t kSecondaryOwned = 0x8F17;
constexpr std::uint16_t kJogDuringActiveMove = 0x8C33;
constexpr std::uint16_t kAbortedBySwitch = 0x6C05;
constexpr std::uint16_t kAbortedByCommand = 0x6C06;
constexpr std::uint16_t kInterrupted = 0x6F01;
constexpr std::uint16_t kInterruptedNotEnabled = 0x6F02;
constexpr std::uint16_t kInterruptedSingleStep = 0x6F03;
// Log codes.
constexpr std::uint32_t kAcrAlmostFull = 0x7A01;
constexpr std::uint32_t kAcrFull = 0x8A01;
constexpr std::uint32_t kExchangeConfigStopped = 0x8A02;
}  // namespace SchedulerCode

// The two command sequences.
enum class Sequence : std::uint8_t { Primary = 0, Secondary = 1 };

// What the scheduler keeps between steps. Public so that the server's
// owner and its commands (SetSequence, GroupJog, the moves) can read and
// set their parts; touched on the server cycle thread only.
struct SchedulerState {
    static constexpr std::int16_t kNoOwner = 0;
    static constexpr std::int16_t kOwnerFinished = -1;

    std::array<std::uint8_t, SRCITypes::ACR::kMaxCmdId> execOrderList{};
    std::uint16_t execOrderCount = 0;
    std::array<std::int16_t, 2> activeCmdId{};  // by sequence; 0 none, -1 just finished
    std::uint8_t currentSequence = 0;
    std::uint8_t requestedSequence = 0;
    bool sequenceChangeLogged = false;
    bool recoverIdleOnReturn = false;
    bool primaryContextSaved = false;
    std::int16_t interruptedPrimaryCmdId = 0;
    bool leftPrimaryPosition = false;
    std::uint16_t magicalCmdId = 0;  // the jog or return command owning the secondary sequence
    bool autoSecondary = false;
    std::uint8_t enableCmdId = 0;
    std::int32_t exchangeConfigState = 0;  // 0 never configured, 1 active, 2 stopped
    std::uint16_t exchangeConfigError = 0;
    bool acrAlmostFullWarned = false;
    // The message memory's error has asked the arm's disable; asked again
    // only once the arm was out of enabled or the memory clear.
    bool errorDisableAsked = false;
    std::uint16_t waitCycleTimer = 0;  // ms
    std::uint8_t activeToolNo = 0;
    std::uint8_t activeFrameNo = 0;
    bool singleStep = false;
    // The robot side's soft-limits response flags of the last successful
    // WriteSWLimits; bit 0 goes to the status bits.
    std::uint8_t softLimitsResponse = 0;
    // The primary sequence's context, saved on entering the secondary one.
    struct SavedContext {
        api::FrameData frame;
        api::FrameData referenceFrame;
        api::ToolData tool;
        api::LoadData load;
        api::PositionData position;
        std::uint8_t frameNo = 0;
        std::uint8_t toolNo = 0;
        std::uint8_t loadNo = 1;
    } saved;
    // Where ReturnToPrimary drives back to: the primary owner's planned
    // target, or (valid false) the saved actual position.
    struct ReturnTarget {
        bool valid = false;
        TargetPositionUnion target;
    } returnTarget;
};

class CommandScheduler {
public:
    using Register = SRCITypes::ACR::Register;
    static constexpr std::uint16_t kStepMs = 10;  // the server step, what the look-ahead timer adds
    static constexpr std::uint16_t kAlmostFullCount = 40;
    static constexpr double kLeftPositionTolerance = 0.01;

    static constexpr std::uint8_t kNoNumber = 255;
    static constexpr std::uint8_t kNumbers = 20;  // tools and frames 0 to 19

    // All must outlive the scheduler. settings: the last applied
    // configuration exchange (look-ahead count and time-out);
    // configuration: the status-bit switches; collisionLatch: the latch
    // behind the collision status bit, which the configuration exchange
    // reports (ExchangeConfigHandler::collisionLatch).
    CommandScheduler(AlarmLog& log, ServerStates& states, CommandDispatch& dispatch, api::ISrciManager& manager,
                     const ConnectionSettings& settings, const api::SrciConfiguration& configuration,
                     bool& collisionLatch);

    // One scheduling step over data.acr; the owner calls it from
    // ServerCycleLinks::robotTaskManager with the same arguments.
    void robotTaskManager(ServerData& data, SequencePayload& responses);
    // The server reset: every field back to its initial value.
    void reset();

    // Rebuilds state().execOrderList from the register.
    void genCmdExecOrderList();
    // Changes entry id's state and codes (0 keeps a code, 255 clears it)
    // and registers its response: buffer holds the handler's payload, whose
    // first 4 bytes are overwritten with the header; length 0 sends the
    // header alone. New state EMPTY changes nothing.
    void updateCmd(std::uint8_t id, std::uint8_t newState, std::uint32_t errorCode, std::uint32_t warningCode,
                   std::uint32_t infoCode, std::uint8_t* buffer, std::uint16_t length);
    // Aborts listed commands of one sequence: older than refCmdId (either
    // "older" flag) or all. Answers how many it set to ABORT_REQUEST or
    // ABORTED or found in ABORT_REQUEST.
    std::uint8_t sequenceAbortCmdHelper(bool secondary, std::uint16_t refCmdId, bool abortOlderByCmd,
                                        bool abortOlderBySwitch, bool abortAll);
    // True when moves may go to the planner this step.
    bool handleWaitForNrOfCmd();
    // A move absolute whose blending-mode byte is set.
    static bool handleMotionCmdHasBlend(SRCITypes::ACR::ACREntries entry);

    SchedulerState& state() { return s_; }
    const SchedulerState& state() const { return s_; }
    // What the PLC last saw of entry id's state.
    std::uint8_t reportedState(std::uint8_t id) const { return reported_[id]; }

private:
    // The flags of one step.
    struct Cycle {
        bool waitOk = false;
        bool exchangeConfigSeen = false;
        bool nonMoveSeen = false;
        bool stop = false;  // a wrong sequence request ends the step
        std::uint16_t processed = 0;
        std::uint8_t switchedWith = 0;  // the entry with which the sequence switched
    };
    // How an entry's turn goes on after a stage.
    enum class Turn : std::uint8_t { Continue, Done, Skip };

    // Steps before the walk.
    void serveFastStops();
    void prepareStep();
    // One entry's turn and its stages.
    void handleEntry(std::uint8_t id);
    Turn admit(std::uint8_t id);
    Turn checkCall(std::uint8_t id);
    Turn chooseSequence(std::uint8_t id);
    Turn arbitrate(std::uint8_t id);
    Turn requestSequenceChange(std::uint8_t id);
    void switchSequence(std::uint8_t id);
    Turn admitJogOrReturn(std::uint8_t id);
    bool belongsToCurrent(std::uint8_t id) const;
    void runSequenceCommand(std::uint8_t id);
    void takeOwnership(std::uint8_t id);
    Turn lookAhead(std::uint8_t id);
    void planMove(std::uint8_t id);
    void callOwner(std::uint8_t id);
    std::uint8_t ownerHandlerError(std::uint8_t id, DispatchOutcome& out);
    void addInterruptInfo(const SRCITypes::ACR::ACREntries& e, std::uint8_t newState, DispatchOutcome& out);
    void ownerBookkeeping(std::uint8_t id, std::uint8_t& newState, bool reportedAborted);
    void runParallelCommand(std::uint8_t id);
    void countFinishedStop();
    void afterRun(std::uint8_t id);
    void refuse(std::uint8_t id, std::uint16_t code);
    void rebufferPlanned();
    void savePrimaryContext();
    // Steps after the walk.
    void finishOwner();
    void followExchangeConfig();
    void watchFillLevel();
    void superviseSequence();
    void watchPrimaryPosition();
    void completeInterrupt();
    void writeStatusBits(const api::CyclicStatesData& flags);
    void writeSpeedOverride(const api::CyclicStatesData& flags);
    void writeCyclicPositions();

    std::uint8_t seqState() const;
    std::uint8_t current() const { return s_.currentSequence; }
    bool ownedByOther(std::uint8_t sequence, std::uint8_t id) const;
    CommandFlags sequenceFlags(const SRCITypes::ACR::ACREntries& e, std::uint8_t id) const;
    void request(std::uint8_t transaction) { states_.serverState(transaction); }

    AlarmLog& log_;
    ServerStates& states_;
    CommandDispatch& dispatch_;
    api::ISrciManager& manager_;
    const ConnectionSettings& settings_;
    const api::SrciConfiguration& configuration_;
    bool& collisionLatch_;
    SchedulerState s_;
    std::array<std::uint8_t, SRCITypes::ACR::kMaxCmdId + 1> reported_{};
    // Set per step.
    ServerData* data_ = nullptr;
    SequencePayload* responses_ = nullptr;
    Cycle cycle_;
    std::array<std::uint8_t, SRCITypes::ACR::kMessageBytes> response_{};
    std::array<std::uint8_t, SRCITypes::ACR::kMessageBytes> scratch_{};
    std::array<std::uint8_t, SRCITypes::ACR::kMessageBytes> payloadCopy_{};
    std::uint16_t responseLength_ = 0;
};

}  // namespace srci
