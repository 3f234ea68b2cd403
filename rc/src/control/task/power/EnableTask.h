#pragma once
// "enable" (1/3): brings the drives of a powered arm into operation. Every
// cycle it first checks the bus, the brakes and the safety board; in its
// first phase it resets every drive until all report power (10 s at most),
// then reseeds the command state from the measured one and restarts the
// controllers; in its second phase it enables the joints one after another,
// 0.5 s apart, until the robot state reports Enable (20 s at most).
//
// Error records (all 0/3 "Robot enable fail", reaction pause):
//   communication lost, a brake released, the safety board in a state that
//   forbids motion, a drive that does not come up after its reset, a drive
//   that falls off or faults while being enabled, "Task timeout". The
//   record's title and detail, "<title>: <detail>", are also the task's
//   error text, the reply's "error".
//
// Ownership: created by name or by its submitters, owned by the dispatcher.
// Threading: run() is called by the arm cycle every 4 ms until the task has
// ended, one step per call, never waiting. The fixed texts are translated
// when the task is made, so a cycle allocates nothing until the task ends.
#include <memory>
#include <string>

#include "common/ArmJoints.h"
#include "control/task/Task.h"

namespace rc::control {

class EnableTask : public TaskHelp<wireOf(TaskFamily::kPower), PowerKind::kEnable> {
public:
    static constexpr double kResetTimeout = 10.0;     // s of cycles with a joint not powered
    static constexpr double kEnableTimeout = 20.0;    // s in the second phase
    static constexpr double kJointStagger = 0.5;      // s between two joints' start
    static constexpr int kBrakeJoints = v::common::kRecordJoints;  // joints with a brake flag
    // Error number of every "Robot enable fail" record.
    static constexpr unsigned kErrEnable = 3;
    // Crash-trace checkpoints (channel 0).
    static constexpr int kTraceChecks = 768;
    static constexpr int kTraceReset = 769;
    static constexpr int kTraceEnable = 770;
    static constexpr int kTraceJointEnabled = 771;

    EnableTask();
    EnableTask(const EnableTask& other);

    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override;
    void run(void* context) override;

    double elapsedTime() const { return m_elapsed; }
    bool ready() const { return m_ready; }

private:
    void translateTexts();
    // The checks of every cycle; false when the task has ended.
    bool checksPass();
    void resetPhase();
    void enablePhase();
    void fail(const char* detail);
    void resetFailure(int joint);
    void axisFailure(int joint);

    double m_elapsed = 0.0;  // s
    bool m_ready = false;
    // Switches the robot out of simulation before the drives are enabled;
    // null while no such task exists.
    std::shared_ptr<Task> m_modeSwitch;

    std::string m_title;
    std::string m_commDetail;
    std::string m_brakeDetail;
    std::string m_safetyPrefix;
    std::string m_timeoutDetail;
    std::string m_axisWord;
    std::string m_resetFailWord;
};

}  // namespace rc::control
