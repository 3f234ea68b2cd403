// One controller per process: after the process-wide stop a controller ended
// with, the next ControllerRun of the process fails its test at once and
// names the cause, instead of starting a controller that would end before it
// is ready and leave the test waiting on it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "EndToEndSupport.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

TEST(OneControllerPerProcess, AControllerAfterTheProcessWideStopFailsAtOnceNamingIt) {
    // What every controller's stop leaves behind in its process.
    StopSignal::request(SIGTERM);
    static std::unique_ptr<ControllerRun> run;
    EXPECT_NONFATAL_FAILURE(run = std::make_unique<ControllerRun>("brix-after-stop"), "process-wide and final");
    ASSERT_NE(run, nullptr);
    EXPECT_FALSE(run->waitReady(std::chrono::milliseconds(1000)));
    EXPECT_EQ(run->stop(), -2);
    run.reset();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
