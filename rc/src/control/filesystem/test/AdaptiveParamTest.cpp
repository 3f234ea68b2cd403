// The adaptive friction and stiffness documents.
#include <gtest/gtest.h>

#include <string>

#include "RobotDocTestSupport.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/base/GlobalValue.h"

using rc::control::AdaptiveFrictionParam;
using rc::control::AdaptiveStiffnessParam;
using rc::control::GlobalValue;

namespace {

class AdaptiveParamTest : public fstest::RobotHomeTest {
protected:
    void SetUp() override {
        RobotHomeTest::SetUp();
        saved_count_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
    }
    void TearDown() override {
        GlobalValue::s_joint_count = saved_count_;
        RobotHomeTest::TearDown();
    }

private:
    int saved_count_ = 0;
};

std::vector<double> row(const AdaptiveFrictionParam::Record& r) { return {r[0], r[1], r[2], r[3]}; }

TEST_F(AdaptiveParamTest, FreshFrictionDocumentWritesThirtyZeroRecordsPerJoint) {
    AdaptiveFrictionParam f;
    writeConfig("AdaptiveFrictionParam.json", "{}");
    ASSERT_EQ(f.saveToFile(config("AdaptiveFrictionParam.json").c_str()), 0);
    std::string list = "[";
    for (int i = 0; i < 30; ++i) list += std::string(i ? "," : "") + "[0.0,0.0,0.0,0.0]";
    list += "]";
    std::string expected = R"({"joint_adaptive_fric":[)";
    for (int j = 0; j < 6; ++j) expected += (j ? "," : "") + list;
    expected += "]}\n";
    EXPECT_EQ(brix::test::readText(config("AdaptiveFrictionParam.json")), expected);
}

TEST_F(AdaptiveParamTest, FrictionListsAreReplacedPerListedJoint) {
    AdaptiveFrictionParam f;
    readConfig(f, "AdaptiveFrictionParam.json", R"({"joint_adaptive_fric":[[[25,1.1,0.9,0.3]]]})");
    ASSERT_EQ(f.lists[0].size(), 1u);
    EXPECT_EQ(row(f.lists[0][0]), (std::vector<double>{25, 1.1, 0.9, 0.3}));
    for (int j = 1; j < 10; ++j) EXPECT_EQ(f.lists[j].size(), 30u) << "joint " << j + 1;

    readConfig(f, "AdaptiveFrictionParam.json", R"({"joint_adaptive_fric":[[],[]]})");
    EXPECT_TRUE(f.lists[0].empty());
    EXPECT_TRUE(f.lists[1].empty());
    EXPECT_EQ(f.lists[2].size(), 30u);

    readConfig(f, "AdaptiveFrictionParam.json", R"({"other":[]})");
    EXPECT_TRUE(f.lists[0].empty());
    EXPECT_EQ(f.lists[2].size(), 30u);

    // Short or mistyped records read 0 where a value is missing; a joint entry
    // that is not a list and joints beyond the tenth change nothing.
    std::string eleven = R"({"joint_adaptive_fric":[[[1,2],[3,"x",5,6,7],4],7)";
    for (int j = 2; j < 11; ++j) eleven += ",[[9,9,9,9]]";
    readConfig(f, "AdaptiveFrictionParam.json", eleven + "]}");
    ASSERT_EQ(f.lists[0].size(), 3u);
    EXPECT_EQ(row(f.lists[0][0]), (std::vector<double>{1, 2, 0, 0}));
    EXPECT_EQ(row(f.lists[0][1]), (std::vector<double>{3, 0, 5, 6}));
    EXPECT_EQ(row(f.lists[0][2]), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_TRUE(f.lists[1].empty());
    EXPECT_EQ(f.lists[9].size(), 1u);
}

TEST_F(AdaptiveParamTest, FrictionRecordAndGetCopyAllTenLists) {
    AdaptiveFrictionParam f;
    AdaptiveFrictionParam::List in[10];
    for (int j = 0; j < 10; ++j) {
        for (int b = 0; b < 25; ++b) in[j].push_back(AdaptiveFrictionParam::Record{25.0 + b, 1.0 + j, 0.5, b * 0.25});
    }
    f.recordAdaptiveFricParam(in);
    AdaptiveFrictionParam::List out[10];
    f.getAdaptiveFricParam(out);
    for (int j = 0; j < 10; ++j) {
        ASSERT_EQ(out[j].size(), 25u);
        for (int b = 0; b < 25; ++b) EXPECT_EQ(row(out[j][b]), row(in[j][b]));
    }
    GlobalValue::s_joint_count = 1;
    const std::string prefix = R"({"joint_adaptive_fric":[[[25.0,1.0,0.5,0.0],[26.0,1.0,0.5,0.25],)";
    const std::string text = f.toString();
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    const std::string suffix = R"([48.0,1.0,0.5,5.75],[49.0,1.0,0.5,6.0]]]})";
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
}

TEST_F(AdaptiveParamTest, StiffnessCodesAndFactors) {
    AdaptiveStiffnessParam s;
    EXPECT_EQ(s.toString(), R"({"joint_position_control_loop":[0,0,0,0,0,0],"joint_adaptive_siff":[0.0,0.0,0.0,0.0,0.0,0.0]})");

    readConfig(s, "AdaptiveStiffnessParam.json", R"({"joint_adaptive_siff":[1.2,0.8]})");
    EXPECT_EQ(s.stiffness[0], 1.2);
    EXPECT_EQ(s.stiffness[1], 0.8);
    EXPECT_EQ(s.stiffness[2], 0.0);
    readConfig(s, "AdaptiveStiffnessParam.json",
         R"({"joint_position_control_loop":[1,0,1,0,1,0,1,1,1,1,1,1],"joint_adaptive_siff":[1,2,3,4,5,6,7,8,9,10,11]})");
    EXPECT_EQ(s.joint_position_control_loop[4], 1);
    EXPECT_EQ(s.joint_position_control_loop[5], 0);
    EXPECT_EQ(s.joint_position_control_loop[9], 1);
    EXPECT_EQ(s.stiffness[9], 10.0);
    // Six joints written, although ten are held.
    EXPECT_EQ(s.toString(),
              R"({"joint_position_control_loop":[1,0,1,0,1,0],"joint_adaptive_siff":[1.0,2.0,3.0,4.0,5.0,6.0]})");

    readConfig(s, "AdaptiveStiffnessParam.json", R"({"joint_position_control_loop":[2.5,"1",3]})");
    EXPECT_EQ(s.joint_position_control_loop[0], 1) << "a non-integer code keeps its value";
    EXPECT_EQ(s.joint_position_control_loop[1], 0);
    EXPECT_EQ(s.joint_position_control_loop[2], 3);
    EXPECT_EQ(s.stiffness[0], 1.0);

    v::kdl::Vector10 in;
    for (int j = 0; j < 10; ++j) in[j] = 0.5 + j;
    s.recordAdaptiveStiffnessParam(in);
    v::kdl::Vector10 out;
    s.getAdaptiveStiffnessParam(out);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(out[j], 0.5 + j);
}

}  // namespace
