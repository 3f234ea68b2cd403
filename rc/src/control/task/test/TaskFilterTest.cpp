// The admission filter's rules, one row per case.
#include <ostream>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "TaskTestSupport.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/ProgramStepRun.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MoveTaskRun.h"
#include "FileScope.h"

namespace rc::control::test {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Refuse and Finish both give a null result and an ended task; the end state tells them apart,
// Illegal against Finished. Finish is for a request that already holds: a power-on with the robot
// enabled ends Finished, with no error text and no record.
enum class Expect { Admit, Refuse, Finish };

// A task pushed straight into the active list, past the filter. The list and the program state are
// therefore set independently, and a row can combine a listed servo with program state 0.
struct Listed {
    int main;
    int sub;
    Task::StateTask state;
};

// The rows fill this by position, so the field order is the column order of the table. A field
// added in the middle shifts the values of each row after it.
struct FilterCase {
    const char* name;
    int main;
    int sub;
    // Assigned to the task's source unchanged. It can decide a row alone: with controlMode 1 the
    // same (2, 2) move is refused from source 1 and admitted from source 14. It also decides
    // whether a refusal is expected to leave a record.
    int source;
    // Changes to the inputs on top of what resetRobotState() left, so a row states just what
    // differs. It is called for each row without a test for empty, and an empty std::function
    // would throw; rows with nothing to change pass none.
    std::function<void(AdmissionInputs&)> robot;
    // The tables below show the values in use: 0 nothing running, 1 stopping, 2 program running, 3
    // paused, 4 pausing, 5 a move running.
    int programBefore;
    std::vector<Listed> listed;
    Expect expect;
    // The state the filter itself leaves, as nothing is run afterwards. An admission may write it,
    // such as 0 to 5 for a move or 2 to 1 for a stop; in the refused and finished rows it equals
    // programBefore.
    int programAfter;
    // Null on a refused row does not mean silence: the general "Task refused" record is then
    // expected, except for the Internal and Srci sources.
    const char* errorDetail;  // detail of the 00A10006 record; null: no record
};
// Test names in ctest carry the case name, not a byte dump of the record.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// Any (main, sub) type at run time.
class AnyTask : public Task {
public:
    // The pair is taken as given, so a row can also use a type such as (17, 1), which the table
    // expects to be admitted with the program state untouched.
    AnyTask(int m, int s) : m_(m), s_(s) {}
    // This text comes back in the "Task refused" record, whose detail is compared with the reason
    // plus " (AnyTask)". Change both together.
    std::string getDescribe() override { return "AnyTask"; }
    int getMainTaskType() override { return m_; }
    int getSubtaskType() override { return s_; }
    std::shared_ptr<Task> copy() override { return std::make_shared<AnyTask>(*this); }

private:
    int m_, s_;
};

// Stands in for "no change", since the robot column must hold something callable.
void none(AdmissionInputs&) {}
void disabled(AdmissionInputs& in) { in.robotState = 5; }
// The three values belong together: a configured device, operation mode 0 and the input not
// pressed. Setting the mode here keeps the rows independent of the mode the reset leaves. The same
// inputs with simulation on, or with task (2, 15), are expected to be admitted.
void released(AdmissionInputs& in) {
    in.enablingDeviceConfigured = true;
    in.operationMode = 0;
    in.enablingInput = false;
}

class TaskFilterTest : public ::testing::TestWithParam<FilterCase> {
protected:
    // Draining comes after the reset so that records raised before or during it are dropped. The
    // test counts records exactly, and a leftover one would fail an unrelated row.
    void SetUp() override {
        resetRobotState();
        drainErrors();
    }
    // The reader is set through a static function, so it belongs to the process and not to one
    // dispatcher. Without this it would carry over into the next test.
    void TearDown() override {
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        drainErrors();
    }
};

// Inputs, program state and active list must all be in place before filterTask, which decides from
// them. Each row gets its own dispatcher, so tasks listed by one row cannot influence another.
TEST_P(TaskFilterTest, Decides) {
    const FilterCase& c = GetParam();
    c.robot(inputs());
    GlobalValue::s_state_program.store(c.programBefore);
    auto d = std::make_shared<TaskDispatcher>();
    for (const Listed& l : c.listed) {
        auto t = std::make_shared<AnyTask>(l.main, l.sub);
        // Fixed for each listed task, so the table cannot express a rule that depends on where a
        // listed task came from.
        t->source = Task::Rpc;
        t->setTaskState(l.state);
        // The list is changed under the dispatcher's own mutex. The lock lasts one pass of the
        // loop and is released before filterTask runs.
        std::lock_guard<std::recursive_mutex> lk(d->getMutex());
        d->getActiveList().push_back(t);
    }
    // The candidate is never put in the list by the test. It is handed directly to the filter,
    // which keeps the checks below about the decision alone.
    auto task = std::make_shared<AnyTask>(c.main, c.sub);
    task->source = c.source;
    auto result = d->filterTask(task);
    switch (c.expect) {
        case Expect::Admit:
            // Compares pointers: admission has to give back the very task passed in, not a copy of
            // it.
            EXPECT_EQ(result, task) << c.name;
            EXPECT_FALSE(task->isEnded()) << c.name;
            break;
        case Expect::Refuse:
        // Shares the checks with Refuse. In both cases nothing is left to dispatch, so the filter
        // itself has to end the task.
        case Expect::Finish:
            EXPECT_EQ(result, nullptr) << c.name;
            EXPECT_TRUE(task->isEnded()) << c.name;
            EXPECT_EQ(task->getTaskState(), c.expect == Expect::Refuse ? Task::Illegal : Task::Finished) << c.name;
            // A refused or finished task never reaches run(), so whoever waits for its end depends
            // on the filter for the wake-up. A task ended without it could leave the caller
            // waiting here.
            EXPECT_EQ(task->waitForEnd(), task->getTaskState());  // woken
            break;
    }
    EXPECT_EQ(GlobalValue::s_state_program.load(), c.programAfter) << c.name;
    // Kept in a variable because draining takes the records out; a second call would not return
    // them again for the later checks.
    const auto errors = drainErrors();
    if (c.errorDetail != nullptr) {
        // ASSERT rather than EXPECT, because errors[0] is read next and an empty list must stop
        // the test here.
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].code, 0x00A10006u);
        // An exact comparison, not a prefix: the "config" row expects "Safety state in" with no
        // state name after it.
        EXPECT_STREQ(errors[0].detail, c.errorDetail) << c.name;
        EXPECT_EQ(errors[0].event, RCError::PAUSE);
        // The rule's own record is the reason the reply carries.
        EXPECT_EQ(task->getErrorCode(), c.errorDetail) << c.name;
    } else if (c.expect == Expect::Refuse && (c.source == Task::Internal || c.source == Task::Srci)) {
        // The controller's own tasks have no user to tell, the SRCI link
        // reads the task's end: the text only.
        EXPECT_TRUE(errors.empty()) << c.name;
        // The reason still has to be on the task, since without a record it is the one trace of
        // why the task was refused.
        EXPECT_FALSE(task->getErrorCode().empty()) << c.name;
    } else if (c.expect == Expect::Refuse) {
        // Every other refusal says why: its reason in the reply's error text
        // and in one "Task refused" record naming the task.
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].code, 0x00C10003u) << c.name;
        EXPECT_STREQ(errors[0].message, "Task refused") << c.name;
        // Unlike the 00A10006 record above, which carries PAUSE, a general refusal must not ask
        // for any reaction from the program.
        EXPECT_EQ(errors[0].event, RCError::NONE) << c.name;
        EXPECT_FALSE(task->getErrorCode().empty()) << c.name;
        // The task's own text is the bare reason; the name in brackets is added for the record
        // alone. A reason "No program is running" would give the detail "No program is running
        // (AnyTask)".
        EXPECT_EQ(std::string(errors[0].detail), task->getErrorCode() + " (AnyTask)") << c.name;
    } else {
        // Reached by Admit and Finish. A request that already holds is no error, so it leaves
        // neither a record nor a text.
        EXPECT_TRUE(errors.empty()) << c.name;
        EXPECT_TRUE(task->getErrorCode().empty()) << c.name;
    }
}

// A refused stop or pause says what the program is doing instead: a paused
// program is not "not running", and a second pause or stop is not the
// first one's failure.
TEST(TaskFilterTaskControl, RefusedStopsAndPausesNameTheProgramsState) {
    // Sub type 1 is the stop and 2 the pause. State 1 refuses both but with different words:
    // "already stopping" to the stop, "is stopping" to the pause.
    struct Case {
        int sub;
        int program;
        const char* reason;
    } const cases[] = {
        {1, 0, "No program is running"},           {1, 1, "The program is already stopping"},
        {2, 0, "No program is running"},           {2, 1, "The program is stopping"},
        {2, 3, "The program is already paused"},   {2, 4, "The program is already pausing"},
    };
    resetRobotState();
    for (const Case& c : cases) {
        // Each refusal leaves a record this test does not look at, so the list is emptied on every
        // pass and once more at the end.
        drainErrors();
        GlobalValue::s_state_program.store(c.program);
        auto d = std::make_shared<TaskDispatcher>();
        auto task = std::make_shared<AnyTask>(3, c.sub);
        // An operator's source, so the exception for the controller's own stops and pauses, tested
        // further down, does not come into play.
        task->source = Task::WebUI;
        EXPECT_EQ(d->filterTask(task), nullptr) << c.reason;
        EXPECT_EQ(task->getTaskState(), Task::Illegal) << c.reason;
        // The numbers are printed because two cases share the reason "No program is running", and
        // the text alone would not tell which one failed.
        EXPECT_EQ(task->getErrorCode(), c.reason) << "task " << c.sub << ", program " << c.program;
        EXPECT_EQ(GlobalValue::s_state_program.load(), c.program) << c.reason;
    }
    TaskDispatcher::setAdmissionInputsReader(nullptr);
    drainErrors();
}

// The controller's own stop (an error record's, a zone's) is for whatever
// moves the arm, and a tele-robotics stream, a conveyor or an external axis
// leaves the program state 0: admitted there, with the state left to its
// end. The operator's stop, and the controller's plain one, are refused with
// no program running as before; a stop under way refuses them all.
TEST(TaskFilterTaskControl, TheControllersOwnStopIsAdmittedWithNoProgramRunning) {
    struct Case {
        const char* name;
        int source;
        // Null marks a plain stop. The last row shows that the Internal source is not enough: with
        // no reason set and program state 0 the stop is refused like the operator's.
        const char* moveReason;
        int program;
        bool admitted;
        // An admitted stop turns 5 or 2 into 1, but leaves 0 at 0. Writing 1 with no program there
        // would claim a stop of something that is not running.
        int programAfter;
        const char* reason;
    } const cases[] = {
        {"an error record's stop, no program", Task::Internal, MoveTaskRun::kStoppedByErrorRecord, 0, true, 0, ""},
        {"a zone's stop, no program", Task::Internal, MoveTaskRun::kStoppedAtZoneEntry, 0, true, 0, ""},
        {"an error record's stop, a move running", Task::Internal, MoveTaskRun::kStoppedByErrorRecord, 5, true, 1,
         ""},
        {"an error record's stop, a program running", Task::Internal, MoveTaskRun::kStoppedByErrorRecord, 2, true, 1,
         ""},
        {"an error record's stop, a stop under way", Task::Internal, MoveTaskRun::kStoppedByErrorRecord, 1, false, 1,
         "The program is already stopping"},
        {"the operator's stop, no program", Task::WebUI, nullptr, 0, false, 0, "No program is running"},
        {"the controller's plain stop, no program", Task::Internal, nullptr, 0, false, 0, "No program is running"},
    };
    resetRobotState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainErrors();
        GlobalValue::s_state_program.store(c.program);
        auto d = std::make_shared<TaskDispatcher>();
        // A real StopTask is needed here because the decision depends on moveReason, which AnyTask
        // does not have.
        auto stop = std::make_shared<StopTask>();
        stop->source = c.source;
        stop->moveReason = c.moveReason;
        const std::shared_ptr<Task> result = d->filterTask(stop);
        // The pointer is reduced to a bool to match the column. An admitted stop is not run, so
        // the state checked below is the work of the admission alone.
        EXPECT_EQ(result != nullptr, c.admitted);
        EXPECT_EQ(stop->isEnded(), !c.admitted);
        EXPECT_EQ(stop->getErrorCode(), c.reason);
        EXPECT_EQ(GlobalValue::s_state_program.load(), c.programAfter);
    }
    // The program state is global to the process. It is put back here so that what later tests
    // find does not depend on which row comes last.
    GlobalValue::s_state_program.store(0);
    TaskDispatcher::setAdmissionInputsReader(nullptr);
    drainErrors();
}

// The controller's own pause (an error record's pause reaction) reaches,
// as its stop does, what moves the arm with the program state 0 (a
// tele-robotics stream, force-control mode): admitted there, and neither its
// admission nor its end writes a state, since no program is there to pause
// or resume. With a program or a move running it writes "pausing", then
// "paused", as the operator's does; the operator's pause with nothing
// running, and a pause of a program already paused, pausing or stopping,
// are refused with their text as before.
TEST(TaskFilterTaskControl, TheControllersOwnPauseIsAdmittedWithNoProgramRunning) {
    // Fills the programEnded column of refused rows. The loop moves on before reading it, so it is
    // never compared with a real state.
    constexpr int kUnchanged = -1;
    struct Case {
        const char* name;
        int source;
        // This flag separates the two Internal rows with program state 0: set, the pause is
        // admitted; clear, it is refused with "No program is running".
        bool controllersOwn;
        int program;
        bool admitted;
        // Checked before the pause runs, which separates the two writes: from 5 the admission
        // gives 4 and the run then gives 3. From 0 both columns stay 0.
        int programAdmitted;  // the state after the admission
        int programEnded;     // after the pause has run with nothing listed
        const char* reason;
    } const cases[] = {
        {"an error record's pause, no program", Task::Internal, true, 0, true, 0, 0, ""},
        {"an error record's pause, a move running", Task::Internal, true, 5, true, 4, 3, ""},
        {"an error record's pause, a program running", Task::Internal, true, 2, true, 4, 3, ""},
        {"an error record's pause, already paused", Task::Internal, true, 3, false, 3, kUnchanged,
         "The program is already paused"},
        {"an error record's pause, pausing", Task::Internal, true, 4, false, 4, kUnchanged,
         "The program is already pausing"},
        {"an error record's pause, stopping", Task::Internal, true, 1, false, 1, kUnchanged,
         "The program is stopping"},
        {"the operator's pause, no program", Task::WebUI, false, 0, false, 0, kUnchanged, "No program is running"},
        {"the controller's plain pause, no program", Task::Internal, false, 0, false, 0, kUnchanged,
         "No program is running"},
        {"the operator's pause, a program running", Task::WebUI, false, 2, true, 4, 3, ""},
    };
    resetRobotState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainErrors();
        GlobalValue::s_state_program.store(c.program);
        auto d = std::make_shared<TaskDispatcher>();
        auto pause = std::make_shared<PauseTask>();
        pause->source = c.source;
        pause->controllersOwn = c.controllersOwn;
        const std::shared_ptr<Task> result = d->filterTask(pause);
        EXPECT_EQ(result != nullptr, c.admitted);
        EXPECT_EQ(pause->isEnded(), !c.admitted);
        EXPECT_EQ(pause->getErrorCode(), c.reason);
        EXPECT_EQ(GlobalValue::s_state_program.load(), c.programAdmitted);
        // A refused pause has already been ended by the filter and must not be run.
        if (!c.admitted) continue;
        // Runs on the test's own thread, so the end state can be checked as soon as it returns.
        // Nothing was put in the dispatcher's list, so there is no other task for the pause to act
        // on.
        pause->run(d.get());
        EXPECT_EQ(pause->getTaskState(), Task::Finished);
        EXPECT_EQ(GlobalValue::s_state_program.load(), c.programEnded);
    }
    GlobalValue::s_state_program.store(0);
    TaskDispatcher::setAdmissionInputsReader(nullptr);
    drainErrors();
}

// A program run request with its step-run values.
class StepRunRequest : public TaskHelp<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>, public ProgramStepRun {
public:
    StepRunRequest(bool mode, int index) : mode_(mode), index_(index) {}
    std::string getDescribe() override { return "StepRunRequest"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<StepRunRequest>(*this); }
    bool requestedStepRunMode() const override { return mode_; }
    int requestedStepRunIndex() const override { return index_; }
    // Replaces both values together. This is the receiving side of the handover, and the test sees
    // it through the two getters above.
    void takeStepRun(bool mode, int index) override {
        mode_ = mode;
        index_ = index;
    }

private:
    bool mode_;
    int index_;
};

// A second run request is refused, but its step command reaches the
// running program first; with no program running nothing is handed over.
TEST(TaskFilterStepRun, RefusedRunRequestHandsItsStepValuesToTheRunningProgram) {
    resetRobotState();
    auto d = std::make_shared<TaskDispatcher>();
    // Starts with (false, 0) while the second request carries (true, -1). Both values differ, so a
    // handover that passes just one of them is noticed.
    auto running = std::make_shared<StepRunRequest>(false, 0);
    running->source = Task::WebUI;
    running->setTaskState(Task::Running);
    {
        // The running program has to be in the list as well as in the program state, because the
        // listed task is the object that receives the values.
        std::lock_guard<std::recursive_mutex> lk(d->getMutex());
        d->getActiveList().push_back(running);
    }
    GlobalValue::s_state_program.store(2);
    auto step = std::make_shared<StepRunRequest>(true, -1);
    step->source = Task::Rpc;
    // The refusal and the handover are checked together: the second request ends Illegal, yet its
    // values must have arrived in the first one.
    EXPECT_EQ(d->filterTask(step), nullptr);
    EXPECT_EQ(step->getTaskState(), Task::Illegal);
    EXPECT_TRUE(running->requestedStepRunMode());
    EXPECT_EQ(running->requestedStepRunIndex(), -1);

    // Refused for another reason (robot not enabled), no program listed.
    auto lone = std::make_shared<TaskDispatcher>();
    // A second dispatcher with an empty list, while the earlier program is still listed in the
    // first. State 0 rules out the "already running" refusal, leaving the disabled robot as the
    // cause.
    GlobalValue::s_state_program.store(0);
    disabled(inputs());
    // Index 1 differs from the -1 the running program now holds, so a handover to the wrong task
    // would show in the last check.
    auto other = std::make_shared<StepRunRequest>(true, 1);
    other->source = Task::WebUI;
    EXPECT_EQ(lone->filterTask(other), nullptr);
    EXPECT_EQ(running->requestedStepRunIndex(), -1);
    TaskDispatcher::setAdmissionInputsReader(nullptr);
    drainErrors();
}

// The filter reads the safety state twice: the live one of the bus
// controller and the one the interfaces show (the status snapshot), which
// lags it while a stop 2 is being left.
TEST(TaskFilterInputs, PublishedSafetyStateComesFromTheStatusSnapshot) {
    resetRobotState();
    // The live state and the snapshot are both shared by the whole process, so each is saved here
    // and put back at the end.
    const int live = GlobalValue::s_state_safety.load();
    int published = 0;
    {
        // The inner block frees this lock before readAdmissionInputs is called. A std::mutex is
        // not recursive, so a read of the snapshot that locks it on the same thread must not find
        // it held.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        published = StatusSnapshot::s_data_block.safetyState;
        StatusSnapshot::s_data_block.safetyState = 7;
    }
    // 5 here against 7 in the snapshot: with two different values, a field filled from the wrong
    // source fails its check.
    GlobalValue::s_state_safety.store(5);
    const AdmissionInputs in = TaskDispatcher::readAdmissionInputs();
    // EXPECT lets the test continue after a failure, so the restoring lines below are still
    // reached. An ASSERT here would leave the altered states behind for other tests.
    EXPECT_EQ(in.safetyState, 5);
    EXPECT_EQ(in.publishedSafetyState, 7);
    GlobalValue::s_state_safety.store(live);
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    StatusSnapshot::s_data_block.safetyState = published;
}

const Listed kServo{2, 19, Task::Running};
// Listed alone, with the program state at 2, it lets another (2, 3) move in even with a collision
// and the enabling switch released. With kServo listed as well, and the program state at 0, that
// move is refused.
const Listed kBlend{2, 3, Task::Interrupt};

// Several rows come in pairs that differ in one input, which shows what decides: "jog in auto,
// cm1" is refused from source 0 and admitted from source 5. Others fix the order of the rules: a
// power-on with the robot still disabled but a power-off listed is refused, not reported as
// finished. When adding a row, give the program state after the decision too, since it is checked
// for each outcome.
INSTANTIATE_TEST_SUITE_P(
    Rules, TaskFilterTest,
    ::testing::Values(
        // control-mode gate
        FilterCase{"cm1 script move", 2, 2, 1, [](auto& in) { in.controlMode = 1; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"cm1 web power on", 1, 1, 0, [](auto& in) { in.controlMode = 1; in.robotState = 4; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"cm1 mode switch from rpc", 7, 1, 6, [](auto& in) { in.controlMode = 1; }, 0, {}, Expect::Admit, 0, nullptr},
        FilterCase{"cm1 web coord tcp", 5, 44, 0, [](auto& in) { in.controlMode = 1; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"cm1 web file", 5, 67, 0, [](auto& in) { in.controlMode = 1; }, 0, {}, Expect::Admit, 0, nullptr},
        FilterCase{"cm1 web change speed", 11, 3, 0, [](auto& in) { in.controlMode = 1; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"cm1 srci move", 2, 2, 14, [](auto& in) { in.controlMode = 1; }, 0, {}, Expect::Admit, 5, nullptr},
        FilterCase{"cm0 srci", 5, 67, 14, none, 0, {}, Expect::Refuse, 0, nullptr},
        // motion
        FilterCase{"script move disabled, stop0", 2, 2, 1, [](auto& in) { in.robotState = 5; in.safetyState = 9; }, 2, {}, Expect::Admit, 2, nullptr},
        FilterCase{"rpc move disabled", 2, 2, 6, disabled, 0, {}, Expect::Refuse, 0, "Robot is not enabled"},
        FilterCase{"reduce admits", 2, 2, 6, [](auto& in) { in.safetyState = 12; }, 0, {}, Expect::Admit, 5, nullptr},
        FilterCase{"stop0", 2, 2, 6, [](auto& in) { in.safetyState = 9; }, 0, {}, Expect::Refuse, 0, "Safety state in SS0"},
        FilterCase{"stop2", 2, 2, 6, [](auto& in) { in.safetyState = 7; }, 0, {}, Expect::Refuse, 0, "Safety state in SS2"},
        FilterCase{"config", 2, 2, 6, [](auto& in) { in.safetyState = 3; }, 0, {}, Expect::Refuse, 0, "Safety state in"},
        FilterCase{"zone", 2, 2, 6, [](auto& in) { in.zoneInterlock = true; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"blend window skips later tests", 2, 3, 6, [](auto& in) { in.collision = true; released(in); }, 2, {kBlend}, Expect::Admit, 2, nullptr},
        FilterCase{"blend window but servo listed", 2, 3, 6, none, 0, {kBlend, kServo}, Expect::Refuse, 0, nullptr},
        FilterCase{"servo listed", 2, 2, 0, none, 0, {kServo}, Expect::Refuse, 0, nullptr},
        FilterCase{"servo while program runs", 2, 19, 6, none, 2, {kServo}, Expect::Admit, 5, nullptr},
        FilterCase{"speed move while program runs", 2, 10, 6, none, 2, {}, Expect::Admit, 5, nullptr},
        FilterCase{"move while program runs", 2, 2, 6, none, 2, {}, Expect::Refuse, 2, nullptr},
        FilterCase{"move while paused", 2, 2, 6, none, 3, {}, Expect::Admit, 5, nullptr},
        FilterCase{"recovery jog", 2, 1, 0, [](auto& in) { in.safetyState = 6; }, 0, {}, Expect::Admit, 5, nullptr},
        FilterCase{"recovery jog type 1", 2, 1, 0, [](auto& in) { in.safetyState = 6; in.jogType = 1; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"recovery movej", 2, 2, 0, [](auto& in) { in.safetyState = 6; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"collision", 2, 2, 0, [](auto& in) { in.collision = true; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"switch released", 2, 2, 0, released, 0, {}, Expect::Refuse, 0, "3-position enable button need to be triggered to continue the operation"},
        FilterCase{"switch released in simulation", 2, 2, 0, [](auto& in) { released(in); in.simulation = true; }, 0, {}, Expect::Admit, 5, nullptr},
        FilterCase{"brake test switch released", 2, 15, 0, released, 0, {}, Expect::Admit, 5, nullptr},
        FilterCase{"jog in auto", 2, 1, 0, [](auto& in) { in.operationMode = 1; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"jog in auto, cm1", 2, 1, 0, [](auto& in) { in.operationMode = 1; in.controlMode = 1; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"jog in auto, cm1, internal", 2, 1, 5, [](auto& in) { in.operationMode = 1; in.controlMode = 1; }, 0, {}, Expect::Admit, 5, nullptr},
        // power
        FilterCase{"power on enabled", 1, 1, 6, none, 0, {}, Expect::Finish, 0, nullptr},
        FilterCase{"power on off", 1, 1, 6, [](auto& in) { in.robotState = 4; }, 0, {}, Expect::Admit, 0, nullptr},
        FilterCase{"power on while powering off", 1, 1, 6, [](auto& in) { in.robotState = 4; }, 0, {{1, 2, Task::Running}}, Expect::Refuse, 0, nullptr},
        // Still on, but going off: "already on" would report a power-on that the robot then undoes.
        FilterCase{"power on while a power-off has not yet left the disabled state", 1, 1, 6, disabled, 0, {{1, 2, Task::Running}}, Expect::Refuse, 0, nullptr},
        FilterCase{"power off when off", 1, 2, 6, [](auto& in) { in.robotState = 4; }, 0, {}, Expect::Finish, 0, nullptr},
        FilterCase{"power off while enabling", 1, 2, 6, none, 0, {{1, 3, Task::Running}}, Expect::Refuse, 0, nullptr},
        FilterCase{"enable when off", 1, 3, 6, [](auto& in) { in.robotState = 4; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"enable when disabled", 1, 3, 6, disabled, 0, {}, Expect::Admit, 0, nullptr},
        FilterCase{"enable when enabled", 1, 3, 6, none, 0, {}, Expect::Finish, 0, nullptr},
        FilterCase{"disable when off", 1, 4, 6, [](auto& in) { in.robotState = 4; }, 0, {}, Expect::Finish, 0, nullptr},
        FilterCase{"disable when enabled", 1, 4, 6, none, 0, {}, Expect::Admit, 0, nullptr},
        // task control
        FilterCase{"stop while stopping", 3, 1, 6, none, 1, {}, Expect::Refuse, 1, nullptr},
        FilterCase{"stop while running", 3, 1, 6, none, 2, {}, Expect::Admit, 1, nullptr},
        FilterCase{"pause while paused", 3, 2, 6, none, 3, {}, Expect::Refuse, 3, nullptr},
        FilterCase{"pause while task runs", 3, 2, 6, none, 5, {}, Expect::Admit, 4, nullptr},
        FilterCase{"resume while paused", 3, 3, 6, none, 3, {}, Expect::Admit, 3, nullptr},
        FilterCase{"resume published stop2", 3, 3, 6, [](auto& in) { in.publishedSafetyState = 7; }, 3, {}, Expect::Refuse, 3, nullptr},
        FilterCase{"resume switch released", 3, 3, 6, released, 3, {}, Expect::Refuse, 3, "3-position enable button need to be triggered to continue the operation"},
        FilterCase{"someOneStop while stop listed", 3, 4, 6, none, 0, {{3, 1, Task::Running}}, Expect::Refuse, 0, nullptr},
        // programs, modes, safety configuration
        FilterCase{"run program", 4, 1, 0, none, 0, {}, Expect::Admit, 2, nullptr},
        FilterCase{"run program while running", 4, 1, 0, none, 2, {{4, 1, Task::Running}}, Expect::Refuse, 2, nullptr},
        FilterCase{"run program in recovery", 4, 1, 0, [](auto& in) { in.safetyState = 6; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"simulation switch while running", 7, 3, 0, none, 2, {}, Expect::Refuse, 2, nullptr},
        FilterCase{"safety config powered off", 10, 5, 0, [](auto& in) { in.robotState = 4; }, 0, {}, Expect::Admit, 0, nullptr},
        FilterCase{"safety config updating, power on listed", 10, 5, 0, [](auto& in) { in.robotState = 7; }, 0, {{1, 1, Task::Running}}, Expect::Refuse, 0, nullptr},
        FilterCase{"safety config enabled", 10, 5, 0, none, 0, {}, Expect::Refuse, 0, nullptr},
        // sensors and teaching
        FilterCase{"end sensor coordinate while enabled", 13, 2, 0, [](auto& in) { in.toolForceSensor = true; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"base sensor coordinate", 13, 3, 0, none, 0, {}, Expect::Admit, 0, nullptr},
        FilterCase{"hand teach from program", 13, 6, 1, none, 2, {}, Expect::Admit, 5, nullptr},
        FilterCase{"hand teach from web while running", 13, 6, 0, none, 2, {}, Expect::Refuse, 2, nullptr},
        FilterCase{"hand teach in auto", 13, 6, 0, [](auto& in) { in.operationMode = 1; }, 0, {}, Expect::Refuse, 0, nullptr},
        FilterCase{"teach move from program", 16, 1, 1, none, 2, {}, Expect::Admit, 2, nullptr},
        FilterCase{"teach move", 16, 1, 0, none, 0, {}, Expect::Admit, 5, nullptr},
        FilterCase{"teach move twice", 16, 1, 0, none, 0, {{16, 1, Task::Running}}, Expect::Refuse, 0, nullptr},
        FilterCase{"enable external axis twice", 23, 1, 0, none, 0, {{23, 1, Task::Finished}}, Expect::Refuse, 0, nullptr},
        FilterCase{"unlisted type", 17, 1, 0, none, 0, {}, Expect::Admit, 0, nullptr}),
    [](const ::testing::TestParamInfo<FilterCase>& info) {
        // GoogleTest accepts letters, digits and underscores in a parameter name and requires the
        // names to be unique. Each other character becomes one underscore: "jog in auto, cm1"
        // gives "jog_in_auto__cm1". Two rows whose names differ in punctuation alone would
        // therefore collide.
        std::string n = info.param.name;
        for (char& ch : n) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control::test
