// The start-up load on a copy of the template home and on homes changed file
// by file. Expected values are read from the JSON files here, with rapidjson
// directly, never through the documents under test.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "control/model/RobotModel.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/HookDocumentLinks.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/RobotModelBuild.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/SensorConfig.h"
#include "control/filesystem/System.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/Workcell.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "kdl/ChainBuilder.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/test/PlainRotation.h"
#include "rtt/test/LockStepClock.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using rc::control::FileSystem;
using rc::control::GlobalValue;
using rc::control::RobotModel;

using v::mbl::PI;
// The trailing numbers are the two 16-bit halves in decimal: the upper half is 1, the lower is
// 0x0B06 = 11 * 256 + 6 = 2822.
constexpr std::uint32_t kLoadFileError = 0x00010B06;   // 1/2822
constexpr std::uint32_t kParseFileError = 0x00010B07;  // 1/2823
// The load raises this when the workcell has no "world" frame, and the next code when "world" is
// there but "base" is not.
constexpr std::uint32_t kNoWorld = 0x0001050B;
constexpr std::uint32_t kNoBase = 0x0001050C;

using rc::control::test::drainedCodes;

// Lets a case accept further records beside the expected one. Where exactly one code is allowed,
// the case compares the whole vector instead.
bool contains(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
    for (auto c : codes)
        if (c == code) return true;
    return false;
}

// Full precision parsing rounds each number correctly, which is what lets the cases compare
// doubles with EXPECT_EQ. A parse fault is reported but does not stop the caller, which still gets
// the document.
rapidjson::Document readJson(const std::string& path) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(brix::test::readText(path).c_str());
    EXPECT_FALSE(doc.HasParseError()) << path;
    return doc;
}

// Plain rotation matrices, so the expectations do not lean on v::mbl.
using plainrot::M3;
using plainrot::mul;
using plainrot::rotX;
using plainrot::rotY;
using plainrot::rotZ;

// An elastic compensation document of `entries` records; value v of entry k
// (delta_dh 0..3, beta 4, delta_NF 6..17, delta_FL 18..25) is k*100+v+1.
std::string elasticDocument(int entries) {
    // Joins `count` consecutive values of record k with commas, starting at value `from`: nums(1,
    // 6, 12) gives 107 to 118.
    auto nums = [](int k, int from, int count) {
        std::string out;
        for (int v = from; v < from + count; ++v) out += std::string(v > from ? "," : "") + std::to_string(k * 100 + v + 1);
        return out;
    };
    std::string doc = R"({"check":0,"elastic_compensation_calibration":[)";
    for (int k = 0; k < entries; ++k) {
        // Value 5 is left out, so delta_NF starts at k*100+7. The key deta_dh_beta has to keep
        // this spelling, because it is the one the load reads.
        doc += std::string(k ? "," : "") + R"({"delta_dh":[)" + nums(k, 0, 4) + R"(],"deta_dh_beta":)" + nums(k, 4, 1) +
               R"(,"delta_NF":[)" + nums(k, 6, 12) + R"(],"delta_FL":[)" + nums(k, 18, 8) + "]}";
    }
    return doc + "]}";
}

// Gives each case its own copy of the template home and a new RobotModel, so files can be damaged
// freely. The registry behind `fs` is shared by the whole process, which is why SetUp points it at
// the copy and resets the GlobalValue flags the load depends on.
class LoadModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("BRIX_SIMULATION", "1", 1);
        home = tmp.path() + "/home";
        std::filesystem::copy(std::string(BRIX_SOURCE_DIR) + "/rc/home-template", home,
                              std::filesystem::copy_options::recursive);
        GlobalValue::s_util_file = "util";
        // Type 0 makes the load read the project's safety.json; with the other types used here it
        // reads safety_2.json. Cases that change the type set it back to 0.
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_filesystem_init = false;
        fs = FileSystem::getInstance();
        fs->setParentPath(home);
        // Machine-wide records are never read from the real /opt here.
        fs->setSystemRecordRoot(tmp.path() + "/opt");
        // These two documents must be read before the paths below are built: the serial number
        // document names the configuration folder and the system settings name the current
        // project.
        fs->getSystemSetting()->readFromFile((home + "/util/system.json").c_str());
        fs->getSNSetting()->readFromFile((home + "/util/robot_sn.json").c_str());
        config = home + "/util/" + fs->getSNSetting()->getConfigName() + "/config";
        project = home + "/project/" + fs->getSystemSetting()->getProject();
        // The start-up file check creates a default sensor configuration.
        ASSERT_EQ(0, fs->getSensorConfig()->saveToFile((home + "/util/sensor_config.json").c_str()));
        model = std::make_unique<RobotModel>();
        // Throws away what the setup itself raised, so that the codes a case drains come from its
        // own loads.
        drainedCodes();
    }
    void TearDown() override {
        // The record root belongs to the shared registry and would otherwise keep pointing into a
        // temporary folder of this case.
        fs->setSystemRecordRoot("/opt");
        drainedCodes();
        GlobalValue::s_filesystem_init = false;
    }

    // The load's settle after the default safety file passes on the
    // simulated clock.
    int load(const std::string& initType = "SIM6") {
        clock.start();
        const int result = fs->initFileSystem(model.get(), initType);
        clock.stop();
        return result;
    }

    // Replaces the project's workcell by one with just the two required frames, "world" and
    // "base". The base sits at the origin of the world, so only its rotation can influence the
    // result. The angles are in radians and in the order roll, pitch, yaw.
    void setBase(double rx, double ry, double rz) {
        const std::string text = R"({"frame_list":[{"name":"world","refframe":"","rpy":[0,0,0],"xyz":[0,0,0]},)"
                                 R"({"name":"base","refframe":"world","rpy":[)" +
                                 std::to_string(rx) + "," + std::to_string(ry) + "," + std::to_string(rz) +
                                 R"(],"xyz":[0,0,0]}],"device_config":{"tcp":"","user":""},)"
                                 R"("tcp_list":[],"user_list":[],"drawable_list":[]})";
        ASSERT_TRUE(brix::test::writeText(project + "/workcell/workcell.json", text));
    }

    RTT::os::test::LockStepClock clock{[] {}, RTT::os::kNanosPerMilli};
    brix::test::TempDir tmp{"loadmodel"};
    std::string home, config, project;
    std::shared_ptr<FileSystem> fs;
    std::unique_ptr<RobotModel> model;
};

// Compares the model after one load with the JSON files, field by field. Plain copies are compared
// exactly; values the load computes, such as scales and gravity, get a rounding tolerance.
TEST_F(LoadModelTest, TemplateHomeFillsKinematicsLimitsDynamicsAndGravity) {
    ASSERT_EQ(0, load());
    EXPECT_TRUE(GlobalValue::s_filesystem_init.load());

    const rapidjson::Document device = readJson(config + "/device.json");
    const rapidjson::Document dyncal = readJson(config + "/DynamicCalibration.json");
    const auto& links = device["link_list"];
    const rapidjson::SizeType n = links.Size();
    ASSERT_EQ(7u, n);

    // Seven links stand against six joints: the row of joint i is link i + 1, so the DH comparison
    // begins at link 1, while masses and tensors below include link 0.
    for (rapidjson::SizeType k = 1; k < n; ++k) {
        for (rapidjson::SizeType j = 0; j < 4; ++j)
            EXPECT_EQ(links[k]["dh"][j].GetDouble(), model->dhNominal[k][j]) << "link " << k << " dh " << j;
        EXPECT_EQ(links[k]["dh_beta"].GetDouble(), model->betaNominal[k]);
    }
    for (rapidjson::SizeType k = 0; k < n; ++k) {
        const auto& l = links[k];
        const auto& d = model->links[k];
        EXPECT_EQ(l["link_mass"].GetDouble(), d.mass) << "link " << k;
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(l["link_length"][j].GetDouble(), d.length[j]);
            EXPECT_EQ(l["link_COG"][j].GetDouble(), d.cog[j]);
            // The file holds the tensor as nine numbers row by row, so number 5 is row 1, column
            // 2.
            for (int c = 0; c < 3; ++c) EXPECT_EQ(l["link_tensor"][3 * j + c].GetDouble(), d.tensor(j, c));
        }
    }

    const auto& jointFiles = device["joint_list"];
    ASSERT_EQ(6u, jointFiles.Size());
    for (rapidjson::SizeType i = 0; i < jointFiles.Size(); ++i) {
        SCOPED_TRACE("joint " + std::to_string(i + 1));
        // joint_list holds file names, not joints; each one is resolved against the configuration
        // folder.
        const rapidjson::Document j = readJson(config + "/" + jointFiles[i].GetString());
        // The dynamic calibration document's entry replaces the joint file's coefficients.
        const auto& dc = dyncal["joints_dynamic_calibration"][i]["dynamic_calibration"];
        EXPECT_EQ(j["posrange"][0].GetDouble(), model->joints[i].posRange[0]);
        EXPECT_EQ(j["posrange"][1].GetDouble(), model->joints[i].posRange[1]);
        EXPECT_EQ(j["max_pos_err"].GetDouble(), model->joints[i].maxPosErr);
        EXPECT_EQ(j["ratio"].GetDouble(), model->joints[i].ratio);
        EXPECT_EQ(j["stiff_param"]["kt1"].GetDouble(), model->joints[i].kt1);
        EXPECT_EQ(j["temperature_model_parameters"]["a"].GetDouble(), model->joints[i].tempA);
        // The order of the keys is the order of the coefficients in fricCoe.c: fc is index 0 and
        // tfvn is index 7. Reordering either side would assign values to the wrong term without
        // any load error.
        const char* fricKeys[8] = {"fc", "fv", "fvv", "fvvv", "tfcp", "tfcn", "tfvp", "tfvn"};
        for (int c = 0; c < 8; ++c) EXPECT_EQ(dc[fricKeys[c]].GetDouble(), model->jointDynamics[i].fricCoe.c[c]);
        // These four values are held twice, in fricCoe.c[4] to [7] and in the joint record, and
        // both places have to follow the calibration document. Note that the array has tfcn before
        // tfvp.
        EXPECT_EQ(dc["tfcp"].GetDouble(), model->joints[i].tfcp);
        EXPECT_EQ(dc["tfvp"].GetDouble(), model->joints[i].tfvp);
        EXPECT_EQ(dc["tfcn"].GetDouble(), model->joints[i].tfcn);
        EXPECT_EQ(dc["tfvn"].GetDouble(), model->joints[i].tfvn);
        EXPECT_EQ(j["inertia"].GetDouble(), model->jointDynamics[i].rotorInertia);

        const double ratio = j["ratio"].GetDouble();
        // One turn divided by the number of codes of the absolute encoder: with 17 bits that is 2
        // * pi / 131072, about 4.79e-5 rad per code.
        EXPECT_DOUBLE_EQ(2 * PI / std::pow(2.0, j["ABSencoderbits"].GetInt()), model->primaryEncoder[i].scale);
        // Here the turn is divided by lines times multiplier times ratio: 1000 lines, a multiplier
        // of 4 and a ratio of 100 give 400000 counts and about 1.57e-5 rad per count.
        EXPECT_DOUBLE_EQ(2 * PI / (j["INCencoderlines"].GetDouble() * j["frequencymulti"].GetDouble() * ratio),
                         model->auxiliaryEncoder[i].scale);
        // With kt 0.1, a ratio of 100 and a rated current of 5 the product is 50 and the factor
        // 1000 / 50 = 20. A zero in any of the three would make the division meaningless, so the
        // joint files need nonzero values.
        EXPECT_DOUBLE_EQ(1000.0 / (j["kt"].GetDouble() * ratio * j["ratedcurrent"].GetDouble()),
                         model->jointDynamics[i].ratio);
        EXPECT_EQ(j["abs_fluc_coe"].GetDouble(), model->primaryEncoder[i].flucCoe);
        EXPECT_EQ(j["inc_fluc_coe"].GetDouble(), model->auxiliaryEncoder[i].flucCoe);
        EXPECT_EQ(j["kt"].GetDouble(), model->motor[i].kt);
        EXPECT_EQ(j["maxcurrent"].GetDouble(), model->motor[i].maxCurrent);
        EXPECT_EQ(j["motor_pole_pair"].GetInt(), model->motor[i].motorPolePair);
        EXPECT_EQ(j["stator_slots"].GetInt(), model->motor[i].statorSlots);
        EXPECT_EQ(j["stop1speedtolerance"].GetDouble(), model->jointStandstillSpeed[i]);
        // The brake and feed-forward settings are plain rows without field names, so the position
        // is the contract: slot 2 holds the brake torque factor, and slot 5 of the next row the
        // current delay.
        EXPECT_EQ(j["brakequalifiedtorquefactor"].GetDouble(), model->jointBrake[i][2]);
        EXPECT_EQ(j["ff_current_delay"].GetDouble(), model->jointFeedForward[i][5]);
    }
    for (rapidjson::SizeType p = 0; p < 7; ++p)
        EXPECT_EQ(device["packing_position"][p].GetDouble(), model->packingPosition[p]);
    EXPECT_EQ(device["robot_structure"].GetInt(), model->coordinate->robotStructure);

    // Template base frame is level: gravity straight down, base angles zero.
    ASSERT_TRUE(model->coordinate);
    EXPECT_NEAR(0.0, model->coordinate->gravity[0], 1e-12);
    EXPECT_NEAR(0.0, model->coordinate->gravity[1], 1e-12);
    EXPECT_NEAR(-9.8, model->coordinate->gravity[2], 1e-12);
    for (double v : model->coordinate->coordinates[1].pose) EXPECT_NEAR(0.0, v, 1e-12);

    EXPECT_FALSE(model->elasticCompensationValid);
    const rapidjson::Document stiff = readJson(config + "/AdaptiveStiffnessParam.json");
    for (rapidjson::SizeType i = 0; i < stiff["joint_adaptive_siff"].Size(); ++i)
        EXPECT_EQ(stiff["joint_adaptive_siff"][i].GetDouble(), model->stiffnessParamsScale[i]);
}

// The simulated arm of the template home must be one the closed-form inverse
// kinematics can invert: it takes only d1, d2, a3, a4, d5, d6 and the theta
// offsets, with the twists fixed, so an arm drawn with other twists or with
// offsets on links 3 and 4 has a forward pose the inverse never finds back,
// and every Cartesian move of the home fails on its first point.
TEST_F(LoadModelTest, TheProjectsHookDocumentIsReadThroughItsSlot) {
    // A minimal document that only records how many members it was given. The start value 99 means
    // fromDom has not run, since a read stores 0 for a root that is no object and the real count
    // otherwise.
    class Hooks : public rc::control::SerializeInterface {
    public:
        void toDom(rapidjson::Document& doc) override { doc.SetObject(); }
        void fromDom(rapidjson::Document& doc) override { members = doc.IsObject() ? doc.MemberCount() : 0; }
        rapidjson::SizeType members = 99;
    };
    Hooks hooks;
    // The slot keeps a plain pointer to this local object, so it is set to null again before the
    // object goes out of scope.
    rc::control::HookDocumentLinks::s_document.store(&hooks);
    ASSERT_EQ(0, load());
    EXPECT_EQ(hooks.members, 99u) << "read without a document";
    ASSERT_TRUE(brix::test::writeText(project + "/hook_event.json", R"({"after_paused":[],"before_resume":[]})"));
    // The same model is loaded again, now with a hook_event.json in the project; its two top-level
    // members are what the stub must have counted.
    ASSERT_EQ(0, load());
    rc::control::HookDocumentLinks::s_document.store(nullptr);
    EXPECT_EQ(hooks.members, 2u);
}

// Builds a kinematic chain from the DH rows the load put into the model, computes the pose of
// known joint angles and asks the inverse for those angles back. It ties the numbers in the
// template files to what the solver can handle.
TEST_F(LoadModelTest, TemplateArmPosesComeBackThroughTheClosedFormInverse) {
    ASSERT_EQ(0, load());
    v::kdl::DHTable6 dh;
    v::kdl::LinkDyParam links[6];
    v::kdl::JointDyParam joints[6];
    v::kdl::Vector6 upper, lower;
    for (int i = 0; i < 6; ++i) {
        // Row i of the solver's table is link i + 1 of the model, because link 0 has no joint in
        // front of it.
        for (int c = 0; c < 4; ++c) dh(i, c) = model->dhNominal[static_cast<std::size_t>(i + 1)][static_cast<std::size_t>(c)];
        // Only the geometry matters for this round trip, so masses, inertias and friction stay
        // zero, and the wide joint limits keep all case angles inside the range.
        links[i] = v::kdl::LinkDyParam::Zero();
        joints[i] = v::kdl::JointDyParam::Zero();
        upper[i] = 2 * PI;
        lower[i] = -2 * PI;
    }
    const v::kdl::Chain chain = v::kdl::TNV(dh, dh, links, joints, upper, lower, v::kdl::Vector6(), v::kdl::Vector6());
    ASSERT_EQ(6u, chain.getNrOfSegments());
    v::kdl::Solver6 solver(chain, 0.004);
    struct Case {
        const char* name;
        double q[6];  // deg
    } const cases[] = {
        {"elbow up, wrist down", {10, -80, 70, -60, -90, 20}},
        {"turned, wrist down", {30, -70, 60, -80, -90, 40}},
        {"wrist turned up", {-45, -110, 100, -80, 60, 10}},
        {"wrist tilted", {90, -100, 80, -40, 45, -30}},
        {"elbow down", {-120, -50, -70, 30, 120, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v::kdl::Vector6 q, pose, back;
        for (int i = 0; i < 6; ++i) q[i] = c.q[i];
        solver.fk(q, pose);
        // An arm pose usually has several joint solutions. The original angles are passed along
        // with the pose, and the check below wants exactly that solution back, to within 1e-6, not
        // merely one that reaches the same pose.
        EXPECT_EQ(0, solver.ik(q, pose, true, back, false));
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(c.q[i], back[i], 1e-6) << "joint " << i + 1;
    }
}

struct GravityCase {
    double rx, ry, rz;
};

// The load ignores the roll of the base frame: gravity and base angles follow Ry * Rz alone. The
// cases mix roll, pitch and yaw so that a changed order or a roll that slips in gives different
// numbers.
TEST_F(LoadModelTest, GravityAndBaseAnglesFollowRyTimesRzOfTheBaseFrame) {
    const GravityCase cases[] = {
        {0.3, 0, 0}, {0, PI / 2, 0}, {0, PI / 2, PI / 2}, {0, 0.4, 0.7}, {1.1, -0.6, 2.5}, {0, 0, -1.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rx) + " " + std::to_string(c.ry) + " " + std::to_string(c.rz));
        setBase(c.rx, c.ry, c.rz);
        // std::to_string keeps six decimals: take the angles the file holds.
        const rapidjson::Document wc = readJson(project + "/workcell/workcell.json");
        const double ry = wc["frame_list"][1]["rpy"][1].GetDouble();
        const double rz = wc["frame_list"][1]["rpy"][2].GetDouble();
        ASSERT_EQ(0, load());

        const M3 r = mul(rotY(ry), rotZ(rz));
        // Gravity in base coordinates is the transpose of R times (0, 0, -9.8), which is -9.8
        // times the third row of R. For ry = pi/2 and rz = 0 that row is (-1, 0, 0), so gravity
        // becomes (9.8, 0, 0).
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(-9.8 * r[2][i], model->coordinate->gravity[i], 1e-12) << i;

        // The base angles must rebuild R as Rz(c) Ry(b) Rx(a).
        const auto& pose = model->coordinate->coordinates[1].pose;
        // The first three numbers of the pose are the position and stay zero; the angles about x,
        // y and z follow at indices 3, 4 and 5.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0.0, pose[i]);
        // Rebuilding the matrix avoids comparing angles directly: at a pitch of pi/2 different
        // angle triples describe the same rotation, so equal angles cannot be demanded.
        const M3 back = mul(rotZ(pose[5]), mul(rotY(pose[4]), rotX(pose[3])));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], back[i][j], 1e-9);
    }
    // Hand-worked cases from the mounting geometry.
    setBase(0.3, 0, 0);
    ASSERT_EQ(0, load());
    EXPECT_NEAR(-9.8, model->coordinate->gravity[2], 1e-12);
    EXPECT_NEAR(0.0, model->coordinate->gravity[1], 1e-12);
}

// Calls the builder step without going through files, so the angles keep their full precision and
// are not rounded to six decimals as in setBase.
TEST_F(LoadModelTest, GravityOfQuarterTurnsDirectly) {
    struct Case {
        double ry, rz, gx, gy, gz;
    };
    // The third row of Ry * Rz is (-sin ry * cos rz, sin ry * sin rz, cos ry). With both angles at
    // pi/2 it is (0, 1, 0), which gives the second case its -9.8 along y; with no pitch the yaw
    // has no effect, as in the third.
    const Case cases[] = {{PI / 2, 0, 9.8, 0, 0}, {PI / 2, PI / 2, 0, -9.8, 0}, {0, PI / 2, 0, 0, -9.8}};
    for (const auto& c : cases) {
        rc::control::Frame base;
        base.name = "base";
        base.rpy[1] = c.ry;
        base.rpy[2] = c.rz;
        rc::control::robotmodelbuild::frameBlockAndGravity(*model, rc::control::RobotMotionPara{}, base);
        EXPECT_NEAR(c.gx, model->coordinate->gravity[0], 1e-12);
        EXPECT_NEAR(c.gy, model->coordinate->gravity[1], 1e-12);
        EXPECT_NEAR(c.gz, model->coordinate->gravity[2], 1e-12);
    }
}

// One way to spoil a required document, together with the error code the load must then raise.
struct FileFault {
    const char* name;
    // The folders are known only once the fixture has run, so the table stores a function that
    // picks one of them and not a finished path.
    std::string (*path)(const std::string& config, const std::string& util, const std::string& project);
    bool remove;  // else: replaced by text that does not parse
    std::uint32_t code;
};

// The three selectors share one signature so that they fit the same function pointer; each returns
// the folder it is named for and ignores the rest.
std::string cfg(const std::string& c, const std::string&, const std::string&) { return c; }
std::string utl(const std::string&, const std::string& u, const std::string&) { return u; }
std::string prj(const std::string&, const std::string&, const std::string& p) { return p; }

TEST_F(LoadModelTest, RequiredDocumentMissingOrBrokenFailsTheLoadWithItsCode) {
    // Each document appears twice, because a file that is missing and a file that does not parse
    // are reported under different codes although the load returns -1 for both.
    const FileFault faults[] = {
        {"device.json", cfg, true, kLoadFileError},
        {"device.json", cfg, false, kParseFileError},
        {"motion_para.json", cfg, true, kLoadFileError},
        {"motion_para.json", cfg, false, kParseFileError},
        {"KinematicCalibration.json", cfg, true, kLoadFileError},
        {"KinematicCalibration.json", cfg, false, kParseFileError},
        {"sensor_config.json", utl, true, kLoadFileError},
        {"sensor_config.json", utl, false, kParseFileError},
        {"account_management.json", utl, true, kLoadFileError},
        {"account_management.json", utl, false, kParseFileError},
        {"workcell/workcell.json", prj, true, kLoadFileError},
        {"workcell/workcell.json", prj, false, kParseFileError},
        {"time.json", utl, true, kLoadFileError},
        {"time.json", utl, false, kParseFileError},
        {"info.json", utl, true, kLoadFileError},
        {"info.json", utl, false, kParseFileError},
        {"safety.json", prj, true, kLoadFileError},
        {"safety.json", prj, false, kParseFileError},
        {"project_setting.json", prj, true, kLoadFileError},
        {"project_setting.json", prj, false, kParseFileError},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(std::string(f.name) + (f.remove ? " missing" : " broken"));
        const std::string path = f.path(config, home + "/util", project) + "/" + f.name;
        // Kept in memory because the file is about to be removed or overwritten. Once it is
        // written back, a load has to succeed, which shows that this one fault caused the failure
        // and gives the next round a good home.
        const std::string original = brix::test::readText(path);
        // The successful load at the end of the previous round left the flag true, so it is
        // cleared to make the check after the failed load meaningful.
        GlobalValue::s_filesystem_init = false;
        if (f.remove) {
            ASSERT_TRUE(std::filesystem::remove(path));
        } else {
            // An object cut off after its first key is a syntax error at the end of the text.
            ASSERT_TRUE(brix::test::writeText(path, "{\"broken\": "));
        }
        EXPECT_EQ(-1, load());
        EXPECT_FALSE(GlobalValue::s_filesystem_init.load());
        EXPECT_TRUE(contains(drainedCodes(), f.code));
        ASSERT_TRUE(brix::test::writeText(path, original));
        ASSERT_EQ(0, load());
    }
}

// When the workcell does not parse, the load falls back to the hidden copy. That copy lies
// directly in the project folder, not beside the original in the workcell folder.
TEST_F(LoadModelTest, BrokenWorkcellWithGoodProjectBackupStillLoads) {
    const std::string good = brix::test::readText(project + "/workcell/workcell.json");
    ASSERT_TRUE(brix::test::writeText(project + "/.workcell.json", good));
    ASSERT_TRUE(brix::test::writeText(project + "/workcell/workcell.json", "{{{"));
    EXPECT_EQ(0, load());
}

TEST_F(LoadModelTest, MissingWorldOrBaseFrameStopsBeforeTheSafetyAndTimeRecords) {
    struct Case {
        const char* frames;
        std::uint32_t code;
    };
    // An empty list lacks both frames, yet the expected code is the one for "world", so that frame
    // is looked for first and the search ends there.
    const Case cases[] = {
        {R"([{"name":"base","refframe":"","rpy":[0,0,0],"xyz":[0,0,0]}])", kNoWorld},
        {R"([])", kNoWorld},
        {R"([{"name":"world","refframe":"","rpy":[0,0,0],"xyz":[0,0,0]}])", kNoBase},
    };
    // A broken time record would raise its own code if the load went on.
    ASSERT_TRUE(brix::test::writeText(home + "/util/time.json", "not json"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        ASSERT_TRUE(brix::test::writeText(project + "/workcell/workcell.json",
                                          std::string(R"({"frame_list":)") + c.frames +
                                              R"(,"device_config":{"tcp":"","user":""},"tcp_list":[],)"
                                              R"("user_list":[],"drawable_list":[]})"));
        EXPECT_EQ(-1, load());
        const auto codes = drainedCodes();
        // The whole list is compared: had the load gone on to time.json, its parse error would
        // stand beside the frame code. One single entry therefore proves where the load stopped.
        EXPECT_EQ(std::vector<std::uint32_t>{c.code}, codes);
        EXPECT_FALSE(GlobalValue::s_filesystem_init.load());
    }
}

// The two calibration documents count differently. Kinematic entries belong to joints, so entry 0
// goes to link 1; elastic entries belong to links, so entry 1 goes to link 1, and the last entry
// is the flange.
TEST_F(LoadModelTest, CalibrationsAreMatchedJointToLinkAndElasticEntryToLink) {
    // Distinct numbers everywhere so a shifted index shows.
    std::string kin = R"({"links_kinematic_calibration":[)";
    for (int i = 0; i < 6; ++i) {
        // For i = 1 the base is 0.002, so delta_dh becomes 0.002, 0.004, 0.006 and 0.008, the beta
        // 0.010 and the bias 0.012. The six decimals of std::to_string hold all of these.
        const double b = (i + 1) * 0.001;
        kin += std::string(i ? "," : "") + R"({"delta_dh":[)" + std::to_string(b) + "," + std::to_string(b * 2) + "," +
               std::to_string(b * 3) + "," + std::to_string(b * 4) + R"(],"delta_dh_beta":)" +
               std::to_string(b * 5) + R"(,"pos_bias":)" + std::to_string(b * 6) + "}";
    }
    kin += R"(],"check":0})";
    ASSERT_TRUE(brix::test::writeText(config + "/KinematicCalibration.json", kin));

    // Eight records cover links 0 to 6 and the flange, the smallest number that an arm of seven
    // links accepts.
    ASSERT_TRUE(brix::test::writeText(config + "/ElasticCompensationCalibration.json", elasticDocument(8)));

    ASSERT_EQ(0, load()) << ::testing::PrintToString(drainedCodes());
    const rapidjson::Document k = readJson(config + "/KinematicCalibration.json");
    const rapidjson::Document e = readJson(config + "/ElasticCompensationCalibration.json");
    const auto& kl = k["links_kinematic_calibration"];
    for (int link = 1; link <= 6; ++link) {
        // This subtraction is the shift under test: link 1 takes its correction from entry 0.
        const auto& entry = kl[link - 1];
        for (int j = 0; j < 4; ++j) EXPECT_EQ(entry["delta_dh"][j].GetDouble(), model->dhCalibrationDelta[link][j]);
        EXPECT_EQ(entry["delta_dh_beta"].GetDouble(), model->betaCalibrationDelta[link]);
    }
    // The bias goes to the encoder of the joint and not to a link, so entry and encoder share the
    // same index.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kl[i]["pos_bias"].GetDouble(), model->primaryEncoder[i].bias);

    ASSERT_TRUE(model->elasticCompensationValid);
    const auto& el = e["elastic_compensation_calibration"];
    for (int link = 1; link <= 6; ++link) {
        // No shift here: link 2 takes entry 2, whose first value is 2 * 100 + 0 + 1 = 201. With an
        // offset of one it would read 101 or 301.
        for (int j = 0; j < 4; ++j) EXPECT_EQ(el[link]["delta_dh"][j].GetDouble(), model->dhElasticDelta[link][j]);
        EXPECT_EQ(el[link]["deta_dh_beta"].GetDouble(), model->betaElasticDelta[link]);
    }
    // Rows 0..6 are the links, row 7 the flange.
    for (int row = 0; row <= 7; ++row)
        for (int j = 0; j < 12; ++j) EXPECT_EQ(el[row]["delta_NF"][j].GetDouble(), model->compensationDelta.NF(row, j));
    // delta_FL stops at row 6: unlike delta_NF, it is compared for the links only and not for the
    // flange.
    for (int row = 0; row < 7; ++row)
        for (int j = 0; j < 8; ++j) EXPECT_EQ(el[row]["delta_FL"][j].GetDouble(), model->compensationDelta.FL(row, j));
}

TEST_F(LoadModelTest, ElasticCalibrationWithTooFewEntriesIsRefused) {
    // Seven links need eight entries (the flange has one too).
    ASSERT_TRUE(brix::test::writeText(config + "/ElasticCompensationCalibration.json", elasticDocument(7)));
    // The document parses without error, so it is its length that fails the load. An elastic
    // document that is present but too short is not treated like an absent one.
    EXPECT_EQ(-1, load());
    EXPECT_FALSE(GlobalValue::s_filesystem_init.load());
}

// Both adaptive documents are optional. Since one model can be loaded repeatedly, their absence
// must actively write defaults; otherwise the values of an earlier load would stay in force.
TEST_F(LoadModelTest, AdaptiveDocumentsAbsentResetTheModelTables) {
    ASSERT_TRUE(brix::test::writeText(config + "/AdaptiveStiffnessParam.json",
                                      R"({"joint_position_control_loop":[0,0,0,0,0,0],)"
                                      R"("joint_adaptive_siff":[0.5,0.6,0.7,0.8,0.9,1.1]})"));
    ASSERT_TRUE(brix::test::writeText(config + "/AdaptiveFrictionParam.json",
                                      R"({"joint_adaptive_fric":[[[1,2,3,4],[5,6,7,8]],[[9,10,11,12]]]})"));
    ASSERT_EQ(0, load());
    EXPECT_EQ(0.5, model->stiffnessParamsScale[0]);
    EXPECT_EQ(1.1, model->stiffnessParamsScale[5]);
    // Rows are kept per joint and may differ in number: the first joint has two and the second
    // one. The value 8 is the last column of the first joint's second row.
    ASSERT_EQ(2u, model->frictionIdentTable[0].size());
    EXPECT_EQ(8.0, model->frictionIdentTable[0][1][3]);
    ASSERT_EQ(1u, model->frictionIdentTable[1].size());
    EXPECT_EQ(9.0, model->frictionIdentTable[1][0][0]);

    std::filesystem::remove(config + "/AdaptiveStiffnessParam.json");
    std::filesystem::remove(config + "/AdaptiveFrictionParam.json");
    // The same model object is used again, so the values checked above would still be there if the
    // load skipped the missing files.
    ASSERT_EQ(0, load());
    for (double s : model->stiffnessParamsScale) EXPECT_EQ(1.0, s);
    for (const auto& rows : model->frictionIdentTable) {
        // The default friction table has 30 rows of zeros for each joint, not an empty list, so
        // code that indexes the rows finds them.
        ASSERT_EQ(30u, rows.size());
        for (const auto& r : rows)
            for (int j = 0; j < 4; ++j) EXPECT_EQ(0.0, r[j]);
    }
}

TEST_F(LoadModelTest, JointInvertFlagsReachEncodersAndMotor) {
    std::string text = brix::test::readText(config + "/device.json");
    // The search depends on the exact spacing of the template file. If its layout changes, the
    // assertion below fails here instead of the test silently running with the old flags.
    const std::string from = R"("joint_invert": [)";
    const auto at = text.find(from);
    ASSERT_NE(std::string::npos, at);
    const auto end = text.find(']', at);
    // The length includes the closing bracket, because the replacement text brings its own.
    text.replace(at, end - at + 1, R"("joint_invert": [true, false, true, false, false, true])");
    ASSERT_TRUE(brix::test::writeText(config + "/device.json", text));
    ASSERT_EQ(0, load());
    // The pattern is not symmetric, so flags that arrive reversed or shifted by one joint show up
    // as mismatches.
    const bool expected[6] = {true, false, true, false, false, true};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(expected[i], model->primaryEncoder[i].invert) << i;
        EXPECT_EQ(expected[i], model->auxiliaryEncoder[i].invert) << i;
        EXPECT_EQ(expected[i], model->motor[i].invert) << i;
    }
}

// The load turns simulation on when the marker file exists but does not turn it off when the file
// is gone. The three loads cover no marker, a marker and a removed marker.
TEST_F(LoadModelTest, GlobalSimMarkerOnlyEverSetsSimulation) {
    GlobalValue::s_global_sim = false;
    ASSERT_EQ(0, load());
    EXPECT_FALSE(GlobalValue::s_global_sim.load());
    // The file is empty, so its mere presence is what counts.
    ASSERT_TRUE(brix::test::writeText(home + "/global.sim", ""));
    ASSERT_EQ(0, load());
    EXPECT_TRUE(GlobalValue::s_global_sim.load());
    std::filesystem::remove(home + "/global.sim");
    ASSERT_EQ(0, load());
    EXPECT_TRUE(GlobalValue::s_global_sim.load());
    // No load resets this process-wide flag, so the test has to do it for the cases that follow.
    GlobalValue::s_global_sim = false;
}

// Covers the three folders from which a default safety file may come and the two file names,
// safety.json for controller type 0 and safety_2.json for the others. An empty initType leads to a
// copy; the type that is already configured, SIM6, does not.
TEST_F(LoadModelTest, DefaultSafetyFileIsCopiedOnlyForANewRobotType) {
    struct Case {
        int controllerType;
        std::string source;  // relative to home; "" = none present anywhere
        std::string initType;
        const char* target;
        bool copied;
    };
    const Case cases[] = {
        {1, "util/SIM6/config/safety_2.json", "", "safety_2.json", true},
        {0, "util/SIM6/config/safety.json", "", "safety.json", true},
        {2, "safety_template/SIM6/config/safety_2.json", "", "safety_2.json", true},
        {1, "safety_template/tnv10/safety_2.json", "", "safety_2.json", true},
        {1, "util/SIM6/config/safety_2.json", "SIM6", "safety_2.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " type " + std::to_string(c.controllerType));
        // The target is removed first, so that a file found there afterwards can only come from
        // this load.
        std::filesystem::remove(project + "/" + c.target);
        // The file is also removed from all three possible source folders. Each round then has
        // exactly one source, so a success shows that this very folder is searched; which folder
        // wins when several have the file is not covered.
        for (const char* p : {"util/SIM6/config/", "safety_template/SIM6/config/", "safety_template/tnv10/"})
            std::filesystem::remove(home + "/" + p + c.target);
        // The text names its own origin, so comparing contents shows which file was copied. For
        // type 0 the load then reads this text as safety.json and still succeeds, although it
        // holds none of the usual members.
        const std::string content = "{\"from\":\"" + c.source + "\"}";
        ASSERT_TRUE(brix::test::writeText(home + "/" + c.source, content));
        GlobalValue::s_controller_type = c.controllerType;
        // The five-in-one controllers then read the project's safety_2.json:
        // this test's stand-in (or no file at all) is no such document, and
        // the load stops there, after the copy.
        ASSERT_EQ(c.controllerType == 0 ? 0 : -1, load(c.initType));
        if (c.copied) {
            EXPECT_EQ(content, brix::test::readText(project + "/" + c.target));
        } else {
            EXPECT_FALSE(std::filesystem::exists(project + "/" + c.target));
        }
    }
    GlobalValue::s_controller_type = 0;
}

TEST_F(LoadModelTest, NullModelIsRefusedWithoutCrash) {
    // Called directly, since the load helper of the fixture would pass its own model. The refusal
    // must come before the first access through the pointer.
    EXPECT_EQ(-1, fs->initFileSystem(nullptr, "SIM6"));
    EXPECT_FALSE(GlobalValue::s_filesystem_init.load());
}

// Feeds devices built in memory to the model builder, with no files involved. A refused shape has
// to throw RobotModelShapeError before the first write, so that the caller's model is never half
// filled.
TEST(RobotModelShape, ArmsTheModelCannotHoldAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        int links, joints, kinematicEntries;
        bool accepted;
    };
    // Each refused case breaks one limit. Eight links fail even with the seven kinematic entries
    // they need, and eleven joints fail even with enough entries. Otherwise the rule is links
    // minus one entries: seven links need 6, so 5 are refused, while a single link needs none.
    const Case cases[] = {
        {7, 6, 6, true}, {1, 0, 0, true},   {0, 0, 0, false}, {8, 6, 7, false},
        {7, 11, 11, false}, {7, 6, 5, false}, {4, 2, 2, false},  // 4 links need 3 kinematic entries
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.links) + " links, " + std::to_string(c.joints) + " joints, " +
                     std::to_string(c.kinematicEntries) + " kinematic entries");
        rc::control::WorkcellDevice device;
        for (int k = 0; k < c.links; ++k) {
            auto link = std::make_shared<rc::control::WorkcellDevice::Link>();
            // Link 0 gets the mass 1.0, which serves below as the sign that the builder has
            // written into the model.
            link->link_mass = 1.0 + k;
            device.link_list.push_back(link);
        }
        for (int i = 0; i < c.joints; ++i) {
            auto joint = std::make_shared<rc::control::WorkcellJoint>();
            // These values are divisors in the encoder and drive scales, so they must not be zero
            // when an accepted shape is built.
            joint->kt = joint->ratio = joint->ratedcurrent = 1.0;
            joint->INCencoderlines = 1;
            joint->frequencymulti = 1.0;
            device.joint_list.push_back(joint);
        }
        rc::control::KinematicCalibration kinematic;
        kinematic.links.resize(static_cast<std::size_t>(c.kinematicEntries));
        RobotModel model;
        if (c.accepted) {
            EXPECT_NO_THROW(rc::control::robotmodelbuild::fromDocuments(model, device, kinematic, nullptr));
            EXPECT_EQ(1.0, model.links[0].mass);
        } else {
            EXPECT_THROW(rc::control::robotmodelbuild::fromDocuments(model, device, kinematic, nullptr),
                         rc::control::RobotModelShapeError);
            // The mass still has its initial zero: the shape was checked before any link was
            // copied.
            EXPECT_EQ(0.0, model.links[0].mass);
        }
    }
}

// ---- the project's settings and safety documents in the load and the save

void writeJson(const std::string& path, const rapidjson::Document& doc) {
    // Writes the document back as compact text, the counterpart of readJson, so edited settings
    // reach the load through a real file.
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    doc.Accept(w);
    ASSERT_TRUE(brix::test::writeText(path, buf.GetString()));
}

// The template's settings with a distinct value wherever the load puts a
// setting into the process or the robot model.
void editSettings(rapidjson::Document& d) {
    using P = rapidjson::Pointer;
    // Values pushed into arrays must use the allocator of the document that will own them, because
    // the memory has to live as long as the document.
    auto& a = d.GetAllocator();
    P("/autologin").Set(d, true);
    P("/default_program").Set(d, "main.lua");
    P("/speed").Set(d, 55.0);
    P("/jog_speed").Set(d, 35.0);
    P("/T_button").Set(d, false);
    P("/S_button").Set(d, true);
    P("/elastic_comp_active").Set(d, true);
    P("/collision/level").Set(d, 3);
    P("/collision/reset_mode").Set(d, true);
    P("/collision/collision_response").Set(d, 2);
    // The order 2, 0, 1 uses three different values, so entries that get swapped on the way to the
    // model are noticed.
    rapidjson::Value force(rapidjson::kArrayType);
    for (int v : {2, 0, 1}) force.PushBack(v, a);
    P("/tcp_output_force").Set(d, force);
    const char* pairs[] = {"/robot6_singular_para/shoulder_singular_para", "/robot6_singular_para/elbow_singular_para",
                           "/robot6_singular_para/wrist_singular_para"};
    for (int k = 0; k < 3; ++k) {
        // The pair is built anew in each round because Set moves it into the document and leaves
        // the local value null. The pairs are 0.01 and 0.52, then 0.02 and 0.54, then 0.03 and
        // 0.56.
        rapidjson::Value pair(rapidjson::kArrayType);
        pair.PushBack(0.01 * (k + 1), a).PushBack(0.02 * (k + 1) + 0.5, a);
        P(pairs[k]).Set(d, pair);
    }
    P("/brake_test/test_cycle").Set(d, 12);
    for (int j = 0; j < 10; ++j) {
        // False for j = 0, 3, 6 and 9 and true otherwise. The two ranges grow with j, so for j = 4
        // they are 0.054 and 0.0024 and no two joints share a value.
        P(("/brake_test/active/" + std::to_string(j)).c_str()).Set(d, j % 3 != 0);
        P(("/brake_test/pos_range/" + std::to_string(j)).c_str()).Set(d, 0.05 + 0.001 * j);
        P(("/brake_test/pos_limit/" + std::to_string(j)).c_str()).Set(d, 0.002 + 0.0001 * j);
    }
    P("/hand_teach_param/joint_teach_scale").Set(d, 42);
    P("/hand_teach_param/active_space").Set(d, 1);
    P("/force_teach_param/load_mass").Set(d, 2.5);
    P("/force_teach_param/load_mass_center/1").Set(d, 0.125);
}

// Follows edited settings from the project file to the three places the load puts them: the
// settings document, the process-wide GlobalValue fields and the robot model.
TEST_F(LoadModelTest, ProjectSettingsReachTheDocumentTheProcessAndTheModel) {
    const std::string path = project + "/project_setting.json";
    rapidjson::Document d = readJson(path);
    editSettings(d);
    writeJson(path, d);
    // The flag decides whether the power-on position check can be switched on, so it is forced off
    // for this test and put back at the end.
    const bool hardware = GlobalValue::s_use_hardware.load();
    GlobalValue::s_use_hardware = false;
    ASSERT_EQ(0, load());

    // The expectations are read from the file again and not from the edited document, so they are
    // what the load itself had in front of it.
    const rapidjson::Document f = readJson(path);
    auto ps = fs->getProjectSetting();
    EXPECT_EQ(f["autologin"].GetBool(), ps->getAutologin());
    EXPECT_EQ(f["default_program"].GetString(), ps->getDefalutProgram());
    EXPECT_EQ(f["speed"].GetDouble(), ps->getSpeed());
    EXPECT_EQ(f["jog_speed"].GetDouble(), ps->getJogSpeed());

    // Process-wide homes.
    EXPECT_EQ(f["T_button"].GetBool(), GlobalValue::T_button.load());
    EXPECT_EQ(f["S_button"].GetBool(), GlobalValue::S_button.load());
    EXPECT_EQ(f["elastic_comp_active"].GetBool(), GlobalValue::s_elastic_compensation_active.load());
    EXPECT_EQ(f["collision"]["level"].GetInt(), GlobalValue::s_collision_level.load());
    EXPECT_EQ(f["collision"]["collision_response"].GetInt(), GlobalValue::s_collision_reaction.load());
    EXPECT_EQ(f["collision"]["reset_mode"].GetBool(), GlobalValue::s_collision_auto_reset.load());
    EXPECT_EQ(f["hand_teach_param"]["joint_teach_scale"].GetInt(), GlobalValue::s_handteach_param.joint_teach_scale);
    EXPECT_EQ(f["hand_teach_param"]["active_space"].GetInt(), GlobalValue::s_handteach_param.active_space);
    EXPECT_EQ(f["force_teach_param"]["load_mass"].GetDouble(), GlobalValue::s_forceteach_param.load_mass);
    EXPECT_EQ(f["force_teach_param"]["load_mass_center"][1].GetDouble(),
              GlobalValue::s_forceteach_param.load_mass_center[1]);
    // Without the arm's hardware the power-on position check stays off.
    EXPECT_FALSE(GlobalValue::s_power_on_pos_verification_active.load());

    // The robot model.
    for (rapidjson::SizeType k = 0; k < 3; ++k) EXPECT_EQ(f["tcp_output_force"][k].GetInt(), model->tcpForceSource[k]);
    const auto& sp = f["robot6_singular_para"];
    const auto& singular = model->motionPara.robot6_singular_para;
    for (rapidjson::SizeType k = 0; k < 2; ++k) {
        EXPECT_EQ(sp["shoulder_singular_para"][k].GetDouble(), singular.shoulder_singular_para[k]);
        EXPECT_EQ(sp["elbow_singular_para"][k].GetDouble(), singular.elbow_singular_para[k]);
        EXPECT_EQ(sp["wrist_singular_para"][k].GetDouble(), singular.wrist_singular_para[k]);
    }
    const auto& brake = f["brake_test"];
    EXPECT_EQ(brake["test_cycle"].GetInt(), model->brakeTestCycle);
    // All ten slots are compared although the arm has six joints: the arrays are copied in full.
    for (rapidjson::SizeType j = 0; j < 10; ++j) {
        EXPECT_EQ(brake["active"][j].GetBool(), model->brakeTestActive[j]) << j;
        EXPECT_EQ(brake["pos_range"][j].GetDouble(), model->brakeTestPosRange[j]) << j;
        EXPECT_EQ(brake["pos_limit"][j].GetDouble(), model->brakeTestPosLimit[j]) << j;
    }

    // The safety document of controller type 0 comes from the project too.
    const rapidjson::Document safety = readJson(project + "/safety.json");
    // A few fields from different levels stand for the whole document: one at the top, one in a
    // group and one inside an array.
    const auto& saved = fs->getSafety()->safetyConfig;
    EXPECT_EQ(safety["checksum"].GetInt(), saved.checksum);
    EXPECT_EQ(safety["normal_monitor"]["max_power"].GetDouble(), saved.normal_monitor.max_power);
    EXPECT_EQ(safety["reduce_monitor"]["joint_speed_limit"][0].GetDouble(), saved.reduce_monitor.joint_speed_limit[0]);
    GlobalValue::s_use_hardware = hardware;
}

// The settings file follows the same rules as the other required documents: missing and broken
// have their own codes and a good hidden copy rescues a broken file. A file that parses but has
// the wrong root is refused with a code of its own.
TEST_F(LoadModelTest, SettingsFileFaultsFollowTheFileRules) {
    const std::string path = project + "/project_setting.json";
    const std::string good = brix::test::readText(path);
    rapidjson::Document backup = readJson(path);
    // The backup differs from the template in its speed, so reading 33 afterwards proves that the
    // copy was used.
    rapidjson::Pointer("/speed").Set(backup, 33.0);
    struct Case {
        const char* name;
        const char* content;  // null: file missing
        bool withBackup;
        int result;
        std::uint32_t code;  // 0: no error
    };
    const Case cases[] = {
        {"missing", nullptr, false, -1, kLoadFileError},
        {"broken", "{\"speed\": ", false, -1, kParseFileError},
        {"broken with a good project copy", "{\"speed\": ", true, 0, 0},
        {"root is no object", "[1, 2]", false, -1, 0x00010401},  // "Load project setting error"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy from an earlier round would rescue the next broken file, so each round starts
        // without one.
        std::filesystem::remove(project + "/.project_setting.json");
        if (c.withBackup) writeJson(project + "/.project_setting.json", backup);
        if (c.content == nullptr) {
            std::filesystem::remove(path);
        } else {
            ASSERT_TRUE(brix::test::writeText(path, c.content));
        }
        GlobalValue::s_filesystem_init = false;
        EXPECT_EQ(c.result, load());
        EXPECT_EQ(c.result == 0, GlobalValue::s_filesystem_init.load());
        const auto codes = drainedCodes();
        // A case with code 0 makes no statement about the list; only its result and the speed
        // below are checked.
        if (c.code != 0) {
            EXPECT_TRUE(contains(codes, c.code));
        }
        if (c.result == 0) {
            EXPECT_EQ(33.0, fs->getProjectSetting()->getSpeed());
        }
        ASSERT_TRUE(brix::test::writeText(path, good));
    }
    std::filesystem::remove(project + "/.project_setting.json");
    // A last load of the good file replaces the settings of the final round in the shared
    // registry.
    ASSERT_EQ(0, load());
}

TEST_F(LoadModelTest, SafetyFileIsReadOnlyForTheLegacyControllerAndRefusedValuesFailTheLoad) {
    const std::string path = project + "/safety.json";
    const std::string good = brix::test::readText(path);
    struct Case {
        const char* name;
        int controllerType;
        const char* content;  // null: file missing
        int result;
        std::uint32_t code;
    };
    // The type -1 is only a marker of this table for "type 1, and write no safety_2.json"; it is
    // turned into 1 before the load.
    const Case cases[] = {
        {"negative channel", 0, R"({"safetyIO":{"reduce_mode_input":-1}})", -1, 0x00010701},
        {"channel as text", 0, R"({"safetyIO":{"reduce_mode_input":"1"}})", -1, 0x00010701},
        {"5-in-1 controller without safety.json", 1, nullptr, 0, 0},
        {"reduced controller without safety.json", 2, nullptr, 0, 0},
        {"5-in-1 controller without safety_2.json", -1, nullptr, -1, 0x00010B06},
    };
    const std::string fiveInOne = project + "/safety_2.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The five-in-one controllers read their own document instead.
        std::filesystem::remove(fiveInOne);
        if (c.controllerType > 0) {
            rc::control::Safety5in1 defaults;
            // A default document saved to disk is enough to satisfy the load, so the missing
            // safety.json is the only unusual thing about these rounds.
            ASSERT_EQ(0, defaults.saveToFile(fiveInOne.c_str()));
        }
        GlobalValue::s_controller_type = c.controllerType < 0 ? 1 : c.controllerType;
        if (c.content == nullptr) {
            std::filesystem::remove(path);
        } else {
            ASSERT_TRUE(brix::test::writeText(path, c.content));
        }
        EXPECT_EQ(c.result, load());
        const auto codes = drainedCodes();
        if (c.code != 0) {
            EXPECT_TRUE(contains(codes, c.code));
        }
        // Also recreates the file in the rounds that removed it, so the next one starts from the
        // template's text.
        ASSERT_TRUE(brix::test::writeText(path, good));
    }
    GlobalValue::s_controller_type = 0;
}

// Saves under controller types 0 and 1 after changing one setting and one safety value in memory.
// The settings must reach the disk for both types, the safety value only for type 0.
TEST_F(LoadModelTest, ProjectSaveWritesTheSettingsAndTheLegacySafetyFile) {
    const int state = GlobalValue::s_state_robot.load();
    GlobalValue::s_state_robot = 4;
    for (int controllerType : {0, 1}) {
        SCOPED_TRACE("controller type " + std::to_string(controllerType));
        // The load always runs as type 0, since type 1 would also require a safety_2.json. Only
        // the save sees the type of this round.
        GlobalValue::s_controller_type = 0;
        ASSERT_EQ(0, load());
        GlobalValue::s_controller_type = controllerType;
        fs->getProjectSetting()->setSpeed(42.0);
        fs->getSafety()->safetyConfig.normal_monitor.max_power = 1234.0 + controllerType;
        // With the file gone, finding the new speed afterwards shows that the save created it from
        // the document in memory.
        std::filesystem::remove(project + "/project_setting.json");
        const std::string safetyBefore = brix::test::readText(project + "/safety.json");

        EXPECT_EQ(0, fs->saveProject());
        EXPECT_EQ(42.0, readJson(project + "/project_setting.json")["speed"].GetDouble());
        if (controllerType == 0) {
            EXPECT_EQ(1234.0, readJson(project + "/safety.json")["normal_monitor"]["max_power"].GetDouble());
        } else {
            // The power in memory was changed to 1235 in this round too, yet the file has to be
            // identical to the text read before the save.
            EXPECT_EQ(safetyBefore, brix::test::readText(project + "/safety.json"));
        }
        // Put the template back for the next round.
        fs->getSafety()->safetyConfig.normal_monitor.max_power = 2750.0;
        // The type must be 0 again for this save, otherwise the restored power would stay in
        // memory and never reach safety.json.
        GlobalValue::s_controller_type = 0;
        ASSERT_EQ(0, fs->saveProject());
    }
    GlobalValue::s_state_robot = state;
    GlobalValue::s_controller_type = 0;
}

// Takes variables through save, removal from memory and a new load. Persistent ones return with
// the saved value, the others with their initial value. The plug-in variables, kept in a file of
// their own, go through the same steps.
TEST_F(LoadModelTest, VariablesComeBackAfterARestartPersistentOnesWithTheirSavedValue) {
    const int state = GlobalValue::s_state_robot.load();
    GlobalValue::s_state_robot = 4;
    // A project made before the variables existed has no values.json: it still loads.
    std::filesystem::remove(project + "/values.json");
    ASSERT_EQ(0, load());
    rapidjson::Document none;
    none.Parse("{}");
    // Reading an empty object clears variables that other cases may have left in the shared
    // registry; the exact file text below depends on that.
    fs->getVariable()->fromDom(none);

    auto number = [](double init, bool persistent) {
        auto d = std::make_shared<rc::control::Variable::Data>();
        d->type = 1;
        d->doubleValueInit = init;
        d->persistent = persistent;
        return d;
    };
    ASSERT_EQ(0, fs->getVariable()->addValue("kept", number(1.0, true)));
    ASSERT_EQ(0, fs->getVariable()->addValue("reset", number(2.0, false)));
    ASSERT_EQ(0, fs->getPluginVariable()->getVariable("weld")->addValue("speed", number(3.0, true)));
    // One object serves for all three calls. The file expected below shows that setValue takes
    // over only the number: "kept" has 10 although the object later held 20 and 30, and it stays
    // persistent with its initial value 1.
    auto now = number(0.0, false);
    now->doubleValue = 10.0;
    ASSERT_EQ(0, fs->getVariable()->setValue("kept", now));
    now->doubleValue = 20.0;
    ASSERT_EQ(0, fs->getVariable()->setValue("reset", now));
    now->doubleValue = 30.0;
    ASSERT_EQ(0, fs->getPluginVariable()->getVariable("weld")->setValue("speed", now));
    ASSERT_EQ(0, fs->saveProject());
    // Pins the exact text, including the member order, the order in which the variables were added
    // and the final newline. The current value of "reset" is written as well, even though the next
    // load does not use it.
    EXPECT_EQ(brix::test::readText(project + "/values.json"),
              R"({"values":[{"name":"kept","type":1,"persistent":true,"value":10.0,"valueInit":1.0,"desc":""},)"
              R"({"name":"reset","type":1,"persistent":false,"value":20.0,"valueInit":2.0,"desc":""}]})"
              "\n");

    // The next start-up reads both files into the documents again.
    fs->getVariable()->deleteValue("kept");
    fs->getPluginVariable()->deleteDomain("weld");
    GlobalValue::s_filesystem_init = false;
    ASSERT_EQ(0, load());
    EXPECT_EQ(fs->getVariable()->findValue("kept")->doubleValue, 10.0);
    EXPECT_EQ(fs->getVariable()->findValue("reset")->doubleValue, 2.0);
    EXPECT_EQ(fs->getPluginVariable()->getVariable("weld")->findValue("speed")->doubleValue, 30.0);

    fs->getPluginVariable()->deleteDomain("weld");
    std::filesystem::remove(project + "/values.json");
    std::filesystem::remove(project + "/plugin_variable.json");
    // Without the file a load leaves the plug-in domains in memory as they are.
    ASSERT_EQ(0, fs->getPluginVariable()->getVariable("weld")->addValue("speed", number(5.0, false)));
    GlobalValue::s_filesystem_init = false;
    ASSERT_EQ(0, load());
    ASSERT_NE(fs->getPluginVariable()->getVariable("weld")->findValue("speed"), nullptr);
    EXPECT_EQ(fs->getPluginVariable()->getVariable("weld")->findValue("speed")->doubleValue, 5.0);
    // The domain and the state value are process-wide and would otherwise leak into later cases.
    fs->getPluginVariable()->deleteDomain("weld");
    GlobalValue::s_state_robot = state;
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
