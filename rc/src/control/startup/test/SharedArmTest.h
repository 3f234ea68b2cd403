#pragma once
// The fixture of a suite whose cases share one controller and drive its arm
// through the service, as ArmTest's cases do with a controller each. The
// stop that ends a controller is process-wide and final, so the suite's
// controller starts before its first case (on a home named `Suite::kHome`,
// edited by `Suite::kPrepareHome` where the suite names one) and stops after
// its last; that stop must end it cleanly. bringUp(q) brings
// the arm, enabled, to rest at q from wherever the case before left it, with
// a recorder of the case's own; a case that changes what a later case must
// not see puts it back before it ends.
//
// Ownership and threading: the controller lives from SetUpTestSuite to
// TearDownTestSuite; the cases run on the test's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "EndToEndSupport.h"

namespace rc::control::e2e {

template <class Suite>
class SharedArmTest : public ::testing::Test {
protected:
    SharedArmTest(std::chrono::milliseconds taskLimit, std::chrono::milliseconds settleLimit)
        : taskLimit_(taskLimit), settleLimit_(settleLimit) {}

    // A suite whose home needs settings of its own names its own.
    static constexpr ControllerRun::PrepareHome kPrepareHome = nullptr;

    static void SetUpTestSuite() { s_run = new ControllerRun(Suite::kHome, Suite::kPrepareHome); }
    static void TearDownTestSuite() {
        EXPECT_EQ(s_run->stop(), 0);
        delete s_run;
        s_run = nullptr;
    }
    void TearDown() override { recorder_.reset(); }

    // Submits from the web interface and waits (bounded) for the end: the
    // refusal, the end state, or -1.
    int submitAndWait(const std::shared_ptr<Task>& task) { return e2e::submitAndWait(task, Task::WebUI, taskLimit_); }
    int waitEnd(const std::shared_ptr<Task>& task) { return e2e::waitEnd(task, taskLimit_); }
    // As submitAndWait, by interface name; -2 for an unknown name.
    int submitByName(const char* name, const std::string& request = std::string()) {
        return e2e::submitByName(name, request, taskLimit_);
    }

    // The page's request of a straight move to `target` at 50 mm/s.
    static std::string movelRequest(const Pose& target) {
        char request[512];
        std::snprintf(request, sizeof request,
                      R"({"task":"movel","req":{"pos":[%.12f,%.12f,%.12f,%.12f,%.12f,%.12f],"speed":0.05}})",
                      target[0], target[1], target[2], target[3], target[4], target[5]);
        return request;
    }

    RobotModel& model() { return *GlobalValue::s_robot_model.load(); }
    Pose flangePose(const Joints& q) { return e2e::flangePose(*chain_, q); }
    Joints commandAtRest() { return e2e::commandAtRest(*recorder_, settleLimit_); }

    // Waits for the start, records, powers and enables the arm where an
    // earlier case has not left it enabled, and brings it to `q`; false when
    // any of that fails.
    bool bringUp(const Joints& q) {
        constexpr auto kReadyLimit = std::chrono::seconds(50);
        auto submit = [&](const char* name, const std::string& request = std::string()) {
            return submitByName(name, request);
        };
        if (!run_.waitReady(kReadyLimit)) return false;
        const RobotModel* robot = GlobalValue::s_robot_model.load();
        if (robot == nullptr || robot->chain == nullptr) return false;
        chain_ = std::make_unique<v::kdl::Chain>(*robot->chain);
        recorder_ = std::make_unique<Recorder>();
        if (!waitPublishing(*recorder_)) return false;
        if (GlobalValue::s_state_robot.load() != kRobotEnabled && !powerOnAndEnable(submit)) return false;
        return moveToRest(q, submit, *recorder_, settleLimit_);
    }

    static inline ControllerRun* s_run = nullptr;
    ControllerRun& run_ = *s_run;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<v::kdl::Chain> chain_;

private:
    std::chrono::milliseconds taskLimit_;
    std::chrono::milliseconds settleLimit_;
};

}  // namespace rc::control::e2e
