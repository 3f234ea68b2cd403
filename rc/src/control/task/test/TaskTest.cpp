/*
 * Checks a task's identity, copying, reopening and ending, then how a JSON request becomes its
 * header and how its state becomes the JSON reply. The tests drive MoveTask, a probe task whose
 * main and sub type are both 2, directly and without a dispatcher. The id counter is shared by the
 * whole process, so ids are compared with one another or with a value read beforehand. Request
 * parsing and reply writing are mostly table driven, one row per input and its exact result.
 */
#include "control/task/Task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "TaskTestSupport.h"

namespace rc::control::test {
namespace {

TEST(TaskIdTest, IdsStartAt16AndGrowByOnePerConstructionOrCopy) {
    // Earlier tests in the same process may have used up ids, so the expected ids count from here.
    // A task takes the value before the increment: with 16 read here, a, b and the copy get 16, 17
    // and 18.
    const uint32_t before = Task::_task_self_increase_id.load();
    MoveTask a;
    MoveTask b;
    auto c = a.copy();
    if (before == 16) {
        EXPECT_EQ(a.getId(), 16u);  // only when this is the process's first task
    }
    EXPECT_EQ(a.getId(), before);
    EXPECT_EQ(b.getId(), before + 1);
    EXPECT_EQ(c->getId(), before + 2);
}

TEST(TaskTest, DefaultsOfANewTask) {
    MoveTask t;
    EXPECT_EQ(t.getTaskState(), Task::Idle);
    EXPECT_FALSE(t.isEnded());
    EXPECT_EQ(t.source.load(), -1);
    EXPECT_EQ(t.device.load(), -1);
    EXPECT_EQ(t.getIndexId(), -1);
    EXPECT_EQ(t.block.load(), Task::NonBlock);
    EXPECT_TRUE(t.log.load());
    EXPECT_FALSE(t.needSync());
    EXPECT_EQ(t.getMainTaskType(), 2);
    EXPECT_EQ(t.getSubtaskType(), 2);
    EXPECT_EQ(t.getTaskStateCommand(), TSC_None);
}

// Each field is given a value other than its default first, so a field that was kept and one that
// was reset cannot look alike.
TEST(TaskTest, CopyKeepsTheRequestAndResetsTheRest) {
    MoveTask t;
    t.log = false;
    t.setSync(true);
    t.setIndexId(12);
    t.setErrorCode("0x00010203");
    t.lineCode = "line 7";
    t.callback = [](std::shared_ptr<Task>) {};
    // HdlWrap is used as an opaque type here: the pointer really holds an int, so the deleter
    // casts it back and deletes it as the int it was allocated as.
    t.hdl = std::shared_ptr<HdlWrap>(reinterpret_cast<HdlWrap*>(new int(1)), [](HdlWrap* p) {
        delete reinterpret_cast<int*>(p);
    });
    t.setName("movej");
    t.setTaskId(99);
    t.block = Task::Block;
    t.setTaskState(Task::Paused);
    t.setTaskStateCommand(TSC_Pause);
    // Ending overwrites the Paused set above, so the copy is expected in Error. The ended flag is
    // copied along with it: a copy of an ended task starts out ended.
    t.setToEnd(Task::Error);
    t.source = 6;
    t.device = 3;
    t.setErrorId(42);

    auto c = t.copy();
    EXPECT_NE(c->getId(), t.getId());
    EXPECT_TRUE(c->log.load());
    EXPECT_FALSE(c->needSync());
    EXPECT_EQ(c->getIndexId(), -1);
    EXPECT_EQ(c->getErrorCode(), "");
    EXPECT_EQ(c->lineCode, "");
    EXPECT_FALSE(static_cast<bool>(c->callback));
    EXPECT_FALSE(static_cast<bool>(c->hdl));
    EXPECT_EQ(c->getName(), "movej");
    EXPECT_EQ(c->getTaskId(), 99);
    EXPECT_EQ(c->block.load(), Task::Block);
    EXPECT_EQ(c->getTaskState(), Task::Error);
    EXPECT_EQ(c->getTaskStateCommand(), TSC_Pause);
    EXPECT_TRUE(c->isEnded());
    EXPECT_EQ(c->source.load(), 6);
    EXPECT_EQ(c->device.load(), 3);
    EXPECT_EQ(c->getErrorId(), 42);
    EXPECT_EQ(c->getMainTaskType(), 2);
    EXPECT_EQ(c->getSubtaskType(), 2);
}

// An owner that reuses a task it keeps (a tracking move's segments) gets a
// task that is new in everything the controller and the step look at, while
// what a request set stays; reopening costs no allocation.
TEST(TaskTest, ReopenMakesAnEndedTaskNewWithAFreshIdAndAllocatesNothing) {
    MoveTask t;
    t.setName("movej");
    t.source = 6;
    t.setTaskState(Task::Paused);
    t.setTaskStateCommand(TSC_Abort);
    t.setErrorId(42);
    // Text of this length needs heap storage in the string, so the zero count below also covers
    // resetting a code that owns a buffer.
    t.setErrorCode("0x00010203 a code longer than the short-string room");
    t.setToEnd(Task::Error);
    const unsigned before = t.getId();

    brix::test::ThreadAllocScope scope;
    t.reopen();
    // The count is read right after reopen(), before the other checks can allocate anything on
    // this thread.
    EXPECT_EQ(0u, scope.count());
    EXPECT_FALSE(t.isEnded());
    EXPECT_EQ(Task::Idle, t.getTaskState());
    EXPECT_EQ(TSC_None, t.getTaskStateCommand());
    EXPECT_EQ(0, t.getErrorId());
    EXPECT_EQ("", t.getErrorCode());
    EXPECT_NE(before, t.getId()) << "a reused task is told apart from its last use";
    EXPECT_EQ("movej", t.getName());
    EXPECT_EQ(6, t.source.load());
    // The reopened task must be able to end a second time, with the new state replacing the Error
    // of its first use.
    t.setToEnd(Task::Finished);
    EXPECT_TRUE(t.isEnded());
    EXPECT_EQ(Task::Finished, t.getTaskState());
}

TEST(TaskTest, EndingTwiceKeepsTheLastStateAndTheLatchOpensOnce) {
    MoveTask t;
    t.setToEnd(Task::Error);
    t.setToEnd(Task::Finished);
    EXPECT_TRUE(t.isEnded());
    EXPECT_EQ(t.getTaskState(), Task::Finished);
    // Both notifies come before the wait. The latch therefore has to remember that it was opened,
    // or waitForEnd() would block this single thread for good, and a second notify must do no
    // harm.
    t.notifyTaskEnd();
    t.notifyTaskEnd();
    EXPECT_EQ(t.waitForEnd(), Task::Finished);
    t.setTaskState(Task::Aborted);  // read afresh after the latch opens
    EXPECT_EQ(t.waitForEnd(), Task::Aborted);
}

// The waiters capture the task and the counter by reference, so they are joined before either goes
// out of scope.
TEST(TaskTest, OneNotifyWakesEveryWaiter) {
    MoveTask t;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(t.waitForEnd(), Task::Interrupt);
            ++woken;
        });
    }
    // Gives the waiters time to block. A thread that starts late cannot fail the next check, since
    // it has not counted itself yet; the pause just makes a wait that returns too early likely to
    // show.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(woken.load(), 0);
    // The state goes in before the notify, because a woken waiter reads it at once and could
    // otherwise still see Idle.
    t.setTaskState(Task::Interrupt);
    t.notifyTaskEnd();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woken.load(), 4);
}

// --- request header ---------------------------------------------------------

TEST(TaskRequestTest, ObjectWithOnlyTaskSetsNameAndResetsId) {
    MoveTask t;
    // With 5 set beforehand, the 0 below shows that a request without "id" resets the id and does
    // not keep the last one.
    t.setTaskId(5);
    t.fromString(R"({"task":"movej"})");
    EXPECT_EQ(t.getName(), "movej");
    EXPECT_EQ(t.getTaskId(), 0);
    EXPECT_EQ(t.block.load(), Task::NonBlock);
}

TEST(TaskRequestTest, BlockIsOnlyEverSetByLiteralTrue) {
    MoveTask t;
    t.fromString(R"({"task":"movej","block":true})");
    EXPECT_EQ(t.block.load(), Task::Block);
    // A false does not undo an earlier true: parsing sets Block but does not clear it. The number
    // case below therefore needs a task of its own, as this one would stay at Block.
    t.fromString(R"({"task":"movej","block":false})");
    EXPECT_EQ(t.block.load(), Task::Block);
    MoveTask u;
    u.fromString(R"({"task":"movej","block":1})");
    EXPECT_EQ(u.block.load(), Task::NonBlock);
}

struct IdCase {
    const char* json;
    int32_t id;
};

class TaskRequestIdTest : public ::testing::TestWithParam<IdCase> {};

// An integer "id" that fits in 64 bits is cut to its low 32 bits and read as signed, not refused.
TEST_P(TaskRequestIdTest, IdIsReadAsSigned32BitLowBits) {
    MoveTask t;
    t.fromString(GetParam().json);
    EXPECT_EQ(t.getTaskId(), GetParam().id);
}

// 4294967295 is 2^32 - 1, whose 32 set bits read as -1; 4294967301 is 2^32 + 5 and leaves 5; -2^63
// has only zeros in its low half and leaves 0. The last two rows show that blanks around the
// object and a repeated "task" do not disturb the id.
INSTANTIATE_TEST_SUITE_P(Ids, TaskRequestIdTest,
                         ::testing::Values(IdCase{R"({"task":"a","id":7})", 7},
                                           IdCase{R"({"task":"a","id":-3})", -3},
                                           IdCase{R"({"task":"a","id":2147483647})", 2147483647},
                                           IdCase{R"({"task":"a","id":4294967295})", -1},
                                           IdCase{R"({"task":"a","id":4294967301})", 5},
                                           IdCase{R"({"task":"a","id":18446744073709551615})", -1},
                                           IdCase{R"({"task":"a","id":-9223372036854775808})", 0},
                                           IdCase{R"( {"task":"a","id":1} )", 1},
                                           IdCase{R"({"task":"first","task":"second","id":2})", 2}));

TEST(TaskRequestTest, NameGivenTwiceTakesTheFirst) {
    MoveTask t;
    t.fromString(R"({"task":"first","task":"second"})");
    EXPECT_EQ(t.getName(), "first");
}

TEST(TaskRequestTest, NameEndsAtItsFirstZeroCharacter) {
    MoveTask t;
    t.fromString(R"({"task":"mo\u0000vej"})");
    EXPECT_EQ(t.getName(), "mo");
}

class TaskRequestRefusalTest : public ::testing::TestWithParam<std::string> {};

// Name and id are set beforehand so that a partly applied request would show. Rows such as a text
// "id" beside "block":true carry valid fields next to the bad one: the whole header has to be
// checked before any of it is stored.
TEST_P(TaskRequestRefusalTest, ThrowsAndChangesNothing) {
    MoveTask t;
    t.setName("before");
    t.setTaskId(11);
    EXPECT_THROW(t.fromString(GetParam()), std::logic_error);
    EXPECT_EQ(t.getName(), "before");
    EXPECT_EQ(t.getTaskId(), 11);
    EXPECT_EQ(t.block.load(), Task::NonBlock);
}

// The rows cover broken or trailing text, a root that is not an object, a missing or non-string
// "task", an "id" that is no integer or exceeds 64 bits, and a name one character over the limit.
// The 200000 nested arrays must end in the same exception and not exhaust the stack.
INSTANTIATE_TEST_SUITE_P(
    Malformed, TaskRequestRefusalTest,
    ::testing::Values(std::string(""), std::string("not json"), std::string(R"({"task":"movej")"),
                      std::string(R"(["task","movej"])"), std::string(R"("movej")"), std::string("{}"),
                      std::string(R"({"task":3,"block":true})"), std::string(R"({"task":null})"),
                      std::string(R"({"task":["movej"]})"), std::string(R"({"task":"movej"} x)"),
                      std::string(R"({"task":"movej"}{"task":"movej"})"),
                      std::string(R"({"task":"movej","id":"12","block":true})"),
                      std::string(R"({"task":"movej","id":1.5})"),
                      std::string(R"({"task":"movej","id":1e300})"),
                      std::string(R"({"task":"movej","id":123456789012345678901234567890})"),
                      std::string(R"({"task":"movej","id":{"a":1}})"),
                      std::string(R"({"task":")") + std::string(Task::kMaxNameLength + 1, 'x') + "\"}",
                      std::string(200000, '[') + std::string(200000, ']'),
                      std::string("{\"task\":\"mo\xff\"") /* unterminated */));

// Counterpart of the over-long name above: exactly kMaxNameLength characters pass. The 1 MiB body
// shows that this limit applies to the name and not to the request.
TEST(TaskRequestTest, LongestAcceptedNameAndLargeRequestBody) {
    MoveTask t;
    const std::string name(Task::kMaxNameLength, 'n');
    const std::string body(1 << 20, 'b');
    t.fromString(R"({"task":")" + name + R"(","req":{"data":")" + body + R"("}})");
    EXPECT_EQ(t.getName(), name);
}

// --- reply -------------------------------------------------------------------

struct ReplyCase {
    Task::StateTask state;
    const char* name;
    const char* error;
    const char* expected;
};

class TaskReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// Compares the whole text, so key order and the absence of blanks are part of the contract with
// whoever reads the reply.
TEST_P(TaskReplyTest, CompactOrderedAndEscaped) {
    const auto& p = GetParam();
    MoveTask t;
    t.setTaskId(-4);
    t.setName(p.name);
    t.setErrorCode(p.error);
    t.setTaskState(p.state);
    EXPECT_EQ(t.toString(), p.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TaskReplyTest,
    ::testing::Values(
        ReplyCase{Task::Finished, "movej", "", R"({"id":-4,"task":"movej","res":{"success":true,"error":""}})"},
        ReplyCase{Task::Idle, "movej", "", R"({"id":-4,"task":"movej","res":{"success":false,"error":""}})"},
        ReplyCase{Task::Interrupt, "a", "0x00A10006",
                  R"({"id":-4,"task":"a","res":{"success":false,"error":"0x00A10006"}})"},
        ReplyCase{Task::Aborted, "q\"b\\s/", "", R"({"id":-4,"task":"q\"b\\s/","res":{"success":false,"error":""}})"},
        ReplyCase{Task::Finished, "l\nt\tc\x01\x1f", "\r\b\f",
                  R"({"id":-4,"task":"l\nt\tc\u0001\u001F","res":{"success":true,"error":"\r\b\f"}})"},
        ReplyCase{Task::Finished, "\xc3\xa4\xe4\xb8\xad", "",
                  "{\"id\":-4,\"task\":\"\xc3\xa4\xe4\xb8\xad\",\"res\":{\"success\":true,\"error\":\"\"}}"}));

TEST(TaskReplyTest, StringEndsAtFirstZeroCharacter) {
    MoveTask t;
    // The explicit length 5 keeps the zero inside the string; built from the literal alone, it
    // would already end at "ab" and test nothing.
    t.setName(std::string("ab\0cd", 5));
    EXPECT_EQ(t.toString(), R"({"id":0,"task":"ab","res":{"success":false,"error":""}})");
}

}  // namespace
}  // namespace rc::control::test
