// The programs' event queues: the newest sixteen names survive, polls take
// the oldest first, the first registration of a name stays, and names
// pushed while a program polls are neither lost in order nor repeated.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/filesystem/EventManagement.h"
#include "control/filesystem/EventTransport.h"

namespace rc::control {
namespace {

// Pops until popEvent returns the empty string, the queue's answer when nothing is left. The queue
// is empty afterwards, so a second drain returns only what was pushed in between.
std::vector<std::string> drain(EventTransport& queue) {
    std::vector<std::string> out;
    for (std::string name = queue.popEvent(); !name.empty(); name = queue.popEvent()) out.push_back(name);
    return out;
}

TEST(EventQueueTest, KeepsTheNewestSixteenOldestFirst) {
    struct Case {
        const char* name;
        int pushes;
        int firstKept;  // 1-based number of the first name left
    };
    // With sixteen places, twenty pushes drop e1 to e4 and leave e5 to e20, hence firstKept 5.
    const Case cases[] = {
        {"empty", 0, 0}, {"one", 1, 1}, {"exactly full", 16, 1}, {"one over", 17, 2}, {"twenty", 20, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventTransport queue;
        for (int k = 1; k <= c.pushes; ++k) queue.pushEvent("e" + std::to_string(k));
        std::vector<std::string> expected;
        // The k >= 1 test ends the loop at once for the empty row, whose firstKept is 0.
        for (int k = c.firstKept; k >= 1 && k <= c.pushes; ++k) expected.push_back("e" + std::to_string(k));
        EXPECT_EQ(drain(queue), expected);
        EXPECT_EQ(queue.popEvent(), "");
    }
    EventTransport queue;
    queue.pushEvent("PAUSED");
    queue.clear();
    EXPECT_EQ(queue.popEvent(), "");
}

TEST(EventQueueTest, ManagerPushesIntoEveryQueueAndKeepsTheFirstRegistration) {
    EventManagement manager;
    auto a = std::make_shared<EventTransport>();
    auto b = std::make_shared<EventTransport>();
    auto late = std::make_shared<EventTransport>();
    // Only "Paused" is registered, yet PAUSED, RESUME and STOPPED are expected in the queues
    // below: a push does not depend on this registration.
    manager.registerEvent("Paused");
    manager.registerTransport("a", a);
    manager.registerTransport("b", b);
    // The second queue under "a" must be ignored; late staying empty below shows that it gets no
    // pushes either.
    manager.registerTransport("a", late);
    EXPECT_EQ(manager.getTransport("a"), a);
    EXPECT_EQ(manager.getTransport("missing"), nullptr);

    manager.pushEvent("PAUSED");
    manager.pushEvent("RESUME");
    EXPECT_TRUE(drain(*late).empty());
    EXPECT_EQ(drain(*a), (std::vector<std::string>{"PAUSED", "RESUME"}));
    // b has not been drained yet and holds all three names here, so its empty drain shows that the
    // manager's clear reaches queues with entries.
    manager.pushEvent("STOPPED");
    manager.clear();
    EXPECT_TRUE(drain(*b).empty());

    manager.removeTransport("missing");
    manager.removeTransport("b");
    EXPECT_EQ(manager.getTransport("b"), nullptr);
    // The test's own pointer keeps b alive after its removal, so it can still be checked for names
    // that should no longer arrive.
    manager.pushEvent("STOPPED");
    EXPECT_TRUE(drain(*b).empty());
    EXPECT_EQ(drain(*a), (std::vector<std::string>{"STOPPED"}));
}

// The names are rising numbers, so a repeated or reordered one shows as a number not above the
// last. Gaps are allowed, since the producer may outrun the polls and push old names out.
TEST(EventQueueTest, NamesPushedWhileAProgramPollsKeepTheirOrder) {
    EventManagement manager;
    auto queue = std::make_shared<EventTransport>();
    manager.registerTransport("Event", queue);
    constexpr int kPushes = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int k = 1; k <= kPushes; ++k) manager.pushEvent(std::to_string(k));
        done = true;
    });
    int last = 0;
    int taken = 0;
    bool ordered = true;
    for (;;) {
        // Read before the poll, not after it: otherwise the producer could push its last names and
        // set done between an empty poll and this read, and the loop would end with names still
        // queued.
        const bool finished = done.load();
        const std::string name = manager.getTransport("Event")->popEvent();
        if (name.empty()) {
            if (finished) break;
            std::this_thread::yield();
            continue;
        }
        const int n = std::stoi(name);
        if (n <= last) ordered = false;
        last = n;
        ++taken;
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, kPushes);  // the newest name is never the one dropped
    // Names 19985 to 20000 have fewer than sixteen pushes after them, so none of them can be
    // dropped and each must be taken.
    EXPECT_GE(taken, 16);
}

// The publisher samples the program state every cycle; the resume task
// reports its resume. However seldom the publisher samples, a program hears
// of each pause once, and before the resume that ends it.
TEST(EventQueueTest, APauseIsHeardOnceAndBeforeItsResume) {
    // kPause only stores the state and tells the manager nothing, so the manager can learn of a
    // pause only from a later sample or from the resume itself.
    enum Kind { kSample, kPause, kResume };
    struct Step {
        Kind kind;
        bool active = true;  // a program runs (the publisher's sample only)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"the publisher samples the pause in time",
         {{kSample}, {kPause}, {kSample}, {kSample}, {kResume}, {kSample}},
         {"PAUSED", "RESUME"}},
        {"a pause no sample saw", {{kSample}, {kPause}, {kResume}, {kSample}}, {"PAUSED", "RESUME"}},
        {"two pauses between two samples",
         {{kSample}, {kPause}, {kResume}, {kPause}, {kResume}, {kSample}},
         {"PAUSED", "RESUME", "PAUSED", "RESUME"}},
        {"paused again after a sampled pause",
         {{kPause}, {kSample}, {kResume}, {kSample}, {kPause}, {kSample}, {kResume}},
         {"PAUSED", "RESUME", "PAUSED", "RESUME"}},
        {"a paused motion task is no paused program", {{kPause}, {kSample, false}, {kSample, false}}, {}},
        {"a resume of a program that was not paused", {{kSample}, {kResume}}, {"RESUME"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventManagement manager;
        auto queue = std::make_shared<EventTransport>();
        manager.registerTransport("Event", queue);
        // The state is static and outlasts a case. Without this reset, the row that ends paused
        // with no active program would make the next row's first sample report PAUSED before its
        // RESUME.
        GlobalValue::s_state_program.store(ProgramValues::kProgramRunning);
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case kSample: manager.samplePause(s.active); break;
                case kPause: GlobalValue::s_state_program.store(ProgramValues::kProgramPaused); break;
                case kResume:
                    manager.resumeProgram();
                    // No step stores the running state, so rows that pause again rely on
                    // resumeProgram having done it.
                    EXPECT_EQ(GlobalValue::s_state_program.load(), ProgramValues::kProgramRunning);
                    break;
            }
        }
        EXPECT_EQ(drain(*queue), c.heard);
    }
    // Leaves no running or paused program behind for tests that run later in this process.
    GlobalValue::s_state_program.store(ProgramValues::kProgramStopped);
}

TEST(EventQueueTest, OneManagerForTheProcess) { EXPECT_EQ(EventManagement::getInstance(), EventManagement::getInstance()); }

}  // namespace
}  // namespace rc::control
