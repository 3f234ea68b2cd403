/*
 * Checks what the robot-side interface answers when a manager overrides nothing but logging, and
 * how two small helpers of the API read their input. The default operations are called directly on
 * such a manager and their result states compared. Software limit setting has a test of its own
 * because its default reports an error state with a code. The remaining tests cover the answer
 * derived from a request number and the marker for values that were not given.
 */
#include <gtest/gtest.h>

#include "control/channels/srci/api/ISrciManager.h"

namespace {

using srci::api::SrciFunctionParameters;
using srci::api::SrciFunctionResult;
using srci::api::SrciFunctionState;

// A robot side that provides nothing but its log.
struct BareManager : srci::api::ISrciManager {
    // BareManager is created as an object below, so any other pure virtual function in
    // ISrciManager would stop this file from compiling.
    void writeLogs(const srci::api::LogMessage&, srci::api::Layer) const override {}
};

TEST(SrciApiTest, OperationsARobotSideLacksAnswerNotImplemented) {
    BareManager m;
    srci::api::DynamicsData dyn;
    srci::api::FrameData frame;
    srci::api::ToolData tool;
    srci::api::LoadData load;
    srci::api::PowerState power;
    srci::api::WorkingHours hours;
    srci::api::PositionData pos;
    srci::api::SoftLimitsData limits;
    srci::api::SoftLimitsResponse limitsRsp;
    const SrciFunctionParameters normal;
    const srci::api::MotionParameters motion;
    const SrciFunctionResult results[] = {
        m.setDefaultDynamicsData(normal, dyn), m.getDefaultDynamicsData(dyn),
        m.setReferenceDynamicsData(normal, dyn), m.getReferenceDynamicsData(dyn),
        m.setFrameData(normal, 1, frame), m.getFrameData(1, frame),
        m.setLoadData(normal, 1, load), m.getLoadData(1, load),
        m.setToolData(normal, 1, tool), m.getToolData(1, tool),
        m.getSoftwareLimits(limits), m.getWorkingHours(hours),
        m.getActualPosition(0, 0, pos), m.resetSoftwareLimits(limitsRsp),
        m.resetMessages(), m.setSpeedOverride(50.0),
        m.initiateEnable(), m.initiateDisable(), m.getPowerState(power),
        m.initiateContinue(), m.initiateInterrupt(), m.initiateClearPathPlanner(),
        m.initiateMoveJoints(srci::api::JointPosition{}, 0, motion),
        m.initiateMoveJoints(srci::api::CartesianPosition{}, 0, 0, motion),
        m.initiateMoveLinear(srci::api::CartesianPosition{}, 0, 0, motion),
        m.initiateReset(),
    };
    // The printed index counts from 0 in initializer order, so operation 2 is
    // setReferenceDynamicsData; a call inserted in the middle shifts the later numbers.
    for (std::size_t i = 0; i < std::size(results); ++i) {
        EXPECT_EQ(results[i].state, SrciFunctionState::NotImplemented) << "operation " << i;
    }
}

TEST(SrciApiTest, SoftwareLimitsDefaultAnswersNotImplementedAsAnError) {
    BareManager m;
    srci::api::SoftLimitsResponse rsp;
    // A caller that tests only for the NotImplemented state would miss this default, which has to
    // be recognised by its error code.
    const SrciFunctionResult r = m.setSoftwareLimits(SrciFunctionParameters{}, srci::api::SoftLimitsData{}, rsp);
    EXPECT_EQ(r.state, SrciFunctionState::Error);
    EXPECT_EQ(r.errorCode, 0x8F11);
}

TEST(SrciApiTest, RequestsAnswerAbortBeforeInterrupt) {
    struct Case {
        std::uint32_t request;
        SrciFunctionState answer;
    } const cases[] = {
        {0, SrciFunctionState::Done},
        {1, SrciFunctionState::Interrupted},
        {2, SrciFunctionState::Aborted},
    };
    for (const auto& c : cases) {
        SrciFunctionParameters p;
        p.request = c.request;
        EXPECT_EQ(p.requestAnswer().state, c.answer) << c.request;
    }
}

TEST(SrciApiTest, OnlyExactlyMinusOneMeansNotGiven) {
    // The double -1.0 is exact, so plain equality is reliable; a tolerance would wrongly swallow
    // -1.0001.
    EXPECT_FALSE(srci::api::isGiven(-1.0));
    EXPECT_TRUE(srci::api::isGiven(-1.0001));
    EXPECT_TRUE(srci::api::isGiven(0.0));
    // A fresh DynamicsData must hold the marker in these fields, since 0.0 would count as a given
    // value.
    const srci::api::DynamicsData fresh;
    EXPECT_FALSE(srci::api::isGiven(fresh.vel));
    EXPECT_FALSE(srci::api::isGiven(fresh.jerk));
}

}  // namespace
