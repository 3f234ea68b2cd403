// The web server's submission worker: requests go to the task service in
// arrival order, a full queue (by count or by bytes) refuses instead of
// blocking the server, and a
// stop never hangs on a task that does not end. The tasks here hold the
// worker in their own check (the first thing the service calls) until the
// test lets them go; no dispatcher exists, so each is refused right after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "control/channels/remote/web/TaskSubmitter.h"

namespace rc::control {
namespace {

// Where only the count is bounded: a byte bound no request here comes near.
constexpr std::size_t kAnyBytes = std::size_t{1} << 40;
constexpr std::size_t kRequestBytes = 100;

struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
    std::vector<int> order;
};

class HeldTask : public TaskHelp<99, 2> {
public:
    HeldTask(std::shared_ptr<Gate> gate, int index) : gate_(std::move(gate)), index_(index) {}
    std::string getDescribe() override { return "held"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<HeldTask>(*this); }
    bool checkValid() override {
        std::unique_lock<std::mutex> lock(gate_->mu);
        ++gate_->entered;
        gate_->cv.notify_all();
        gate_->cv.wait(lock, [&] { return gate_->open; });
        gate_->order.push_back(index_);
        gate_->cv.notify_all();
        return true;
    }

private:
    std::shared_ptr<Gate> gate_;
    int index_;
};

void release(Gate& gate) {
    std::lock_guard<std::mutex> lock(gate.mu);
    gate.open = true;
    gate.cv.notify_all();
}

bool waitFor(Gate& gate, std::size_t ran) {
    std::unique_lock<std::mutex> lock(gate.mu);
    return gate.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate.order.size() >= ran; });
}

bool waitEntered(Gate& gate, int entered) {
    std::unique_lock<std::mutex> lock(gate.mu);
    return gate.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate.entered >= entered; });
}

TEST(WebTaskSubmitterTest, RequestsAreSubmittedInArrivalOrderAndAFullQueueRefuses) {
    auto gate = std::make_shared<Gate>();
    web::TaskSubmitter submitter(3, kAnyBytes);
    ASSERT_TRUE(submitter.post(std::make_shared<HeldTask>(gate, 0), Task::WebUI, kRequestBytes));
    // The first is with the service (held); three more fill the queue.
    ASSERT_TRUE(waitEntered(*gate, 1));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(submitter.post(std::make_shared<HeldTask>(gate, i), Task::WebUI, kRequestBytes)) << i;
    }
    EXPECT_FALSE(submitter.post(std::make_shared<HeldTask>(gate, 4), Task::WebUI, kRequestBytes));
    release(*gate);
    ASSERT_TRUE(waitFor(*gate, 4));
    {
        std::lock_guard<std::mutex> lock(gate->mu);
        EXPECT_EQ(gate->order, (std::vector<int>{0, 1, 2, 3}));
    }
    // Room again once the queue drained.
    EXPECT_TRUE(submitter.post(std::make_shared<HeldTask>(gate, 5), Task::WebUI, kRequestBytes));
    ASSERT_TRUE(waitFor(*gate, 5));
}

// The bytes of the requests waiting are bounded besides their count: a
// request that would take them past the bound is refused, one that fills it
// exactly is not; the request with the service no longer counts, and the
// bytes come back as the queue drains.
TEST(WebTaskSubmitterTest, TheBytesOfTheWaitingRequestsAreBoundedBesidesTheirCount) {
    constexpr std::size_t kBound = 1000;
    auto gate = std::make_shared<Gate>();
    web::TaskSubmitter submitter(256, kBound);
    ASSERT_TRUE(submitter.post(std::make_shared<HeldTask>(gate, 0), Task::WebUI, kBound));
    ASSERT_TRUE(waitEntered(*gate, 1));
    EXPECT_TRUE(submitter.post(std::make_shared<HeldTask>(gate, 1), Task::WebUI, 400));
    EXPECT_FALSE(submitter.post(std::make_shared<HeldTask>(gate, 2), Task::WebUI, kBound - 400 + 1));
    EXPECT_TRUE(submitter.post(std::make_shared<HeldTask>(gate, 3), Task::WebUI, kBound - 400));
    EXPECT_FALSE(submitter.post(std::make_shared<HeldTask>(gate, 4), Task::WebUI, 1));
    release(*gate);
    ASSERT_TRUE(waitFor(*gate, 3));
    {
        std::lock_guard<std::mutex> lock(gate->mu);
        EXPECT_EQ(gate->order, (std::vector<int>{0, 1, 3}));
    }
    EXPECT_TRUE(submitter.post(std::make_shared<HeldTask>(gate, 5), Task::WebUI, kBound));
    ASSERT_TRUE(waitFor(*gate, 4));
}

TEST(WebTaskSubmitterTest, AStopLeavesATaskThatDoesNotEndAndRefusesWhatComesAfter) {
    auto gate = std::make_shared<Gate>();
    auto submitter = std::make_unique<web::TaskSubmitter>(4, kAnyBytes);
    ASSERT_TRUE(submitter->post(std::make_shared<HeldTask>(gate, 0), Task::WebUI, kRequestBytes));
    ASSERT_TRUE(waitEntered(*gate, 1));
    ASSERT_TRUE(submitter->post(std::make_shared<HeldTask>(gate, 1), Task::WebUI, kRequestBytes));
    const auto before = std::chrono::steady_clock::now();
    submitter->stop(std::chrono::milliseconds(50));
    submitter.reset();  // the destructor does not wait a second time
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    // The held task ends after its worker was left; the queued one never ran.
    release(*gate);
    ASSERT_TRUE(waitFor(*gate, 1));
    std::lock_guard<std::mutex> lock(gate->mu);
    EXPECT_EQ(gate->order, (std::vector<int>{0}));
}

TEST(WebTaskSubmitterTest, TheSubmittedHookRunsOnlyOnceItsSubmissionHasReturned) {
    auto gate = std::make_shared<Gate>();
    web::TaskSubmitter submitter(2, kAnyBytes);
    std::atomic<int> returned{0};
    ASSERT_TRUE(submitter.post(std::make_shared<HeldTask>(gate, 0), Task::WebUI, kRequestBytes, [&] { ++returned; }));
    ASSERT_TRUE(submitter.post(std::make_shared<HeldTask>(gate, 1), Task::WebUI, kRequestBytes));  // no hook
    ASSERT_TRUE(waitEntered(*gate, 1));
    // Held inside the service: still busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0);
    release(*gate);
    ASSERT_TRUE(waitFor(*gate, 2));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (returned.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(returned.load(), 1);
}

}  // namespace
}  // namespace rc::control
