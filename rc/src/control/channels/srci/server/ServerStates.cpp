/*
 * Moves the robot interface, sequence and power states by numbered transactions and starts the
 * matching robot action once the new state is stored. Sequence and power rules are tables searched
 * by state and transaction; the interface rules are a switch. The machines feed each other: an
 * interface transition can interrupt the sequence, and a power transition that ends anywhere but
 * POWER_ENABLED interrupts an executing one. Such follow-ups call the sequence machine directly,
 * whereas serverState also records the accepted transaction. Two polls compare the robot's
 * condition with the stored states and feed the same machines, and a separate entry point turns
 * data change reports into flags.
 */
#include "control/channels/srci/server/ServerStates.h"

#include <stdexcept>

#include "control/channels/srci/SrciText.h"
#include "control/channels/srci/server/MotionErrors.h"

namespace srci {
namespace {

using api::Layer;
namespace Seq = RaSequenceState;
namespace Power = RaPowerState;
namespace T = Transaction;

// How a sequence transition finds its new state.
enum class SeqTarget : std::uint8_t {
    Fixed,             // the row's state
    ExecutingIfPower,  // SEQ_EXECUTING when enabled, else SEQ_INTERRUPT_ACTIVE
    RestState,         // SEQ_IDLE, or SEQ_INTERRUPT_ACTIVE under sync reaction 2 while not synchronised
    FixedIfMayRun,     // the row's state, refused unless the sequence may run
};

struct SequenceRow {
    std::uint8_t current;
    std::uint8_t transaction;
    SeqTarget target;
    // Used as it stands for Fixed and FixedIfMayRun. The other two targets compute the state at
    // run time, so their rows carry 0 here, which never becomes the new state.
    std::uint8_t next;
};

// Any pair not listed is refused.
constexpr SequenceRow kSequenceRows[] = {
    {Seq::SEQ_IDLE, T::RA_SEQ_STOP, SeqTarget::Fixed, Seq::SEQ_STOPPING_GROUP},
    {Seq::SEQ_IDLE, T::RA_SEQ_CMDS_IN_SEQUENCE, SeqTarget::ExecutingIfPower, 0},
    {Seq::SEQ_IDLE, T::RA_SEQ_INTERRUPT, SeqTarget::Fixed, Seq::SEQ_INTERRUPTING},
    {Seq::SEQ_EXECUTING, T::RA_SEQ_STOP, SeqTarget::Fixed, Seq::SEQ_STOPPING_GROUP},
    {Seq::SEQ_EXECUTING, T::RA_SEQ_INTERRUPT, SeqTarget::Fixed, Seq::SEQ_INTERRUPTING},
    {Seq::SEQ_EXECUTING, T::RA_SEQ_SEQUENCE_EMPTY, SeqTarget::RestState, 0},
    {Seq::SEQ_INTERRUPT_ACTIVE, T::RA_SEQ_STOP, SeqTarget::Fixed, Seq::SEQ_STOPPING_GROUP},
    {Seq::SEQ_INTERRUPT_ACTIVE, T::RA_SEQ_CONTINUE, SeqTarget::FixedIfMayRun, Seq::SEQ_CONTINUING},
    {Seq::SEQ_STOPPING_GROUP, T::RA_SEQ_STOP_COMPLETED, SeqTarget::RestState, 0},
    {Seq::SEQ_INTERRUPTING, T::RA_SEQ_STOP, SeqTarget::Fixed, Seq::SEQ_STOPPING_GROUP},
    {Seq::SEQ_INTERRUPTING, T::RA_SEQ_INTERRUPT_COMPLETED, SeqTarget::Fixed, Seq::SEQ_INTERRUPT_ACTIVE},
    {Seq::SEQ_CONTINUING, T::RA_SEQ_STOP, SeqTarget::Fixed, Seq::SEQ_STOPPING_GROUP},
    {Seq::SEQ_CONTINUING, T::RA_SEQ_CONTINUE_COMPLETED, SeqTarget::FixedIfMayRun, Seq::SEQ_EXECUTING},
};

// Enable does double duty: it starts the robot's enable and also marks the row that the
// synchronisation check applies to.
enum class PowerAction : std::uint8_t { None, Enable, Disable };

struct PowerRow {
    std::uint8_t current;
    std::uint8_t transaction;
    std::uint8_t next;
    PowerAction action;
};

// Any pair not listed is refused. An enable from POWER_NOT_ENABLED is also
// refused while a sync reaction is configured and the PLC is not
// synchronised.
constexpr PowerRow kPowerRows[] = {
    {Power::POWER_NOT_ENABLED, T::RA_POWER_ENABLE, Power::POWER_ENABLING, PowerAction::Enable},
    {Power::POWER_NOT_ENABLED, T::RA_POWER_DISABLE, Power::POWER_DISABLING, PowerAction::Disable},
    {Power::POWER_ENABLING, T::RA_POWER_ENABLE_COMPLETE, Power::POWER_ENABLED, PowerAction::None},
    {Power::POWER_ENABLING, T::RA_POWER_ERROR, Power::POWER_NOT_ENABLED, PowerAction::None},
    {Power::POWER_ENABLING, T::RA_POWER_DISABLE, Power::POWER_NOT_ENABLED, PowerAction::None},
    {Power::POWER_ENABLED, T::RA_POWER_ERROR, Power::POWER_DISABLING, PowerAction::Disable},
    {Power::POWER_ENABLED, T::RA_POWER_DISABLE, Power::POWER_DISABLING, PowerAction::Disable},
    {Power::POWER_DISABLING, T::RA_POWER_DISABLE_COMPLETE, Power::POWER_NOT_ENABLED, PowerAction::None},
    {Power::POWER_DISABLING, T::RA_POWER_ENABLE, Power::POWER_ENABLED, PowerAction::None},
};

// The first match wins, so a state and transaction pair must appear once per table. The tables
// have static lifetime, which keeps the returned pointer valid after the call.
template <std::size_t N, typename Row>
const Row* findRow(const Row (&rows)[N], std::uint8_t current, std::uint8_t transaction) {
    for (const Row& row : rows) {
        if (row.current == current && row.transaction == transaction) return &row;
    }
    return nullptr;
}

// Relies on the sequence states being consecutive, 91 to 96. A state numbered outside that run
// would be rejected before the table is searched.
bool isSequenceState(std::uint8_t state) { return state >= Seq::SEQ_IDLE && state <= Seq::SEQ_CONTINUING; }

}  // namespace

ServerStates::ServerStates(AlarmLog& log, api::ISrciManager& manager) : log_(log), manager_(manager) {
    // Starts at 1, so entry 0 keeps the false of its initialiser and becomes set only through
    // DataChangedEvent.
    for (std::size_t i = 1; i < kDataNumbers; ++i) {
        frameChanged[i] = true;
        toolChanged[i] = true;
        loadChanged[i] = true;
    }
}

// Assigns the states directly instead of running transitions, so nothing is logged and no robot
// action starts. A robot that is still enabled is noticed by the next checkFirmwarePowerState,
// which finds POWER_NOT_ENABLED here and requests a disable.
void ServerStates::resetForNewConnection() {
    riState = RiState::NOT_INITIALIZED;
    lastRiTransaction = 0;
    raSequenceState = Seq::SEQ_IDLE;
    lastRaSequenceTransaction = 0;
    previousRaSequenceState = Seq::SEQ_IDLE;
    raPowerState = Power::POWER_NOT_ENABLED;
    lastRaPowerTransaction = 0;
    operationMode = kInitialOperationMode;
}

std::uint16_t ServerStates::serverState(std::uint8_t transaction) {
    // Testing the highest range first lets two comparisons split three ranges: 210 goes to power,
    // 83 to the interface, and 116 fails both tests and falls through to the sequence.
    if (transaction > T::kLastSequenceTransaction) {
        const std::uint16_t result = serverRaPowerState(transaction);
        // Recorded after the machine has accepted, so a refused request leaves the previous
        // accepted transaction in place.
        if (result == 0) lastRaPowerTransaction = transaction;
        return result;
    }
    if (transaction <= T::kLastRiTransaction) {
        const std::uint16_t result = serverRiState(transaction);
        if (result == 0) lastRiTransaction = transaction;
        return result;
    }
    const std::uint16_t result = serverRaSequenceState(transaction);
    if (result == 0) lastRaSequenceTransaction = transaction;
    return result;
}

// RI_ERROR always leads to NOT_INITIALIZED (and changes nothing there);
// every transition not in the normal road leads to the undefined state,
// which only RI_ERROR leaves.
std::uint16_t ServerStates::serverRiState(std::uint8_t transaction) {
    const std::uint8_t current = riState;
    // Starts from the outcome for an unexpected transition; the cases below overwrite it for the
    // normal road. For example, RI_INITIALIZE in INITIALIZED matches no case and gives UNDEFINED,
    // not a repeated INITIALIZED.
    std::uint8_t next = transaction == T::RI_ERROR ? RiState::NOT_INITIALIZED : RiState::UNDEFINED;
    bool change = true;
    switch (current) {
        case RiState::NOT_INITIALIZED:
            if (transaction == T::RI_INITIALIZE) next = RiState::INITIALIZED;
            if (transaction == T::RI_ERROR) change = false;
            break;
        case RiState::INITIALIZED:
            if (transaction == T::RI_SYNCHRONIZED) next = RiState::SYNCHRONIZED;
            break;
        case RiState::SYNCHRONIZED:
            if (transaction == T::RI_NOT_SYNCHRONIZED) next = RiState::INITIALIZED;
            break;
        // Reached in UNDEFINED, where anything but RI_ERROR is ignored. RI_ERROR keeps the
        // NOT_INITIALIZED chosen above.
        default:
            if (transaction != T::RI_ERROR && current == RiState::UNDEFINED) change = false;
            break;
    }
    if (change && next != current) {
        riState = next;
        const char* pattern = "New RI state '{}' via transaction '{}'";
        if (next == RiState::NOT_INITIALIZED) {
            log_.logWarn(Layer::CmdManagement, pattern, RiToStr(next), transactionToStr(transaction));
        } else {
            log_.logInfo(Layer::CmdManagement, pattern, RiToStr(next), transactionToStr(transaction));
        }
    }
    // Runs even when the state did not change, so a sequence that has become idle since the last
    // interface transaction is still caught. It must follow the assignment, because the reaction
    // reads the new riState.
    interruptRiReaction();
    return 0;
}

// While the PLC is not synchronised, the sync reaction holds the sequence
// interrupted.
void ServerStates::interruptRiReaction() {
    if (riState == RiState::SYNCHRONIZED) return;
    // A fresh object holds 0 until the first sequence transition or reset; without this mapping,
    // reaction 2 would not recognise it as idle.
    const std::uint8_t seq = raSequenceState == 0 ? Seq::SEQ_IDLE : raSequenceState;
    // Suppose synchronisation is lost in SEQ_EXECUTING. Reaction 3 moves 92 to 95 at once.
    // Reaction 2 lets the sequence run on, and sequenceRestState later sends it to 93 instead of
    // 91 when it empties.
    if ((syncReaction == 3 && seq != Seq::SEQ_INTERRUPT_ACTIVE) || (syncReaction == 2 && seq == Seq::SEQ_IDLE)) {
        serverRaSequenceState(T::RA_SEQ_INTERRUPT);
    }
}

// Guards both ends of a continue: its start and its completion. Power must be fully enabled, so
// POWER_ENABLING is not enough, and reactions 2 and 3 additionally demand synchronisation.
bool ServerStates::sequenceMayRun() const {
    return raPowerState == Power::POWER_ENABLED &&
           (riState == RiState::SYNCHRONIZED || (syncReaction != 2 && syncReaction != 3));
}

// Chooses where a finished or stopped sequence comes to rest. Going straight to
// SEQ_INTERRUPT_ACTIVE skips SEQ_INTERRUPTING, so no interrupt is requested from the robot when
// there is nothing left to interrupt.
std::uint8_t ServerStates::sequenceRestState() const {
    return syncReaction == 2 && riState != RiState::SYNCHRONIZED ? Seq::SEQ_INTERRUPT_ACTIVE : Seq::SEQ_IDLE;
}

// Changes no state; the caller returns the code, which keeps serverState from recording the
// transaction.
std::uint16_t ServerStates::refuseSequence(std::uint8_t current, std::uint8_t transaction) {
    log_.logWarn(Layer::CmdManagement, "State change from '{}' via transaction '{}' is NOT possible", raSeqToStr(current),
                 transactionToStr(transaction));
    return SrciCode::kTransitionNotPossible;
}

std::uint16_t ServerStates::serverRaSequenceState(std::uint8_t transaction) {
    // Stored rather than just read as idle, so the 0 is replaced even if the transaction is
    // refused below.
    if (raSequenceState == 0) raSequenceState = Seq::SEQ_IDLE;
    const std::uint8_t current = raSequenceState;
    // The state is a public member, so its range is checked before use. A value outside 91 to 96
    // is logged and refused, and stays as it is.
    if (!isSequenceState(current)) {
        log_.logError(Layer::CmdManagement, "Invalid RA sequence state ({})", current);
        return refuseSequence(current, transaction);
    }
    const SequenceRow* row = findRow(kSequenceRows, current, transaction);
    if (row == nullptr) return refuseSequence(current, transaction);
    std::uint8_t next = row->next;
    switch (row->target) {
        case SeqTarget::Fixed:
            break;
        case SeqTarget::ExecutingIfPower:
            // Accepted in both cases: commands arriving without power put the sequence in
            // SEQ_INTERRUPT_ACTIVE, from where RA_SEQ_CONTINUE can start them once sequenceMayRun
            // holds.
            next = raPowerState == Power::POWER_ENABLED ? Seq::SEQ_EXECUTING : Seq::SEQ_INTERRUPT_ACTIVE;
            break;
        case SeqTarget::RestState:
            next = sequenceRestState();
            break;
        case SeqTarget::FixedIfMayRun:
            // Refuses before anything is stored, so a continue that may not start leaves
            // SEQ_INTERRUPT_ACTIVE, and one that may not complete leaves SEQ_CONTINUING.
            if (!sequenceMayRun()) return refuseSequence(current, transaction);
            break;
    }
    previousRaSequenceState = current;
    // Must come before the robot calls below: a failed call logs Fatal, which applies RI_ERROR and
    // can enter this method again through interruptRiReaction. That nested pass has to start from
    // the new state.
    raSequenceState = next;
    log_.logInfo(Layer::CmdManagement, "New RA sequence state '{}' via transaction '{}'", raSeqToStr(next),
                 transactionToStr(transaction));
    // Just the two intermediate states start a robot action; they end later through
    // RA_SEQ_INTERRUPT_COMPLETED or RA_SEQ_CONTINUE_COMPLETED. A failed start does not undo the
    // transition or change the 0 returned.
    if (next == Seq::SEQ_INTERRUPTING) {
        const api::SrciFunctionResult r = manager_.initiateInterrupt();
        if (!r.isDone()) log_.logFatal(Layer::CmdManagement, "initiateInterrupt failed: {}", r.errorCode);
    } else if (next == Seq::SEQ_CONTINUING) {
        const api::SrciFunctionResult r = manager_.initiateContinue();
        if (!r.isDone()) log_.logFatal(Layer::CmdManagement, "initiateContinue failed: {}", r.errorCode);
    }
    return 0;
}

// Keeps an executing sequence from going on without power. Other sequence states are left alone,
// so a stop or an interrupt already under way is not disturbed.
void ServerStates::interruptExecutingSequenceUnlessEnabled() {
    if (raPowerState != Power::POWER_ENABLED && raSequenceState == Seq::SEQ_EXECUTING) {
        serverRaSequenceState(T::RA_SEQ_INTERRUPT);
    }
}

std::uint16_t ServerStates::refusePower(std::uint8_t current, std::uint8_t transaction, std::uint16_t code) {
    log_.logWarn(Layer::CmdManagement, "State change from '{}' via transaction '{}' is NOT possible",
                 raPowerToStr(current), transactionToStr(transaction));
    // A refused request also enforces the power rule, so an executing sequence does not survive a
    // missing enable merely because the transaction was invalid.
    interruptExecutingSequenceUnlessEnabled();
    return code;
}

std::uint16_t ServerStates::serverRaPowerState(std::uint8_t transaction) {
    const std::uint8_t current = raPowerState;
    // The power states run from 0 to 3 and the type is unsigned, so one upper bound covers the
    // whole check.
    if (current > Power::POWER_DISABLING) {
        log_.logError(Layer::CmdManagement, "Invalid RA power state ({})", current);
        return refusePower(current, transaction, SrciCode::kTransitionNotPossible);
    }
    const PowerRow* row = findRow(kPowerRows, current, transaction);
    if (row == nullptr) return refusePower(current, transaction, SrciCode::kTransitionNotPossible);
    // Tested before the state is stored, so the refusal leaves POWER_NOT_ENABLED and the robot
    // receives no enable. Any nonzero reaction counts here, while sequenceMayRun looks at 2 and 3
    // alone.
    if (row->action == PowerAction::Enable && syncReaction != 0 && riState != RiState::SYNCHRONIZED) {
        return refusePower(current, transaction, SrciCode::kEnableNotSynchronised);
    }
    raPowerState = row->next;
    const char* pattern = "RaPowerState: {} via transaction: {}";
    if (row->next == Power::POWER_NOT_ENABLED) {
        log_.logWarn(Layer::CmdManagement, pattern, raPowerToStr(row->next), transactionToStr(transaction));
    } else {
        log_.logInfo(Layer::CmdManagement, pattern, raPowerToStr(row->next), transactionToStr(transaction));
    }
    // Has to follow the new power state, which it reads, and precede the robot action. Disabling
    // during execution thus goes 2 to 3 for power, 92 to 95 for the sequence, then
    // initiateInterrupt, then initiateDisable.
    interruptExecutingSequenceUnlessEnabled();
    if (row->action == PowerAction::Enable) {
        const api::SrciFunctionResult r = manager_.initiateEnable();
        if (!r.isDone()) log_.logFatal(Layer::CmdManagement, "initiateEnable failed: {}", r.errorCode);
    } else if (row->action == PowerAction::Disable) {
        const api::SrciFunctionResult r = manager_.initiateDisable();
        if (!r.isDone()) log_.logFatal(Layer::CmdManagement, "initiateDisable failed: {}", r.errorCode);
    }
    return 0;
}

void ServerStates::checkFirmwarePowerState() {
    api::PowerState robot;
    const api::SrciFunctionResult r = manager_.getPowerState(robot);
    // The robot's state is looked at after Done alone. NotImplemented is logged as Fatal and so
    // brings RI_ERROR, a failed query is logged as an error, and any other result leaves the
    // states for the next cycle.
    switch (r.state) {
        case api::SrciFunctionState::NotImplemented:
            log_.logFatal(Layer::CmdManagement,
                          "CheckFirmwarePowerState: Firmware function is not implemented: getPowerState");
            return;
        case api::SrciFunctionState::Error:
            log_.logError(Layer::CmdManagement, "CheckFirmwarePowerState: getPowerState failed: {}",
                          r.errorCode != 0 ? r.errorCode : SrciCode::kInternalError);
            return;
        case api::SrciFunctionState::Done:
            break;
        default:
            return;
    }
    switch (robot.state) {
        case api::PowerState::None:
            log_.logFatal(Layer::CmdManagement, "CheckFirmwarePowerState: Firmware power state is None.");
            break;
        case api::PowerState::Error:
            log_.logError(Layer::CmdManagement, "CheckFirmwarePowerState: Firmware power state is Error. {}",
                          robot.errorText);
            // Ends an enabling in POWER_NOT_ENABLED and turns POWER_ENABLED into POWER_DISABLING
            // with a disable request. In the other two states the table has no row, so the power
            // state stays.
            serverState(T::RA_POWER_ERROR);
            break;
        case api::PowerState::Enabled:
            if (raPowerState == Power::POWER_ENABLING) {
                serverState(T::RA_POWER_ENABLE_COMPLETE);
            } else if (raPowerState == Power::POWER_DISABLING) {
                serverState(T::RA_POWER_ENABLE);
            } else if (raPowerState == Power::POWER_NOT_ENABLED) {
                log_.logWarn(Layer::CmdManagement,
                             "CheckFirmwarePowerState: Firmware power state is Enabled, but the server state is "
                             "Disabled. Firmware will be disabled.");
                // Passes through POWER_DISABLING and sends a disable, since the server never asked
                // for this enable.
                serverState(T::RA_POWER_DISABLE);
            }
            break;
        case api::PowerState::Disabled:
            if (raPowerState == Power::POWER_DISABLING) {
                serverState(T::RA_POWER_DISABLE_COMPLETE);
            } else if (raPowerState == Power::POWER_ENABLING || raPowerState == Power::POWER_ENABLED) {
                // A robot that drops out of POWER_ENABLED by itself takes two polls to settle: the
                // first moves 2 to 3 and requests a disable, the next finds it disabled and moves
                // 3 to 0.
                serverState(T::RA_POWER_DISABLE);
            }
            break;
        default:
            break;
    }
}

void ServerStates::checkFirmwareInterruptState() {
    // The robot is asked only in SEQ_CONTINUING, because the left operand ends the test in every
    // other state.
    if (raSequenceState != Seq::SEQ_CONTINUING || manager_.isInterrupted()) return;
    // If sequenceMayRun fails meanwhile, the completion is refused, SEQ_CONTINUING stays and the
    // next call tries again. Calling the machine directly means the accepted transaction has to be
    // recorded here.
    if (serverRaSequenceState(T::RA_SEQ_CONTINUE_COMPLETED) == 0) {
        lastRaSequenceTransaction = T::RA_SEQ_CONTINUE_COMPLETED;
    }
}

namespace {

// Ties a data type with one flag per number to its error texts. The member pointer selects the
// array, so a new type of this sort needs a table row, not another branch.
struct NumberedKind {
    api::SrciDataChangeTypes type;
    const char* missing;
    const char* outOfRange;
    std::array<bool, ServerStates::kDataNumbers> ServerStates::*flags;
};

// The counterpart for data that exists once; its text covers the opposite mistake, a number where
// none belongs.
struct UnnumberedKind {
    api::SrciDataChangeTypes type;
    const char* numbered;
    bool ServerStates::*flag;
};

constexpr NumberedKind kNumberedKinds[] = {
    {api::SrciDataChangeTypes::Frame, "Frame number not specified", "Frame number out of range",
     &ServerStates::frameChanged},
    {api::SrciDataChangeTypes::Tool, "Tool number not specified", "Tool number out of range",
     &ServerStates::toolChanged},
    {api::SrciDataChangeTypes::Load, "Load number not specified", "Load number out of range",
     &ServerStates::loadChanged},
};

constexpr UnnumberedKind kUnnumberedKinds[] = {
    {api::SrciDataChangeTypes::DefaultDynamics, "Default dynamics data cannot have a number",
     &ServerStates::defaultDynamicsChanged},
    {api::SrciDataChangeTypes::ReferenceDynamics, "Reference dynamics data cannot have a number",
     &ServerStates::referenceDynamicsChanged},
    {api::SrciDataChangeTypes::SoftwareLimits, "Soft limits cannot have a number", &ServerStates::softLimitsChanged},
};

}  // namespace

// A type found in neither table sets no flag and throws nothing. Both loops check the number
// before writing.
void ServerStates::DataChangedEvent(api::SrciDataChangeTypes type, std::uint8_t number) {
    for (const NumberedKind& kind : kNumberedKinds) {
        if (kind.type != type) continue;
        // Must precede the range check: 255 is also above 19 and would otherwise be reported as
        // out of range instead of missing.
        if (number == kNoNumber) throw std::invalid_argument(kind.missing);
        if (number >= kDataNumbers) throw std::out_of_range(kind.outOfRange);
        (this->*kind.flags)[number] = true;
        return;
    }
    for (const UnnumberedKind& kind : kUnnumberedKinds) {
        if (kind.type != type) continue;
        if (number != kNoNumber) throw std::invalid_argument(kind.numbered);
        this->*kind.flag = true;
        return;
    }
}

}  // namespace srci
