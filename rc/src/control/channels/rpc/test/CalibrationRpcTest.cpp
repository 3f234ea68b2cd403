// The calibration operations against a robot model, axes and documents of
// the test's own: bad lists answer 8 and change nothing; the setters change
// the model and hand the chain, encoder, joint and friction records to the
// arm cycle's take, which applies each once; the getters answer the model
// and the axes; the factory access code guards the savers and the record
// writers; the savers write the model's values into the documents; the
// record writers submit the calibration-info task, which records the
// controller's serial number, the time and the text. Expected values are
// the inputs combined as the interface says (nominal plus delta, offset
// minus correction), computed here from the fixture's numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RPCRobot.h"
#include "AllocCounter.h"
#include "TempDir.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/BusControl.h"
#include "common/ArmJoints.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/ComponentsVersion.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/System.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/model/CalibrationHandover.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/RobotModel.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/TaskRefusal.h"
#include "control/task/io/ToolBoardTasks.h"
#include "control/task/manage/RobotCalibInfoTask.h"
#include "kdl/Chain.h"
#include "kdl/Segment.h"
#include "mbl/Constants.h"

namespace rc::rpc {
namespace {

using namespace rc::control;
using CalibRows = std::vector<std::vector<double>>;

constexpr std::size_t kCalibJoints = v::common::kArmJoints;
constexpr double kCalibTol = 1e-12;
const std::string kCalibCode = SystemSetting::kDefaultFactoryAccessCode;

// The fixture's model values, by model row (row 0 the base) or joint.
double calibNominal(std::size_t row, std::size_t c) { return 0.1 * static_cast<double>(row) + 0.01 * static_cast<double>(c); }
double calibDelta(std::size_t row, std::size_t c) { return 0.001 * static_cast<double>(row) + 0.0001 * static_cast<double>(c); }
double calibElastic(std::size_t, std::size_t c) { return 0.005 * static_cast<double>(c + 1); }
double calibTwist(std::size_t row) { return 0.02 * static_cast<double>(row); }
double calibTwistDelta(std::size_t row) { return 0.0002 * static_cast<double>(row); }
double calibBias(std::size_t j) { return 0.5 + 0.1 * static_cast<double>(j); }

// An axis that shows what the cycle's take gave it.
class CalibTestAxis : public v::busdevice::AxisControlOld {
public:
    CalibTestAxis() : AxisControlOld(nullptr, 0.004) {}
    EncoderParam encoder() const { return m_primaryEncoder; }
    JointParam joint() const { return m_joint; }
};

CalibRows calibRows(std::size_t n, std::size_t length, double base) {
    CalibRows rows(n, std::vector<double>(length));
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < length; ++k) rows[j][k] = base + 0.01 * static_cast<double>(j) + 0.001 * static_cast<double>(k);
    return rows;
}

class CalibrationRpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(drained_.activated());
        savedJoints_ = GlobalValue::s_joint_count.load();
        savedModel_ = GlobalValue::s_robot_model.load();
        savedBus_ = GlobalValue::s_buscontrol;
        savedElastic_ = GlobalValue::s_elastic_compensation_active.load();
        savedLinks_ = FileSystem::getInstance()->getKinematicCalibration()->links;
        resetModel();
    }

    // The fixture's model, axes and stored offsets, as after start-up.
    void resetModel() {
        GlobalValue::s_joint_count = static_cast<int>(kCalibJoints);
        GlobalValue::s_elastic_compensation_active = false;
        model_ = std::make_unique<RobotModel>();
        RobotModel& m = *model_;
        for (std::size_t row = 0; row < RobotModel::kDhRows; ++row) {
            for (std::size_t c = 0; c < 4; ++c) {
                m.dhNominal[row][c] = calibNominal(row, c);
                m.dhCalibrationDelta[row][c] = calibDelta(row, c);
                m.dhElasticDelta[row][c] = calibElastic(row, c);
            }
            m.betaNominal[row] = calibTwist(row);
            m.betaCalibrationDelta[row] = calibTwistDelta(row);
            m.betaElasticDelta[row] = 0.003;
        }
        for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) {
            m.primaryEncoder[j].bias = calibBias(j);
            m.joints[j].fc = 1.0 + static_cast<double>(j);
            m.joints[j].fv = 2.0 + static_cast<double>(j);
            m.joints[j].fvv = 3.0 + static_cast<double>(j);
            m.joints[j].fvvv = 4.0 + static_cast<double>(j);
            m.joints[j].kt1 = 5.0 + static_cast<double>(j);
            m.joints[j].kt2 = 6.0 + static_cast<double>(j);
            m.joints[j].kv = 7.0 + static_cast<double>(j);
        }
        GlobalValue::s_robot_model.store(model_.get());

        axes_.clear();
        bus_ = std::make_unique<v::busdevice::BusControl>(std::vector<v::busdevice::EcSlave*>{},
                                                          v::busdevice::BusControl::kArmCycleTime);
        for (std::size_t j = 0; j < kCalibJoints; ++j) {
            axes_.push_back(std::make_unique<CalibTestAxis>());
            v::busdevice::AxisControl::ServoKeyParam key;
            for (std::size_t k = 0; k < key.value.size(); ++k)
                key.value[k] = 100.0 * static_cast<double>(j) + static_cast<double>(key.kIds[k]);
            axes_.back()->setServoKeyParams(key);
            bus_->axis_controls.push_back(axes_.back().get());
        }
        GlobalValue::s_buscontrol = bus_.get();

        // The stored calibration holds the model's offsets, as after start-up.
        auto kin = FileSystem::getInstance()->getKinematicCalibration();
        kin->links.assign(kCalibJoints, {});
        for (std::size_t j = 0; j < kCalibJoints; ++j) kin->links[j].pos_bias = calibBias(j);
        // The cycle's take starts from what is posted now.
        takeInto(nullptr, nullptr);
    }

    void TearDown() override {
        if (auto setting = FileSystem::getInstance()->getSystemSetting())
            setting->setFactoryAccessCode(SystemSetting::kDefaultFactoryAccessCode);
        FileSystem::getInstance()->getKinematicCalibration()->links = savedLinks_;
        GlobalValue::s_buscontrol = savedBus_;
        GlobalValue::s_robot_model.store(savedModel_);
        GlobalValue::s_joint_count = savedJoints_;
        GlobalValue::s_elastic_compensation_active = savedElastic_;
    }

    // The arm cycle's take onto `chain` and the fixture's axes; the number
    // of friction restarts it made.
    int takeInto(v::kdl::Chain* chain, std::vector<std::array<double, 6>>* friction) {
        std::array<v::busdevice::NCAxis*, kCalibJoints> axes{};
        for (std::size_t j = 0; j < axes_.size(); ++j) axes[j] = axes_[j].get();
        struct Seen {
            int calls = 0;
            std::vector<std::array<double, 6>>* out;
        } seen{0, friction};
        CalibrationHandover::Targets to;
        to.chain = chain;
        to.axes = axes.data();
        to.axisCount = axes_.size();
        to.context = &seen;
        to.friction = [](void* context, const CalibrationHandover::Record& r) {
            Seen& s = *static_cast<Seen*>(context);
            ++s.calls;
            if (s.out) s.out->assign(r.friction.begin(), r.friction.end());
        };
        CalibrationHandover::instance().take(to);
        return seen.calls;
    }

    static v::kdl::Chain sevenSegmentChain() {
        v::kdl::Chain chain;
        for (int k = 0; k < 7; ++k) chain.addSegment(v::kdl::Segment(0.9, 0.8, 0.7, 0.6, 0.5, 0.9, 0.8, 0.7, 0.6, 0.5));
        return chain;
    }

    std::vector<std::shared_ptr<Task>> waitTasks(std::size_t n) {
        std::vector<std::shared_ptr<Task>> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            for (auto& t : drained_.takeAll()) out.push_back(t);
            if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return out;
    }

    test::DrainedDispatcher drained_{{{5, 121}, {11, 5}}};
    PRCRobotHandler handler_;
    std::unique_ptr<RobotModel> model_;
    std::unique_ptr<v::busdevice::BusControl> bus_;
    std::vector<std::unique_ptr<CalibTestAxis>> axes_;

private:
    int savedJoints_ = 0;
    RobotModel* savedModel_ = nullptr;
    v::busdevice::BusControl* savedBus_ = nullptr;
    bool savedElastic_ = false;
    std::vector<KinematicCalibration::LinkKinematicCalibration> savedLinks_;
};

// Every setter refuses too few rows, a short row (also one beyond the joint
// count) and a value that is no finite number, before it changes anything:
// the model and the posted record stay as they were.
TEST_F(CalibrationRpcTest, SettersRefuseBadListsAndChangeNothing) {
    using Setter = int32_t (PRCRobotHandler::*)(const CalibRows&);
    const Setter kin = &PRCRobotHandler::set_kinematic_calibration_params;
    const Setter dyn = &PRCRobotHandler::set_dynamic_calibration_params;
    const Setter stiff = &PRCRobotHandler::set_stiffness_calibration_params;
    auto withRow = [](CalibRows rows, std::size_t j, std::vector<double> row) {
        rows[j] = std::move(row);
        return rows;
    };
    auto withValue = [](CalibRows rows, std::size_t j, std::size_t k, double v) {
        rows[j][k] = v;
        return rows;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The interface's params, the place (rows and values from 1) and the
    // rule: the model's bounds (model/PhysicalBounds.h) where a row is
    // finite but beyond them.
    auto printed = [](const char* format, double x) {
        char out[192];
        std::snprintf(out, sizeof out, format, x);
        return std::string(out);
    };
    const std::string sixJoints = "fewer than the " + std::to_string(kCalibJoints) + " joints";
    const std::string friction =
        printed("makes a friction torque that is not finite at joint speeds up to %g deg/s", bounds::kJointSpeedMax);
    const std::string twist = printed("predicts a twist that is not finite within +-%g N m", bounds::kJointTorqueMax);
    const std::string correction =
        printed("is beyond a correction's bounds: a and d within +-%g m, alpha, the zero offset and the twist",
                bounds::kFrameLengthMax) +
        printed(" within +-%g rad", 2.0 * v::mbl::PI);
    struct CalibBadCase {
        const char* name;
        Setter setter;
        CalibRows rows;
        std::string reason;
    } const cases[] = {
        {"kinematic: five rows for six joints", kin, calibRows(5, 5, 0.1), "params has 5 rows, " + sixJoints},
        {"kinematic: no rows", kin, {}, "params has 0 rows, " + sixJoints},
        {"kinematic: row 2 of four values", kin, withRow(calibRows(6, 5, 0.1), 2, {1, 2, 3, 4}),
         "params row 3 has 4 values, fewer than 5"},
        {"kinematic: short row beyond the joints", kin, withRow(calibRows(7, 5, 0.1), 6, {1, 2, 3, 4}),
         "params row 7 has 4 values, fewer than 5"},
        {"kinematic: NaN", kin, withValue(calibRows(6, 5, 0.1), 1, 3, nan), "params[2][4] nan is not finite"},
        {"kinematic: infinite twist", kin, withValue(calibRows(6, 5, 0.1), 5, 4, inf),
         "params[6][5] inf is not finite"},
        {"kinematic: a of 10.5 m", kin, withValue(calibRows(6, 5, 0.1), 3, 0, 10.5), "params row 4 " + correction},
        {"dynamic: five rows", dyn, calibRows(5, 4, 0.1), "params has 5 rows, " + sixJoints},
        {"dynamic: row 0 of three values", dyn, withRow(calibRows(6, 4, 0.1), 0, {1, 2, 3}),
         "params row 1 has 3 values, fewer than 4"},
        {"dynamic: short row beyond the joints", dyn, withRow(calibRows(8, 4, 0.1), 7, {1}),
         "params row 8 has 1 values, fewer than 4"},
        {"dynamic: NaN", dyn, withValue(calibRows(6, 4, 0.1), 4, 0, nan), "params[5][1] nan is not finite"},
        // Finite, but its friction at speed is not.
        {"dynamic: a term in w^2 |w| of 1e308", dyn, withValue(calibRows(6, 4, 0.1), 3, 3, 1e308),
         "params row 4 " + friction},
        {"stiffness: five rows", stiff, calibRows(5, 3, 0.1), "params has 5 rows, " + sixJoints},
        {"stiffness: row 5 of two values", stiff, withRow(calibRows(6, 3, 0.1), 5, {1, 2}),
         "params row 6 has 2 values, fewer than 3"},
        {"stiffness: short row beyond the joints", stiff, withRow(calibRows(7, 3, 0.1), 6, {}),
         "params row 7 has 0 values, fewer than 3"},
        {"stiffness: infinite", stiff, withValue(calibRows(6, 3, 0.1), 2, 2, -inf), "params[3][3] -inf is not finite"},
        // Finite, but the twist they predict at load is not.
        {"stiffness: a k1 of 1e308", stiff, withValue(calibRows(6, 3, 0.1), 1, 0, 1e308), "params row 2 " + twist},
        {"stiffness: a k3 of 1e300", stiff, withValue(calibRows(6, 3, 0.1), 4, 1, -1e300), "params row 5 " + twist},
    };
    const char* const methods[] = {"set_kinematic_calibration_params", "set_dynamic_calibration_params",
                                   "set_stiffness_calibration_params"};
    const CalibrationHandover::Record before = CalibrationHandover::instance().latest();
    rc::control::test::drainErrors();
    for (const CalibBadCase& c : cases) {
        EXPECT_EQ((handler_.*c.setter)(c.rows), Task::ParameterMismatch) << c.name;
        const std::vector<RCError> records = rc::control::test::drainErrors();
        ASSERT_EQ(records.size(), 1u) << c.name;
        const std::string said = records[0].compose();
        EXPECT_EQ(records[0].code & 0xFFFFFFu, (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber) << c.name;
        EXPECT_NE(said.find(methods[c.setter == kin ? 0 : c.setter == dyn ? 1 : 2]), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        const RobotModel& m = *model_;
        for (std::size_t j = 0; j < kCalibJoints; ++j) {
            EXPECT_EQ(m.primaryEncoder[j].bias, calibBias(j)) << c.name;
            EXPECT_EQ(m.joints[j].fc, 1.0 + static_cast<double>(j)) << c.name;
            EXPECT_EQ(m.joints[j].kt1, 5.0 + static_cast<double>(j)) << c.name;
        }
        for (std::size_t row = 0; row < RobotModel::kDhRows; ++row) {
            EXPECT_EQ(m.dhCalibrationDelta[row][0], calibDelta(row, 0)) << c.name;
            EXPECT_EQ(m.betaCalibrationDelta[row], calibTwistDelta(row)) << c.name;
        }
        const CalibrationHandover::Record after = CalibrationHandover::instance().latest();
        EXPECT_EQ(after.chainRevision, before.chainRevision) << c.name;
        EXPECT_EQ(after.jointRevision, before.jointRevision) << c.name;
    }
}

// The kinematic setter: columns a, alpha, d and the last value (the twist)
// become the deltas of joint j's link, theta keeps its delta, the offset is
// the stored one minus value 3 however often the call comes; the cycle's
// chain gets nominal plus the kinematic deltas, or the elastic ones while
// elastic compensation runs, and get_calib_DH always reports the kinematic.
TEST_F(CalibrationRpcTest, KinematicSetterStoresDeltasAndHandsTheChainToTheCycle) {
    struct CalibKinCase {
        const char* name;
        std::size_t rowLength;
        int calls;
        bool elastic;
    } const cases[] = {
        {"rows of five, one call", 5, 1, false},
        {"rows of six: the sixth is the twist", 6, 1, false},
        {"the same call twice: the offset moves once", 5, 2, false},
        {"elastic compensation on", 5, 1, true},
    };
    for (const CalibKinCase& c : cases) {
        resetModel();
        model_->elasticCompensationValid = c.elastic;
        GlobalValue::s_elastic_compensation_active = c.elastic;
        const CalibRows rows = calibRows(kCalibJoints, c.rowLength, 0.2);
        for (int k = 0; k < c.calls; ++k)
            ASSERT_EQ(handler_.set_kinematic_calibration_params(rows), Task::Finished) << c.name;

        const RobotModel& m = *model_;
        std::vector<std::vector<double>> calib;
        handler_.get_calib_DH(calib);
        ASSERT_EQ(calib.size(), kCalibJoints) << c.name;
        std::vector<double> bias;
        handler_.get_pos_bias(bias);
        ASSERT_EQ(bias.size(), kCalibJoints) << c.name;
        v::kdl::Chain chain = sevenSegmentChain();
        EXPECT_EQ(takeInto(&chain, nullptr), 0) << c.name << ": the friction is not restarted";
        const v::kdl::Matrix74 dh = chain.getDH();
        const v::kdl::Matrix74 dh0 = chain.getDH_0();
        const v::kdl::Vector7 beta = chain.getBeta();
        for (std::size_t j = 0; j < kCalibJoints; ++j) {
            const std::size_t row = j + 1;
            const std::vector<double>& r = rows[j];
            for (std::size_t col = 0; col < 3; ++col) {
                EXPECT_EQ(m.dhCalibrationDelta[row][col], r[col]) << c.name;
                EXPECT_NEAR(calib[j][col], calibNominal(row, col) + r[col], kCalibTol) << c.name;
            }
            EXPECT_EQ(m.dhCalibrationDelta[row][3], calibDelta(row, 3)) << c.name << ": theta keeps its delta";
            EXPECT_EQ(m.betaCalibrationDelta[row], r.back()) << c.name;
            EXPECT_NEAR(calib[j][4], calibTwist(row) + r.back(), kCalibTol) << c.name;
            EXPECT_NEAR(bias[j], calibBias(j) - r[3], kCalibTol) << c.name;
            EXPECT_NEAR(axes_[j]->encoder().bias, calibBias(j) - r[3], kCalibTol) << c.name << ": the axis's offset";

            const int seg = static_cast<int>(j);
            for (int col = 0; col < 4; ++col) {
                const std::size_t cc = static_cast<std::size_t>(col);
                const double delta = c.elastic ? calibElastic(row, cc) : (cc < 3 ? r[cc] : calibDelta(row, 3));
                EXPECT_NEAR(dh0(seg, col), calibNominal(row, cc), kCalibTol) << c.name;
                EXPECT_NEAR(dh(seg, col), calibNominal(row, cc) + delta, kCalibTol) << c.name;
            }
            EXPECT_NEAR(beta[seg], calibTwist(row) + (c.elastic ? 0.003 : r.back()), kCalibTol) << c.name;
        }
        EXPECT_EQ(dh(6, 0), 0.9) << c.name << ": a segment beyond the arm keeps its row";
        EXPECT_EQ(beta[6], 0.5) << c.name;
    }
}

// The dynamic and stiffness setters write their coefficients into the joint
// records; the cycle's take gives every axis its record once, and the
// dynamic one restarts the friction identifier once with the coefficients
// and the model's identification limits.
TEST_F(CalibrationRpcTest, DynamicAndStiffnessSettersReachTheAxesOnce) {
    auto& para = model_->motionPara.joint_para;
    for (std::size_t i = 0; i < 6; ++i) {
        para.adaptive_fric_fc_limit[i] = {0.1 * static_cast<double>(i), 1.0 + static_cast<double>(i)};
        para.adaptive_fric_fv_limit[i] = {0.2 * static_cast<double>(i), 2.0 + static_cast<double>(i)};
        para.adaptive_fric_vel_iteration[i] = 0.3 + static_cast<double>(i);
    }
    const CalibRows dyn = calibRows(kCalibJoints, 4, 10.0);
    const CalibRows stiff = calibRows(kCalibJoints + 1, 3, 20.0);  // a row beyond the joints changes nothing
    ASSERT_EQ(handler_.set_dynamic_calibration_params(dyn), Task::Finished);
    ASSERT_EQ(handler_.set_stiffness_calibration_params(stiff), Task::Finished);

    std::vector<std::array<double, 6>> friction;
    EXPECT_EQ(takeInto(nullptr, &friction), 1);
    ASSERT_EQ(friction.size(), CalibrationHandover::kFrictionVectors);
    for (std::size_t j = 0; j < kCalibJoints; ++j) {
        const v::busdevice::NCAxis::JointParam p = axes_[j]->joint();
        EXPECT_EQ(p.fc, dyn[j][0]);
        EXPECT_EQ(p.fv, dyn[j][1]);
        EXPECT_EQ(p.fvv, dyn[j][2]);
        EXPECT_EQ(p.fvvv, dyn[j][3]);
        EXPECT_EQ(p.kt1, stiff[j][0]);
        EXPECT_EQ(p.kt2, stiff[j][1]);
        EXPECT_EQ(p.kv, stiff[j][2]);
        const double expected[] = {dyn[j][0], dyn[j][1], dyn[j][2], dyn[j][3], 0.1 * static_cast<double>(j),
                                   1.0 + static_cast<double>(j), 0.2 * static_cast<double>(j),
                                   2.0 + static_cast<double>(j), 0.3 + static_cast<double>(j)};
        for (std::size_t k = 0; k < CalibrationHandover::kFrictionVectors; ++k)
            EXPECT_EQ(friction[k][j], expected[k]) << "vector " << k << " joint " << j;
    }
    EXPECT_EQ(model_->joints[kCalibJoints].kt1, 5.0 + static_cast<double>(kCalibJoints));

    // Nothing moved since: a second take applies nothing.
    axes_[0]->setJointParam(v::busdevice::NCAxis::JointParam{});
    EXPECT_EQ(takeInto(nullptr, nullptr), 0);
    EXPECT_EQ(axes_[0]->joint().fc, v::busdevice::NCAxis::JointParam{}.fc);
}

// The arm cycle's take runs on its real-time thread: applying a chain, the
// encoder and joint records and a friction restart allocates nothing.
TEST_F(CalibrationRpcTest, CycleTakeAllocatesNothing) {
    ASSERT_EQ(handler_.set_kinematic_calibration_params(calibRows(kCalibJoints, 5, 0.4)), Task::Finished);
    ASSERT_EQ(handler_.set_dynamic_calibration_params(calibRows(kCalibJoints, 4, 0.5)), Task::Finished);
    v::kdl::Chain chain = sevenSegmentChain();
    std::size_t allocations = 0;
    int restarts = 0;
    {
        const brix::test::ThreadAllocScope scope;
        restarts = takeInto(&chain, nullptr);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(restarts, 1);
    EXPECT_NEAR(chain.getDH()(0, 0), calibNominal(1, 0) + 0.4, kCalibTol) << "the take did its work";
}

// The getters answer one row per joint in the interface's layout, and an
// empty list on a robot without joints.
TEST_F(CalibrationRpcTest, GettersAnswerTheModelAndTheAxesPerJoint) {
    for (int joints : {6, 0}) {
        GlobalValue::s_joint_count = joints;
        std::vector<std::vector<double>> origin, calib, dyn, stiff, vib;
        std::vector<double> bias;
        handler_.get_origin_DH(origin);
        handler_.get_calib_DH(calib);
        handler_.get_dynamic_calibration_params(dyn);
        handler_.get_stiffness_calibration_params(stiff);
        handler_.get_vibration_calibration_params(vib);
        handler_.get_pos_bias(bias);
        const std::size_t n = static_cast<std::size_t>(joints);
        ASSERT_EQ(origin.size(), n);
        ASSERT_EQ(calib.size(), n);
        ASSERT_EQ(dyn.size(), n);
        ASSERT_EQ(stiff.size(), n);
        ASSERT_EQ(vib.size(), n);
        ASSERT_EQ(bias.size(), n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t row = j + 1;
            const double d = static_cast<double>(j);
            ASSERT_EQ(origin[j].size(), 5u);
            for (std::size_t c = 0; c < 4; ++c) {
                EXPECT_EQ(origin[j][c], calibNominal(row, c));
                EXPECT_NEAR(calib[j][c], calibNominal(row, c) + calibDelta(row, c), kCalibTol);
            }
            EXPECT_EQ(origin[j][4], calibTwist(row));
            EXPECT_NEAR(calib[j][4], calibTwist(row) + calibTwistDelta(row), kCalibTol);
            EXPECT_EQ(dyn[j], (std::vector<double>{1 + d, 2 + d, 3 + d, 4 + d}));
            EXPECT_EQ(stiff[j], (std::vector<double>{5 + d, 6 + d, 7 + d}));
            EXPECT_EQ(vib[j], (std::vector<double>{100 * d + 43, 100 * d + 45, 100 * d + 26}));
            EXPECT_EQ(bias[j], calibBias(j));
        }
    }
}

// Only the exact access code opens the savers and the record writers; a
// refusal writes nothing and submits nothing. The code is a setting: once
// changed, the built-in default no longer opens them.
TEST_F(CalibrationRpcTest, FactoryAccessCodeGuardsSaversAndRecordWriters) {
    using Call = std::function<int32_t(PRCRobotHandler&, const std::string&)>;
    // Each refusal's record names the method the client called and the
    // argument, never the code itself.
    struct Guarded {
        const char* method;
        Call call;
        int32_t operator()(PRCRobotHandler& h, const std::string& p) const { return call(h, p); }
    };
    const Guarded ops[] = {
        {"save_kinematic_calibration_params",
         [](PRCRobotHandler& h, const std::string& p) { return h.save_kinematic_calibration_params(p); }},
        {"save_dynamic_calibration_params",
         [](PRCRobotHandler& h, const std::string& p) { return h.save_dynamic_calibration_params(p); }},
        {"save_stiffness_calibration_params",
         [](PRCRobotHandler& h, const std::string& p) { return h.save_stiffness_calibration_params(p); }},
        {"set_kinematic_calibration_info",
         [](PRCRobotHandler& h, const std::string& p) { return h.set_kinematic_calibration_info(p, "v"); }},
        {"set_dynamic_calibration_info",
         [](PRCRobotHandler& h, const std::string& p) { return h.set_dynamic_calibration_info(p, "v"); }},
        {"set_vibration_calibration_info",
         [](PRCRobotHandler& h, const std::string& p) { return h.set_vibration_calibration_info(p, "v"); }},
        {"upload_robot_param_to_toolboard",
         [](PRCRobotHandler& h, const std::string& p) { return h.upload_robot_param_to_toolboard(p); }},
    };
    using Op = Guarded;
    const std::string refused[] = {"plank_qtz", "PLANK_QTZ", kCalibCode + " ", " " + kCalibCode,
                                   kCalibCode.substr(0, kCalibCode.size() - 1), "", kCalibCode + '\0'};
    rc::control::test::drainErrors();
    for (const std::string& passwd : refused) {
        for (const Op& op : ops) {
            EXPECT_EQ(op(handler_, passwd), Task::ParameterMismatch) << "[" << passwd << "]";
            const std::vector<RCError> records = rc::control::test::drainErrors();
            ASSERT_EQ(records.size(), 1u) << op.method;
            const std::string said = records[0].compose();
            EXPECT_NE(said.find("passwd is not the factory access code (" + std::string(op.method) + ")"),
                      std::string::npos)
                << said;
            EXPECT_EQ(said.find(kCalibCode), std::string::npos) << said;
        }
    }
    EXPECT_TRUE(drained_.takeAll().empty());

    auto setting = FileSystem::getInstance()->getSystemSetting();
    ASSERT_NE(setting, nullptr);
    EXPECT_TRUE(setting->factoryAccessCodeMatches(kCalibCode));
    setting->setFactoryAccessCode("works-7");
    for (const Op& op : ops) EXPECT_EQ(op(handler_, kCalibCode), Task::ParameterMismatch);
    EXPECT_TRUE(drained_.takeAll().empty());
    EXPECT_EQ(handler_.set_dynamic_calibration_info("works-7", "v"), Task::Finished);
    EXPECT_EQ(waitTasks(1).size(), 1u);
    EXPECT_EQ(setting->toString().find("works-7"), std::string::npos) << "the code never leaves in the clear";

    // The settings file keeps a changed code and leaves the default out.
    const brix::test::TempDir dir("brix-rpc-calib-code");
    for (const std::string& code : {std::string("works-7"), kCalibCode}) {
        setting->setFactoryAccessCode(code);
        const std::string path = dir.file("system.json");
        ASSERT_EQ(setting->saveToFile(path.c_str()), 0);
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("factory_access_code") != std::string::npos, code != kCalibCode) << code;
        SystemSetting back;
        back.readFromFile(path.c_str());
        EXPECT_TRUE(back.factoryAccessCodeMatches(code)) << code;
    }

    // A file naming an empty code keeps the built-in one: an empty answer
    // never opens the factory operations.
    const std::string path = dir.file("system.json");
    setting->setFactoryAccessCode("");
    ASSERT_EQ(setting->saveToFile(path.c_str()), 0);
    SystemSetting back;
    back.readFromFile(path.c_str());
    EXPECT_FALSE(back.factoryAccessCodeMatches(""));
    EXPECT_TRUE(back.factoryAccessCodeMatches(kCalibCode));
}

// The kinematic saver writes every joint's deltas, twist and offset into
// the stored document and its file (a short list grows to the joints); the
// next kinematic set measures its offsets from what was saved.
TEST_F(CalibrationRpcTest, KinematicSaverWritesTheModelIntoTheDocument) {
    const brix::test::TempDir dir("brix-rpc-calib-kin");
    const std::string path = dir.file("KinematicCalibration.json");
    auto doc = FileSystem::getInstance()->getKinematicCalibration();
    {
        KinematicCalibration seed;
        seed.links.assign(2, {});
        ASSERT_EQ(seed.saveToFile(path.c_str()), 0);
    }
    doc->readFromFile(path.c_str());
    ASSERT_EQ(doc->links.size(), 2u);

    ASSERT_EQ(handler_.set_kinematic_calibration_params(calibRows(kCalibJoints, 5, 0.3)), Task::Finished);
    ASSERT_EQ(handler_.save_kinematic_calibration_params(kCalibCode), Task::Finished);
    KinematicCalibration written;
    written.readFromFile(path.c_str());
    ASSERT_EQ(written.links.size(), kCalibJoints);
    const RobotModel& m = *model_;
    for (std::size_t j = 0; j < kCalibJoints; ++j) {
        for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(written.links[j].delta_dh[c], m.dhCalibrationDelta[j + 1][c]);
        EXPECT_EQ(written.links[j].delta_dh_beta, m.betaCalibrationDelta[j + 1]);
        EXPECT_EQ(written.links[j].pos_bias, m.primaryEncoder[j].bias);
    }
    // Joints 0 and 1 were measured from the file's 0; the rest from the running offset.
    EXPECT_NEAR(written.links[0].pos_bias, 0.0 - 0.3 - 0.003, kCalibTol);
    EXPECT_NEAR(written.links[2].pos_bias, calibBias(2) - (0.3 + 0.02 + 0.003), kCalibTol);
    const double saved = m.primaryEncoder[2].bias;
    ASSERT_EQ(handler_.set_kinematic_calibration_params(calibRows(kCalibJoints, 5, 0.3)), Task::Finished);
    EXPECT_NEAR(m.primaryEncoder[2].bias, saved - (0.3 + 0.02 + 0.003), kCalibTol);

    // A save that cannot be written is reported, not answered as done.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(handler_.save_kinematic_calibration_params(kCalibCode), Task::Error);
    ASSERT_EQ(::rmdir(path.c_str()), 0);
}

// The joint-position calibration task replaces the stored list while the
// kinematic setter reads the offsets it measures from and the saver reads
// the list it writes back: each takes the list whole, under the document's
// own lock, and the setter's offsets are those of the list the task keeps
// storing.
TEST_F(CalibrationRpcTest, KinematicCallsReadTheStoredListWhileATaskReplacesIt) {
    const brix::test::TempDir dir("brix-rpc-calib-race");
    const std::string path = dir.file("KinematicCalibration.json");
    auto doc = FileSystem::getInstance()->getKinematicCalibration();
    {
        KinematicCalibration seed;
        seed.links.assign(kCalibJoints, {});
        ASSERT_EQ(seed.saveToFile(path.c_str()), 0);
    }
    doc->readFromFile(path.c_str());
    // What the task stores: lists of two lengths, so that each replacement
    // frees the list before.
    const auto stored = [](std::size_t n) {
        std::vector<KinematicCalibration::LinkKinematicCalibration> links(kCalibJoints + n % 2);
        for (std::size_t j = 0; j < links.size(); ++j) links[j].pos_bias = calibBias(j);
        return links;
    };
    doc->setLinkKinematicCalibration(stored(0));
    std::atomic<bool> done{false};
    std::thread task([&] {
        for (std::size_t n = 1; !done; ++n) doc->setLinkKinematicCalibration(stored(n));
    });
    const CalibRows rows = calibRows(kCalibJoints, 5, 0.3);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(handler_.set_kinematic_calibration_params(rows), Task::Finished);
        for (std::size_t j = 0; j < kCalibJoints; ++j)
            EXPECT_NEAR(model_->primaryEncoder[j].bias, calibBias(j) - rows[j][3], kCalibTol) << "call " << i;
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(handler_.save_kinematic_calibration_params(kCalibCode), Task::Finished);
    done = true;
    task.join();
}

// The joint-file savers rewrite their own keys of each joint's file from the
// model and keep every other key as the file holds it (not as the loaded
// document has it); a joint whose file cannot be read is left alone and
// the saver reports the failure.
TEST_F(CalibrationRpcTest, JointSaversRewriteOnlyTheirKeysOfEachFile) {
    const brix::test::TempDir dir("brix-rpc-calib-joints");
    auto device = FileSystem::getInstance()->getWorkcellDevice();
    ASSERT_NE(device, nullptr);
    const std::vector<std::shared_ptr<WorkcellJoint>> savedJoints = device->joint_list;
    auto prepare = [&] {
        device->joint_list.clear();
        for (std::size_t j = 0; j < kCalibJoints; ++j) {
            const std::string path = dir.file("joint_" + std::to_string(j) + ".json");
            WorkcellJoint file;
            file.joint_model = "on-disk-" + std::to_string(j);
            file.ratio = 101.0 + static_cast<double>(j);
            file.dynamic_calibration.tfcp = 0.25;
            ASSERT_EQ(file.saveToFile(path.c_str()), 0);
            auto loaded = std::make_shared<WorkcellJoint>();
            loaded->readFromFile(path.c_str());
            loaded->joint_model = "loaded-only";
            device->joint_list.push_back(loaded);
        }
    };
    struct CalibSaverCase {
        const char* name;
        int32_t (PRCRobotHandler::*saver)(const std::string&);
        bool dynamic;
    } const cases[] = {
        {"dynamic", &PRCRobotHandler::save_dynamic_calibration_params, true},
        {"stiffness", &PRCRobotHandler::save_stiffness_calibration_params, false},
    };
    for (const CalibSaverCase& c : cases) {
        prepare();
        ASSERT_EQ((handler_.*c.saver)(kCalibCode), Task::Finished) << c.name;
        for (std::size_t j = 0; j < kCalibJoints; ++j) {
            WorkcellJoint back;
            back.readFromFile(dir.file("joint_" + std::to_string(j) + ".json").c_str());
            const double d = static_cast<double>(j);
            EXPECT_EQ(back.joint_model, "on-disk-" + std::to_string(j)) << c.name;
            EXPECT_EQ(back.ratio, 101.0 + d) << c.name;
            EXPECT_EQ(back.dynamic_calibration.tfcp, 0.25) << c.name;
            EXPECT_EQ(back.dynamic_calibration.fc, c.dynamic ? 1 + d : 0.0) << c.name;
            EXPECT_EQ(back.dynamic_calibration.fvvv, c.dynamic ? 4 + d : 0.0) << c.name;
            EXPECT_EQ(back.stiff_param.kt1, c.dynamic ? 0.0 : 5 + d) << c.name;
            EXPECT_EQ(back.stiff_param.kv, c.dynamic ? 0.0 : 7 + d) << c.name;
        }
    }

    prepare();
    const std::string broken = dir.file("joint_4.json");
    { std::ofstream(broken) << "{ not json"; }
    EXPECT_EQ(handler_.save_dynamic_calibration_params(kCalibCode), Task::Error);
    std::ifstream in(broken);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "{ not json");
    WorkcellJoint other;
    other.readFromFile(dir.file("joint_5.json").c_str());
    EXPECT_EQ(other.dynamic_calibration.fc, 6.0) << "the other joints are still written";

    GlobalValue::s_joint_count = 0;
    EXPECT_EQ(handler_.save_dynamic_calibration_params(kCalibCode), Task::Finished);
    device->joint_list = savedJoints;
}

// Each record writer submits one calibration-info task of its kind with the
// text, and answers the task's end state; the task, run, records the
// controller's serial number, the time in whole minutes and the text in the
// record of its kind and saves the document.
TEST_F(CalibrationRpcTest, RecordWritersSubmitTheInfoTaskWhichRecordsIt) {
    const brix::test::TempDir dir("brix-rpc-calib-info");
    const std::string path = dir.file("components_version.json");
    auto fs = FileSystem::getInstance();
    auto doc = fs->getComponentsVersion();
    auto setting = fs->getSystemSetting();
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(setting, nullptr);
    {
        ComponentsVersion seed;
        seed.version = "arm-1";
        ASSERT_EQ(seed.saveToFile(path.c_str()), 0);
    }
    doc->readFromFile(path.c_str());
    const std::string savedSn = setting->controller_sn;
    setting->controller_sn = "CTRL-0042";

    using Writer = int32_t (PRCRobotHandler::*)(const std::string&, const std::string&);
    struct CalibInfoCase {
        const char* name;
        Writer writer;
        std::int32_t type;
        CalibrationInfo ComponentsVersion::*record;
    } const cases[] = {
        {"kinematic", &PRCRobotHandler::set_kinematic_calibration_info, 2, &ComponentsVersion::kinematicInfo},
        {"dynamic", &PRCRobotHandler::set_dynamic_calibration_info, 1, &ComponentsVersion::dynamicInfo},
        {"vibration", &PRCRobotHandler::set_vibration_calibration_info, 3, &ComponentsVersion::vibrationInfo},
    };
    drained_.setHook([](Task& t) { t.run(nullptr); });
    for (const CalibInfoCase& c : cases) {
        const std::string text = std::string("release ") + c.name;
        const std::time_t before = std::time(nullptr) / 60;
        EXPECT_EQ((handler_.*c.writer)(kCalibCode, text), Task::Finished) << c.name;
        const std::time_t after = std::time(nullptr) / 60;
        const auto tasks = waitTasks(1);
        ASSERT_EQ(tasks.size(), 1u) << c.name;
        auto* task = dynamic_cast<updateRobotCalibInfoTask*>(tasks[0].get());
        ASSERT_NE(task, nullptr) << c.name;
        EXPECT_EQ(task->type, c.type) << c.name;
        EXPECT_EQ(task->info, text) << c.name;

        ComponentsVersion back;
        back.readFromFile(path.c_str());
        const CalibrationInfo& r = back.*c.record;
        EXPECT_EQ(r.controllerSn, "CTRL-0042") << c.name;
        EXPECT_EQ(r.version, text) << c.name;
        const long minutes = std::stol(r.time);
        EXPECT_GE(minutes, static_cast<long>(before)) << c.name;
        EXPECT_LE(minutes, static_cast<long>(after)) << c.name;
        EXPECT_EQ(back.version, "arm-1") << c.name;
    }

    // The task's end state is the answer, whatever it is.
    drained_.setHook(nullptr);
    drained_.endWith(Task::Error);
    EXPECT_EQ(handler_.set_dynamic_calibration_info(kCalibCode, "x"), Task::Error);
    EXPECT_EQ(waitTasks(1).size(), 1u);
    setting->controller_sn = savedSn;
}

// The upload sends the controller's own files to the tool board: one
// blocking synchronisation of direction 1 with no paths, answered with its
// end state (4 also when there is no tool board to send to).
TEST_F(CalibrationRpcTest, UploadToTheToolBoardSubmitsTheControllersFilesTransfer) {
    drained_.setHook([](Task& t) { t.run(nullptr); });
    EXPECT_EQ(handler_.upload_robot_param_to_toolboard(kCalibCode), Task::Finished);
    const auto tasks = waitTasks(1);
    ASSERT_EQ(tasks.size(), 1u);
    auto* task = dynamic_cast<rc::control::SynchronizeRobotParamTask*>(tasks[0].get());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->type, 1);
    EXPECT_EQ(task->config_path, "");
    EXPECT_EQ(task->sn_path, "");
    EXPECT_EQ(task->block.load(), Task::Block);

    drained_.setHook(nullptr);
    drained_.endWith(Task::Error);
    EXPECT_EQ(handler_.upload_robot_param_to_toolboard(kCalibCode), Task::Error);
    EXPECT_EQ(waitTasks(1).size(), 1u);
}

}  // namespace
}  // namespace rc::rpc
