// The polling tasks that lead the safety board through its configuration
// mode (enter, acknowledge a download, cancel a pending one, leave), run as
// the slow cycle runs them against a board whose process image answers as
// each case says: when they end, how, which error record they raise, that
// every task of a kind waits the full time, that the board's EtherCAT state
// and a Stop0 are looked at before entering, and that a run never allocates.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "SafetyBoardFixture.h"
#include "busdevice/control/test/ClockedMailboxStack.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/safety/CancelSafetySetParameterTask.h"
#include "control/task/safety/SafetyEnterConfigModeTask.h"
#include "control/task/safety/SafetyExitConfigModeTask.h"
#include "control/task/safety/SetSafetyParameterTagTask.h"

namespace rc::control::safetytest {
namespace {

using v::busdevice::SafetyControlOld;

// The older board's control, counting the Stop0 resets it is asked for.
class CountingControl : public SafetyControlOld {
public:
    using SafetyControlOld::SafetyControlOld;
    bool resetStop0ByPdo() override {
        ++stop0Resets;
        return SafetyControlOld::resetStop0ByPdo();
    }
    int stop0Resets = 0;
};

// What the board reports: `before` until run `answerAtRun` (1-based; 0:
// never), `after` from then on.
struct Report {
    int safetyState;
    int configState;
};

// One older board behind its counting control as the process' only safety
// board, installed into GlobalValue for the object's life.
class SequenceBoard {
public:
    explicit SequenceBoard(bool bound = true) : image(bound), control(&image.board) {
        bus = std::make_unique<BusControl>(std::vector<v::busdevice::EcSlave*>{}, BusControl::kArmCycleTime);
        bus->safety_controls.push_back(&control);
        savedBus = GlobalValue::s_buscontrol;
        GlobalValue::s_buscontrol = bus.get();
    }
    ~SequenceBoard() { GlobalValue::s_buscontrol = savedBus; }
    SequenceBoard(const SequenceBoard&) = delete;
    SequenceBoard& operator=(const SequenceBoard&) = delete;

    void report(const Report& r) {
        image.set("safetyState", static_cast<std::uint32_t>(r.safetyState));
        image.set("safetyConfigStatus", static_cast<std::uint32_t>(r.configState));
        control.inputUpdate();
        // The bus controller's pass reads every slave's state; the task reads
        // what it read.
        if (v::busdevice::EcSlave* slave = control.getEcSlave(); slave != nullptr && busReadsStates) {
            v::busdevice::EC_T_STATE state = v::busdevice::eEcatState_UNKNOWN;
            slave->getEcState(state);
        }
    }

    // Runs the task as the slow cycle does (board in, run, board out) until
    // it ends or `limit` runs have passed; the runs made.
    int runUntilEnd(Task& task, const Report& before, const Report& after, int answerAtRun,
                    int limit = 2 * kRunsToTimeOut) {
        int run = 0;
        while (!task.isEnded() && run < limit) {
            ++run;
            report(answerAtRun != 0 && run >= answerAtRun ? after : before);
            task.run(nullptr);
            control.outputSend();
        }
        return run;
    }

    brix::test::BoardImage<v::busdevice::SafetyBoard> image;
    CountingControl control;
    std::unique_ptr<BusControl> bus;
    bool busReadsStates = true;

private:
    BusControl* savedBus = nullptr;
};

enum class Kind { Enter, Exit, Tag, Cancel };

std::shared_ptr<Task> make(Kind kind) {
    switch (kind) {
        case Kind::Enter: return std::make_shared<SafetyEnterConfigModeTask>();
        case Kind::Exit: return std::make_shared<SafetyExitConfigModeTask>();
        case Kind::Tag: return std::make_shared<SetSafetyParameterTagTask>();
        case Kind::Cancel: return std::make_shared<CancelSafetySetParameterTask>();
    }
    return nullptr;
}

struct Record {
    std::uint32_t code;
    const char* message;
    const char* detail;
};

void expectRecord(const std::vector<RCError>& errors, const Record& r) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, r.code);
    EXPECT_STREQ(errors[0].message, r.message);
    EXPECT_STREQ(errors[0].detail, r.detail);
    EXPECT_EQ(errors[0].getRCErrorEvent(), RCError::PAUSE);
    EXPECT_TRUE(errors[0].record);
    EXPECT_FALSE(errors[0].getTarFolder());
    EXPECT_FALSE(errors[0].getWindow());
}

const Record kEnterTimeout{0x00070001, "Safety controller switch to config mode fail", "Operation timeout"};
const Record kNotInOp{0x00070001, "Safety controller switch to config mode fail",
                      "Safety communication state not in OP"};
const Record kExitTimeout{0x00070002, "Safety controller exit config mode error", "Operation aborted"};
const Record kExitFailure{0x00070002, "Safety controller exit config mode error", "Safety in failure state"};
const Record kTagTimeout{0x00070003, "Set safety parameters tag error", "Operation timeout"};
const Record kCancelTimeout{0x00070006, "Abort set safety parameters error", "Operation timeout"};

class SafetyConfigSequenceTest : public ::testing::Test {
protected:
    void SetUp() override { drainErrors(); }
    void TearDown() override { drainErrors(); }
};

constexpr int kWait = SafetyControl::Wait;
constexpr int kConfig = SafetyControl::Config;
constexpr int kIdle = SafetyControl::kConfigIdle;
constexpr int kReady = SafetyControl::kConfigReady;
constexpr int kFailure = SafetyControl::kConfigFailure;
constexpr int kDownloaded = SafetyControl::kConfigDownloaded;
constexpr int kDownloading = SafetyControl::kConfigDownloading;

// A bound slave that the master cannot tell (no EtherCAT stack here) is not
// in OP; so the cases that enter on a bound board use a stack in OP.
class OpStack : public v::busdevice::SimEcStack {
public:
    explicit OpStack(v::busdevice::EC_T_STATE state) {
        v::busdevice::EC_T_INIT_MASTER_PARMS parms;
        emInitMaster(parms);
        addSlave(SlaveConfig{"safetyboard"});
        emConfigureMaster(v::busdevice::EcConfigType::GenPreopEni, nullptr, 0);
        emSetSlaveState(0, state, 0);
        v::busdevice::EcStack::bind(0, this);
    }
    ~OpStack() override { v::busdevice::EcStack::bind(0, nullptr); }
};

TEST_F(SafetyConfigSequenceTest, EachStepEndsWhenTheBoardAnswersOrItsWaitIsOver) {
    struct Case {
        const char* name;
        Kind kind;
        bool bound;
        Report before;
        Report after;
        int answerAtRun;  // 0: never
        int runs;
        Task::StateTask end;
        const Record* record;  // null: none
    };
    const Case cases[] = {
        {"enter: in configuration at the third run", Kind::Enter, true, {kWait, kIdle}, {kConfig, kIdle}, 3, 3,
         Task::Finished, nullptr},
        {"enter: at the last run the wait allows", Kind::Enter, true, {kWait, kIdle}, {kConfig, kIdle},
         kRunsToTimeOut, kRunsToTimeOut, Task::Finished, nullptr},
        {"enter: never", Kind::Enter, true, {kWait, kIdle}, {}, 0, kRunsToTimeOut, Task::Error, &kEnterTimeout},
        {"enter: simulated board", Kind::Enter, false, {kWait, kIdle}, {}, 0, 1, Task::Finished, nullptr},
        {"exit: out of configuration at the fifth run", Kind::Exit, true, {kConfig, kDownloaded}, {kWait, kIdle}, 5,
         5, Task::Finished, nullptr},
        {"exit: board not in configuration mode", Kind::Exit, true, {kWait, kIdle}, {}, 0, 1, Task::Finished,
         nullptr},
        {"exit: never", Kind::Exit, true, {kConfig, kDownloaded}, {}, 0, kRunsToTimeOut, Task::Error, &kExitTimeout},
        {"exit: board in failure", Kind::Exit, true, {kConfig, kFailure}, {}, 0, 1, Task::Error, &kExitFailure},
        {"exit: failure reported at the fourth run", Kind::Exit, true, {kConfig, kDownloaded}, {kConfig, kFailure}, 4,
         4, Task::Error, &kExitFailure},
        {"exit: simulated board", Kind::Exit, false, {kConfig, kFailure}, {}, 0, 1, Task::Finished, nullptr},
        {"tag: acknowledged at the second run", Kind::Tag, true, {kConfig, kDownloading}, {kConfig, kDownloaded}, 2,
         2, Task::Finished, nullptr},
        {"tag: never", Kind::Tag, true, {kConfig, kDownloading}, {}, 0, kRunsToTimeOut, Task::Error, &kTagTimeout},
        {"tag: simulated board", Kind::Tag, false, {kConfig, kDownloading}, {}, 0, 1, Task::Finished, nullptr},
        {"cancel: nothing pending from the fourth run", Kind::Cancel, true, {kConfig, kDownloaded},
         {kConfig, kReady}, 4, 4, Task::Finished, nullptr},
        {"cancel: never", Kind::Cancel, true, {kConfig, kDownloaded}, {}, 0, kRunsToTimeOut, Task::Error,
         &kCancelTimeout},
        {"cancel: simulated board", Kind::Cancel, false, {kConfig, kDownloaded}, {}, 0, 1, Task::Finished, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpStack stack(v::busdevice::eEcatState_OP);
        SequenceBoard board(c.bound);
        std::shared_ptr<Task> task = make(c.kind);
        EXPECT_EQ(board.runUntilEnd(*task, c.before, c.after, c.answerAtRun), c.runs);
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), c.end);
        const std::vector<RCError> errors = drainErrors();
        if (c.record != nullptr) {
            expectRecord(errors, *c.record);
            EXPECT_EQ(task->getErrorCode(), c.record->detail) << "the reason, given in the cycle, is the detail";
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

// The command each step writes to the board until it answers, and takes
// back once it has: the board sees it in the cycle after the run.
TEST_F(SafetyConfigSequenceTest, EachStepCommandsTheBoardUntilItAnswers) {
    struct Case {
        const char* name;
        Kind kind;
        const char* byte;
        std::uint8_t code;
        Report waiting;
        Report answered;
    };
    const Case cases[] = {
        {"enter", Kind::Enter, "safetyControl", 0x20, {kWait, kIdle}, {kConfig, kIdle}},
        {"exit", Kind::Exit, "safetyConfigCmd", 0x02, {kConfig, kDownloaded}, {kWait, kIdle}},
        {"tag", Kind::Tag, "safetyConfigCmd", 0x01, {kConfig, kDownloading}, {kConfig, kDownloaded}},
        {"cancel", Kind::Cancel, "safetyConfigCmd", 0x08, {kConfig, kDownloaded}, {kConfig, kReady}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpStack stack(v::busdevice::eEcatState_OP);
        SequenceBoard board;
        std::shared_ptr<Task> task = make(c.kind);
        EXPECT_EQ(board.runUntilEnd(*task, c.waiting, c.answered, 0, 3), 3);
        EXPECT_EQ(board.image.out(c.byte), c.code);
        EXPECT_EQ(board.runUntilEnd(*task, c.answered, c.answered, 1), 1);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(board.image.out(c.byte), 0u);
    }
}

// A task that succeeded after a long wait, one that timed out and one that
// failed at once leave the next task of the kind the full wait.
TEST_F(SafetyConfigSequenceTest, EveryTaskOfAKindWaitsTheFullTime) {
    OpStack stack(v::busdevice::eEcatState_OP);
    SequenceBoard board;
    const Report inConfig{kConfig, kDownloaded};
    {
        SafetyExitConfigModeTask first;
        EXPECT_EQ(board.runUntilEnd(first, inConfig, {kWait, kIdle}, 300), 300);
        EXPECT_EQ(first.getTaskState(), Task::Finished);
        EXPECT_EQ(SafetyExitConfigModeTask::waitTime(), 0.0);
    }
    {
        SafetyExitConfigModeTask failing;
        EXPECT_EQ(board.runUntilEnd(failing, inConfig, {kConfig, kFailure}, 200), 200);
        EXPECT_EQ(failing.getTaskState(), Task::Error);
        expectRecord(drainErrors(), kExitFailure);
    }
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        SafetyExitConfigModeTask next;
        EXPECT_EQ(board.runUntilEnd(next, inConfig, {}, 0), kRunsToTimeOut);
        EXPECT_EQ(next.getTaskState(), Task::Error);
        expectRecord(drainErrors(), kExitTimeout);
    }
    // The kinds count apart: a long wait of one leaves another's untouched.
    SetSafetyParameterTagTask tag;
    EXPECT_EQ(board.runUntilEnd(tag, {kConfig, kDownloading}, {}, 0, 100), 100);
    EXPECT_FALSE(tag.isEnded());
    SafetyExitConfigModeTask exit;
    EXPECT_EQ(board.runUntilEnd(exit, inConfig, {}, 0), kRunsToTimeOut);
    expectRecord(drainErrors(), kExitTimeout);
    EXPECT_EQ(board.runUntilEnd(tag, {kConfig, kDownloading}, {}, 0), kRunsToTimeOut - 100);
    expectRecord(drainErrors(), kTagTimeout);
}

// Entering looks at the board's EtherCAT state first, when the board is
// bound to a device, and never commands a board that does not communicate.
TEST_F(SafetyConfigSequenceTest, EnteringRefusesABoundBoardOutOfOp) {
    struct Case {
        const char* name;
        bool stack;
        v::busdevice::EC_T_STATE state;
        bool bound;
        Task::StateTask end;
        bool busRead = true;  // the bus controller has read the states
    };
    const Case cases[] = {
        {"bound, in OP", true, v::busdevice::eEcatState_OP, true, Task::Finished},
        {"bound, in PREOP", true, v::busdevice::eEcatState_PREOP, true, Task::Error},
        {"bound, in SAFEOP", true, v::busdevice::eEcatState_SAFEOP, true, Task::Error},
        {"bound, state unknown to the master", false, v::busdevice::eEcatState_UNKNOWN, true, Task::Error},
        {"simulated board, no master", false, v::busdevice::eEcatState_UNKNOWN, false, Task::Finished},
        // The task itself never asks the stack (its lock).
        {"bound, in OP, not read by the bus controller yet", true, v::busdevice::eEcatState_OP, true, Task::Error,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OpStack> stack = c.stack ? std::make_unique<OpStack>(c.state) : nullptr;
        SequenceBoard board(c.bound);
        board.busReadsStates = c.busRead;
        SafetyEnterConfigModeTask task;
        EXPECT_EQ(board.runUntilEnd(task, {kConfig, kIdle}, {kConfig, kIdle}, 1), 1);
        EXPECT_EQ(task.getTaskState(), c.end);
        if (c.end == Task::Error) {
            expectRecord(drainErrors(), kNotInOp);
            EXPECT_EQ(board.image.out("safetyControl"), 0u) << "a board out of OP was commanded";
        } else {
            EXPECT_TRUE(drainErrors().empty());
        }
        EXPECT_EQ(SafetyEnterConfigModeTask::waitTime(), 0.0);
    }
}

// A board in Stop0 is asked to leave it in every run until it is in its
// configuration state; a board in any other state is not.
TEST_F(SafetyConfigSequenceTest, EnteringResetsAStop0InEveryRun) {
    struct Case {
        const char* name;
        int safetyState;
        int resets;
    };
    const Case cases[] = {
        {"in Stop0", SafetyControl::Stop0, 4},
        {"waiting", kWait, 0},
        {"in Stop2", SafetyControl::Stop2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpStack stack(v::busdevice::eEcatState_OP);
        SequenceBoard board;
        SafetyEnterConfigModeTask task;
        EXPECT_EQ(board.runUntilEnd(task, {c.safetyState, kIdle}, {kConfig, kIdle}, 5), 5);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        EXPECT_EQ(board.control.stop0Resets, c.resets);
    }
}

// Without a safety board nothing is touched and the task ends at once.
TEST_F(SafetyConfigSequenceTest, WithoutBoardEachStepEndsErrorAtOnce) {
    for (Kind kind : {Kind::Enter, Kind::Exit, Kind::Tag, Kind::Cancel}) {
        SCOPED_TRACE(static_cast<int>(kind));
        BusControl* saved = GlobalValue::s_buscontrol;
        GlobalValue::s_buscontrol = nullptr;
        std::shared_ptr<Task> task = make(kind);
        task->run(nullptr);
        GlobalValue::s_buscontrol = saved;
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_TRUE(drainErrors().empty());
    }
}

// The slow cycle's runs, the one that times out included, allocate nothing;
// and none of them sleeps (a whole time-out is 626 runs).
TEST_F(SafetyConfigSequenceTest, RunsAllocateNothing) {
    struct Case {
        Kind kind;
        Report never;  // what the board keeps reporting
    };
    const Case cases[] = {
        {Kind::Enter, {SafetyControl::Stop0, kIdle}},  // with the Stop0 reset in every run
        {Kind::Exit, {kConfig, kDownloaded}},
        {Kind::Tag, {kConfig, kDownloading}},
        {Kind::Cancel, {kConfig, kDownloaded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        OpStack stack(v::busdevice::eEcatState_OP);
        SequenceBoard board;
        board.report(c.never);
        std::shared_ptr<Task> task = make(c.kind);
        int runs = 0;
        {
            brix::test::ThreadAllocScope scope;
            while (!task->isEnded()) {
                ++runs;
                task->run(nullptr);
            }
            EXPECT_EQ(scope.count(), 0u);
        }
        EXPECT_EQ(runs, kRunsToTimeOut);
        EXPECT_EQ(drainErrors().size(), 1u);
    }
}

// The registry names, types and descriptions clients and the log see.
TEST_F(SafetyConfigSequenceTest, RegisteredUnderTheirNamesAndTypes) {
    TaskBeanFactory::init();
    struct Case {
        const char* name;
        int sub;
        const char* describe;
    };
    const Case cases[] = {
        {"safetyEnterConfigMode", 1, "SafetyEnterConfigModeTask"},
        {"safetyExitConfigMode", 2, "SafetyExitConfigModeTask"},
        {"setSafetyParameterTag", 6, "SetSafetyParameterTagTask"},
        {"cancelSafetySetParameter", 7, "CancelSafetySetParameterTask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getMainTaskType(), 10);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        EXPECT_EQ(task->getDescribe(), c.describe);
        EXPECT_TRUE(task->checkValid());
    }
}

}  // namespace
}  // namespace rc::control::safetytest
