/*
 * Drives a planner through a minimal derived class and checks its start state, its filters, the
 * stop of a running move, the tool-frame flag and the vibration query. The fixture builds a fresh
 * planner for each case, while the query and the arrays g_finished and g_asked are shared by the
 * whole process, so SetUp and TearDown put them back. Tests of the query register recordingQuery,
 * attach the fake controls, set the answers in g_finished and then read from g_asked which
 * channels were consulted. The last case repeats the per-cycle calls inside an allocation counter.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "AllocCounter.h"
#include "mbl/Filter.h"
#include "rtl/blend/OnlineMovePlanner.h"

namespace {

using rc::control::OnlineVibrationControl;
using v::rtl::OnlineMovePlanner;

static_assert(std::is_abstract<OnlineMovePlanner>::value, "the inverse-kinematics step is the derived planner's");

// The smallest online planner: a move advances its clock each cycle while it
// is active, as the real online planner's cycle does.
class TestOnlinePlanner : public OnlineMovePlanner {
public:
    TestOnlinePlanner(v::kdl::RobotSolver* solver, const double& cycle) : OnlineMovePlanner(solver, cycle) {}
    // Sets the flags by hand and does not call the base init, so the stop test has a running move
    // to end; baseInit reaches the base version instead.
    int init() override {
        moveActive = true;
        moveStarting = true;
        moveElapsed = 0.0;
        execState = v::rtl::EXEC_RUNNING;
        trajActive = true;
        return 0;
    }
    // Once moveActive is false the guard returns before the counter and the clock, so a stopped
    // move shows as an unchanged activeCycles and moveElapsed. Two active cycles of 4 ms give 2
    // and 0.008 s.
    int excute() override {
        if (!moveActive) return 0;
        ++activeCycles;
        moveStarting = false;
        moveElapsed += cycleTime;
        return 0;
    }
    // Has to be overridden for the class to be instantiable, since the base leaves it pure; the
    // empty body means no joints are solved here.
    void inverseKinematice() override {}

    // This class's own versions, which the derived planner hides.
    int baseInit() { return OnlineMovePlanner::init(); }
    int baseExcute() { return OnlineMovePlanner::excute(); }

    int activeCycles = 0;
};

// Stand-ins for the three vibration controls: the query below only compares
// addresses, it never looks behind them.
int g_controlTokens[OnlineMovePlanner::kOnlineChannels];
// The answer for channel i, read by recordingQuery at the moment it is asked; a test must fill it
// before calling getVibrationStatus.
bool g_finished[OnlineMovePlanner::kOnlineChannels];
// Channel indices in the order they were asked. The vector keeps growing until a test clears it,
// so each sub-case clears it before its own call.
std::vector<int> g_asked;

OnlineVibrationControl* fakeControl(int i) { return reinterpret_cast<OnlineVibrationControl*>(&g_controlTokens[i]); }

// Turns the address back into its channel index by comparison, logs it and returns the prepared
// answer. An address that matches no token, null included, fails the test and counts as
// unfinished.
bool recordingQuery(OnlineVibrationControl* control) {
    for (int i = 0; i < OnlineMovePlanner::kOnlineChannels; ++i) {
        if (control == fakeControl(i)) {
            g_asked.push_back(i);
            return g_finished[i];
        }
    }
    ADD_FAILURE() << "asked about a control the planner does not hold";
    return false;
}

class OnlineMovePlannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_asked.clear();
        // Clearing a vector keeps its capacity, and one status call logs at most one entry per
        // channel, so the push_back inside the query needs no heap memory later. The allocation
        // test depends on this.
        g_asked.reserve(8);
        // The query is process-wide: any planner an earlier case of the
        // executable built registered the real one, which these fake
        // controls must never be handed to.
        OnlineMovePlanner::setVibrationFinishedQuery(nullptr);
    }
    // Takes recordingQuery out again so that planners used by later cases of the executable are
    // not asked through this file's fake lookup.
    void TearDown() override { OnlineMovePlanner::setVibrationFinishedQuery(nullptr); }

    // Fills each channel again, which also repairs one that an earlier loop pass set to null.
    void attachFakeControls() {
        for (int i = 0; i < OnlineMovePlanner::kOnlineChannels; ++i) planner->vibrationControls[i] = fakeControl(i);
    }

    // A member initialiser, so the planner exists before SetUp runs. That order matters: whatever
    // query its construction registers is replaced by the null set in SetUp.
    std::unique_ptr<TestOnlinePlanner> planner = std::make_unique<TestOnlinePlanner>(nullptr, 0.004);
};

TEST_F(OnlineMovePlannerTest, FreshPlannerIsNamedIdleAndEmpty) {
    EXPECT_EQ(planner->plannerName, "OnlineMovePlanner");
    EXPECT_FALSE(planner->moveActive);
    EXPECT_FALSE(planner->moveInTcp);
    EXPECT_FALSE(planner->moveStarting);
    // The base versions are called before the state is read, so the idle state and zero clock
    // below also show that neither call starts a move.
    EXPECT_EQ(planner->baseInit(), 0);
    EXPECT_EQ(planner->baseExcute(), 0);
    EXPECT_EQ(planner->getCurTrajExecState(), v::rtl::EXEC_IDLE);
    EXPECT_DOUBLE_EQ(planner->cycleTime, 0.004);
    EXPECT_EQ(planner->moveElapsed, 0.0);
    EXPECT_EQ(planner->moveDuration, 0.0);
    EXPECT_EQ(planner->movePackageId, 0);
    EXPECT_EQ(planner->moveSpeedScale, 0.0);
    for (int i = 0; i < OnlineMovePlanner::kOnlineChannels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(planner->speedPlanners[i], nullptr);
        EXPECT_EQ(planner->vibrationControls[i], nullptr);
        EXPECT_EQ(planner->speedParams[i].axisCount, 0.0);
        for (int a = 0; a < 10; ++a) {
            EXPECT_EQ(planner->speedParams[i].targetVel(a), 0.0);
            EXPECT_EQ(planner->speedParams[i].maxVel(a), 0.0);
        }
    }
    for (int a = 0; a < 10; ++a) {
        EXPECT_EQ(planner->maxJointMotion.maxVel(a), 0.0);
        EXPECT_EQ(planner->maxJointMotion.maxAcc(a), 0.0);
        EXPECT_EQ(planner->maxJointMotion.maxJerk(a), 0.0);
        EXPECT_EQ(planner->maxJointMotion.maxDec(a), 0.0);
    }
}

// All filters of one planner, in the order the constructor builds them.
std::vector<v::mbl::TransferFunction*> allFilters(OnlineMovePlanner& p) {
    // Collects borrowed pointers only. The planner keeps ownership, so the list must not outlive
    // it. Its length is 2 * kJointFilters + 2 * kBankCDSize squared + 2 * kBankEFSize.
    std::vector<v::mbl::TransferFunction*> out;
    for (int i = 0; i < OnlineMovePlanner::kJointFilters; ++i) {
        out.push_back(p.jointVelDiff[i].get());
        out.push_back(p.jointAccDiff[i].get());
    }
    for (int r = 0; r < OnlineMovePlanner::kBankCDSize; ++r) {
        for (int c = 0; c < OnlineMovePlanner::kBankCDSize; ++c) {
            out.push_back(p.filterBankC[r][c].get());
            out.push_back(p.filterBankD[r][c].get());
        }
    }
    for (int r = 0; r < OnlineMovePlanner::kBankEFSize; ++r) {
        out.push_back(p.filterBankE[r].get());
        out.push_back(p.filterBankF[r].get());
    }
    return out;
}

TEST(OnlineMovePlannerFilterTest, EveryFilterIsItsOwnAndSamplesAtTheCycleTime) {
    // A fresh backward difference of a unit step gives 1 / dt, then 0.
    struct Case {
        const char* name;
        double cycle;
        double firstDerivative;
    };
    const Case cases[] = {
        {"fast cycle 1 ms", 0.001, 1000.0},
        {"planning cycle 4 ms", 0.004, 250.0},
        {"slow cycle 16 ms", 0.016, 62.5},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto p = std::make_unique<TestOnlinePlanner>(nullptr, tc.cycle);
        EXPECT_DOUBLE_EQ(p->cycleTime, tc.cycle);
        const std::vector<v::mbl::TransferFunction*> filters = allFilters(*p);
        ASSERT_EQ(filters.size(), 56u);
        // A set drops duplicates, so a filter used in two places would leave fewer than 56
        // entries. Null is counted separately because a single null would still be distinct.
        std::set<v::mbl::TransferFunction*> distinct(filters.begin(), filters.end());
        EXPECT_EQ(distinct.size(), 56u);
        EXPECT_EQ(distinct.count(nullptr), 0u);
        for (size_t i = 0; i < filters.size(); ++i) {
            // The null check above is an EXPECT and lets the test go on, so a null entry has to be
            // skipped before it is called.
            if (filters[i] == nullptr) continue;
            SCOPED_TRACE(i);
            // Starts at a value that neither expected result equals, so a diff that leaves its
            // output unwritten is noticed.
            double out = -1.0;
            filters[i]->diff(1.0, out);
            EXPECT_NEAR(out, tc.firstDerivative, 1e-9 * tc.firstDerivative);
            // The same input again: (1 - 1) / dt = 0. A filter sharing its memory with an earlier
            // one would already fail at the first call, as its previous input would be 1 and not
            // 0.
            filters[i]->diff(1.0, out);
            EXPECT_NEAR(out, 0.0, 1e-9);
        }
    }
}

TEST_F(OnlineMovePlannerTest, StopEndsTheRunningMoveButLeavesTheBaseRunningFlag) {
    ASSERT_EQ(planner->init(), 0);
    ASSERT_EQ(planner->excute(), 0);
    ASSERT_EQ(planner->excute(), 0);
    ASSERT_EQ(planner->activeCycles, 2);
    ASSERT_EQ(planner->getCurTrajExecState(), v::rtl::EXEC_RUNNING);
    // Kept before the stop, to prove below that a further cycle leaves the clock where it was.
    const double elapsed = planner->moveElapsed;
    EXPECT_DOUBLE_EQ(elapsed, 0.008);

    planner->setCurTrajStop();
    EXPECT_FALSE(planner->moveActive);
    EXPECT_EQ(planner->getCurTrajExecState(), v::rtl::EXEC_IDLE);
    EXPECT_TRUE(planner->trajActive);

    ASSERT_EQ(planner->excute(), 0);
    EXPECT_EQ(planner->activeCycles, 2);
    EXPECT_EQ(planner->moveElapsed, elapsed);
    EXPECT_EQ(planner->getCurTrajExecState(), v::rtl::EXEC_IDLE);

    // Stopping an idle planner changes nothing further.
    planner->setCurTrajStop();
    EXPECT_FALSE(planner->moveActive);
    EXPECT_EQ(planner->getCurTrajExecState(), v::rtl::EXEC_IDLE);
}

TEST_F(OnlineMovePlannerTest, MoveInTcpFollowsTheLastSetting) {
    // Repeats true and returns to it after false, so an implementation that toggles or latches the
    // flag would not pass.
    const bool settings[] = {true, true, false, true, false};
    for (bool s : settings) {
        planner->setMoveInTcp(s);
        EXPECT_EQ(planner->moveInTcp, s);
    }
}

TEST_F(OnlineMovePlannerTest, VibrationStatusAsksInOrderAndStopsAtTheFirstUnfinished) {
    struct Case {
        const char* name;
        bool finished[3];
        bool expected;
        std::vector<int> asked;
    };
    const Case cases[] = {
        {"all finished", {true, true, true}, true, {0, 1, 2}},
        {"first running", {false, true, true}, false, {0}},
        {"second running", {true, false, true}, false, {0, 1}},
        {"last running", {true, true, false}, false, {0, 1, 2}},
        {"none finished", {false, false, false}, false, {0}},
    };
    OnlineMovePlanner::setVibrationFinishedQuery(&recordingQuery);
    attachFakeControls();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The query reads these flags when called, so they are set before the status is requested;
        // g_asked is emptied for the same reason.
        for (int i = 0; i < 3; ++i) g_finished[i] = tc.finished[i];
        g_asked.clear();
        EXPECT_EQ(planner->getVibrationStatus(), tc.expected);
        // Compares the order as well as the number of questions: with the second channel
        // unfinished the log must be 0, 1, without 2.
        EXPECT_EQ(g_asked, tc.asked);
    }
}

TEST_F(OnlineMovePlannerTest, VibrationStatusIsNeverFinishedWithoutControlsOrQuery) {
    // With each channel answering finished, a false result can come only from the absent query or
    // the absent control.
    for (bool& f : g_finished) f = true;

    // Nothing registered: the controls cannot be asked.
    attachFakeControls();
    EXPECT_FALSE(planner->getVibrationStatus());

    OnlineMovePlanner::setVibrationFinishedQuery(&recordingQuery);
    const int missingCases[] = {0, 1, 2};
    for (int missing : missingCases) {
        SCOPED_TRACE(missing);
        attachFakeControls();
        planner->vibrationControls[missing] = nullptr;
        g_asked.clear();
        EXPECT_FALSE(planner->getVibrationStatus());
        // Only the controls before the missing one were asked.
        ASSERT_EQ(static_cast<int>(g_asked.size()), missing);
        for (int i = 0; i < missing; ++i) EXPECT_EQ(g_asked[i], i);
    }
}

TEST_F(OnlineMovePlannerTest, CycleOperationsAllocateNothing) {
    OnlineMovePlanner::setVibrationFinishedQuery(&recordingQuery);
    attachFakeControls();
    for (bool& f : g_finished) f = true;
    brix::test::ThreadAllocScope scope;
    // Failures are summed in an integer and checked after the loop, so no test assertion runs
    // while allocations are being counted.
    int failures = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
        g_asked.clear();
        planner->setMoveInTcp(cycle % 2 == 0);
        if (!planner->getVibrationStatus()) ++failures;
        failures += planner->baseInit() + planner->baseExcute();
        planner->setCurTrajStop();
    }
    // Read before the first EXPECT, so that nothing the assertions allocate enters the count.
    const size_t allocations = scope.count();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(failures, 0);
}

}  // namespace
