// The programs' event queues: the newest sixteen names survive, polls take
// the oldest first, the first registration of a name stays, and names
// pushed while a program polls are neither lost in order nor repeated.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "control/filesystem/EventManagement.h"
#include "control/filesystem/EventTransport.h"

namespace rc::control {
namespace {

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
    const Case cases[] = {
        {"empty", 0, 0}, {"one", 1, 1}, {"exactly full", 16, 1}, {"one over", 17, 2}, {"twenty", 20, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventTransport queue;
        for (int k = 1; k <= c.pushes; ++k) queue.pushEvent("e" + std::to_string(k));
        std::vector<std::string> expected;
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
    manager.registerEvent("Paused");
    manager.registerTransport("a", a);
    manager.registerTransport("b", b);
    manager.registerTransport("a", late);
    EXPECT_EQ(manager.getTransport("a"), a);
    EXPECT_EQ(manager.getTransport("missing"), nullptr);

    manager.pushEvent("PAUSED");
    manager.pushEvent("RESUME");
    EXPECT_TRUE(drain(*late).empty());
    EXPECT_EQ(drain(*a), (std::vector<std::string>{"PAUSED", "RESUME"}));
    manager.pushEvent("STOPPED");
    manager.clear();
    EXPECT_TRUE(drain(*b).empty());

    manager.removeTransport("missing");
    manager.removeTransport("b");
    EXPECT_EQ(manager.getTransport("b"), nullptr);
    manager.pushEvent("STOPPED");
    EXPECT_TRUE(drain(*b).empty());
    EXPECT_EQ(drain(*a), (std::vector<std::string>{"STOPPED"}));
}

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
    EXPECT_GE(taken, 16);
}

TEST(EventQueueTest, OneManagerForTheProcess) { EXPECT_EQ(EventManagement::getInstance(), EventManagement::getInstance()); }

}  // namespace
}  // namespace rc::control
