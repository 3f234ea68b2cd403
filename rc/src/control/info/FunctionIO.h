#pragma once
// The function inputs and outputs engine: edges on a set of function input
// channels command the robot (run or resume a program, pause, stop, power,
// enable, hand-guide, move home, abort motions, request reduced speed), and
// a set of function output channels reports the robot's state. What a
// channel does is a type code chosen per channel in the project settings.
//
// One engine serves both channel sets; a ChannelSet record holds all that
// differs between them (how many channels, where their values, types and
// programs come from and where the outputs go, the task source, the
// program-start permission, the refusal text, the abort task's block field
// and the robot states that output type 10 reports). The function digital
// inputs and outputs are digitalSet(); the function registers bring their
// own record.
//
// pass() is one engine pass: the edges of the input channels in channel
// order, then every output channel recomputed. Tasks go through the
// environment's submit with the set's source, and index = channel + 1; none
// is waited for. A refused command raises its record (category 0, number
// 161, pause reaction) and submits nothing; an edge is consumed when it is
// reported, so nothing is retried until the channel changes again. The
// first pass only takes the inputs' values: a channel that is already on
// when the controller starts does not act (a power-on input held on must
// not power the arm on at start-up); it acts on its next rising edge.
//
// The reduced-speed request holds while any reduced-speed input of either
// set is held: the fall of one input clears the request only when no other
// holds it. An abort input's fall still clears it (and the aborted-motion
// indications), whoever holds it.
//
// Threading: the status publisher's thread only (10 ms, not real time). It
// reads the snapshot and the live record element by element without the
// snapshot mutex; the project settings through their getters, which lock
// the settings for each lookup, so a configuration change acts in the next
// pass. Outputs are single-byte stores; the dispatcher may store into the
// same outputs (the aborted-motion indication), the last store wins.
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/base/EdgeTrigger.h"
#include "control/task/Task.h"

namespace rc::control {

class ProjectSetting;
struct ManualAutoModeConfig;

// What a pass needs outside the snapshot and the settings; the status
// publisher implements it, tests replace it.
class FunctionIOEnvironment {
public:
    virtual void submitTask(std::shared_ptr<Task> task, Task::SourceFrom source, int index) = 0;
    virtual bool profinetConnected() = 0;
    virtual bool ethernetConnected() = 0;
    // The first safety board's safety power status (0 off).
    virtual int safetyPowerStatus() = 0;

protected:
    ~FunctionIOEnvironment() = default;
};

class FunctionIO {
public:
    static constexpr int kMaxChannels = 16;
    // Error record of a refused command: category 0, number 161.
    static constexpr std::uint32_t kRefusalNumber = 161;
    // The move home's joint-move values, in the joint move's own units.
    static constexpr double kHomeSpeed = 25.0;
    static constexpr double kHomeAcceleration = 100.0;

    // Input type codes.
    enum Input : int {
        kRunProgram = 2,
        kPause = 3,
        kStop = 4,
        kHandGuide = 5,
        kCollisionReset = 6,
        kPowerOn = 7,
        kEnable = 8,
        kDisable = 9,
        kPowerOff = 10,
        kShutDown = 11,
        kRecordPosition = 12,
        kMoveHome = 13,
        kAbortMotions = 14,
        kReducedSpeed = 15,
    };
    // Output type codes.
    enum Output : int {
        kReadyToRun = 2,
        kProgramRunning = 3,
        kProgramPaused = 4,
        kProgramStopped = 5,
        kProfinetLost = 6,
        kAtHome = 7,
        kCollision = 8,
        kAutoMode = 9,
        kNotPowered = 10,
        kNotEnabled = 11,
        kMoving = 12,
        kEthernetLost = 13,
        kSafetyPower = 14,
        kHandGuiding = 15,
        kMotionAborted = 16,
        kReducedSpeedRequested = 17,
    };

    struct ChannelSet {
        int inputs = 0;
        int outputs = 0;
        Task::SourceFrom source = Task::NoSource;
        const char* refusal = "";
        std::int32_t abortBlock = 0;
        // Output type 10 reports 1 while the robot state is below this.
        int notPoweredBelow = 0;
        std::uint8_t (*inputValue)(int channel) = nullptr;
        std::vector<std::int32_t> (*inputTypes)(const ProjectSetting&) = nullptr;
        std::vector<std::string> (*programs)(const ProjectSetting&) = nullptr;
        std::vector<std::int32_t> (*outputTypes)(const ProjectSetting&) = nullptr;
        void (*writeOutput)(int channel, bool value) = nullptr;
        // The program-start permission for the operation mode (0 manual).
        bool (*permitted)(const ManualAutoModeConfig&, int operationMode) = nullptr;
    };

    // The 8 function digital inputs of the snapshot and the 8 function
    // digital outputs of the image the bus cycle reads.
    static ChannelSet digitalSet();

    // Every aborted-motion indication of both channel sets cleared (outputs
    // of type 16 set to 0), then the reduced-speed request.
    static void clearAbortIndications();

    explicit FunctionIO(ChannelSet set);
    // Lets go of the reduced-speed inputs this engine holds.
    ~FunctionIO();
    FunctionIO(const FunctionIO&) = delete;
    FunctionIO& operator=(const FunctionIO&) = delete;

    void pass(FunctionIOEnvironment& env);

private:
    void inputStep(FunctionIOEnvironment& env, const ProjectSetting& setting);
    void act(FunctionIOEnvironment& env, const ProjectSetting& setting, int channel, int type, int edge);
    void runOrResume(FunctionIOEnvironment& env, const ProjectSetting& setting, int channel);
    void moveHome(FunctionIOEnvironment& env, const ProjectSetting& setting, int channel);
    void handGuide(FunctionIOEnvironment& env, int channel);
    void outputStep(FunctionIOEnvironment& env, const ProjectSetting& setting);
    // The value of output type `type`; false for the types this step leaves.
    bool outputValue(FunctionIOEnvironment& env, int type, bool& value) const;
    void refuse(const char* message) const;

    // A reduced-speed input of channel `channel` rose or let go.
    void holdReducedSpeed(int channel);
    void releaseReducedSpeed(int channel);

    ChannelSet set_;
    std::array<EdgeTrigger<bool>, kMaxChannels> detectors_;
    bool primed_ = false;  // the first pass has taken the inputs' values
    // The reduced-speed inputs of this set that rose and have not fallen;
    // s_reducedHolders counts them over both sets.
    std::bitset<kMaxChannels> reducedHeld_;
    static std::atomic<int> s_reducedHolders;
};

}  // namespace rc::control
