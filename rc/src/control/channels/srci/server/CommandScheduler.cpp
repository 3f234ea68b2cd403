/*
 * Runs one scheduling cycle over the command register: it sorts the live commands, passes each
 * through admission, validation, choice of sequence and arbitration, then calls its handler and
 * reports the new state. The primary and secondary sequences each have one owner, the command
 * whose handler is called, while parallel commands run beside them. Moves behind the owner may be
 * handed to the path planner early. State in s_ lasts across cycles, cycle_ is rebuilt in each
 * one, and updateCmd is the place where a command's state and codes change and its response is
 * queued. After the commands come supervision, status bits and positions.
 */
#include "control/channels/srci/server/CommandScheduler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "control/channels/srci/Conversions.h"
#include "control/channels/srci/SequencePayload.h"
#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/SrciText.h"
#include "control/channels/srci/server/MotionErrors.h"
#include "control/channels/srci/server/ResponsePayloads.h"

namespace srci {

using SRCITypes::ACR::ACREntries;
namespace ACR = SRCITypes::ACR;
namespace Seq = RaSequenceState;
namespace T = Transaction;
using api::Layer;
using api::MessageType;
using api::Severity;

namespace {

constexpr Layer kLayer = Layer::CmdManagement;
constexpr std::uint8_t kPrimary = 0;
constexpr std::uint8_t kSecondary = 1;
constexpr std::size_t kListenerByte = 4;  // of the trigger header
constexpr std::uint32_t kClear = SrciCommandResponse::kClearCode;

bool isFinal(std::uint8_t state) { return state == ACR::DONE || state == ACR::ABORTED || state == ACR::ERROR; }
bool isMove(std::uint16_t type) { return type >= CmdType::kFirstMove && type <= CmdType::kLastMove; }
bool isJogOrReturn(std::uint16_t type) { return type == CmdType::kGroupJog || type == CmdType::kReturnToPrimary; }
// Modes 0 and 1 queue in the primary sequence and 7 and 8 in the secondary one; 1 and 8 also push
// out older commands of their sequence. Modes 2, 3 and 9 run beside the sequences, unless the
// command already owns the current one.
bool isPrimaryMode(std::uint8_t mode) { return mode == 0 || mode == 1; }
bool isSecondaryMode(std::uint8_t mode) { return mode == 7 || mode == 8; }
bool abortsOlder(std::uint8_t mode) { return mode == 1 || mode == 8; }
bool isParallelMode(std::uint8_t mode) { return mode == 2 || mode == 3 || mode == 9; }
bool isNew(const ACREntries& e) { return e.cmdActive.state == ACR::CREATED; }
bool isInterruptInfo(std::uint32_t code) {
    return code >= SchedulerCode::kInterrupted && code <= SchedulerCode::kInterruptedSingleStep;
}
// 0 keeps the stored code, 255 clears it, anything else replaces it.
template <typename Code>
void applyCode(Code& stored, std::uint32_t code) {
    if (code == kClear) {
        stored = 0;
    } else if (code != 0) {
        stored = static_cast<Code>(code);
    }
}

}  // namespace

CommandScheduler::CommandScheduler(AlarmLog& log, ServerStates& states, CommandDispatch& dispatch,
                                   api::ISrciManager& manager, const ConnectionSettings& settings,
                                   const api::SrciConfiguration& configuration, bool& collisionLatch)
    : log_(log),
      states_(states),
      dispatch_(dispatch),
      manager_(manager),
      settings_(settings),
      configuration_(configuration),
      collisionLatch_(collisionLatch) {}

void CommandScheduler::reset() {
    // The reported states go together with the scheduler's own, as updateCmd would otherwise show
    // the PLC a state from before the reset.
    s_ = SchedulerState{};
    reported_.fill(0);
}

std::uint8_t CommandScheduler::seqState() const {
    // A state of 0 means none has been set yet and is read as idle.
    return states_.raSequenceState == 0 ? Seq::SEQ_IDLE : states_.raSequenceState;
}

bool CommandScheduler::ownedByOther(std::uint8_t sequence, std::uint8_t id) const {
    // Values of 0 or less are marks and not command ids, so they count as no owner.
    const std::int16_t owner = s_.activeCmdId[sequence];
    return owner > 0 && owner != id;
}

void CommandScheduler::robotTaskManager(ServerData& data, SequencePayload& responses) {
    // The two pointers let the helpers reach this call's data without passing it along, so none of
    // them may run before this point.
    data_ = &data;
    responses_ = &responses;
    // The order list comes first, because the wait check in prepareStep, the main loop and the
    // abort and rebuffer helpers all walk it.
    genCmdExecOrderList();
    serveFastStops();
    prepareStep();
    for (std::size_t k = 0; k < s_.execOrderList.size() && s_.execOrderList[k] != 0 && !cycle_.stop; ++k) {
        handleEntry(s_.execOrderList[k]);
    }
    // Set when a sequence number is out of range. The rest of the cycle is left out, so status
    // bits and positions keep their last values.
    if (cycle_.stop) return;
    finishOwner();
    followExchangeConfig();
    watchFillLevel();
    superviseSequence();
    watchPrimaryPosition();
    completeInterrupt();
    // Taken once after the commands have run, so that the status bits and the speed override
    // describe the same moment.
    const api::CyclicStatesData flags = manager_.getCyclicStatesData();
    writeStatusBits(flags);
    writeSpeedOverride(flags);
    writeCyclicPositions();
}

void CommandScheduler::genCmdExecOrderList() {
    const Register& acr = data_->acr;
    std::array<std::uint8_t, ACR::kMaxCmdId> list{};
    std::size_t count = 0;
    for (std::uint8_t id = 1; id <= ACR::kMaxCmdId; ++id) {
        const ACREntries& e = acr[id];
        // Finished commands stay in the register but get no more turns. An EMPTY entry is listed
        // if its buffer was just created, and admit then moves it to BUFFERED.
        const bool live = e.state != ACR::EMPTY && !isFinal(e.state);
        if (live || (e.state == ACR::EMPTY && isNew(e))) list[count++] = id;
    }
    s_.execOrderCount = static_cast<std::uint16_t>(count);
    // Priority first, then arrival; a stable insertion sort in place.
    auto before = [&acr](std::uint8_t a, std::uint8_t b) {
        // The smaller priority number runs first. With (prio, order) pairs of (1, 7), (0, 9) and
        // (1, 3) the result is (0, 9), (1, 3), (1, 7).
        if (acr[a].cmd.prio != acr[b].cmd.prio) return acr[a].cmd.prio < acr[b].cmd.prio;
        return acr[a].cmdActive.orderNum < acr[b].cmdActive.orderNum;
    };
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint8_t id = list[i];
        std::size_t j = i;
        for (; j > 0 && before(id, list[j - 1]); --j) list[j] = list[j - 1];
        list[j] = id;
    }
    // Unused places stay 0, which ends the walks over the list. A full list has no 0, so those
    // loops also test the size.
    s_.execOrderList = list;
}

// FastStops the telegram side counted interrupt the sequence; a stopping
// group completes once the planner has run empty.
void CommandScheduler::serveFastStops() {
    const std::uint8_t st = seqState();
    // The count stays above zero until a stop or interrupt command has finished, see
    // countFinishedStop. Until then no move is planned and no buffered command becomes owner.
    if (data_->pendingFastStops != 0) {
        if (st == Seq::SEQ_INTERRUPT_ACTIVE || st == Seq::SEQ_STOPPING_GROUP) {
            log_.logWarn(kLayer, "FastStop received. Already interrupted!");
        } else if (st != Seq::SEQ_IDLE && st != Seq::SEQ_INTERRUPTING) {
            log_.logWarn(kLayer, "FastStop received. Interrupting!");
            request(T::RA_SEQ_INTERRUPT);
        }
    } else if (st == Seq::SEQ_STOPPING_GROUP && manager_.isPathPlannerEmpty()) {
        request(T::RA_SEQ_STOP_COMPLETED);
    }
}

void CommandScheduler::prepareStep() {
    // Must come before the wait check, whose result is stored in the fresh record.
    cycle_ = Cycle{};
    cycle_.waitOk = handleWaitForNrOfCmd();
    states_.checkFirmwarePowerState();
    if (seqState() == Seq::SEQ_CONTINUING) states_.checkFirmwareInterruptState();
}

void CommandScheduler::handleEntry(std::uint8_t id) {
    // Cleared for each command, so that a response cannot carry bytes of the command handled
    // before it.
    response_.fill(0);
    responseLength_ = 0;
    // Each stage may end the command's turn. Skip leaves without afterRun, so the tracking of
    // EnableRobot and ExchangeConfig does not see a turn that stopped early.
    if (admit(id) != Turn::Continue) return;
    if (checkCall(id) != Turn::Continue) return;
    if (chooseSequence(id) != Turn::Continue) return;
    const Turn turn = arbitrate(id);
    if (turn == Turn::Skip) return;
    if (turn == Turn::Done) {
        afterRun(id);
        return;
    }
    if (belongsToCurrent(id)) {
        runSequenceCommand(id);
    } else if (isParallelMode(data_->acr[id].cmd.execMode)) {
        runParallelCommand(id);
    }
    afterRun(id);
}

void CommandScheduler::refuse(std::uint8_t id, std::uint16_t code) {
    updateCmd(id, ACR::ERROR, code, 0, 0, response_.data(), 0);
}

CommandScheduler::Turn CommandScheduler::admit(std::uint8_t id) {
    ACREntries& e = data_->acr[id];
    // Done before the checks, so that a refusal applies to a command which has already been
    // buffered and reported.
    if (e.state == ACR::EMPTY) updateCmd(id, ACR::BUFFERED, 0, 0, 0, response_.data(), 0);
    if (e.cmd.execMode > 9 || e.triggerHeader[kListenerByte] != 0) {
        refuse(id, SchedulerCode::kExecModeOrTrigger);
        return Turn::Skip;
    }
    // One EnableRobot at a time: afterRun records the id while the command is live and frees it at
    // the end. The same id passes, as it is the running command itself.
    if (e.cmd.type == CmdType::kEnableRobot && s_.enableCmdId != 0 && s_.enableCmdId != id) {
        refuse(id, SchedulerCode::kSecondEnable);
        return Turn::Skip;
    }
    return Turn::Continue;
}

CommandScheduler::Turn CommandScheduler::checkCall(std::uint8_t id) {
    ACREntries& e = data_->acr[id];
    if (!isNew(e)) return Turn::Continue;
    CommandFlags flags;
    // A dry run for each newly received buffer. The handler gets a copy of the payload and its
    // answer goes to scratch_, so nothing but the codes can reach the PLC from here.
    flags.validateOnly = true;
    payloadCopy_ = e.cmdActive.data;
    const DispatchOutcome out = dispatch_.serverTask(payloadCopy_.data(), e.cmd.type, id, flags, scratch_.data());
    if (!out.error) return Turn::Continue;
    // Still BUFFERED means nothing is running yet, so the command can end in ERROR at once.
    if (e.state == ACR::BUFFERED) {
        updateCmd(id, ACR::ERROR, out.errorCode, out.warningCode, out.infoCode, response_.data(), 0);
        return Turn::Skip;
    }
    // An update of a running command that fails its check stops the command.
    updateCmd(id, ACR::ABORT_REQUEST, out.errorCode, out.warningCode, out.infoCode, response_.data(), 0);
    return Turn::Continue;
}

CommandScheduler::Turn CommandScheduler::chooseSequence(std::uint8_t id) {
    ACREntries& e = data_->acr[id];
    // Jog and ReturnToPrimary are forced into mode 7 whatever the PLC asked for. The mode is
    // written to the register entry, so the later mode tests, including those of the abort helper,
    // treat them as secondary commands.
    if (isJogOrReturn(e.cmd.type)) e.cmd.execMode = 7;
    if (current() != kPrimary) return Turn::Continue;
    // Jog and ReturnToPrimary pass, because admitJogOrReturn can bring about the change to the
    // secondary sequence by itself.
    if (isSecondaryMode(e.cmd.execMode) && !isJogOrReturn(e.cmd.type)) {
        log_.logWarn(kLayer, "sec seq CMD received while in prim seq");
        refuse(id, SchedulerCode::kSecondaryInPrimary);
        return Turn::Skip;
    }
    // A primary command with no owner before it starts new work, so the saved context is outdated;
    // dropping it lets the next switch save a fresh one.
    if (isPrimaryMode(e.cmd.execMode) && s_.activeCmdId[kPrimary] <= 0) s_.primaryContextSaved = false;
    return Turn::Continue;
}

CommandScheduler::Turn CommandScheduler::arbitrate(std::uint8_t id) {
    ACREntries& e = data_->acr[id];
    // While a jog or ReturnToPrimary holds the secondary sequence, other secondary commands and
    // SetSequence are refused, as they would change the sequence under it.
    if (s_.magicalCmdId != 0 && s_.magicalCmdId != id &&
        (isSecondaryMode(e.cmd.execMode) || e.cmd.type == CmdType::kSetSequence)) {
        log_.logWarn(kLayer, "sec seq CMD received while magical CMD active (Jog, ReturnToPrimary, Freedrive, ...)");
        refuse(id, SchedulerCode::kMagicalCommandActive);
        return Turn::Skip;
    }
    if (requestSequenceChange(id) == Turn::Skip) return Turn::Skip;
    // A primary command that waits during the secondary sequence means there is work to return to.
    // The primary sequence then stays interrupted after the change back and is not reset to idle.
    if (s_.recoverIdleOnReturn && current() == kSecondary && isPrimaryMode(e.cmd.execMode)) {
        s_.recoverIdleOnReturn = false;
        log_.logWarn(kLayer,
                     "prim seq CMD received while in sec seq. setting state to INTERRUPTED when going back to primary");
        return Turn::Skip;
    }
    // Comes after the sequence change, so that a jog which had to wait for the secondary sequence
    // is admitted once current() has changed.
    if (isJogOrReturn(e.cmd.type) && s_.magicalCmdId == 0) return admitJogOrReturn(id);
    return Turn::Continue;
}

CommandScheduler::Turn CommandScheduler::requestSequenceChange(std::uint8_t id) {
    if (s_.requestedSequence == current()) {
        s_.sequenceChangeLogged = false;
        return Turn::Continue;
    }
    const std::uint8_t st = seqState();
    // The state the request found is remembered once: the interrupt asked
    // for below changes it.
    if (!s_.sequenceChangeLogged) {
        log_.logInfo(kLayer, "Sequence change requested");
        s_.sequenceChangeLogged = true;
        // If the primary sequence was idle, the interrupt needed for the change would leave it
        // interrupted afterwards. The note lets switchSequence bring it back to idle on return.
        if (s_.requestedSequence == kSecondary) s_.recoverIdleOnReturn = st == Seq::SEQ_IDLE;
    }
    // Leaving the secondary sequence first asks all its commands to abort. The switch below waits
    // until the owner is gone, which can take several cycles.
    if (current() == kSecondary && s_.activeCmdId[kSecondary] > 0) {
        sequenceAbortCmdHelper(true, id, false, true, true);
    }
    if (st != Seq::SEQ_INTERRUPT_ACTIVE && st != Seq::SEQ_INTERRUPTING) request(T::RA_SEQ_INTERRUPT);
    if (s_.requestedSequence > kSecondary) {
        log_.logError(kLayer, "requested sequence number larger than 1!");
        cycle_.stop = true;
        return Turn::Skip;
    }
    // The state is read again, since the request above may have changed it. Until both conditions
    // hold, this is tried again with each command that gets here.
    if (seqState() == Seq::SEQ_INTERRUPT_ACTIVE && s_.activeCmdId[kSecondary] <= 0) switchSequence(id);
    return Turn::Continue;
}

void CommandScheduler::switchSequence(std::uint8_t id) {
    s_.currentSequence = s_.requestedSequence;
    s_.activeCmdId[kSecondary] = SchedulerState::kNoOwner;
    log_.logInfo(kLayer, "Sequence change executed. New sequence: {}", s_.currentSequence);
    // The command whose turn made the switch does not run in the same cycle; runSequenceCommand
    // returns early for it.
    cycle_.switchedWith = id;
    if (s_.currentSequence == kSecondary) {
        // A context that is still valid is kept, so repeated changes do not replace the point
        // where the primary work was left with a later position.
        if (!s_.primaryContextSaved) savePrimaryContext();
        const std::int16_t owner = s_.activeCmdId[kPrimary];
        s_.returnTarget = SchedulerState::ReturnTarget{};
        // An interrupted move gives its own target as the place to return to. Without one, the
        // saved position is filled in and valid stays false, so a reader can tell the two apart.
        if (owner > 0 && isMove(data_->acr[owner].cmd.type)) {
            s_.returnTarget.valid = true;
            s_.returnTarget.target = data_->acr[owner].target;
        } else {
            s_.returnTarget.target.isJoint = false;
            s_.returnTarget.target.joint = s_.saved.position.joint;
            s_.returnTarget.target.cartesian = s_.saved.position.cartesian;
        }
        // Moves planned for the primary sequence are to leave the planner, so their entries go
        // back to BUFFERED and can be planned again after the return.
        manager_.initiateClearPathPlanner();
        rebufferPlanned();
    } else if (s_.recoverIdleOnReturn) {
        s_.recoverIdleOnReturn = false;
        // Both requests are needed: the stop leaves the interrupted state and its completion leads
        // to idle.
        request(T::RA_SEQ_STOP);
        request(T::RA_SEQ_STOP_COMPLETED);
        log_.logWarn(kLayer, "Switched to primary and recovering IDLE state");
    }
}

void CommandScheduler::savePrimaryContext() {
    SchedulerState::SavedContext& c = s_.saved;
    api::SrciFunctionResult r = manager_.getFrameData(s_.activeFrameNo, c.frame);
    if (!r.isDone()) log_.logFatal(kLayer, "RobotTaskManager: getFrameData failed : {}", r.errorCode);
    // Needs the frame read just before, which names its reference frame.
    r = manager_.getFrameData(c.frame.referenceFrame, c.referenceFrame);
    if (!r.isDone()) log_.logFatal(kLayer, "RobotTaskManager: getFrameData [ref] failed : {}", r.errorCode);
    r = manager_.getToolData(s_.activeToolNo, c.tool);
    if (!r.isDone()) log_.logFatal(kLayer, "RobotTaskManager: getToolData failed : {}", r.errorCode);
    r = manager_.getLoadData(1, c.load);
    if (!r.isDone()) log_.logFatal(kLayer, "RobotTaskManager: getLoadData failed : {}", r.errorCode);
    r = manager_.getActualPosition(s_.activeFrameNo, s_.activeToolNo, c.position);
    if (!r.isDone()) log_.logFatal(kLayer, "RobotTaskManager: getActualPosition failed: {}", r.errorCode);
    c.frameNo = s_.activeFrameNo;
    c.toolNo = s_.activeToolNo;
    c.loadNo = 1;
    // Remembered so that sequenceFlags can tell this command's handler that it resumes interrupted
    // work.
    s_.interruptedPrimaryCmdId = s_.activeCmdId[kPrimary];
    s_.primaryContextSaved = true;
}

CommandScheduler::Turn CommandScheduler::admitJogOrReturn(std::uint8_t id) {
    const ACREntries& e = data_->acr[id];
    const std::uint8_t st = seqState();
    if (ownedByOther(kSecondary, id)) {
        refuse(id, SchedulerCode::kSecondaryOwned);
        return Turn::Skip;
    }
    if (current() == kPrimary) {
        const std::int16_t owner = s_.activeCmdId[kPrimary];
        // From the primary sequence, the change needs either no owner or an owner already held by
        // an interrupt. A jog against a moving owner gets its own code; other cases get the
        // general one.
        if (owner > 0 && st != Seq::SEQ_INTERRUPT_ACTIVE) {
            if (isMove(data_->acr[owner].cmd.type) && e.cmd.type == CmdType::kGroupJog) {
                log_.logWarn(kLayer, "ERROR_JOG_DURING_ACTIVE_MOVE");
                refuse(id, SchedulerCode::kJogDuringActiveMove);
            } else {
                log_.logWarn(kLayer, "ERROR_CMD_REQUIRES_ACTIVE_INTERRUPT");
                refuse(id, SchedulerCode::kRequiresActiveInterrupt);
            }
            return Turn::Skip;
        }
        // Asks for the change on the command's behalf. autoSecondary records that the PLC did not
        // choose it, so ownerBookkeeping changes back when the command ends.
        s_.requestedSequence = kSecondary;
        s_.autoSecondary = true;
        return Turn::Skip;  // waits for the switch
    }
    // In a secondary sequence the PLC chose itself, ReturnToPrimary is refused while interrupted.
    // After an automatic change the interrupt is expected, because the change required it.
    if (st == Seq::SEQ_INTERRUPT_ACTIVE && e.cmd.type == CmdType::kReturnToPrimary && !s_.autoSecondary) {
        log_.logWarn(kLayer, "ERROR_CMD_REQUIRES_NO_ACTIVE_INTERRUPT");
        refuse(id, SchedulerCode::kRequiresNoActiveInterrupt);
        return Turn::Skip;
    }
    // The change left the sequence interrupted, and the command needs it to run.
    if (st == Seq::SEQ_INTERRUPT_ACTIVE) request(T::RA_SEQ_CONTINUE);
    s_.magicalCmdId = id;
    return Turn::Continue;
}

bool CommandScheduler::belongsToCurrent(std::uint8_t id) const {
    const std::uint8_t mode = data_->acr[id].cmd.execMode;
    const std::uint8_t sq = current();
    // The owner belongs here whatever its mode. An owner whose mode becomes 9 thus still reaches
    // callOwner, which passes the abort on to its handler, and is not run as a parallel command.
    return (isPrimaryMode(mode) && sq == kPrimary) || (isSecondaryMode(mode) && sq == kSecondary) ||
           s_.activeCmdId[sq] == id;
}

void CommandScheduler::runSequenceCommand(std::uint8_t id) {
    // Counted even if the command does nothing this cycle; superviseSequence takes a count of zero
    // as an empty sequence.
    ++cycle_.processed;
    if (seqState() == Seq::SEQ_IDLE) {
        // Single step, a pending FastStop or another operation mode starts the sequence
        // interrupted, so the command is queued but held.
        const bool run = states_.operationMode == 4 && !s_.singleStep && data_->pendingFastStops == 0;
        request(run ? T::RA_SEQ_CMDS_IN_SEQUENCE : T::RA_SEQ_INTERRUPT);
    }
    if (cycle_.switchedWith == id) return;
    // Comes before takeOwnership: the older owner has to finish before this command can follow it.
    // Repeating it each cycle does no harm, as commands already in ABORT_REQUEST are just counted.
    if (abortsOlder(data_->acr[id].cmd.execMode)) sequenceAbortCmdHelper(current() == kSecondary, id, true, false, false);
    takeOwnership(id);
    if (lookAhead(id) == Turn::Skip) return;
    callOwner(id);
}

void CommandScheduler::takeOwnership(std::uint8_t id) {
    const ACREntries& e = data_->acr[id];
    std::int16_t& owner = s_.activeCmdId[current()];
    if (owner > 0) return;
    // A pending FastStop keeps buffered commands from starting, while one already in the planner
    // or being aborted may still take over to be finished.
    const bool mayOwn = (e.state == ACR::BUFFERED && data_->pendingFastStops == 0) || e.state == ACR::IN_PLANNER ||
                        e.state == ACR::ABORT_REQUEST;
    if (!mayOwn) return;
    log_.logDebug(kLayer, "active cmd id changed ({} -> {})", owner, id);
    owner = id;
    // Each new owner interrupts the sequence, which gives one command per step.
    if (s_.singleStep) {
        log_.logDebug(kLayer, "single step mode active, interrupting...");
        if (seqState() != Seq::SEQ_INTERRUPT_ACTIVE) request(T::RA_SEQ_INTERRUPT);
    }
}

// Moves go to the planner ahead of their turn as long as every one before
// them blends, so that the planner can blend them; anything else ends the
// look-ahead behind it.
CommandScheduler::Turn CommandScheduler::lookAhead(std::uint8_t id) {
    const ACREntries& e = data_->acr[id];
    const bool move = isMove(e.cmd.type);
    if (!move) cycle_.nonMoveSeen = true;
    // Take the owner move A, then move B, a non-move C and move D. A keeps waitOk, B is planned, C
    // sets nonMoveSeen and clears waitOk, and D stays BUFFERED. If the owner is no move, nothing
    // behind it is planned.
    if (s_.activeCmdId[current()] == id) {
        if (move) {
            cycle_.nonMoveSeen = false;
        } else {
            cycle_.waitOk = false;
        }
    } else if (abortsOlder(e.cmd.execMode)) {
        cycle_.waitOk = false;
        return Turn::Skip;
    } else {
        cycle_.waitOk = cycle_.waitOk && !cycle_.nonMoveSeen;
    }
    // Also false when prepareStep decided to wait for more commands; then not even the owner's
    // move is planned in this cycle.
    if (!cycle_.waitOk) return Turn::Continue;
    if (data_->pendingFastStops > 0) {
        cycle_.waitOk = false;
    } else if (move && e.state == ACR::BUFFERED) {
        planMove(id);
    }
    return Turn::Continue;
}

CommandFlags CommandScheduler::sequenceFlags(const ACREntries& e, std::uint8_t id) const {
    const std::uint8_t st = seqState();
    CommandFlags flags;
    flags.interruptActive = st == Seq::SEQ_INTERRUPT_ACTIVE || st == Seq::SEQ_INTERRUPTING;
    flags.resumesInterruptedPrimary = s_.interruptedPrimaryCmdId == id;
    flags.abortRequested = e.state == ACR::ABORT_REQUEST;
    return flags;
}

void CommandScheduler::planMove(std::uint8_t id) {
    const ACREntries& e = data_->acr[id];
    log_.logInfo(kLayer, "Calling server task to add Move CMD (type: {} ({}), cmdID: {}) to planner",
                 cmdTypeToString(e.cmd.type), e.cmd.type, id);
    CommandFlags flags = sequenceFlags(e, id);
    // Handing over to the planner counts as the first call of the move. The handler's payload goes
    // to scratch_, and the PLC keeps the state it last saw, as updateCmd hides IN_PLANNER.
    flags.firstCall = true;
    flags.addToPlanner = true;
    payloadCopy_ = e.cmdActive.data;
    const DispatchOutcome out = dispatch_.serverTask(payloadCopy_.data(), e.cmd.type, id, flags, scratch_.data());
    if (!out.error) {
        log_.logInfo(kLayer, "{} (cmdID: {}) buffered: {} -> {}", cmdTypeToString(e.cmd.type), id,
                     cmdStateToStr(e.state), cmdStateToStr(ACR::IN_PLANNER));
        updateCmd(id, ACR::IN_PLANNER, 0, 0, 0, response_.data(), 0);
        return;
    }
    updateCmd(id, ACR::ERROR, out.errorCode, out.warningCode, 0, response_.data(), 0);
    // A refused move must give up the sequence, or the commands behind it would wait for an owner
    // that has ended.
    std::int16_t& owner = s_.activeCmdId[current()];
    if (owner == id) owner = SchedulerState::kNoOwner;
}

void CommandScheduler::callOwner(std::uint8_t id) {
    ACREntries& e = data_->acr[id];
    if (s_.activeCmdId[current()] != id) return;
    // A buffered move is not in the planner yet, so its handler has nothing to follow.
    if (e.state == ACR::BUFFERED && isMove(e.cmd.type)) return;
    CommandFlags flags = sequenceFlags(e, id);
    // Mode 9 asks for the abort through the command itself, ABORT_REQUEST comes from the
    // scheduler; the handler sees the same flag for both.
    flags.abortRequested = e.cmd.execMode == 9 || e.state == ACR::ABORT_REQUEST;
    flags.firstCall = isNew(e);
    payloadCopy_ = e.cmdActive.data;
    DispatchOutcome out = dispatch_.serverTask(payloadCopy_.data(), e.cmd.type, id, flags, response_.data());
    // Marks the buffer as used, so firstCall is false from the next call on until the entry is set
    // to CREATED again.
    e.cmdActive.state = ACR::BUFFER_TAKEN;

    std::uint8_t newState = e.state;
    bool reportedAborted = false;
    std::int16_t& owner = s_.activeCmdId[current()];
    // The order decides when several flags are set: error, then aborted, interrupted, done and
    // busy. If none applies the state stays, so a command in ABORT_REQUEST whose handler is still
    // busy remains there.
    if (out.error) {
        newState = ownerHandlerError(id, out);
    } else if (out.aborted) {
        // A mode 9 command has reached its goal once the abort is complete, hence DONE and not
        // ABORTED.
        newState = e.cmd.execMode == 9 ? ACR::DONE : ACR::ABORTED;
        reportedAborted = true;
        owner = SchedulerState::kOwnerFinished;
    } else if (out.interrupted && !flags.abortRequested) {
        newState = ACR::INTERRUPTED;
    } else if (out.done) {
        newState = ACR::DONE;
        owner = SchedulerState::kOwnerFinished;
    } else if (out.busy && !flags.abortRequested) {
        newState = ACR::ACTIVE;
    }
    // The info step compares with the codes still stored in the entry, and the bookkeeping may
    // replace newState, so both come before updateCmd stores and sends them.
    addInterruptInfo(e, newState, out);
    ownerBookkeeping(id, newState, reportedAborted);
    updateCmd(id, newState, out.errorCode, out.warningCode, out.infoCode, response_.data(), out.length);
}

// A failing owner goes back to BUFFERED: a motion command stops the group
// and reports its code as info, anything else interrupts and reports it as
// a warning.
std::uint8_t CommandScheduler::ownerHandlerError(std::uint8_t id, DispatchOutcome& out) {
    const ACREntries& e = data_->acr[id];
    const std::uint16_t code = out.errorCode;
    if (isMove(e.cmd.type) || e.cmd.type == CmdType::kGroupJog) {
        const auto& texts = ErrorTexts();
        const auto text = texts.find(code);
        if (text != texts.end()) {
            log_.logError(kLayer, MessageType::RA, code, 0, 0, text->second);
        } else {
            log_.logError(kLayer, MessageType::RA, code, 0, 0, "Error in motion command ({})",
                          fmt::errorCodeToString(code));
        }
        // A group already stopping is not stopped again, so the planner is not cleared twice for
        // one stop.
        if (seqState() != Seq::SEQ_STOPPING_GROUP) {
            request(T::RA_SEQ_STOP);
            manager_.initiateClearPathPlanner();
        }
        // The planner is to be emptied, so the other planned moves must not stay marked as
        // planned.
        rebufferPlanned();
        out.infoCode = code;
        cycle_.waitOk = false;
    } else {
        out.warningCode = code;
        log_.logWarn(kLayer, "Warning code: {}", fmt::errorCodeToString(code));
        request(T::RA_SEQ_INTERRUPT);
    }
    // A stored error code would make updateCmd report the command as failed. The handler's code
    // travels as info or warning, and 0 leaves the stored error as it is.
    out.errorCode = 0;
    return ACR::BUFFERED;
}

void CommandScheduler::addInterruptInfo(const ACREntries& e, std::uint8_t newState, DispatchOutcome& out) {
    const bool noInfo = out.infoCode == 0 || out.infoCode == kClear;
    // An info code set by the handler is kept; just an empty one or an earlier interrupt code may
    // be replaced.
    const bool storedReplaceable = e.infoCode == 0 || isInterruptInfo(e.infoCode);
    if (noInfo && e.cmd.type != CmdType::kGroupJog && storedReplaceable && out.interrupted) {
        // A robot that is not enabled is named first, as that explains the stop better than the
        // interrupted sequence does.
        if (states_.raPowerState != RaPowerState::POWER_ENABLED) {
            out.infoCode = SchedulerCode::kInterruptedNotEnabled;
        } else if (seqState() == Seq::SEQ_INTERRUPT_ACTIVE) {
            out.infoCode = s_.singleStep ? SchedulerCode::kInterruptedSingleStep : SchedulerCode::kInterrupted;
        }
    }
    // Once the command is active again the old interrupt info no longer holds. The clear code is
    // needed, because 0 would leave it stored.
    if (newState == ACR::ACTIVE && isInterruptInfo(e.infoCode) && (out.infoCode == 0 || isInterruptInfo(out.infoCode))) {
        out.infoCode = kClear;
    }
}

void CommandScheduler::ownerBookkeeping(std::uint8_t id, std::uint8_t& newState, bool reportedAborted) {
    ACREntries& e = data_->acr[id];
    const bool abortedByMode = reportedAborted && e.cmd.execMode == 9;
    if (s_.magicalCmdId == id) {
        // A jog aborted by the scheduler goes back to BUFFERED and keeps its hold on the secondary
        // sequence, so its register entry is not finished.
        const bool jogBack = reportedAborted && !abortedByMode && e.cmd.type == CmdType::kGroupJog &&
                             e.state == ACR::ABORT_REQUEST;
        if (jogBack) {
            newState = ACR::BUFFERED;
        } else if (newState == ACR::DONE || newState == ACR::ERROR || (reportedAborted && !abortedByMode)) {
            // The secondary sequence was entered for this command alone, so the primary one is
            // requested again when it ends.
            if (s_.autoSecondary) s_.requestedSequence = kPrimary;
            // The robot is back where the primary work was left, so the saved context has served
            // its purpose. After a failed return it is kept for another try.
            if (e.cmd.type == CmdType::kReturnToPrimary && newState == ACR::DONE) s_.primaryContextSaved = false;
            s_.autoSecondary = false;
            s_.magicalCmdId = 0;
        }
    }
    // Once the interrupted command runs again or has ended, later calls must not be told that they
    // resume it.
    if (s_.interruptedPrimaryCmdId == id &&
        (newState == ACR::DONE || newState == ACR::ABORTED || newState == ACR::ERROR || newState == ACR::ACTIVE)) {
        s_.interruptedPrimaryCmdId = 0;
    }
    if (isPrimaryMode(e.cmd.execMode) && isMove(e.cmd.type) && newState == ACR::ACTIVE) s_.primaryContextSaved = false;
}

void CommandScheduler::runParallelCommand(std::uint8_t id) {
    ACREntries& e = data_->acr[id];
    // No interrupt flag is passed: parallel commands run beside the sequences and have no part in
    // their ownership.
    CommandFlags flags;
    flags.abortRequested = e.cmd.execMode == 9 || e.state == ACR::ABORT_REQUEST;
    flags.firstCall = isNew(e);
    payloadCopy_ = e.cmdActive.data;
    const DispatchOutcome out = dispatch_.serverTask(payloadCopy_.data(), e.cmd.type, id, flags, response_.data());
    e.cmdActive.state = ACR::BUFFER_TAKEN;
    std::uint8_t newState = e.state;
    if (out.error) {
        // Unlike an owner, a failing parallel command ends in ERROR and is not buffered again.
        newState = ACR::ERROR;
    } else if (out.aborted) {
        newState = e.cmd.execMode == 9 ? ACR::DONE : ACR::ABORTED;
    } else if (out.done) {
        if (e.cmd.type == CmdType::kGroupInterrupt || e.cmd.type == CmdType::kGroupStop) countFinishedStop();
        // Mode 3 stays ACTIVE after done, so it remains in the order list and its handler is
        // called again in the next cycle.
        newState = e.cmd.execMode == 3 ? ACR::ACTIVE : ACR::DONE;
    } else if (out.busy && !flags.abortRequested) {
        newState = ACR::ACTIVE;
    }
    updateCmd(id, newState, out.errorCode, out.warningCode, out.infoCode, response_.data(), out.length);
}

void CommandScheduler::countFinishedStop() {
    std::uint8_t& fastStops = data_->pendingFastStops;
    // The counter is an unsigned byte: taking one from 0 would give 255 and block planning for 255
    // further stop commands.
    if (fastStops == 0) {
        log_.logWarn(kLayer, "FastStop not decremented as it would overflow to 255. More stopping CMDs than FastStop "
                             "changes received");
        return;
    }
    --fastStops;
    log_.logWarn(kLayer, "GroupStop/Interrupt done -> FastStop decremented {}", fastStops);
}

void CommandScheduler::afterRun(std::uint8_t id) {
    const ACREntries& e = data_->acr[id];
    // Seen anew in each cycle; when no ExchangeConfig is active any more, followExchangeConfig
    // notices the missing mark.
    if (e.cmd.type == CmdType::kExchangeConfig && e.state == ACR::ACTIVE) cycle_.exchangeConfigSeen = true;
    if (e.cmd.type == CmdType::kEnableRobot) {
        const bool ended = e.state == ACR::ERROR || e.state == ACR::DONE || e.state == ACR::ABORTED;
        if (ended) {
            if (s_.enableCmdId == id) s_.enableCmdId = 0;
        } else {
            s_.enableCmdId = id;
        }
    }
}

void CommandScheduler::rebufferPlanned() {
    for (std::size_t k = 0; k < s_.execOrderList.size() && s_.execOrderList[k] != 0; ++k) {
        const std::uint8_t id = s_.execOrderList[k];
        const std::uint8_t st = data_->acr[id].state;
        if (st == ACR::IN_PLANNER || st == ACR::INTERRUPTED) {
            // Uses scratch_, because callOwner can get here with the failing handler's payload
            // still waiting in response_.
            scratch_.fill(0);
            updateCmd(id, ACR::BUFFERED, 0, 0, 0, scratch_.data(), 0);
        }
    }
}

void CommandScheduler::updateCmd(std::uint8_t id, std::uint8_t newState, std::uint32_t errorCode,
                                 std::uint32_t warningCode, std::uint32_t infoCode, std::uint8_t* buffer,
                                 std::uint16_t length) {
    ACREntries& e = data_->acr[id];
    const std::uint8_t old = e.state;
    // A code of 0 keeps the stored one and counts as no change. A command called every cycle with
    // the same result therefore adds no log line.
    const bool warningChanged = warningCode != 0 && warningCode != e.warningCode;
    const bool infoChanged = infoCode != 0 && infoCode != e.infoCode;
    if (newState != old || warningChanged || infoChanged) {
        log_.logInfo(kLayer, "Update CMD (type: {} ({}), cmdID: {}): {} -> {}", cmdTypeToString(e.cmd.type),
                     e.cmd.type, id, cmdStateToStr(old), cmdStateToStr(newState));
    }
    // No response is built for an entry that would become EMPTY, and the entry is left untouched.
    if (newState == ACR::EMPTY) return;

    // IN_PLANNER and ABORT_REQUEST are the scheduler's own: the PLC keeps
    // seeing what it saw before them.
    const std::uint8_t previous = old == ACR::EMPTY ? std::uint8_t{ACR::EMPTY} : reported_[id];
    std::uint8_t shown = newState;
    if (newState == ACR::IN_PLANNER || newState == ACR::ABORT_REQUEST) {
        shown = previous;
    } else if (newState == ACR::BUFFERED && old != ACR::EMPTY && e.triggerHeader[kListenerByte] == 0) {
        // An ACTIVE move that fails and goes back to BUFFERED is still shown as ACTIVE. One that
        // was merely planned is shown as BUFFERED.
        shown = old == ACR::IN_PLANNER ? std::uint8_t{ACR::BUFFERED} : previous;
    }
    if (shown != newState && old != ACR::IN_PLANNER && newState != ACR::IN_PLANNER) {
        log_.logDebug(kLayer, "Update CMD (type: {} ({}), cmdID: {}): Returning old cmd state ({}) instead of new state ({})",
                      cmdTypeToString(e.cmd.type), e.cmd.type, id, cmdStateToStr(shown), cmdStateToStr(newState));
    }
    e.state = newState;
    reported_[id] = shown;
    applyCode(e.errorCode, errorCode);
    applyCode(e.warningCode, warningCode);
    applyCode(e.infoCode, infoCode);

    ACREntries::Rsp rsp;
    rsp.state = shown & 0x0F;
    rsp.parSeq = e.cmd.parSeq & 0x0F;
    // The response has room for one alarm, so the error hides the warning and the warning hides
    // the info; the hidden codes stay stored.
    if (e.errorCode != 0) {
        rsp.alarmMessageSeverity = static_cast<std::uint8_t>(Severity::Error);
        rsp.alarmMessageCode = e.errorCode;
    } else if (e.warningCode != 0) {
        rsp.alarmMessageSeverity = static_cast<std::uint8_t>(Severity::Warn);
        rsp.alarmMessageCode = static_cast<std::uint16_t>(e.warningCode);
    } else if (e.infoCode != 0) {
        rsp.alarmMessageSeverity = static_cast<std::uint8_t>(Severity::Info);
        rsp.alarmMessageCode = static_cast<std::uint16_t>(e.infoCode);
    }
    serializeResponse(rsp, buffer);
    // Without a payload just the 4 bytes of the response header are sent.
    responses_->createRspMove(id, buffer, length == 0 ? 4 : length);
}

std::uint8_t CommandScheduler::sequenceAbortCmdHelper(bool secondary, std::uint16_t refCmdId, bool abortOlderByCmd,
                                                      bool abortOlderBySwitch, bool abortAll) {
    Register& acr = data_->acr;
    // An id beyond the register gives order number 0, and as the numbers are unsigned no command
    // counts as older.
    const std::uint64_t refOrder = refCmdId <= ACR::kMaxCmdId ? acr[refCmdId].cmdActive.orderNum : 0;
    const std::uint32_t info = abortOlderBySwitch ? SchedulerCode::kAbortedBySwitch
                               : abortOlderByCmd  ? SchedulerCode::kAbortedByCommand
                                                  : 0;
    const bool olderOnly = abortOlderByCmd || abortOlderBySwitch;
    std::uint8_t count = 0;
    for (std::size_t k = 0; k < s_.execOrderList.size() && s_.execOrderList[k] != 0; ++k) {
        const std::uint8_t id = s_.execOrderList[k];
        ACREntries& e = acr[id];
        const bool inSequence = secondary ? isSecondaryMode(e.cmd.execMode) : isPrimaryMode(e.cmd.execMode);
        // The reference command is not older than itself, so it survives unless abortAll is set.
        const bool chosen = abortAll || (olderOnly && e.cmdActive.orderNum < refOrder);
        if (!inSequence || !chosen) continue;
        // These may have motion or work under way, so their handlers get the request and wind them
        // down. A BUFFERED command has nothing to wind down and is ABORTED directly.
        if (e.state == ACR::IN_PLANNER || e.state == ACR::ACTIVE || e.state == ACR::INTERRUPTED) {
            log_.logDebug(kLayer, "Setting ABORT_REQ to cmdID: {}", id);
            scratch_.fill(0);
            updateCmd(id, ACR::ABORT_REQUEST, 0, 0, info, scratch_.data(), 0);
            ++count;
        } else if (e.state == ACR::BUFFERED) {
            log_.logDebug(kLayer, "Setting ABORT to cmdID: {}", id);
            scratch_.fill(0);
            updateCmd(id, ACR::ABORTED, 0, 0, info, scratch_.data(), 0);
            ++count;
        } else if (e.state == ACR::ABORT_REQUEST) {
            ++count;
        }
    }
    return count;
}

bool CommandScheduler::handleWaitForNrOfCmd() {
    // The timer grows by one step per cycle and returns to 0 on every release, so it measures how
    // long planning has been held back.
    s_.waitCycleTimer = static_cast<std::uint16_t>(s_.waitCycleTimer + kStepMs);
    auto go = [this] {
        s_.waitCycleTimer = 0;
        return true;
    };
    // While the robot moves, waiting would risk that the next move arrives too late to be joined
    // to it.
    if (manager_.getCyclicStatesData().inMotion != 0) return go();
    std::uint16_t count = 0;
    for (std::size_t k = 0; k < s_.execOrderList.size() && s_.execOrderList[k] != 0; ++k) {
        const ACREntries& e = data_->acr[s_.execOrderList[k]];
        const bool inSequence = current() == kPrimary ? isPrimaryMode(e.cmd.execMode) : isSecondaryMode(e.cmd.execMode);
        if (!inSequence) continue;
        ++count;
        // A command that does not blend gains nothing from a successor already being known, so the
        // wait ends at once.
        if (!handleMotionCmdHasBlend(e)) return go();
    }
    // With waitNrOfCmd at 3 and two blending moves queued, planning waits until a third arrives or
    // the timeout passes. An empty sequence has nothing to wait for.
    if (count == 0 || count >= settings_.waitNrOfCmd || s_.waitCycleTimer >= settings_.waitTimeout) return go();
    return false;
}

bool CommandScheduler::handleMotionCmdHasBlend(ACREntries entry) {
    // Offsets of the blending mode in the raw payload, 19 and 20. Reading the byte directly saves
    // decoding every queued move in each cycle; the offsets must follow deserializeCommand.
    constexpr std::size_t kAxesBlendByte = 0x13;
    constexpr std::size_t kCartesianBlendByte = 0x14;
    switch (entry.cmd.type) {
        case CmdType::kMoveAxesAbsolute:
            return entry.cmdActive.data[kAxesBlendByte] != 0;
        case CmdType::kMoveDirectAbsolute:
        case CmdType::kMoveLinearAbsolute:
            return entry.cmdActive.data[kCartesianBlendByte] != 0;
        default:
            return false;
    }
}

void CommandScheduler::finishOwner() {
    std::int16_t& owner = s_.activeCmdId[current()];
    // Just the finished mark becomes no owner; a command id is left alone. This runs after the
    // loop, once every listed command had its turn.
    if (owner == SchedulerState::kOwnerFinished) owner = SchedulerState::kNoOwner;
}

void CommandScheduler::followExchangeConfig() {
    if (cycle_.exchangeConfigSeen) {
        if (s_.exchangeConfigState != 1) {
            s_.exchangeConfigState = 1;
            s_.exchangeConfigError = 0;
            log_.logInfo(kLayer, "Exchange config called -> Enable robot is possible now");
        }
        return;
    }
    // State 1 means running and 2 stopped. Moving to 2 makes the error appear once per stop, and a
    // later ExchangeConfig sets 1 again. An error stored before the first run takes the same path.
    if (s_.exchangeConfigState == 1 || (s_.exchangeConfigState == 0 && s_.exchangeConfigError != 0)) {
        s_.exchangeConfigState = 2;
        if (s_.exchangeConfigError != 0) {
            log_.logError(kLayer, MessageType::RI, SchedulerCode::kExchangeConfigStopped, 0, 0,
                          "Exchange config has been stopped. Disabling RA [{}]",
                          fmt::errorCodeToString(s_.exchangeConfigError));
        } else {
            log_.logError(kLayer, MessageType::RI, SchedulerCode::kExchangeConfigStopped, 0, 0,
                          "Exchange config has been stopped. Disabling RA");
        }
    }
}

void CommandScheduler::watchFillLevel() {
    const std::uint16_t count = s_.execOrderCount;
    if (count > kAlmostFullCount) {
        // Logged once each time the limit is passed and armed again when the count falls back,
        // while the error for a full register below repeats in every cycle.
        if (!s_.acrAlmostFullWarned) {
            log_.log(Severity::Warn, kLayer, MessageType::RI, SchedulerCode::kAcrAlmostFull, 0, 0,
                     "The ACR is almost full. Filling it completely disables the robot. Make sure to limit the number "
                     "of commands in the system");
            s_.acrAlmostFullWarned = true;
        }
    } else {
        s_.acrAlmostFullWarned = false;
    }
    if (count >= ACR::kMaxCmdId) {
        log_.log(Severity::Error, kLayer, MessageType::RI, SchedulerCode::kAcrFull, 0, 0, "ACR full, no free entry!");
    }
}

void CommandScheduler::superviseSequence() {
    // An error in the memory disables the arm until the PLC resets the
    // messages: a move the robot side refused goes back to BUFFERED, and
    // with the arm still enabled the idle sequence would plan it again at
    // once, every cycle, without end. Asked once until the arm was out of
    // enabled or the memory clear: where the robot side refuses the disable
    // (out of the SRCI control mode) it reports the arm enabled again, and
    // asked every cycle the power state would go to disabling and back,
    // with its log lines, without end.
    const std::uint8_t power = states_.raPowerState;
    if (power == RaPowerState::POWER_NOT_ENABLED || !log_.holdsError()) {
        s_.errorDisableAsked = false;
    } else if (power != RaPowerState::POWER_DISABLING && !s_.errorDisableAsked) {
        s_.errorDisableAsked = true;
        request(T::RA_POWER_ERROR);
    }
    const std::uint8_t st = seqState();
    // An executing sequence that got no command this cycle has run dry and is reported as empty.
    if (cycle_.processed == 0 && st == Seq::SEQ_EXECUTING) request(T::RA_SEQ_SEQUENCE_EMPTY);
    // Reaction 3 interrupts in each state but an active interrupt, reaction 2 just while the
    // sequence is idle.
    const bool reacts = states_.syncReaction == 3 || (states_.syncReaction == 2 && st == Seq::SEQ_IDLE);
    if (states_.riState != RiState::SYNCHRONIZED && st != Seq::SEQ_INTERRUPT_ACTIVE && reacts) {
        log_.logInfo(kLayer, "interrupting due to not synchronized and sync reaction");
        states_.serverRaSequenceState(T::RA_SEQ_INTERRUPT);
    }
}

void CommandScheduler::watchPrimaryPosition() {
    // Without a saved context there is no position to leave, so the status bit reports the robot
    // as in place.
    s_.leftPrimaryPosition = false;
    if (!s_.primaryContextSaved) return;
    api::PositionData now;
    // Uses the saved frame and tool, not the active ones; otherwise a change of tool would look
    // like a movement of the robot.
    const api::SrciFunctionResult r = manager_.getActualPosition(s_.saved.frameNo, s_.saved.toolNo, now);
    if (!r.isDone()) log_.logFatal(kLayer, "Leaving Pos: getActualPosition failed: {}", r.errorCode);
    const api::CartesianPosition& a = now.cartesian;
    const api::CartesianPosition& b = s_.saved.position.cartesian;
    const double d[] = {a.x - b.x, a.y - b.y, a.z - b.z, a.rx - b.rx, a.ry - b.ry, a.rz - b.rz};
    s_.leftPrimaryPosition = std::any_of(std::begin(d), std::end(d),
                                         [](double v) { return std::fabs(v) > kLeftPositionTolerance; });
}

void CommandScheduler::completeInterrupt() {
    if (seqState() != Seq::SEQ_INTERRUPTING) return;
    const std::int16_t owner = s_.activeCmdId[current()];
    // The interrupt is complete when the owner's handler has reported it and the robot side
    // agrees; with no owner the robot side decides alone.
    const bool settled = owner <= 0 || data_->acr[owner].state == ACR::INTERRUPTED;
    if (settled && manager_.isInterrupted()) request(T::RA_SEQ_INTERRUPT_COMPLETED);
}

void CommandScheduler::writeStatusBits(const api::CyclicStatesData& flags) {
    auto put = [](std::uint8_t& byte, int bit, bool on) {
        byte = static_cast<std::uint8_t>(on ? (byte | (1u << bit)) : (byte & ~(1u << bit)));
    };
    const std::uint8_t st = seqState();
    const std::uint8_t power = states_.raPowerState;
    std::array<std::uint8_t, 3>& bits = data_->sc.statusBits;
    put(bits[0], 0, flags.inMotion != 0);
    // Tells that primary work is on hold: it has an owner, but the secondary sequence is current
    // or an interrupt is active.
    put(bits[0], 1, s_.activeCmdId[kPrimary] > 0 && (current() == kSecondary || st == Seq::SEQ_INTERRUPT_ACTIVE));
    put(bits[0], 2, !s_.leftPrimaryPosition);
    put(bits[0], 3, current() == kSecondary);
    put(bits[0], 5, log_.holdsError());
    put(bits[0], 6, flags.secondFlag != 0);
    put(bits[0], 7, power == RaPowerState::POWER_ENABLED || power == RaPowerState::POWER_DISABLING);
    put(bits[1], 0, st == Seq::SEQ_EXECUTING);
    put(bits[1], 1, st == Seq::SEQ_INTERRUPT_ACTIVE);
    // The three low bits of the operation mode go to bits 2 to 4. Mode 4 is binary 100 and sets
    // just bit 4.
    for (int k = 0; k < 3; ++k) put(bits[1], 2 + k, ((states_.operationMode >> k) & 1) != 0);
    put(bits[1], 6, (s_.softLimitsResponse & 1u) != 0);
    // Bits behind a switch are left alone while it is off.
    if (configuration_.plannerFlagSupported) put(bits[0], 4, flags.plannerFlag != 0);
    if (configuration_.collisionLatchSupported) {
        // Stored first, because the next line uses it: a collision is shown when both flags are
        // set.
        collisionLatch_ = flags.thirdFlag != 0;
        put(bits[1], 5, flags.collisionDetected != 0 && collisionLatch_);
    }
    if (configuration_.sixthFlagSupported) put(bits[1], 7, flags.sixthFlag != 0);
    if (configuration_.statusBit20Supported) put(bits[2], 0, false);
    if (configuration_.statusBit21Supported) put(bits[2], 1, false);
}

void CommandScheduler::writeSpeedOverride(const api::CyclicStatesData& flags) {
    // Read while the robot moves; at a standstill the last value is reported again.
    if (flags.inMotion != 0) data_->speedOverride = manager_.getSpeedOverride();
    // Scaled to hundredths and limited before the cast, as a double outside the range of the
    // target type cannot be converted safely. An override of 75.5 gives 7550, one of 120 gives
    // 10000.
    const double scaled = std::clamp(data_->speedOverride * 100.0, 0.0, 10000.0);
    data_->sc.speedOverride = static_cast<std::uint16_t>(scaled);
}

// The PLC selects tool and frame of the cyclic positions: a number below
// 20, 255 for the active one, anything else for none (reported 255,
// queried as 0).
void CommandScheduler::writeCyclicPositions() {
    CyclicPositions& out = data_->positions;
    // Returns the number to report and sets the one to query. With 3 active, a selection of 5
    // gives 5 for both, 255 gives 3 for both, and 40 reports 255 but queries 0.
    auto resolve = [](std::uint8_t selected, std::uint8_t active, std::uint8_t& query) {
        if (selected < kNumbers) {
            query = selected;
            return selected;
        }
        if (selected == kNoNumber) {
            query = active;
            return active;
        }
        query = 0;
        return kNoNumber;
    };
    std::uint8_t toolQuery = 0;
    std::uint8_t frameQuery = 0;
    const std::uint8_t tool = resolve(out.selector[0], s_.activeToolNo, toolQuery);
    const std::uint8_t frame = resolve(out.selector[1], s_.activeFrameNo, frameQuery);
    api::PositionData actual;
    const api::SrciFunctionResult r = manager_.getActualPosition(frameQuery, toolQuery, actual);
    if (!r.isDone()) log_.logFatal(kLayer, "Optional Cyclic: getActualPosition failed: {}", r.errorCode);
    out.cartesian.position = to_srci_cartesian_position(actual.cartesian, false);
    // Reports the resolved tool and frame next to the active ones, so the PLC can tell which
    // selection the position belongs to.
    out.cartesian.selection = {tool, frame, s_.activeToolNo, s_.activeFrameNo, 0, 0};
    out.extendedCartesian = to_srci_ext_cartesian_position(actual.cartesian);
    out.shortJoint = to_srci_joint_position(actual.joint);
    out.extendedJoint = to_srci_ext_joint_position(actual.joint);
}

}  // namespace srci
