// The wait of a blocking call for the status snapshot: it returns once the
// snapshot holds the second block published after the call and the error
// ring is drained; it gives up within its limit when the publisher stalls,
// and never waits on the publisher's own thread or without a publisher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/StatusPublication.h"

namespace rc::control {
namespace {

using namespace std::chrono_literals;

// Stands in for the arm cycle and the status publisher: publishes a block
// and copies it every millisecond, draining the error ring as it goes.
class Publisher {
public:
    explicit Publisher(bool copying) : copying_(copying) {
        StatusPublication::setPublisherRunning(true);
        thread_ = std::thread([this] {
            StatusPublication::setPublisherThread(true);
            while (!stop_.load()) {
                StatusPublication::blockPublished();
                if (copying_.load()) {
                    const std::uint64_t count = StatusPublication::publishedCount();
                    StatusPublication::snapshotRefreshed(count);
                    std::lock_guard<std::mutex> lock(RCError::s_mutex);
                    test::drainErrors();
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~Publisher() {
        stop_.store(true);
        thread_.join();
        StatusPublication::setPublisherRunning(false);
    }
    void copying(bool on) { copying_.store(on); }

private:
    std::atomic<bool> copying_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(StatusPublicationTest, ReturnsOnceTheSnapshotHoldsABlockBegunAfterTheCallAndTheErrorsAreDrained) {
    Publisher publisher(true);
    std::this_thread::sleep_for(5ms);
    RCError(0, 193, 3, "Task refused", "why", RCError::NONE, true, false, "", 0, false);
    const std::uint64_t before = StatusPublication::publishedCount();
    EXPECT_TRUE(StatusPublication::awaitCurrent());
    EXPECT_GE(StatusPublication::publishedCount(), before + 2);
    EXPECT_TRUE(RCError::s_error_list.is_empty()) << "the record raised before the call has been drained";
}

TEST(StatusPublicationTest, AStalledPublisherHoldsTheCallerNoLongerThanTheLimit) {
    Publisher publisher(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(StatusPublication::awaitCurrent());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, StatusPublication::kWaitLimit);
    // Generous: a loaded machine oversleeps each millisecond step.
    EXPECT_LT(waited, 20 * StatusPublication::kWaitLimit);
}

TEST(StatusPublicationTest, NeitherThePublishersOwnThreadNorACallerWithoutPublisherWaits) {
    StatusPublication::setPublisherRunning(false);
    EXPECT_FALSE(StatusPublication::publisherRunning());
    EXPECT_FALSE(StatusPublication::awaitCurrent()) << "no publisher runs";
    StatusPublication::setPublisherRunning(true);
    EXPECT_TRUE(StatusPublication::publisherRunning());
    bool ownThread = true;
    std::thread([&] {
        StatusPublication::setPublisherThread(true);
        ownThread = StatusPublication::awaitCurrent();
    }).join();
    EXPECT_FALSE(ownThread) << "the publisher never waits for itself";
    StatusPublication::setPublisherRunning(false);
}

}  // namespace
}  // namespace rc::control
