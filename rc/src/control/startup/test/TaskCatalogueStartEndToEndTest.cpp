// The start-up holds the task catalogue against what really runs: a name
// registered without a catalogue row refuses the start, with a log line and
// an error record that name it, and the controller ends instead of serving.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "EndToEndSupport.h"
#include "control/base/RCError.h"
#include "control/task/TaskBeanFactory.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

// A task class no catalogue row knows.
class StrayProbeTask : public TaskHelp<wireOf(TaskFamily::kParam), 250> {
public:
    std::string getDescribe() override { return "StrayProbeTask"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<StrayProbeTask>(*this); }
};

// The catalogue error: category 1, number 771.
constexpr std::uint32_t kCatalogueErrorCode = (1u << 16) | 771u;

bool sawCatalogueRecord(const char* name) {
    RCError e;
    bool seen = false;
    while (RCError::s_error_list.dequeue(e))
        if (e.code == kCatalogueErrorCode && std::strstr(e.detail, name)) seen = true;
    std::lock_guard<std::mutex> lock(DrainedErrors::mutex());
    for (const RCError& d : DrainedErrors::list())
        if (d.code == kCatalogueErrorCode && std::strstr(d.detail, name)) seen = true;
    return seen;
}

TEST(TaskCatalogueStartEndToEnd, ANameWithoutARowRefusesTheStartNamingIt) {
    // Registered before the start, as a folder registering a class of its
    // own without its row would.
    TaskBeanFactory::registerTask<StrayProbeTask>("strayProbe");
    ControllerRun run("catalogue_start");
    EXPECT_FALSE(run.waitReady(std::chrono::seconds(120)));
    const std::string log = ProcessLog::text(run.home().path());
    EXPECT_NE(log.find("Task catalogue: task name \"strayProbe\" (11/250): registered but has no row"),
              std::string::npos)
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_NE(log.find("Start-up ended: task catalogue: task name \"strayProbe\""), std::string::npos);
    EXPECT_EQ(log.find("Robot System Ready"), std::string::npos);
    EXPECT_TRUE(sawCatalogueRecord("strayProbe"));
    EXPECT_NE(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
