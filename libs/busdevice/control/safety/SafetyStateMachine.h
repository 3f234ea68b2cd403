#pragma once
// The safety state machine that a safety board runs itself, in software: the
// 5-in-1 control runs it when its board is not bound (simulation), and the
// reduced controller, whose board only carries the safety signals, always.
// One step per arm cycle turns the arm monitor's demands (Stop1 and Stop2
// requests, demanded state, home flag) and the safety inputs into the safety
// state, stop type, error code, configurable output bits and configuration
// state, and releases a protective stop (Stop2) once its cause has been gone
// for kReleaseDelay and the reset inputs allow it.
//
// Ownership: owned by its control; works on registers and a configuration
// record the control hands in on each step.
// Threading: stepped on the arm cycle's thread only; allocates nothing and
// takes no lock.
#include <cstdint>

#include "busdevice/control/NCAxis.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"

namespace v::busdevice {

class SafetyStateMachine {
public:
    // Where the two generations differ (Armboot and Stop0 steps).
    enum class Generation { kFiveInOne, kReduce };

    // Channel settings of the configuration: 0 selects input (or output) 0,
    // 1 selects 1, anything else selects none.
    enum Channel : int { kChannel0 = 0, kChannel1 = 1 };

    // How long a protective stop's cause must have been gone before release.
    static constexpr double kReleaseDelay = 0.5;

    // Demands of the arm monitor (its result).
    enum Demand : int {
        kDemandNothing = 0,
        kDemandReduce = 6,
        kDemandStop2 = 7,
        kDemandStop0 = 9,
    };

    // The values the machine reads and writes each cycle; the control keeps
    // them (in its emulated process image or as its own software state).
    struct Registers {
        int state = SafetyControl::Init;
        int stopType = SafetyControl::kNoStop;
        std::uint32_t errorCode = 0;
        int configState = SafetyControl::kConfigIdle;
        bool homeSignal = false;
        int powerFeedback = SafetyControl::PowerOff;
        std::uint8_t outputBits = 0;  // bit 0 configurable output 0, bit 1 output 1
    };

    // The safety inputs of this cycle.
    struct Inputs {
        bool input0 = false;     // configurable safety input 0
        bool input1 = false;     // configurable safety input 1
        bool enable = false;     // enabling device
        bool automatic = false;  // effective operation mode is automatic
    };

    using Config = SafetyFunctionParams5in1::SafetyConfigParam;

    SafetyStateMachine(Generation generation, double cycleTime) : m_generation(generation), m_cycleTime(cycleTime) {}

    // One cycle. The callback is called at most twice; an empty one throws
    // std::bad_function_call in the states that consult it. errorId, code and
    // axes are the control's exchange with the callback.
    void step(Registers& r, const Inputs& in, const Config& config, const SafetyControl::MonitorCallback& monitor,
              unsigned int& errorId, unsigned short& code, NCAxis::NCAxisStatus* axes);

    // The input a channel setting selects (false for none).
    static bool selected(int setting, const Inputs& in) {
        return setting == kChannel0 ? in.input0 : setting == kChannel1 ? in.input1 : false;
    }
    static bool selectsNone(int setting) { return setting != kChannel0 && setting != kChannel1; }
    static bool reduceInput(const Config& config, const Inputs& in) { return selected(config.reduce_mode_input, in); }

    // The configuration state's own progress each cycle: a download being
    // taken becomes downloaded, a ROM write ends in idle and Wait, idle
    // becomes ready. The legacy emulation shares it.
    static void configStep(int& configState, int& state);

    double releaseTimer() const { return m_releaseTimer; }
    int returnState() const { return m_returnState; }
    bool autoModeLatch() const { return m_autoModeLatch; }

private:
    struct Monitor {
        const SafetyControl::MonitorCallback& callback;
        unsigned int& errorId;
        unsigned short& code;
        NCAxis::NCAxisStatus* axes;
        bool home = false;
        bool stop1 = false;
        bool stop2 = false;
        unsigned char call() { return callback(errorId, code, axes, home, stop1, stop2); }
        bool allAxesReady() const;
    };

    void stepStop2(Registers& r, const Inputs& in, const Config& config, Monitor& m);
    void stepWait(Registers& r, const Inputs& in, const Config& config, Monitor& m);
    void stepRunning(Registers& r, const Inputs& in, const Config& config, Monitor& m);
    void stepStop1(Registers& r, Monitor& m);
    void enterStop2(Registers& r, int returnState, std::uint32_t errorId);
    static void outputStep(Registers& r, const Inputs& in, const Config& config, bool latch);

    Generation m_generation;
    double m_cycleTime;
    double m_releaseTimer = 0.0;
    int m_returnState = SafetyControl::Init;
    bool m_autoModeLatch = false;
};

}  // namespace v::busdevice
