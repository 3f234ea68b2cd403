// The motion parameter document: required, optional and section defaults,
// capacity bounds, and the stored text.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <unistd.h>

#include "RobotDocTestSupport.h"
#include "control/filesystem/MotionPara.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using rc::control::MotionPara;
using rc::control::RobotMotionPara;

namespace {

using v::mbl::PI;

// Feeds small JSON documents to a motion parameter object and checks the record it returns. One
// helper reads into an object the test keeps, so a second read shows which values survive from the
// first; the other uses a new object per call, so nothing carries over. Between them the tests
// tell apart what an absent value can become: zero, a fixed default, or the value already held.
// The last tests turn to the stored text and to a file that is gone.
class MotionParaTest : public fstest::RobotHomeTest {
protected:
    // Reads into the caller's object, so values from its earlier reads may remain. The record is
    // returned by value, and a later read does not alter it.
    RobotMotionPara read(MotionPara& m, const std::string& json) {
        readConfig(m, "motion_para.json", json);
        return m.getMotionPara();
    }
    RobotMotionPara readFresh(const std::string& json) {
        MotionPara m;
        return read(m, json);
    }
};

// Turns a fixed array into a vector, so that one comparison covers both length and contents,
// whatever the capacity N of the field.
template <std::size_t N>
std::vector<double> v(const std::array<double, N>& a) {
    return std::vector<double>(a.begin(), a.end());
}

TEST_F(MotionParaTest, CartesianRequiredAndOptionalKeys) {
    RobotMotionPara p = readFresh(
        R"({"cartesian_motion_para":{"position_default_velo":0.3,"posture_velo_factor":0.3,"posture_acc_factor":0.4,)"
        R"("posture_jerk_factor":0.5,"posture_acc_factor2":0.9,"look_ahead_sample":12,"blend_ahead_mode":1}})");
    EXPECT_EQ(p.position_default_velo, 0.3);
    EXPECT_EQ(p.position_default_acc, 0.0) << "required: no default";
    EXPECT_EQ(p.position_default_jerk, 0.0);
    // An absent second factor takes the value of its first factor: 0.3 for velocity and 0.5 for
    // jerk. The acceleration one is given, so its 0.9 wins over the 0.4 of posture_acc_factor.
    EXPECT_EQ(p.posture_velo_factor2, 0.3);
    EXPECT_EQ(p.posture_acc_factor2, 0.9);
    EXPECT_EQ(p.posture_jerk_factor2, 0.5);
    EXPECT_EQ(p.look_ahead_sample, 12);
    EXPECT_EQ(p.blend_ahead_mode, 1);

    MotionPara m;
    // A new object holds 0.0 here; the default of 0.5 checked further down only arrives with a
    // read.
    EXPECT_EQ(m.getMotionPara().blend_ahead, 0.0) << "record default before any read";
    read(m, R"({"cartesian_motion_para":{"robot6_singular_para":{"shoulder_singular_para":[0.01,0.1],)"
            R"("elbow_singular_para":[0.7]}}})");
    p = m.getMotionPara();
    EXPECT_EQ(v(p.robot6_singular_para.shoulder_singular_para), (std::vector<double>{0.01, 0.1}));
    EXPECT_EQ(v(p.robot6_singular_para.elbow_singular_para), (std::vector<double>{0.7, 0.2617993877991494}))
        << "a short pair keeps its second value";
    EXPECT_EQ(v(p.robot6_singular_para.wrist_singular_para),
              (std::vector<double>{0.17453292519943295, 0.2617993877991494}));

    // No Cartesian section: required values 0, optional ones their defaults,
    // the singularity pairs as they were.
    p = read(m, R"({})");
    EXPECT_EQ(p.position_default_velo, 0.0);
    EXPECT_EQ(p.posture_jerk_factor, 0.0);
    // The second factor still follows the first, which is now 0 because its section is gone.
    EXPECT_EQ(p.posture_jerk_factor2, 0.0);
    EXPECT_EQ(p.blend_ahead, 0.5);
    EXPECT_TRUE(p.spline_const);
    EXPECT_EQ(p.look_ahead_sample, 5);
    EXPECT_FALSE(p.joint_torque_lookahead);
    EXPECT_TRUE(p.robot_power_lookahead);
    EXPECT_FALSE(p.optimum_track);
    EXPECT_TRUE(p.blendtime_lookahead);
    EXPECT_TRUE(p.qnear_conf);
    EXPECT_EQ(p.blend_ahead_mode, 0);
    EXPECT_EQ(p.blend_ahead_move_task_num, 2);
    EXPECT_EQ(p.max_cart_track_num, 50);
    EXPECT_EQ(v(p.robot6_singular_para.shoulder_singular_para), (std::vector<double>{0.01, 0.1}));
}

TEST_F(MotionParaTest, OnlyJsonTrueIsTrue) {
    struct Case {
        const char* value;
        // A null pointer stands for leaving the key out, which gives the default true. A JSON null
        // is a present key with another kind of value, and gives false.
        bool expected;
    } cases[] = {{"true", true}, {"false", false}, {"1", false}, {"\"true\"", false}, {"null", false}, {nullptr, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        const std::string json = c.value ? std::string(R"({"cartesian_motion_para":{"spline_const":)") + c.value + "}}"
                                         : std::string(R"({"cartesian_motion_para":{}})");
        EXPECT_EQ(readFresh(json).spline_const, c.expected);
    }
}

TEST_F(MotionParaTest, JointSectionFillsListedJointsOnly) {
    std::string joints;
    for (int j = 0; j < 6; ++j) {
        joints += std::string(j ? "," : "") + R"({"joint_default_velo":)" + std::to_string(j + 1) +
                  R"(,"joint_default_acc":10,"joint_default_jerk":100,"adaptive_fric_fc_limit":[0.5,1.5],)"
                  R"("joint_adaptive_stiff_grav_tor_limit":0.7})";
    }
    // The seventh element lacks the velocity key and brings the limit pair that the first six
    // leave out.
    joints += R"(,{"joint_default_acc":3,"adaptive_fric_fv_limit":[0.25,0.75]})";  // joint 7
    RobotMotionPara p = readFresh(R"({"joint_para":[)" + joints + "]}");
    const auto& jp = p.joint_para;
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(jp.joint_default_velo[j], j + 1.0);
        EXPECT_EQ(jp.adaptive_fric_fc_limit[j][0], 0.5);
        EXPECT_EQ(jp.adaptive_fric_fv_limit[j][1], 2.0) << "absent pair keeps its value";
        EXPECT_EQ(jp.joint_adaptive_stiff_grav_tor_limit[j], 0.7);
    }
    // Being listed matters: joint 7 has an element without a velocity and gets 0, while the
    // unlisted joints below hold PI.
    EXPECT_EQ(jp.joint_default_velo[6], 0.0) << "an element without the key reads 0";
    EXPECT_EQ(jp.joint_default_acc[6], 3.0);
    EXPECT_EQ(jp.adaptive_fric_fc_limit[6][1], 2.0);
    EXPECT_EQ(jp.adaptive_fric_fv_limit[6][0], 0.25);
    for (int j = 7; j < 10; ++j) {
        EXPECT_EQ(jp.joint_default_velo[j], PI);
        EXPECT_EQ(jp.joint_default_acc[j], 5 * PI);
        EXPECT_EQ(jp.joint_default_jerk[j], 157.07963267948966);
        EXPECT_EQ(jp.joint_torque_limit_scale[j], 3.0);
    }
}

TEST_F(MotionParaTest, VectorsFollowTheirArraysAndDefaults) {
    MotionPara m;
    // This first read plants values in the object, so the next one shows which slots it overwrites
    // and which it leaves.
    read(m, R"({"convergence_para":{"vel_lim_down":[9,9,9,9,9,9,9,9,9,9]},"vibration_control_para":{"wn":[3,4]}})");
    RobotMotionPara p = read(m, R"({"convergence_para":{"vel_lim_down":[1,2],"scale_mode":[1.9,-1.9],"delay":7.5},)"
                                R"("vibration_control_para":{"damp":[0.5]},"collision_para":{"end_collision_th":[30]},)"
                                R"("adaptive_kinematic_error_para":{"mul":[3]}})");
    const auto& c = p.convergence_para;
    // A short array writes only its own slots: 1 and 2 are new, the eight 9s come from the read
    // before.
    EXPECT_EQ(v(c.vel_lim_down), (std::vector<double>{1, 2, 9, 9, 9, 9, 9, 9, 9, 9}));
    // Fractions in this array are cut toward zero: 1.9 becomes 1 and -1.9 becomes -1, where
    // rounding would give 2 and -2.
    EXPECT_EQ(c.scale_mode[0], 1);
    EXPECT_EQ(c.scale_mode[1], -1);
    EXPECT_EQ(c.scale_mode[2], 0);
    EXPECT_EQ(c.delay, 7) << "a non-integer delay takes the default";
    EXPECT_EQ(c.vel_lim_up[9], 20.0);
    EXPECT_EQ(c.dscale[0], 0.01);
    EXPECT_EQ(c.scale_limit[4], 1.05);
    EXPECT_EQ(v(p.vibration_control_para.wn), (std::vector<double>{3, 4})) << "missing wn is kept";
    EXPECT_EQ(v(p.vibration_control_para.damp), (std::vector<double>{0.5, 0}));
    EXPECT_EQ(v(p.collision_para.end_collision_th), (std::vector<double>{30, 25}));
    EXPECT_EQ(v(p.collision_para.base_collision_th), (std::vector<double>{25, 25}));
    const auto& k = p.adaptive_kinematic_error_para;
    EXPECT_EQ(k.mul[0], 3.0);
    EXPECT_EQ(k.mul[1], 2.0);
    EXPECT_EQ(k.db[9], -10.0);
    EXPECT_EQ(k.Q[0], 20.0);
    EXPECT_EQ(k.compensate_limit[0], 0.002);
    EXPECT_EQ(k.scale[0], 0.2);

    // The object still holds 1, 2 and the 9s at this point. Leaving the key out replaces them all,
    // unlike a short array, and unlike wn above, which keeps its values when its key is absent.
    p = read(m, R"({"convergence_para":{}})");
    EXPECT_EQ(p.convergence_para.vel_lim_down[0], 0.5) << "a missing key fills all ten slots";
    EXPECT_EQ(p.convergence_para.vel_lim_down[9], 0.5);
}

TEST_F(MotionParaTest, SectionDefaultsOfImpedanceAndHandGuiding) {
    // Neither section is in the document, so these are the values for a section that is missing as
    // a whole.
    RobotMotionPara p = readFresh("{}");
    const auto& ip = p.impedance_control_para;
    EXPECT_EQ(v(ip.cart_Dd), (std::vector<double>{10, 10, 10, 0.5, 0.5, 0.5}));
    EXPECT_EQ(v(ip.j_Kd), (std::vector<double>{20, 20, 20, 10, 10, 10}));
    EXPECT_EQ(v(ip.max_cart_vel), (std::vector<double>(6, 1.0)));
    EXPECT_EQ(v(ip.per_kd), (std::vector<double>(6, 1.0)));
    EXPECT_EQ(v(ip.ff_vel_band), (std::vector<double>(6, 0.5)));
    EXPECT_EQ(v(ip.index_coe), (std::vector<double>{4, 4, 4, 1, 1, 1}));
    EXPECT_EQ(v(ip.max_joint_vel), (std::vector<double>(6, 1.5)));
    const auto& old = p.impedance_control_para_old;
    EXPECT_EQ(v(old.margin), (std::vector<double>(6, 0.7)));
    EXPECT_EQ(v(old.la), (std::vector<double>{0.7, 0.7, 0.7, 2, 2, 2}));
    EXPECT_EQ(v(old.frequency_margin), (std::vector<double>(6, 0.2)));
    EXPECT_EQ(v(old.stability_lim), (std::vector<double>{0.002, 0.002, 0.002, 0.02, 0.02, 0.02}));
    EXPECT_EQ(v(old.free_damp), (std::vector<double>(6, 1.0)));
    EXPECT_EQ(v(old.stiff_ki), (std::vector<double>(6, 10.0)));

    const auto& h = p.handteach_control_param;
    EXPECT_EQ(v(h.cart_damp), (std::vector<double>{10, 10, 10, 1, 1, 1}));
    EXPECT_EQ(v(h.ff_vel_band), (std::vector<double>{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1}));
    EXPECT_EQ(v(h.joint_fluc_coe), (std::vector<double>{2, 2, 2, 0.2, 0.2, 0.2, 1, 1, 1, 1}));
    EXPECT_EQ(v(h.joint_damp), (std::vector<double>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(v(h.joint_vel_filt_damp), (std::vector<double>{0.707, 0.707, 0.707, 0.707, 0.707, 0.707, 10, 10, 10, 10}));
    EXPECT_EQ(v(h.anti_ext_coe), (std::vector<double>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));

    // Now both sections exist but are nearly empty, which selects other defaults for some keys:
    // ff_vel_band starts with 1 instead of 0.5, and joint_fluc_coe with 1 instead of 2.
    p = readFresh(R"({"handteach_control_param":{"joint_damp":[3]},"impedance_control_para":{"cart_Dd":[5]}})");
    const auto& h2 = p.handteach_control_param;
    EXPECT_EQ(v(h2.ff_vel_band), (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(v(h2.joint_fluc_coe), (std::vector<double>{1, 1, 1, 0.2, 0.2, 0.2, 1, 1, 1, 1}));
    // The values for a missing section do not fill up a short array: after the 3 come zeros, not
    // the ones seen above. cart_Dd behaves the same way below.
    EXPECT_EQ(v(h2.joint_damp), (std::vector<double>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(v(p.impedance_control_para.cart_Dd), (std::vector<double>{5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(v(p.impedance_control_para.j_Kd), (std::vector<double>{20, 20, 20, 10, 10, 10}));
}

TEST_F(MotionParaTest, ArraysBeyondCapacityAreCutAtTheRecordsSize) {
    std::string joints;
    // Fourteen elements, each with its own index as velocity, for a record of ten joints. Index 9
    // is the last one stored.
    for (int j = 0; j < 14; ++j) joints += std::string(j ? "," : "") + R"({"joint_default_velo":)" + std::to_string(j) + "}";
    RobotMotionPara p = readFresh(
        R"({"joint_para":[)" + joints + R"(],"force_control_para":{"mass":[1,2,3,4,5,6,7,8,9]},)"
        R"("collision_para":{"base_collision_th":[1,2,3,4]},"convergence_para":{"scale_mode":[1,1,1,1,1,1,1,1,1,1,1,1,1e12]},)"
        R"("cartesian_motion_para":{"robot6_singular_para":{"wrist_singular_para":[1,2,3]}}})");
    EXPECT_EQ(p.joint_para.joint_default_velo[9], 9.0);
    EXPECT_EQ(v(p.force_control_para.mass), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(p.force_control_para.sensor_reset_time, 0);
    EXPECT_EQ(v(p.collision_para.base_collision_th), (std::vector<double>{1, 2}));
    // The 1e12 is the thirteenth element, beyond the ten slots, and does not affect the stored
    // ones.
    EXPECT_EQ(p.convergence_para.scale_mode[9], 1);
    EXPECT_EQ(v(p.robot6_singular_para.wrist_singular_para), (std::vector<double>{1, 2}));
}

TEST_F(MotionParaTest, WrongKindsReadAsMissing) {
    RobotMotionPara p = readFresh(
        R"({"cartesian_motion_para":{"position_default_velo":"fast","blend_ahead":[1],"look_ahead_sample":2.5},)"
        R"("collision_para":5,"joint_para":{"joint_default_velo":1},"force_control_para":{"mass":[1,"x",3]},)"
        R"("handteach_control_param":[]})");
    EXPECT_EQ(p.position_default_velo, 0.0);
    EXPECT_EQ(p.blend_ahead, 0.5);
    // A fractional scalar is not cut to 2 but replaced by the default 5, whereas the elements of
    // scale_mode are cut.
    EXPECT_EQ(p.look_ahead_sample, 5);
    EXPECT_EQ(p.collision_para.joint_collision_th[0], 1.0);
    // An object in place of the joint array counts as no array at all, so the joint keeps PI
    // instead of reading 1.
    EXPECT_EQ(p.joint_para.joint_default_velo[0], PI);
    // An unusable element is skipped without moving the others: slot 1 stays at 40 and the 3 still
    // lands in slot 2.
    EXPECT_EQ(v(p.force_control_para.mass), (std::vector<double>{1, 40, 3, 2.5, 2.5, 2.5}));
    // The value 0.5 belongs to a missing section; a section that is present without this key would
    // give 1. An empty array therefore counts as missing.
    EXPECT_EQ(p.handteach_control_param.ff_vel_band[0], 0.5);
}

TEST_F(MotionParaTest, KeepsTheFileTextAndNeverWrites) {
    MotionPara m;
    EXPECT_EQ(m.toString(), "null");
    const std::string json = R"({"zeta":1, "cartesian_motion_para": {"blend_ahead": 0.25}, "alpha":[true]})";
    read(m, json);
    // Only the spacing is lost. Key order stays, and so do keys such as zeta and alpha.
    EXPECT_EQ(m.toString(), R"({"zeta":1,"cartesian_motion_para":{"blend_ahead":0.25},"alpha":[true]})");
    // Saving returns 0 although no file appears, so the return value does not show that anything
    // was written.
    EXPECT_EQ(m.saveToFile(config("other.json").c_str()), 0);
    EXPECT_EQ(::access(config("other.json").c_str(), F_OK), -1);
    EXPECT_TRUE(fstest::drainErrors().empty());
}

TEST_F(MotionParaTest, MissingFileKeepsTheRecord) {
    MotionPara m;
    read(m, R"({"cartesian_motion_para":{"position_default_velo":0.7}})");
    ::unlink(config("motion_para.json").c_str());
    // A failed read is reported in two ways, as an exception to the caller and as a single load
    // error, and the record from the earlier read stays usable.
    EXPECT_THROW(m.readFromFile(config("motion_para.json").c_str()), rc::control::RCRunException);
    EXPECT_EQ(errorCodes(), std::vector<std::uint32_t>{fstest::kLoadFileError});
    EXPECT_EQ(m.getMotionPara().position_default_velo, 0.7);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
