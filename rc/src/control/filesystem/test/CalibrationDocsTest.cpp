// The kinematic, dynamic and elastic calibration documents.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "RobotDocTestSupport.h"
#include "control/filesystem/DynamicCalibration.h"
#include "control/filesystem/ElasticCompensationCalibration.h"
#include "control/filesystem/KinematicCalibration.h"

using rc::control::DynamicCalibration;
using rc::control::ElasticCompensationCalibration;
using rc::control::KinematicCalibration;
using rc::control::RCRunException;

namespace {

class CalibrationDocsTest : public fstest::RobotHomeTest {};

TEST_F(CalibrationDocsTest, KinematicListAndCheck) {
    KinematicCalibration k;
    EXPECT_EQ(k.toString(), R"({"links_kinematic_calibration":[],"check":0})");

    readConfig(k, "KinematicCalibration.json", R"({"links_kinematic_calibration":[],"check":1})");
    EXPECT_TRUE(k.links.empty());
    EXPECT_EQ(k.check, 1);
    EXPECT_EQ(k.toString(), R"({"links_kinematic_calibration":[],"check":0})");

    readConfig(k, "KinematicCalibration.json",
         R"({"check":2,"links_kinematic_calibration":[{"delta_dh":[0.1,0,0,0]},)"
         R"({"delta_dh":[1,2,3,4],"delta_dh_beta":-0.5,"pos_bias":0.25,"extra":1}]})");
    ASSERT_EQ(k.links.size(), 2u);
    EXPECT_EQ(k.links[0].delta_dh[0], 0.1);
    EXPECT_EQ(k.links[0].delta_dh_beta, 0.0);
    EXPECT_EQ(k.links[0].pos_bias, 0.0);
    EXPECT_EQ(k.toString(),
              R"({"links_kinematic_calibration":[{"delta_dh":[0.1,0.0,0.0,0.0],"delta_dh_beta":0.0,"pos_bias":0.0},)"
              R"({"delta_dh":[1.0,2.0,3.0,4.0],"delta_dh_beta":-0.5,"pos_bias":0.25}],"check":0})");

    readConfig(k, "KinematicCalibration.json", R"({"other":[]})");
    EXPECT_TRUE(k.links.empty());
    EXPECT_EQ(k.check, 0);
}

TEST_F(CalibrationDocsTest, KinematicElementWithoutFourDeltasFailsTheRead) {
    for (const char* element : {R"({"pos_bias":1})", R"({"delta_dh":[1,2,3]})", R"({"delta_dh":[1,2,3,"4"]})", "5"}) {
        SCOPED_TRACE(element);
        KinematicCalibration k;
        writeConfig("KinematicCalibration.json",
                    std::string(R"({"links_kinematic_calibration":[{"delta_dh":[9,0,0,0]},)") + element + "]}");
        EXPECT_THROW(k.readFromFile(config("KinematicCalibration.json").c_str()), RCRunException);
        EXPECT_EQ(errorCodes(), std::vector<std::uint32_t>{fstest::kParseFileError});
        ASSERT_EQ(k.links.size(), 1u) << "entries before the bad one stay";
        EXPECT_EQ(k.links[0].delta_dh[0], 9.0);
    }
}

TEST_F(CalibrationDocsTest, KinematicSetListIsSavedWhole) {
    KinematicCalibration k;
    std::vector<KinematicCalibration::LinkKinematicCalibration> list(7);
    list[6].pos_bias = -0.125;
    k.setLinkKinematicCalibration(list);
    writeConfig("KinematicCalibration.json", "{}");  // the folder exists on a configured controller
    ASSERT_EQ(k.saveToFile(config("KinematicCalibration.json").c_str()), 0);
    const std::string entry = R"({"delta_dh":[0.0,0.0,0.0,0.0],"delta_dh_beta":0.0,"pos_bias":0.0})";
    std::string expected = R"({"links_kinematic_calibration":[)";
    for (int i = 0; i < 6; ++i) expected += entry + ",";
    expected += R"({"delta_dh":[0.0,0.0,0.0,0.0],"delta_dh_beta":0.0,"pos_bias":-0.125}],"check":0})";
    EXPECT_EQ(brix::test::readText(config("KinematicCalibration.json")), expected + "\n");
    KinematicCalibration back;
    back.readFromFile(config("KinematicCalibration.json").c_str());
    EXPECT_EQ(back.links.size(), 7u);
}

TEST_F(CalibrationDocsTest, DynamicEntriesComeFromTheirOwnElements) {
    DynamicCalibration d;
    readConfig(d, "DynamicCalibration.json",
         R"({"joints_dynamic_calibration":[{"dynamic_calibration":{"fc":1.5,"fv":0.2}},{},)"
         R"({"dynamic_calibration":{"fc":3,"fv":4,"fvv":5,"fvvv":6,"tfcp":7,"tfcn":8,"tfvp":9,"tfvn":10,"th":11}}]})");
    ASSERT_EQ(d.joints.size(), 3u);
    EXPECT_EQ(d.joints[0].fc, 1.5);
    EXPECT_EQ(d.joints[0].fv, 0.2);
    EXPECT_EQ(d.joints[0].fvv, 0.0);
    EXPECT_EQ(d.joints[0].th, 0.0);
    EXPECT_EQ(d.joints[1].fc, 0.0);
    EXPECT_EQ(d.joints[1].tfvn, 0.0);
    const auto& e = d.joints[2];
    EXPECT_EQ((std::vector<double>{e.fc, e.fv, e.fvv, e.fvvv, e.tfcp, e.tfcn, e.tfvp, e.tfvn, e.th}),
              (std::vector<double>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(d.toString(), "null");

    readConfig(d, "DynamicCalibration.json", R"({"joints_dynamic_calibration":[]})");
    EXPECT_TRUE(d.joints.empty());
    readConfig(d, "DynamicCalibration.json", R"({"other":1})");
    EXPECT_TRUE(d.joints.empty());

    d.setLinkDynamicCalibration(std::vector<rc::control::WorkcellJoint::JointDynamicCalibration>(2));
    EXPECT_EQ(d.joints.size(), 2u);
    EXPECT_EQ(d.toString(), "null");
}

const char* const kElasticRecord =
    R"({"delta_dh":[1,2,3,4],"deta_dh_beta":5,"delta_NF":[6,7,8,9,10,11,12,13,14,15,16,17],)"
    R"("delta_FL":[18,19,20,21,22,23,24,25]})";

TEST_F(CalibrationDocsTest, ElasticRecordsInFileOrder) {
    ElasticCompensationCalibration e;
    EXPECT_EQ(e.toString(), "null");
    readConfig(e, "ElasticCompensationCalibration.json", R"({"elastic_compensation_calibration":[],"check":1})");
    EXPECT_TRUE(e.records.empty());
    EXPECT_EQ(e.check, 1);
    readConfig(e, "ElasticCompensationCalibration.json", R"({"check":2})");
    EXPECT_TRUE(e.records.empty());
    EXPECT_EQ(e.check, 2);
    readConfig(e, "ElasticCompensationCalibration.json", R"({})");
    EXPECT_EQ(e.check, 0);

    std::string seven = R"({"check":0, "elastic_compensation_calibration": [)";
    for (int i = 0; i < 7; ++i) seven += std::string(i ? "," : "") + kElasticRecord;
    seven += R"(,{"delta_dh":[0,0,0,0],"delta_NF":[0,0,0,0,0,0,0,0,0,0,0,0],"delta_FL":[0,0,0,0,0,0,0,-1]}]})";
    readConfig(e, "ElasticCompensationCalibration.json", seven);
    ASSERT_EQ(e.records.size(), 8u);
    const auto& r = e.records[3];
    EXPECT_EQ(r.delta_dh[3], 4.0);
    EXPECT_EQ(r.deta_dh_beta, 5.0);
    EXPECT_EQ(r.delta_NF[0], 6.0);
    EXPECT_EQ(r.delta_NF[11], 17.0);
    EXPECT_EQ(r.delta_FL[7], 25.0);
    EXPECT_EQ(e.records[7].deta_dh_beta, 0.0);
    EXPECT_EQ(e.records[7].delta_FL[7], -1.0);

    // The file's own text, compact, and never written back.
    std::string compact = seven;
    compact.erase(compact.find(", ") + 1, 1);
    compact.erase(compact.find(": ") + 1, 1);
    EXPECT_EQ(e.toString(), compact);
    EXPECT_EQ(e.saveToFile(file("util/elastic.json").c_str()), 0);
    EXPECT_EQ(::access(file("util/elastic.json").c_str(), F_OK), -1);
}

TEST_F(CalibrationDocsTest, ElasticRecordWithShortArraysIsRefused) {
    const char* cases[] = {
        R"({"delta_NF":[0,0,0,0,0,0,0,0,0,0,0,0],"delta_FL":[0,0,0,0,0,0,0,0]})",
        R"({"delta_dh":[0,0,0,0],"delta_NF":[0,0,0],"delta_FL":[0,0,0,0,0,0,0,0]})",
        R"({"delta_dh":[0,0,0,0],"delta_NF":[0,0,0,0,0,0,0,0,0,0,0,0],"delta_FL":[0,0,0,0,0,0,0]})",
        R"({"delta_dh":[0,0,0,0],"delta_NF":[0,0,0,0,0,0,0,0,0,0,0,0],"delta_FL":"none"})",
    };
    for (const char* element : cases) {
        SCOPED_TRACE(element);
        ElasticCompensationCalibration e;
        writeConfig("ElasticCompensationCalibration.json",
                    std::string(R"({"elastic_compensation_calibration":[)") + element + "]}");
        EXPECT_THROW(e.readFromFile(config("ElasticCompensationCalibration.json").c_str()), RCRunException);
        EXPECT_EQ(errorCodes(), std::vector<std::uint32_t>{fstest::kParseFileError});
    }
}

}  // namespace
