// The robot configuration shipped in the default home directory loads as the
// start-up load reads it, with every key present (no reader default, no
// backup fall-back) and plausible values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FsTestSupport.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/DynamicCalibration.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/MotionPara.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/WorkcellDevice.h"
#include "rapidjson/document.h"

using rc::control::FileOperation;
using rc::control::FileSystem;
using rc::control::GlobalValue;

namespace {

// The path points into the source tree, so the tests read the checked-in configuration itself and
// not a copy placed in the temporary home. BRIX_SOURCE_DIR has to be supplied by the build as a
// string.
const std::string kTemplate = std::string(BRIX_SOURCE_DIR) + "/rc/home-template";

// The check is an EXPECT because a fatal gtest assertion can only be used in a function returning
// void. After a parse error the failure is recorded with the path and the caller still gets the
// document.
rapidjson::Document parseFile(const std::string& path) {
    rapidjson::Document doc;
    const std::string text = brix::test::readText(path);
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << path;
    return doc;
}

class RobotTemplateTest : public fstest::HomeTest {
protected:
    // The base fixture runs first, and the joint count is saved before any load. FileSystem is a
    // singleton, so everything redirected here is also seen by code that asks for it on its own,
    // such as the readers under test.
    void SetUp() override {
        HomeTest::SetUp();
        saved_count_ = GlobalValue::s_joint_count.load();
        auto fs = FileSystem::getInstance();
        fs->setParentPath(kTemplate);
        fs->getSNSetting()->readFromFile((kTemplate + "/util/robot_sn.json").c_str());
        // The calibration object is reached through the singleton and outlives a single test, so
        // each test starts from an empty link list.
        fs->getDynamicCalibration()->setLinkDynamicCalibration({});
        // This must follow the read of robot_sn.json, because the configuration name selects the
        // folder. With the name SIM6 the path ends in /SIM6/config/.
        configFolder = fs->getUtilPath() + "/" + fs->getSNSetting()->getConfigName() + "/config/";
    }
    // Undoes the process-wide changes so that later tests do not see the template. The parent path
    // goes back to the fixture's home before the base class tears down.
    void TearDown() override {
        GlobalValue::s_joint_count = saved_count_;
        FileSystem::getInstance()->setParentPath(home);
        HomeTest::TearDown();
    }

    std::string configFolder;

private:
    int saved_count_ = 0;
};

TEST_F(RobotTemplateTest, RobotStructureAndJointsLoadCompletely) {
    EXPECT_EQ(FileSystem::getInstance()->getSNSetting()->getConfigName(), "SIM6");
    rc::control::WorkcellDevice device;
    ASSERT_NO_THROW(device.readFromFile((configFolder + "device.json").c_str()));
    // A load can return without throwing and still have reported errors, so the collected errors
    // are checked separately.
    EXPECT_TRUE(fstest::drainErrors().empty());

    ASSERT_EQ(device.joint_list.size(), 6u);
    ASSERT_EQ(device.link_list.size(), 7u) << "the base and one link per joint";
    // Fatal, since Flange is dereferenced at the end of the test.
    ASSERT_TRUE(device.Flange);
    EXPECT_EQ(device.getJointsInvert().size(), 6u);
    EXPECT_EQ(FileSystem::getInstance()->getDynamicCalibration()->joints.size(), 6u);

    for (std::size_t i = 0; i < device.joint_list.size(); ++i) {
        SCOPED_TRACE("joint " + std::to_string(i + 1));
        auto& j = *device.joint_list[i];
        // Every key of the joint format is in the file with the value the
        // record writes back: nothing came from a reader default.
        rapidjson::Document written;
        j.toDom(written);
        rapidjson::Document file = parseFile(j.getPath());
        // RapidJSON compares objects by member count and by name, ignoring order. If the file
        // lacked a key, the written record would hold one member more and the comparison would
        // fail; an unknown extra key in the file fails it too.
        EXPECT_TRUE(written == file);

        EXPECT_LT(j.posrange[0], j.posrange[1]);
        // Both ends of the range are allowed for the packing position, while the range itself must
        // not be empty or reversed.
        EXPECT_GE(device.packing_position[static_cast<int>(i)], j.posrange[0]);
        EXPECT_LE(device.packing_position[static_cast<int>(i)], j.posrange[1]);
        EXPECT_GT(j.ABSencoderbits, 0);
        EXPECT_GT(j.INCencoderlines, 0);
        EXPECT_GT(j.frequencymulti, 0.0);
        EXPECT_GT(j.ratio, 0.0);
        EXPECT_GT(j.kt, 0.0);
        EXPECT_GT(j.ratedcurrent, 0.0);
        EXPECT_LT(j.ratedtorque, j.maxtorque);
        EXPECT_LT(j.ratedcurrent, j.maxcurrent);
        EXPECT_LE(j.brakequalifiedtorque, j.brakemaxtorque);
        EXPECT_EQ(j.servo_key_param.value[10], 1.0) << "absolute encoder compensation on";
    }
    // Starts at 1 because the base, link 0, has no predecessor to refer to; its mass and inertia
    // are not checked. Link 1 must name link 0 as its reference frame, link 2 must name link 1,
    // and so on, which proves an unbroken chain.
    for (std::size_t k = 1; k < device.link_list.size(); ++k) {
        SCOPED_TRACE("link " + std::to_string(k));
        const auto& l = *device.link_list[k];
        EXPECT_GT(l.link_mass, 0.0);
        // Only the diagonal is required to be positive, since off-diagonal inertia terms may be
        // zero or negative.
        for (int d = 0; d < 3; ++d) EXPECT_GT(l.link_tensor(d, d), 0.0);
        EXPECT_EQ(l.refframe, device.link_list[k - 1]->name);
    }
    // Closes the chain: the flange hangs on the last link, index 6 of the seven.
    EXPECT_EQ(device.Flange->refframe, device.link_list.back()->name);
}

TEST_F(RobotTemplateTest, CalibrationAndAdaptiveDocumentsLoad) {
    rc::control::KinematicCalibration kin;
    ASSERT_NO_THROW(kin.readFromFile((configFolder + "KinematicCalibration.json").c_str()));
    EXPECT_EQ(kin.links.size(), 6u);

    // The count is process-wide state, set before the adaptive documents are read; TearDown puts
    // the saved value back.
    GlobalValue::s_joint_count = 6;
    rc::control::AdaptiveFrictionParam fric;
    ASSERT_NO_THROW(fric.readFromFile((configFolder + "AdaptiveFrictionParam.json").c_str()));
    rc::control::AdaptiveStiffnessParam stiff;
    ASSERT_NO_THROW(stiff.readFromFile((configFolder + "AdaptiveStiffnessParam.json").c_str()));
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(fric.lists[j].size(), 30u);
        EXPECT_EQ(stiff.stiffness[j], 1.0);
    }
    EXPECT_TRUE(fstest::drainErrors().empty());

    // The elastic calibration is optional; without it compensation stays off.
    EXPECT_NE(FileOperation::fileIsExist(configFolder + "ElasticCompensationCalibration.json"), 0);
}

TEST_F(RobotTemplateTest, MotionParametersGiveEveryKey) {
    rc::control::MotionPara motion;
    ASSERT_NO_THROW(motion.readFromFile((configFolder + "motion_para.json").c_str()));
    EXPECT_TRUE(fstest::drainErrors().empty());

    // The file is parsed a second time as plain JSON because the loaded object cannot show whether
    // a value came from the file or from a default.
    const rapidjson::Document file = parseFile(configFolder + "motion_para.json");
    // This table is kept by hand. It detects a listed key that is missing from the file, but not
    // an extra key, so a new motion parameter has to be added here to be covered.
    struct Section {
        const char* name;
        std::vector<const char*> keys;
    } sections[] = {
        {"cartesian_motion_para",
         {"position_default_velo", "position_default_acc", "position_default_jerk", "posture_velo_factor",
          "posture_acc_factor", "posture_jerk_factor", "posture_velo_factor2", "posture_acc_factor2",
          "posture_jerk_factor2", "blend_ahead", "spline_const", "look_ahead_sample", "joint_torque_lookahead",
          "robot_power_lookahead", "optimum_track", "blendtime_lookahead", "qnear_conf", "robot6_singular_para",
          "blend_ahead_mode", "blend_ahead_move_task_num", "max_cart_track_num"}},
        {"collision_para", {"joint_collision_th", "base_collision_th", "end_collision_th"}},
        {"force_control_para", {"mass", "damp", "stiff", "max_velo", "ft_deadzone"}},
        {"convergence_para", {"delay", "vel_lim_down", "vel_lim_up", "dscale", "scale_limit", "scale_mode"}},
        {"adaptive_kinematic_error_para", {"db", "Q", "compensate_limit", "mul", "mode", "scale"}},
        {"vibration_control_para", {"slope", "wn", "damp", "mode"}},
        {"impedance_control_para",
         {"cart_Dd", "j_Kd", "max_cart_vel", "per_kd", "ff_vel_band", "index_coe", "max_joint_vel"}},
        {"impedance_control_para_old", {"margin", "la", "frequency_margin", "stability_lim", "free_damp", "stiff_ki"}},
        {"handteach_control_param",
         {"cart_damp", "joint_damp", "joint_vel_filt_band", "joint_vel_filt_damp", "joint_torq_filt_band",
          "joint_torq_filt_damp", "anti_ext_coe", "ff_vel_band", "joint_fluc_coe"}},
    };
    for (const Section& s : sections) {
        // The order matters: RapidJSON's operator[] asserts on a missing member, so HasMember
        // comes first, and the section must be an object before its keys are looked up.
        ASSERT_TRUE(file.HasMember(s.name) && file[s.name].IsObject()) << s.name;
        for (const char* key : s.keys) EXPECT_TRUE(file[s.name].HasMember(key)) << s.name << "." << key;
    }
    // These keys sit one level deeper than the table reaches, so they are checked on their own.
    const auto& singular = file["cartesian_motion_para"]["robot6_singular_para"];
    for (const char* key : {"shoulder_singular_para", "elbow_singular_para", "wrist_singular_para"})
        EXPECT_TRUE(singular.HasMember(key)) << key;
    // The type is checked before Size(), which is valid only on an array.
    ASSERT_TRUE(file["joint_para"].IsArray());
    ASSERT_EQ(file["joint_para"].Size(), 6u);
    for (const auto& joint : file["joint_para"].GetArray()) {
        for (const char* key : {"joint_default_velo", "joint_default_acc", "joint_default_jerk",
                                "joint_torque_limit_scale", "adaptive_fric_fc_limit", "adaptive_fric_fv_limit",
                                "adaptive_fric_vel_iteration", "adaptive_stiff_scale_limit",
                                "adaptive_stiff_scale_vel_limit", "joint_adaptive_stiff_vel_limit",
                                "joint_adaptive_stiff_grav_tor_limit"})
            EXPECT_TRUE(joint.HasMember(key)) << key;
    }

    const rc::control::RobotMotionPara p = motion.getMotionPara();
    EXPECT_GT(p.position_default_velo, 0.0);
    for (int j = 0; j < 6; ++j) {
        EXPECT_GT(p.joint_para.joint_default_velo[j], 0.0);
        // A plausibility check on the bare numbers: with a default velocity of 2.0, an
        // acceleration of 2.0 fails and 2.1 passes.
        EXPECT_GT(p.joint_para.joint_default_acc[j], p.joint_para.joint_default_velo[j]);
    }
}

}  // namespace
