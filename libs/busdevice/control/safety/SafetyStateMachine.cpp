/*
 * Advances the emulated safety board by one cycle per call of step(). The current state picks a
 * handler, which asks the monitor callback for a demand and turns the answer into the next state,
 * stop type and error code in the caller's registers. The output bits are then derived from the
 * new state, and the configuration handshake runs last. Between cycles the object itself keeps the
 * state to return to after Stop2, the release timer and the automatic-mode latch.
 */
#include "busdevice/control/safety/SafetyStateMachine.h"

namespace v::busdevice {

namespace {
constexpr int kFirstDemandCallingTwice = SafetyStateMachine::kDemandReduce;
}  // namespace

bool SafetyStateMachine::Monitor::allAxesReady() const {
    for (int i = 0; i < SafetyControl::kMonitorAxes; ++i)
        if (axes[i] == NCAxis::Off) return false;
    return true;
}

void SafetyStateMachine::step(Registers& r, const Inputs& in, const Config& config,
                              const SafetyControl::MonitorCallback& monitor, unsigned int& errorId,
                              unsigned short& code, NCAxis::NCAxisStatus* axes) {
    // Built anew for each step, so stop flags seen in one cycle do not carry over to the next.
    Monitor m{monitor, errorId, code, axes};
    if (r.state == SafetyControl::Stop2) {
        stepStop2(r, in, config, m);
    } else {
        // Cleared in every cycle that does not begin in Stop2, so a new Stop2 starts its release
        // delay from zero.
        m_releaseTimer = 0.0;
        switch (r.state) {
            case SafetyControl::Init:
                // Start-up takes one state per step, Init to Poweroff to Wait, and the monitor is
                // first asked in the step that begins in Wait.
                r.state = SafetyControl::Poweroff;
                r.stopType = SafetyControl::kNoStop;
                break;
            case SafetyControl::Poweroff:
                r.state = SafetyControl::Wait;
                r.stopType = SafetyControl::kNoStop;
                break;
            case SafetyControl::Armboot:
                // For other generations step() leaves Armboot as it is.
                if (m_generation == Generation::kFiveInOne) r.state = SafetyControl::Wait;
                break;
            case SafetyControl::Stop0:
                // Only a reset leaves Stop0; the emulated board cuts the arm power.
                if (m_generation == Generation::kFiveInOne) r.powerFeedback = SafetyControl::PowerOff;
                break;
            case SafetyControl::Wait:
                stepWait(r, in, config, m);
                break;
            case SafetyControl::Run:
            case SafetyControl::Reduce:
            case SafetyControl::Recovery:
                stepRunning(r, in, config, m);
                break;
            case SafetyControl::Stop1:
                stepStop1(r, m);
                break;
            default:
                break;
        }
    }
    // Needs the state the handler has just chosen, and the latch as a release in this cycle left
    // it.
    outputStep(r, in, config, m_autoModeLatch);
    // Runs after the outputs, so a move to Wait made here shows in the output bits one step later.
    configStep(r.configState, r.state);
}

void SafetyStateMachine::enterStop2(Registers& r, int returnState, std::uint32_t errorId) {
    // Release goes back to this state, so callers pass the one they were in before the stop.
    m_returnState = returnState;
    r.state = SafetyControl::Stop2;
    r.stopType = SafetyControl::kStopType2;
    r.errorCode = errorId;
}

void SafetyStateMachine::stepStop2(Registers& r, const Inputs& in, const Config& config, Monitor& m) {
    // The flags are tested in order of precedence after the call: Stop1 first, then a renewed
    // Stop2, then Stop0.
    const unsigned char demand = m.call();
    if (m.stop1) {
        r.state = SafetyControl::Stop1;
        r.stopType = SafetyControl::kStopType1;
        r.errorCode = m.errorId;
    } else if (m.stop2 || demand == kDemandStop2) {
        r.state = SafetyControl::Stop2;
        r.stopType = SafetyControl::kStopType2;
        r.errorCode = m.errorId;
        // A repeated demand restarts the delay, so release needs a stretch of cycles without one.
        m_releaseTimer = 0.0;
    } else if (demand == kDemandStop0) {
        r.state = SafetyControl::Stop0;
        r.stopType = SafetyControl::kStopType0;
        r.errorCode = m.errorId;
    } else {
        // The error code is left alone, so the cause stays readable until the release clears it.
        r.state = SafetyControl::Stop2;
        r.stopType = SafetyControl::kStopType2;
    }
    r.homeSignal = m.home;
    // Latched because the input may drop again before the release; from then on the automatic-mode
    // reset gate applies as well.
    if (in.automatic && selected(config.automode_protective_stop_input, in)) m_autoModeLatch = true;

    // A Stop1 or Stop0 demanded in this cycle is never released as a
    // protective stop.
    if (r.state != SafetyControl::Stop2) return;
    // Without a configured reset input this gate is always open, and the delay alone holds the
    // stop.
    const bool resetGate =
        selectsNone(config.protective_stop_reset_input) || selected(config.protective_stop_reset_input, in);
    // Leaving automatic mode opens this gate even while the latch is set.
    const bool autoResetGate = !m_autoModeLatch || selectsNone(config.automode_protective_stop_reset_input) ||
                               selected(config.automode_protective_stop_reset_input, in) || !in.automatic;
    if (m_releaseTimer < kReleaseDelay) m_releaseTimer += m_cycleTime;
    if (resetGate && autoResetGate && m_releaseTimer >= kReleaseDelay) {
        // The stop type still reads kStopType2 in this cycle; stepRunning() clears it once the
        // monitor demands no stop.
        r.state = m_returnState;
        m_releaseTimer = 0.0;
        m_autoModeLatch = false;
        r.errorCode = 0;
    }
}

void SafetyStateMachine::stepWait(Registers& r, const Inputs& in, const Config& config, Monitor& m) {
    const unsigned char demand = m.call();
    if (m.stop1) {
        r.state = SafetyControl::Stop1;
        r.stopType = SafetyControl::kStopType1;
        r.errorCode = m.errorId;
    } else if (m.stop2) {
        enterStop2(r, SafetyControl::Wait, m.errorId);
    } else if (m.allAxesReady()) {
        // Demands below kDemandReduce let the reduce input choose the mode. From kDemandReduce
        // upwards the monitor is asked again in the same cycle, and the second answer alone
        // decides between Reduce and Recovery.
        if (demand < kFirstDemandCallingTwice) {
            r.state = reduceInput(config, in) ? SafetyControl::Reduce : SafetyControl::Run;
        } else {
            const unsigned char second = m.call();
            r.state = second == kDemandReduce ? SafetyControl::Reduce : SafetyControl::Recovery;
        }
    }
}

void SafetyStateMachine::stepRunning(Registers& r, const Inputs& in, const Config& config, Monitor& m) {
    // Saved before any change, so a Stop2 entered from Reduce also returns to Reduce.
    const int current = r.state;
    const unsigned char demand = m.call();
    if (m.stop1) {
        r.state = SafetyControl::Stop1;
        r.stopType = SafetyControl::kStopType1;
        r.errorCode = m.errorId;
    } else if (m.stop2) {
        enterStop2(r, current, m.errorId);
    } else if (!m.allAxesReady()) {
        // An axis that is off sends the machine back to Wait, where all axes must be ready before
        // it runs again. Stop flags are tested earlier and take precedence.
        r.state = SafetyControl::Wait;
    } else {
        switch (demand) {
            case kDemandNothing:
                r.stopType = SafetyControl::kNoStop;
                // Chosen afresh each cycle, so Run and Reduce follow the reduce input, and
                // Recovery ends here too.
                r.state = reduceInput(config, in) ? SafetyControl::Reduce : SafetyControl::Run;
                break;
            case kDemandReduce:
                r.state = SafetyControl::Reduce;
                r.stopType = SafetyControl::kNoStop;
                break;
            case kDemandStop2:
                enterStop2(r, current, m.errorId);
                break;
            case kDemandStop0:
                r.state = SafetyControl::Stop0;
                r.stopType = SafetyControl::kStopType0;
                r.errorCode = m.errorId;
                break;
            default:
                // Recovery holds until the monitor clears; Run and Reduce fall back to Run.
                r.state = current == SafetyControl::Recovery ? SafetyControl::Recovery : SafetyControl::Run;
                r.stopType = SafetyControl::kNoStop;
                break;
        }
    }
    r.homeSignal = m.home;
}

void SafetyStateMachine::stepStop1(Registers& r, Monitor& m) {
    const unsigned char demand = m.call();
    if (m.stop1) {
        r.state = SafetyControl::Stop1;
        r.stopType = SafetyControl::kStopType1;
        r.errorCode = m.errorId;
    } else if (demand == kDemandStop0) {
        r.state = SafetyControl::Stop0;
        r.stopType = SafetyControl::kStopType0;
        r.errorCode = m.errorId;
    } else {
        // Stop1 has no delay or reset gate: one cycle without a Stop1 flag or Stop0 demand ends
        // it. It resumes through Wait, not through the state before the stop.
        r.errorCode = 0;
        r.state = SafetyControl::Wait;
        r.stopType = SafetyControl::kNoStop;
    }
    r.homeSignal = m.home;
}

void SafetyStateMachine::outputStep(Registers& r, const Inputs& in, const Config& config, bool latch) {
    // One row per output function: its channel setting and whether it is active.
    const struct {
        int channel;
        bool active;
    } functions[] = {
        {config.reduce_mode_output, r.state == SafetyControl::Reduce},
        {config.automode_protective_stop_output, latch && r.state == SafetyControl::Stop2 && in.automatic},
        {config.protective_stop_output, r.state == SafetyControl::Stop2},
        {config.safety_home_position_output, r.homeSignal},
        {config.safety_3_position_enable_output, in.enable},
    };
    // Rebuilt from zero each step, so an output drops as soon as its function is inactive.
    // Functions sharing a channel are ORed; Stop2 on channel 0 with the latched automatic stop on
    // channel 1 gives 3.
    std::uint8_t bits = 0;
    for (const auto& f : functions)
        if (f.active && !selectsNone(f.channel)) bits = static_cast<std::uint8_t>(bits | (1u << f.channel));
    r.outputBits = bits;
}

void SafetyStateMachine::configStep(int& configState, int& state) {
    // Moves at most one stage per step. Downloaded and Ready hold until the caller changes them,
    // while WrittenToRom passes through Idle to Ready in two steps.
    switch (configState) {
        case SafetyControl::kConfigDownloading:
            configState = SafetyControl::kConfigDownloaded;
            break;
        case SafetyControl::kConfigWrittenToRom:
            configState = SafetyControl::kConfigIdle;
            // Overrides whatever state the handler chose in this step, so a newly written
            // configuration starts from Wait.
            state = SafetyControl::Wait;
            break;
        case SafetyControl::kConfigIdle:
            configState = SafetyControl::kConfigReady;
            break;
        default:
            break;
    }
}

}  // namespace v::busdevice
