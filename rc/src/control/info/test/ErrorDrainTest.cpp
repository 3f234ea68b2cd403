// The error drain's rules: which reaction each event asks for, which errors
// the histories keep and how many, what reaches the log, the cloud log and
// the diagnosis recorder, and that one step takes exactly one error, oldest
// first. Errors are raised the way every raiser raises them (constructing
// an RCError); the reactions are recorded instead of submitted.
#include "control/info/ErrorDrain.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/task/Task.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/TaskRefusal.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/test/TaskTestSupport.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

struct Submitted {
    int main;
    int sub;
    std::uint64_t stopListedUpTo = 0;  // a stop's bound
    const char* stopMoveReason = nullptr;  // a stop's reason for the moves it ends
};

struct RecordingReactions : ErrorReactions {
    std::vector<Submitted> tasks;
    std::shared_ptr<Task> lastTask;
    std::vector<std::pair<std::string, int>> cloud;
    int dumps = 0;
    void submit(std::shared_ptr<Task> task) override {
        Submitted s{task->getMainTaskType(), task->getSubtaskType()};
        if (auto* stop = dynamic_cast<StopTask*>(task.get())) {
            s.stopListedUpTo = stop->listedUpTo;
            s.stopMoveReason = stop->moveReason;
        }
        tasks.push_back(s);
        lastTask = std::move(task);
    }
    void cloudLog(const char* text, int type) override { cloud.emplace_back(text, type); }
    void diagnosisDump() override { ++dumps; }
    // The drain's clock as the test sets it; the process clock while unset.
    std::int64_t nowNs = 0;
    std::int64_t now() override { return nowNs != 0 ? nowNs : ErrorReactions::now(); }
};

class ErrorDrainTest : public ::testing::Test {
protected:
    void SetUp() override {
        empty();
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        spdlog::drop("global_logger");
        auto logger = std::make_shared<spdlog::logger>("global_logger", sink_);
        logger->set_pattern("%v");
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    void TearDown() override {
        spdlog::drop("global_logger");
        empty();
    }
    static void empty() {
        test::drainErrors();
        RCError::s_error_queue.clear();
        RCError::s_error_queue_rpc.clear();
        RCError::s_error_queue_srci.clear();
    }
    static void raise(std::uint32_t category, std::uint32_t number, const char* title, const char* detail,
                      RCError::RcEvent event, bool record, bool dump, const char* source = "src", int type = 0) {
        RCError(0, category, number, title, detail, event, record, dump, source, type, false);
    }
    bool drain() { return ErrorDrain::drainOne(last_, reactions_); }
    // The log's pace is the process's: the drain's clock jumps `periods`
    // log periods past the process clock (past any line another case wrote,
    // each case its own distance), one refusal line there settles the count
    // they left, and the log starts empty.
    void settleLogPaceAhead(std::int64_t periods) {
        reactions_.nowNs = RTT::os::Clock::now() + periods * TaskRefusal::kLogPeriodNs;
        raise(TaskRefusal::kCategory, TaskRefusal::kNumber, "Task refused", "settles what earlier cases left",
              RCError::NONE, true, false, "");
        ASSERT_TRUE(drain());
        log_.str("");
    }
    // A flood of 250 records 10 ms apart from ten periods after the settled
    // line on, each drained as it is raised.
    void flood(std::uint32_t category, std::uint32_t number, const char* title, const char* detail,
               RCError::RcEvent event) {
        const std::int64_t t1 = reactions_.nowNs + 10 * TaskRefusal::kLogPeriodNs;
        for (int k = 0; k < 250; ++k) {
            reactions_.nowNs = t1 + k * (TaskRefusal::kLogPeriodNs / 100);
            raise(category, number, title, detail, event, true, false, "");
            ASSERT_TRUE(drain());
        }
    }

    RCError last_;
    RecordingReactions reactions_;
    std::ostringstream log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(ErrorDrainTest, EachEventSubmitsItsOneReactionTask) {
    struct Case {
        const char* name;
        RCError::RcEvent event;
        bool reacts;
        Submitted task;
    };
    const Case cases[] = {
        {"none", RCError::NONE, false, {}},
        {"pause", RCError::PAUSE, true, {3, 2}},
        {"stop", RCError::STOP, true, {3, 1}},
        {"disable", RCError::DISABLE, true, {1, 4}},
        {"power off", RCError::POWER_OFF, true, {1, 2}},
        {"outside the table", static_cast<RCError::RcEvent>(5), false, {}},
        {"negative", static_cast<RCError::RcEvent>(-1), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reactions_ = RecordingReactions{};
        raise(1, 2, "title", "detail", c.event, true, false);
        ASSERT_TRUE(drain());
        ASSERT_EQ(reactions_.tasks.size(), c.reacts ? 1u : 0u);
        if (c.reacts) {
            EXPECT_EQ(reactions_.tasks[0].main, c.task.main);
            EXPECT_EQ(reactions_.tasks[0].sub, c.task.sub);
        }
        // The cloud log follows in the same step whatever the reaction.
        EXPECT_EQ(reactions_.cloud.size(), 1u);
    }
}

TEST_F(ErrorDrainTest, RecordAndDumpFlagsDecideHistoriesAndDump) {
    struct Case {
        const char* name;
        bool record;
        bool dump;
        RCError::RcEvent event;
        std::size_t historyGrowth;
        int dumps;
        std::size_t tasks;
    };
    const Case cases[] = {
        {"recorded, no dump", true, false, RCError::NONE, 1, 0, 0},
        {"not recorded: snapshot, log and cloud only", false, false, RCError::NONE, 0, 0, 0},
        {"dump without a task", false, true, RCError::NONE, 0, 1, 0},
        {"recorded stop with a dump", true, true, RCError::STOP, 1, 1, 1},
    };
    std::uint32_t number = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reactions_ = RecordingReactions{};
        const std::size_t before = RCError::s_error_queue.size();
        raise(7, number, "title", "", c.event, c.record, c.dump, "src", 3);
        ASSERT_TRUE(drain());
        EXPECT_EQ(last_.code, (7u << 16) | number);
        EXPECT_EQ(RCError::s_error_queue.size(), before + c.historyGrowth);
        EXPECT_EQ(RCError::s_error_queue_rpc.size(), before + c.historyGrowth);
        EXPECT_EQ(RCError::s_error_queue_srci.size(), before + c.historyGrowth);
        EXPECT_EQ(reactions_.dumps, c.dumps);
        EXPECT_EQ(reactions_.tasks.size(), c.tasks);
        ASSERT_EQ(reactions_.cloud.size(), 1u);
        EXPECT_EQ(reactions_.cloud[0].second, 3);
        ++number;
    }
}

TEST_F(ErrorDrainTest, HistoriesKeepTheNewestEightOldestFirst) {
    for (std::uint32_t n = 1; n <= 9; ++n) raise(2, n, "t", "d", RCError::NONE, true, false);
    for (int k = 0; k < 9; ++k) ASSERT_TRUE(drain());
    EXPECT_FALSE(drain());
    for (const std::list<RCError>* history :
         {&RCError::s_error_queue, &RCError::s_error_queue_rpc, &RCError::s_error_queue_srci}) {
        ASSERT_EQ(history->size(), 8u);
        std::uint32_t expected = 2;  // the first of nine went
        for (const RCError& e : *history) EXPECT_EQ(e.code, (2u << 16) | expected++);
    }
}

TEST_F(ErrorDrainTest, OneErrorPerStepInTheOrderRaised) {
    EXPECT_FALSE(drain());  // empty: nothing touched
    EXPECT_STREQ(last_.message, "no error");
    EXPECT_TRUE(reactions_.cloud.empty());

    raise(4, 1, "first", "", RCError::PAUSE, true, false);
    raise(4, 2, "second", "", RCError::STOP, true, false);
    ASSERT_TRUE(drain());
    EXPECT_STREQ(last_.message, "first");
    EXPECT_EQ(RCError::s_error_queue.size(), 1u);
    ASSERT_EQ(reactions_.tasks.size(), 1u);
    EXPECT_EQ(reactions_.tasks[0].sub, 2);
    ASSERT_TRUE(drain());
    EXPECT_STREQ(last_.message, "second");
    EXPECT_EQ(RCError::s_error_queue.back().code, (4u << 16) | 2u);
    ASSERT_EQ(reactions_.tasks.size(), 2u);
    EXPECT_EQ(reactions_.tasks[1].sub, 1);
    EXPECT_FALSE(drain());
}

// A stop an error asks for is for the tasks listed by the time the error
// was raised: one listed after that, before the publisher came to the
// record, is not the error's, however late the drain.
TEST_F(ErrorDrainTest, AnErrorsStopIsBoundToTheTasksListedWhenItIsRaised) {
    const std::uint64_t saved = GlobalValue::s_tasks_listed.load();
    GlobalValue::s_tasks_listed = 20;
    raise(4, 3, "stop", "", RCError::STOP, true, false);
    GlobalValue::s_tasks_listed = 21;
    ASSERT_TRUE(drain());
    GlobalValue::s_tasks_listed = 22;
    ASSERT_EQ(reactions_.tasks.size(), 1u);
    EXPECT_EQ(reactions_.tasks[0].stopListedUpTo, 20u);
    // The moves it ends were cut short by the record, and say so.
    EXPECT_EQ(reactions_.tasks[0].stopMoveReason, MoveTaskRun::kStoppedByErrorRecord);
    GlobalValue::s_tasks_listed = saved;
}

// The whole way of a record's stop: a program is listed, the record is
// raised, a second program is listed through the dispatcher before the
// drain (its caller heard of the first one's failure), then the drain's
// stop runs on the dispatcher's list. The second program is the record's
// business only while the first still runs (it may be its own move).
TEST_F(ErrorDrainTest, ARecordsStopLeavesAProgramListedAfterTheRaiseRunning) {
    using Program = test::ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>;
    struct Case {
        const char* name;
        bool earlierEnds;  // before the drain, as a program failing its compile does
        bool laterIsMove;  // else a program of its own
        TaskStateCommand later;
        bool stopEnds;
    };
    const Case cases[] = {
        {"the raiser's program ended", true, false, TSC_None, true},
        {"a program listed before the raise still runs", false, true, TSC_Stop, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetRobotState();
        reactions_ = RecordingReactions{};
        auto dispatcher = std::make_shared<TaskDispatcher>();
        dispatcher->addHandler(std::make_shared<test::QueueHandler>(std::vector<BaseHandler::TaskType>{
            {wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram},
            {wireOf(TaskFamily::kMotion), MotionKind::kMovej}}));
        ASSERT_TRUE(dispatcher->activate());
        auto earlier = std::make_shared<Program>();
        std::shared_ptr<Task> later = std::make_shared<Program>();
        if (c.laterIsMove) {
            later = std::make_shared<test::MoveTask>();
            later->source = Task::Program;  // the running program's own move
        }
        ASSERT_EQ(dispatcher->admitTask(earlier), 0) << earlier->getErrorCode();
        raise(4, 3, "Compiler error", "line 1", RCError::STOP, true, false);
        if (c.earlierEnds) {
            earlier->setToEnd(Task::Error);
            // A second program is taken once the first has left the list.
            ASSERT_TRUE(test::waitFor([&] { return dispatcher->getActiveListCopy().empty(); }));
        }
        ASSERT_EQ(dispatcher->admitTask(later), 0) << later->getErrorCode();
        ASSERT_TRUE(drain());
        auto* stop = dynamic_cast<StopTask*>(reactions_.lastTask.get());
        ASSERT_NE(stop, nullptr);
        stop->run(dispatcher.get());
        if (!c.earlierEnds) { EXPECT_EQ(earlier->getTaskStateCommand(), TSC_Stop); }
        EXPECT_EQ(later->getTaskStateCommand(), c.later);
        EXPECT_EQ(stop->isEnded(), c.stopEnds);
        dispatcher->deactivate();
    }
    TaskDispatcher::setAdmissionInputsReader(nullptr);
    GlobalValue::s_state_program.store(0);
}

TEST_F(ErrorDrainTest, TextsForTheCloudAndTheLog) {
    struct Case {
        const char* name;
        std::uint32_t category;
        std::uint32_t number;
        const char* detail;
        bool record;
        bool popup;
        const char* cloud;
        const char* logLine;
    };
    const Case cases[] = {
        {"with a detail", 161, 7, "why", true, false, "[0x00A10007]Title:why. Source",
         "[H][0x00A10007]Title:why. Source"},
        {"empty detail: no trailing dot", 162, 7, "", true, false, "[0x00A20007]Title:Source",
         "[H][0x00A20007]Title:Source"},
        {"pop-up record", 1, 2822, "d", true, true, "[0x00010B06]Title:d. Source", "[V][0x00010B06]Title:d. Source"},
        {"not recorded: a warning of the text alone", 0, 10, "d", false, false, "[0x0000000A]Title:d. Source",
         "[0x0000000A]Title:d. Source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reactions_ = RecordingReactions{};
        log_.str("");
        RCError(0, c.category, c.number, "Title", c.detail, RCError::NONE, c.record, false, "Source", 0, c.popup);
        ASSERT_TRUE(drain());
        ASSERT_EQ(reactions_.cloud.size(), 1u);
        EXPECT_EQ(reactions_.cloud[0].first, c.cloud);
        spdlog::get("global_logger")->flush();
        EXPECT_EQ(log_.str(), std::string(c.logLine) + "\n");
    }
}

TEST_F(ErrorDrainTest, LongestTextsFitTheBuffer) {
    const std::string longest(600, 'x');  // each text is cut to 511
    RCError(0, 1, 1, longest.c_str(), longest.c_str(), RCError::NONE, false, false, longest.c_str(), 0, false);
    ASSERT_TRUE(drain());
    ASSERT_EQ(reactions_.cloud.size(), 1u);
    EXPECT_EQ(reactions_.cloud[0].first, "[0x00010001]" + std::string(511, 'x') + ":" + std::string(511, 'x') +
                                             ". " + std::string(511, 'x'));
}

TEST_F(ErrorDrainTest, ABurstBeyondTheRingLosesOnlyTheNewest) {
    for (std::uint32_t n = 1; n <= 65; ++n) raise(3, n, "t", "", RCError::NONE, false, false);
    std::vector<std::uint32_t> seen;
    while (drain()) seen.push_back(last_.code & 0xFFFFu);
    ASSERT_EQ(seen.size(), 64u);
    for (std::uint32_t n = 1; n <= 64; ++n) EXPECT_EQ(seen[n - 1], n);
}

TEST_F(ErrorDrainTest, TheTapSeesEveryDrainedRecord) {
    static std::vector<std::uint32_t> tapped;
    tapped.clear();
    ErrorDrain::s_tap = [](const RCError& e) { tapped.push_back(e.code); };
    raise(5, 1, "t", "", RCError::NONE, false, false);
    raise(5, 2, "t", "", RCError::NONE, true, false);
    while (drain()) {
    }
    ErrorDrain::s_tap = nullptr;
    EXPECT_EQ(tapped, (std::vector<std::uint32_t>{(5u << 16) | 1u, (5u << 16) | 2u}));
}

// A peer refused call after call must not push the other records out of
// the histories: refusal records hold at most four of the eight places, a
// repeat of one reason for one command replaces its older record, past four
// the oldest refusal goes, and the newest refusal is always the newest
// entry. The records a check raises of its own for a refused command (the
// arm not enabled, a joint target or a move value out of its bound, an
// unusable value) are reached call after call as a refusal is: they share
// the refusals' four places (the oldest of them going first), but a repeat
// is a new entry, since another channel's identical record must be seen to
// arrive; a refusal still replaces only an older refusal of its detail.
// Labels: "A".."J" other records, "R1".."R10" refusals, "N" and "S" the
// admission's (161/6), "V" a speed (3/2), "L1".."L6" joint targets (3/2, a
// new value each), "W" a blend radius (3/3), "U" an unusable value (193/1),
// "X" a 193/1 with R1's detail; kept lists follow the rule by hand.
TEST_F(ErrorDrainTest, RefusalsAndChecksOwnRecordsHoldAtMostHalfOfEachHistory) {
    struct Record {
        std::uint32_t category;
        std::uint32_t number;
        std::string detail;
    };
    const auto record = [](const std::string& label) -> Record {
        if (label[0] == 'R') return {TaskRefusal::kCategory, TaskRefusal::kNumber, "no such program " + label + " (run)"};
        if (label == "X") return {193, 1, "no such program R1 (run)"};
        if (label == "N") return {161, 6, "Robot is not enabled"};
        if (label == "S") return {161, 6, "Safety state in SS1"};
        if (label == "V") return {3, 2, "Invalid velocity setting parameter,120 not in (0, 100]"};
        if (label[0] == 'L')
            return {3, 2, "Target joint position exceeds joint limit,joint 3: 7.000" + label.substr(1) +
                              " rad not in [-2.9671, 2.9671]"};
        if (label == "W") return {3, 3, "Invalid blend radius setting parameter,60 not in [0, 50)"};
        if (label == "U") return {193, 1, "q_near[3] nan is not finite"};
        if (label == "P") return {177, 1, ""};
        return {7, static_cast<std::uint32_t>(label[0]), label};
    };
    struct Case {
        const char* name;
        std::vector<std::string> raised;
        std::vector<std::string> kept;  // oldest first
    };
    const std::vector<Case> cases = {
        {"one refusal repeated", {"A", "R1", "R1", "R1", "R1", "R1", "R1", "R1", "R1", "R1", "R1"}, {"A", "R1"}},
        {"many commands after two records",
         {"A", "B", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9", "R10"},
         {"A", "B", "R7", "R8", "R9", "R10"}},
        {"records among refusals",
         {"R1", "A", "R2", "R3", "B", "R4", "R5", "C", "R1"},
         {"A", "R3", "B", "R4", "R5", "C", "R1"}},
        {"a repeat moves to the newest place", {"R1", "A", "R2", "R1"}, {"A", "R2", "R1"}},
        {"other records still push out the oldest, as before",
         {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "R1"},
         {"D", "E", "F", "G", "H", "I", "J", "R1"}},
        {"a full history of refusals takes a record in place of its oldest",
         {"R1", "R2", "R3", "R4", "A", "B", "C", "D", "E"},
         {"R2", "R3", "R4", "A", "B", "C", "D", "E"}},
        {"repeats of checks are new entries within the four places",
         {"A", "N", "N", "N", "U", "U", "V", "V", "N"},
         {"A", "U", "V", "V", "N"}},
        {"checks and refusals share four places",
         {"A", "B", "R1", "N", "L1", "L2", "U", "R2", "W"},
         {"A", "B", "L2", "U", "R2", "W"}},
        {"joint targets a new value each time leave four other records",
         {"A", "B", "C", "D", "E", "F", "L1", "L2", "L3", "L4", "L5", "L6"},
         {"C", "D", "E", "F", "L3", "L4", "L5", "L6"}},
        {"a repeat of the newest check is a new entry", {"A", "N", "S", "N", "N"}, {"A", "N", "S", "N", "N"}},
        {"a refusal replaces only a refusal of its detail", {"R1", "X", "R1"}, {"X", "R1"}},
        {"other records push out a check's record as any oldest",
         {"N", "A", "B", "C", "D", "E", "F", "G", "H"},
         {"A", "B", "C", "D", "E", "F", "G", "H"}},
        {"a link lost over and over leaves the records before it",
         {"A", "B", "C", "D", "P", "P", "P", "P", "P", "P", "P", "P", "P", "P"},
         {"A", "B", "C", "D", "P", "P", "P", "P"}},
        {"link losses, checks and refusals share four places",
         {"A", "P", "R1", "N", "P", "B", "R2"},
         {"A", "R1", "N", "P", "B", "R2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        empty();
        for (const std::string& label : c.raised) {
            const Record r = record(label);
            raise(r.category, r.number, "title", r.detail.c_str(), RCError::NONE, true, false);
            ASSERT_TRUE(drain());
        }
        std::vector<std::string> expected;
        for (const std::string& label : c.kept) {
            const Record r = record(label);
            expected.push_back(std::to_string((r.category << 16) + r.number) + " " + r.detail);
        }
        for (const std::list<RCError>* history :
             {&RCError::s_error_queue, &RCError::s_error_queue_rpc, &RCError::s_error_queue_srci}) {
            std::vector<std::string> kept;
            for (const RCError& e : *history) kept.push_back(std::to_string(e.code) + " " + e.detail);
            EXPECT_EQ(kept, expected);
        }
    }
}

// A flood of one check's record keeps each record's reaction (a pause per
// "not enabled") and takes the refusals' log pace: 250 records 10 ms apart
// write lines at 0, 1 and 2 s, each of the later two after a count of the
// 99 between.
TEST_F(ErrorDrainTest, ChecksOwnRecordsKeepTheirReactionOnTheRefusalsLogPace) {
    ASSERT_NO_FATAL_FAILURE(settleLogPaceAhead(3000));
    ASSERT_NO_FATAL_FAILURE(flood(161, 6, "Move task aborted", "Robot is not enabled", RCError::PAUSE));
    const std::shared_ptr<Task> pause = ErrorDrain::reactionTask(RCError::PAUSE);
    ASSERT_EQ(reactions_.tasks.size(), 250u);
    for (const Submitted& t : reactions_.tasks) {
        EXPECT_EQ(t.main, pause->getMainTaskType());
        EXPECT_EQ(t.sub, pause->getSubtaskType());
    }
    spdlog::get("global_logger")->flush();
    std::istringstream lines(log_.str());
    std::vector<std::string> kinds;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[0x00A10006]Move task aborted:Robot is not enabled") != std::string::npos)
            kinds.emplace_back("record");
        else if (line == "99 more refusals since the last refusal line, not logged one by one")
            kinds.emplace_back("count");
        else
            kinds.push_back(line);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"record", "count", "record", "count", "record"}));
}

// A link lost over and over keeps each loss's reaction and writes a line a
// second with the count of the rest, on a pace of its own: 250 losses 10 ms
// apart write lines at 0, 1 and 2 s, and a loss after a quiet spell is
// written at once, right after a refusal's line.
TEST_F(ErrorDrainTest, LinkLossesKeepTheirReactionOnALogPaceOfTheirOwn) {
    ASSERT_NO_FATAL_FAILURE(settleLogPaceAhead(4000));
    raise(177, 1, "Disconnected with the PLC", "", RCError::NONE, true, false, "");
    ASSERT_TRUE(drain());
    log_.str("");
    ASSERT_NO_FATAL_FAILURE(flood(177, 1, "Disconnected with the PLC", "", RCError::PAUSE));
    const std::shared_ptr<Task> pause = ErrorDrain::reactionTask(RCError::PAUSE);
    ASSERT_EQ(reactions_.tasks.size(), 250u);
    for (const Submitted& t : reactions_.tasks) {
        EXPECT_EQ(t.main, pause->getMainTaskType());
        EXPECT_EQ(t.sub, pause->getSubtaskType());
    }
    // 2.5 s after the flood's last line: a refusal, then 10 ms on a loss.
    reactions_.nowNs += TaskRefusal::kLogPeriodNs / 2 + 2 * TaskRefusal::kLogPeriodNs;
    raise(TaskRefusal::kCategory, TaskRefusal::kNumber, "Task refused", "resume (resume)", RCError::NONE, true, false,
          "");
    ASSERT_TRUE(drain());
    reactions_.nowNs += TaskRefusal::kLogPeriodNs / 100;
    raise(177, 1, "Disconnected with the PLC", "", RCError::PAUSE, true, false, "");
    ASSERT_TRUE(drain());
    spdlog::get("global_logger")->flush();
    std::istringstream lines(log_.str());
    std::vector<std::string> kinds;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[0x00B10001]Disconnected with the PLC") != std::string::npos)
            kinds.emplace_back("loss");
        else if (line.find("[0x00C10003]Task refused") != std::string::npos)
            kinds.emplace_back("refusal");
        else if (line == "99 more link losses since the last one, not logged one by one" ||
                 line == "49 more link losses since the last one, not logged one by one")
            kinds.push_back(line.substr(0, 2));
        else
            kinds.push_back(line);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"loss", "99", "loss", "99", "loss", "refusal", "49", "loss"}));
}

// The log's pace: a refusal line when none was written yet or a second has
// passed since the last one; the first line after a quiet spell counts the
// ones left out; a clock read earlier than the last line (set back) writes.
TEST(RefusalLogPace, ALineASecondAndTheCountOfTheRest) {
    struct Step {
        std::int64_t atMs;
        bool write;
        std::uint64_t leftOut;
    };
    const Step steps[] = {
        {5000, true, 0},   {5000, false, 0}, {5400, false, 0}, {5999, false, 0}, {6000, true, 3},
        {6001, false, 0},  {9000, true, 1},  {9500, false, 0}, {8000, true, 1},  {8999, false, 0},
        {100000, true, 1}, {101000, true, 0},
    };
    TaskRefusal::LogPace pace;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.atMs);
        const TaskRefusal::LogTurn turn = pace.turn(s.atMs * 1000000);
        EXPECT_EQ(turn.write, s.write);
        EXPECT_EQ(turn.leftOut, s.leftOut);
    }
}

// Through the drain: the refusal lines of a flood on the process's pace,
// the count line first, every other record's line unpaced.
TEST_F(ErrorDrainTest, RefusalLinesOfAFloodAreFewAndCounted) {
    ASSERT_NO_FATAL_FAILURE(settleLogPaceAhead(1000));
    ASSERT_NO_FATAL_FAILURE(
        flood(TaskRefusal::kCategory, TaskRefusal::kNumber, "Task refused", "resume (resume)", RCError::NONE));
    raise(7, 1, "Drive fault", "axis 1", RCError::NONE, true, false, "");
    ASSERT_TRUE(drain());
    spdlog::get("global_logger")->flush();
    // 250 refusals 10 ms apart: lines at 0, 1 and 2 s, the last two after
    // a count of the 99 between; then the drive fault's line.
    EXPECT_EQ(log_.str(), "[H][0x00C10003]Task refused:resume (resume). \n"
                          "99 more refusals since the last refusal line, not logged one by one\n"
                          "[H][0x00C10003]Task refused:resume (resume). \n"
                          "99 more refusals since the last refusal line, not logged one by one\n"
                          "[H][0x00C10003]Task refused:resume (resume). \n"
                          "[H][0x00070001]Drive fault:axis 1. \n");
}

// The cloud log sends each line as a message to the broker, so a flood of
// held records takes the log's pace there too: 250 records 10 ms apart send
// the record at 0, 1 and 2 s, each of the later two after the count of the
// 99 between (the log's own words), and a record raised right after the
// flood still goes at once and whole.
TEST_F(ErrorDrainTest, HeldRecordsReachTheCloudOnTheLogsPace) {
    struct Case {
        const char* name;
        std::uint32_t category;
        std::uint32_t number;
        const char* title;
        const char* detail;
        const char* count;
    };
    const Case cases[] = {
        {"refusals", TaskRefusal::kCategory, TaskRefusal::kNumber, "Task refused", "resume (resume)",
         "99 more refusals since the last refusal line, not logged one by one"},
        {"a check's own record", 161, 6, "Move task aborted", "Robot is not enabled",
         "99 more refusals since the last refusal line, not logged one by one"},
        {"link losses", 177, 1, "Disconnected with the PLC", "",
         "99 more link losses since the last one, not logged one by one"},
    };
    std::int64_t periods = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(settleLogPaceAhead(periods));
        // The link losses' pace is their own: settled by one loss as well.
        raise(177, 1, "Disconnected with the PLC", "settles", RCError::NONE, true, false, "");
        ASSERT_TRUE(drain());
        reactions_.cloud.clear();
        ASSERT_NO_FATAL_FAILURE(flood(c.category, c.number, c.title, c.detail, RCError::NONE));
        raise(7, 1, "Drive fault", "axis 1", RCError::NONE, true, false, "", 1);
        ASSERT_TRUE(drain());
        char code[16];
        std::snprintf(code, sizeof code, "[0x%08X]", (c.category << 16) + c.number);
        const std::string record = std::string(code) + c.title + (*c.detail ? std::string(":") + c.detail + ". " : ":");
        const std::vector<std::pair<std::string, int>> expected = {
            {record, 0}, {c.count, 0}, {record, 0}, {c.count, 0}, {record, 0}, {"[0x00070001]Drive fault:axis 1. ", 1},
        };
        EXPECT_EQ(reactions_.cloud, expected);
        periods += 1000;
    }
}

// A flood that outruns the drain must not fill the ring: a refusal raised
// while 16 records wait raises none, so the other 48 cells still take what
// else is raised (a full ring drops a record, its reaction with it), and
// the log's next refusal line counts the ones that raised none.
TEST_F(ErrorDrainTest, RefusalsTakeAQuarterOfTheRingAtMost) {
    ASSERT_NO_FATAL_FAILURE(settleLogPaceAhead(2000));
    reactions_.nowNs += TaskRefusal::kLogPeriodNs;

    for (int k = 0; k < 20; ++k) TaskRefusal::refuseCommand("resume", "No program is paused");
    raise(7, 1, "Drive fault", "axis 1", RCError::STOP, true, false, "");
    for (std::uint32_t n = 2; n <= 48; ++n) raise(7, n, "Drive fault", "axis", RCError::NONE, true, false, "");
    int refusals = 0;
    std::vector<std::uint32_t> others;
    log_.str("");
    while (drain()) {
        if (TaskRefusal::isRecord(last_))
            ++refusals;
        else
            others.push_back(last_.code & 0xFFFFu);
    }
    EXPECT_EQ(refusals, 16);
    ASSERT_EQ(others.size(), 48u) << "a record of the other 48 was lost";
    for (std::uint32_t n = 1; n <= 48; ++n) EXPECT_EQ(others[n - 1], n);
    ASSERT_FALSE(reactions_.tasks.empty()) << "the drive fault's stop";
    // The first of the 16 drained is written, after the count of the four
    // that raised nothing; the next line, a period on, counts the other 15.
    spdlog::get("global_logger")->flush();
    EXPECT_EQ(log_.str().substr(0, log_.str().find('\n')),
              "4 more refusals since the last refusal line, not logged one by one");
    reactions_.nowNs += TaskRefusal::kLogPeriodNs;
    log_.str("");
    TaskRefusal::refuseCommand("resume", "No program is paused");
    ASSERT_TRUE(drain());
    spdlog::get("global_logger")->flush();
    EXPECT_EQ(log_.str().substr(0, log_.str().find('\n')),
              "15 more refusals since the last refusal line, not logged one by one");
}

}  // namespace
}  // namespace rc::control
