// The joint calibration tasks against a robot model, axes and documents of
// the test's own: the new position biases and the chain's calibration reach
// the axes and the chain only through the hand-over that the arm cycle takes
// at the start of its tick (nothing changes before the take), the
// calibration record and the identity's consistency code are saved, and
// switching on without an elastic calibration changes nothing. Expected
// values are the fixture's numbers combined as the tasks' rules say
// (measured - target + old bias; nominal + delta).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "busdevice/control/AxisControlOld.h"
#include "common/ArmJoints.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/SNSetting.h"
#include "control/model/CalibrationHandover.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/JointCalibrationTasks.h"
#include "control/task/manage/test/ManageTestSupport.h"
#include "kdl/Chain.h"
#include "kdl/Segment.h"

namespace rc::control {
namespace {

// The describe text and the chain built in SetUp both spell out seven joints, so they have to
// change along with this constant.
constexpr std::size_t kJcJoints = v::common::kArmJoints;
// For values that went through arithmetic or were read back from a file. Values that must be
// untouched or merely copied are compared exactly.
constexpr double kJcTol = 1e-12;
// Category 1 in the high half and 11 in the low half, 65536 + 11 = 65547: the record for switching
// on without an elastic calibration.
constexpr std::uint32_t kJcElasticFail = (1u << 16) | 11u;

// Each row and column gets its own value, so a swapped or shifted index shows up: row 2, column 3
// gives 0.23.
double jcNominal(std::size_t row, std::size_t c) { return 0.1 * static_cast<double>(row) + 0.01 * static_cast<double>(c); }
double jcDelta(std::size_t row, std::size_t c) { return 0.001 * static_cast<double>(row) + 0.0001 * static_cast<double>(c); }
// Larger than jcDelta at every place, so the two sets cannot be confused: row 2, column 3 gives
// 0.012 here and 0.0023 there.
double jcElastic(std::size_t row, std::size_t c) { return 0.002 * static_cast<double>(row + c + 1); }
// The three twist values all vanish at row 0 and so could not be told apart there; the checks use
// rows from 1 upwards, where they differ.
double jcTwist(std::size_t row) { return 0.02 * static_cast<double>(row); }
double jcTwistDelta(std::size_t row) { return 0.0002 * static_cast<double>(row); }
double jcTwistElastic(std::size_t row) { return 0.0007 * static_cast<double>(row); }
double jcBias(std::size_t j) { return 0.5 + 0.1 * static_cast<double>(j); }
// Measured positions: exactly representable in single precision.
float jcMeasured(std::size_t j) { return 0.25f * static_cast<float>(j + 1); }

// Opens the protected encoder parameters of a real axis for reading, so the tests see what the
// hand-over wrote.
class JcAxis : public v::busdevice::AxisControlOld {
public:
    JcAxis() : AxisControlOld(nullptr, 0.004) {}
    // Returns a copy, so a bias read before a tick stays as it was when the axis changes.
    EncoderParam encoder() const { return m_primaryEncoder; }
};

// Plays the arm cycle around the tasks. A task reads measured positions from the status snapshot
// and biases from the model, and its results reach the axes and the chain when tick() takes them
// from the hand-over. The model pointer, the settings and the status values are process-wide, so
// SetUp saves them before changing them and TearDown puts them back.
class JointCalibrationTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        fs = FileSystem::getInstance();
        savedHome = fs->getParentPath();
        savedJoints = GlobalValue::s_joint_count.load();
        savedModel = GlobalValue::s_robot_model.load();
        savedElastic = GlobalValue::s_elastic_compensation_active.load();
        savedState = GlobalValue::s_state_robot.load();
        // Copies the whole list, because the tasks rewrite the shared calibration record in place.
        savedLinks = fs->getKinematicCalibration()->links;
        savedCode = fs->getSNSetting()->fileCode();
        savedType = fs->getSNSetting()->type();
        savedSeries = fs->getSNSetting()->series();
        savedElasticSetting = fs->getProjectSetting()->getElasticCompActive();
        home = std::make_unique<brix::test::TempDir>("jointcalib");
        fs->setParentPath(home->path());
        // The type is part of the path where the calibration file is saved, so it must match the
        // ZR7 folder made below.
        fs->getSNSetting()->setType("ZR7");
        fs->getSNSetting()->setSeries("");
        ::mkdir(fs->getUtilPath().c_str(), 0755);
        ::mkdir((fs->getUtilPath() + "/ZR7").c_str(), 0755);
        ::mkdir((fs->getUtilPath() + "/ZR7/config").c_str(), 0755);
        // With state 0 the file system refuses to save, as the failing-save test shows; 1 lets the
        // tasks write their files.
        GlobalValue::s_state_robot = 1;
        GlobalValue::s_joint_count = static_cast<int>(kJcJoints);
        GlobalValue::s_elastic_compensation_active = false;

        RobotModel& m = model;
        // All rows are filled, not only those the joints use. Joint j belongs to row j + 1, so a
        // task that read row j instead would pick up different numbers.
        for (std::size_t row = 0; row < RobotModel::kDhRows; ++row) {
            for (std::size_t c = 0; c < 4; ++c) {
                m.dhNominal[row][c] = jcNominal(row, c);
                m.dhCalibrationDelta[row][c] = jcDelta(row, c);
                m.dhElasticDelta[row][c] = jcElastic(row, c);
            }
            m.betaNominal[row] = jcTwist(row);
            m.betaCalibrationDelta[row] = jcTwistDelta(row);
            m.betaElasticDelta[row] = jcTwistElastic(row);
        }
        for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) m.primaryEncoder[j].bias = jcBias(j);
        // Publishes a pointer to a member of the fixture, once the model is filled. TearDown has
        // to replace it before the fixture is destroyed.
        GlobalValue::s_robot_model.store(&model);
        {
            // The snapshot block is shared data guarded by this mutex, so the positions are
            // written under the lock.
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            for (std::size_t j = 0; j < kJcJoints; ++j) StatusSnapshot::s_data_block.joints[j].position = jcMeasured(j);
        }
        // `axes` owns the objects, while `axisPtrs` is the plain pointer array that the hand-over
        // expects; it stays valid as long as the owners live.
        for (std::size_t j = 0; j < kJcJoints; ++j) {
            axes[j] = std::make_unique<JcAxis>();
            axisPtrs[j] = axes[j].get();
        }
        // One segment per joint. The numbers are only starting values: the switch test expects the
        // model's own numbers in their place after a tick.
        for (int k = 0; k < 7; ++k) chain.addSegment(v::kdl::Segment(0.9, 0.8, 0.7, 0.6, 0.5, 0.9, 0.8, 0.7, 0.6, 0.5));
        // The cycle starts from what is posted now.
        tick();
        beforeBias = axes[0]->encoder().bias;
        manage_test::drainedCodes();
    }
    void TearDown() override {
        fs->setParentPath(savedHome);
        fs->getKinematicCalibration()->links = savedLinks;
        fs->getSNSetting()->setFileCode(savedCode);
        fs->getSNSetting()->setType(savedType);
        fs->getSNSetting()->setSeries(savedSeries);
        fs->getProjectSetting()->setElasticCompActive(savedElasticSetting);
        // Takes the fixture's model out of the global pointer before the member goes away.
        GlobalValue::s_robot_model.store(savedModel);
        GlobalValue::s_joint_count = savedJoints;
        GlobalValue::s_elastic_compensation_active = savedElastic;
        GlobalValue::s_state_robot = savedState;
        manage_test::drainedCodes();
    }
    // What the arm cycle does at the start of its tick.
    void tick() {
        // Only lists where the results go: the chain and the axes stay owned by the fixture, and
        // the structure is built anew for every tick.
        CalibrationHandover::Targets to;
        to.chain = &chain;
        to.axes = axisPtrs.data();
        to.axisCount = kJcJoints;
        CalibrationHandover::instance().take(to);
    }
    // Creates and fills a task without running it, so a test can look at the state before the run,
    // after it and after the tick.
    static std::shared_ptr<Task> make(const std::string& name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        if (task) task->fromString(R"({"task":")" + name + R"(","id":7,"req":)" + req + "}");
        return task;
    }
    // Built from the type set in SetUp; the tests read it to see what reached the disk.
    std::string calibrationFile() const { return fs->getUtilPath() + "/ZR7/config/KinematicCalibration.json"; }

    std::shared_ptr<FileSystem> fs;
    RobotModel model;
    v::kdl::Chain chain;
    std::array<std::unique_ptr<JcAxis>, kJcJoints> axes;
    std::array<v::busdevice::NCAxis*, kJcJoints> axisPtrs{};
    double beforeBias = 0.0;
    std::unique_ptr<brix::test::TempDir> home;

private:
    std::string savedHome;
    int savedJoints = 0;
    RobotModel* savedModel = nullptr;
    bool savedElastic = false;
    int savedState = 0;
    std::vector<KinematicCalibration::LinkKinematicCalibration> savedLinks;
    std::string savedCode;
    std::string savedType;
    std::string savedSeries;
    bool savedElasticSetting = false;
};

// Marked joints take measured - target + old bias, the others keep theirs;
// the axes see the new biases only from the next tick's take; every record
// holds the joint's kinematic deltas and bias, and the identity's code is
// new each time (also with no joint marked).
TEST_F(JointCalibrationTasksTest, PositionBiasReachesTheAxesAtTheNextTick) {
    // `marked` and `target` repeat the JSON lists as C++ values. The JSON lists may be shorter
    // than the arm: "[false,false,true]" leaves joints 3 and up unmarked.
    struct BiasCase {
        const char* name;
        const char* active;
        const char* rad;
        std::array<bool, kJcJoints> marked;
        std::array<double, kJcJoints> target;
    } const cases[] = {
        {"no joint marked", "[]", "[]", {}, {}},
        {"joint 2 only", "[false,false,true]", "[0,0,0.3]", {false, false, true}, {0, 0, 0.3}},
        {"joints 0 and 5, integer target", "[true,false,false,false,false,true]", "[1,0,0,0,0,-0.5]",
         {true, false, false, false, false, true}, {1, 0, 0, 0, 0, -0.5}},
    };
    for (const BiasCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked out before the run, because the task overwrites the bias used here. Joint 2 gives
        // 0.75 - 0.3 + 0.7 = 1.15. In the last case joint 0 gives 0.25 - 1 + 0.5 = -0.25 and joint
        // 5 gives 1.5 + 0.5 + 1.0 = 3.0.
        std::array<double, kJcJoints> expected{};
        for (std::size_t j = 0; j < kJcJoints; ++j)
            expected[j] = c.marked[j] ? static_cast<double>(jcMeasured(j)) - c.target[j] + model.primaryEncoder[j].bias
                                      : model.primaryEncoder[j].bias;
        std::array<double, kJcJoints> axisBefore{};
        for (std::size_t j = 0; j < kJcJoints; ++j) axisBefore[j] = axes[j]->encoder().bias;
        // A marker of three characters, so the ten-character code expected below can only be a new
        // one.
        fs->getSNSetting()->setFileCode("old");

        auto task = make("calibJointPosBias", std::string(R"({"joint_calib_active":)") + c.active +
                                                  R"(,"joint_calib_rad":)" + c.rad + "}");
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        for (std::size_t j = 0; j < kJcJoints; ++j)
            EXPECT_EQ(axes[j]->encoder().bias, axisBefore[j]) << j << ": no axis changes before the tick";
        tick();
        const auto& links = fs->getKinematicCalibration()->links;
        // Stops on a wrong size, since the loop below indexes the list for each joint.
        ASSERT_EQ(links.size(), kJcJoints);
        for (std::size_t j = 0; j < kJcJoints; ++j) {
            EXPECT_NEAR(model.primaryEncoder[j].bias, expected[j], kJcTol) << j;
            EXPECT_NEAR(axes[j]->encoder().bias, expected[j], kJcTol) << j;
            EXPECT_NEAR(links[j].pos_bias, expected[j], kJcTol) << j;
            // Joint j takes its deltas from row j + 1: joint 2, column 3 must hold 0.003 + 0.0003
            // = 0.0033.
            for (std::size_t col = 0; col < 4; ++col) EXPECT_EQ(links[j].delta_dh[col], jcDelta(j + 1, col)) << j;
            EXPECT_EQ(links[j].delta_dh_beta, jcTwistDelta(j + 1)) << j;
        }
        const std::string file = brix::test::readText(calibrationFile());
        EXPECT_FALSE(file.empty()) << "KinematicCalibration.json written";
        // A fresh object filled from the file shows that the disk holds the new biases, and not
        // just the record in memory.
        KinematicCalibration reread;
        reread.readFromFile(calibrationFile().c_str());
        ASSERT_EQ(reread.links.size(), kJcJoints);
        for (std::size_t j = 0; j < kJcJoints; ++j) EXPECT_NEAR(reread.links[j].pos_bias, expected[j], kJcTol) << j;
        EXPECT_EQ(fs->getSNSetting()->fileCode().size(), 10u);
        EXPECT_NE(fs->getSNSetting()->fileCode(), "old");
        // The identity file lies directly in the util folder, not in the folder of the robot type.
        EXPECT_TRUE(brix::test::readText(fs->getUtilPath() + "/robot_sn.json").find(fs->getSNSetting()->fileCode()) !=
                    std::string::npos);
    }
}

// A save the file system refuses (robot state Start) ends Error; the model
// and the drives keep the new bias.
TEST_F(JointCalibrationTasksTest, PositionBiasWhoseSaveFailsEndsErrorKeepingTheBias) {
    // Has to follow SetUp, which sets the state that allows saving.
    GlobalValue::s_state_robot = 0;
    const std::string codeBefore = fs->getSNSetting()->fileCode();
    auto task = make("calibJointPosBias", R"({"joint_calib_active":[true],"joint_calib_rad":[0.1]})");
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Error);
    tick();
    // 0.25 - 0.1 + 0.5 = 0.65. The task ends in Error, yet this value reaches the model and the
    // axis: a failed save does not undo the bias.
    const double expected = static_cast<double>(jcMeasured(0)) - 0.1 + jcBias(0);
    EXPECT_NEAR(model.primaryEncoder[0].bias, expected, kJcTol);
    EXPECT_NEAR(axes[0]->encoder().bias, expected, kJcTol);
    EXPECT_EQ(fs->getSNSetting()->fileCode(), codeBefore) << "the identity keeps its code";
    EXPECT_FALSE(manage_test::drainedCodes().empty()) << "the save error is raised";
}

// A bias change (measured - target) that is not finite or beyond a whole
// turn, on any marked joint, is refused with its reason before anything
// changes: model, axes, calibration record, file and identity code; an
// unmarked joint's target is not looked at.
TEST_F(JointCalibrationTasksTest, PositionBiasChangesBeyondATurnAreRefusedWholeWithTheReason) {
    // About 6.2832. The limit applies to the change, measured - target, and not to the resulting
    // bias.
    const double turn = 2.0 * M_PI;
    const double m0 = static_cast<double>(jcMeasured(0));
    const double m2 = static_cast<double>(jcMeasured(2));
    // In the last case joint 0 alone would be accepted, with a change of 0.25 - 0.1 = 0.15, while
    // joint 2 exceeds a turn by 1e-6. Joint 0 must stay unchanged as well, which shows that all
    // marked joints are checked before any is altered.
    struct Refused {
        const char* name;
        std::array<bool, 3> marked;
        std::array<double, 3> target;
    } const cases[] = {
        {"far beyond", {true, false, false}, {1e300, 0, 0}},
        {"just past a turn below", {true, false, false}, {m0 + turn + 1e-9, 0, 0}},
        {"just past a turn above", {true, false, false}, {m0 - turn - 1e-9, 0, 0}},
        {"the second marked joint", {true, false, true}, {0.1, 0, m2 - turn - 1e-6}},
    };
    // Known content in place of a real record, so any write by a refused task would be visible.
    ASSERT_TRUE(brix::test::writeText(calibrationFile(), "{}"));
    std::array<double, kJcJoints> axesBefore{};
    for (std::size_t j = 0; j < kJcJoints; ++j) axesBefore[j] = axes[j]->encoder().bias;
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        fs->getSNSetting()->setFileCode("old");
        const auto linksBefore = fs->getKinematicCalibration()->links;
        std::string active = "[";
        std::string rad = "[";
        for (std::size_t j = 0; j < 3; ++j) {
            char number[40];
            // Seventeen significant digits carry a double through text unchanged. With fewer, the
            // 1e-9 by which a target passes the limit could be lost.
            std::snprintf(number, sizeof number, "%.17g", c.target[j]);
            active += std::string(j == 0 ? "" : ",") + (c.marked[j] ? "true" : "false");
            rad += std::string(j == 0 ? "" : ",") + number;
        }
        auto task = make("calibJointPosBias",
                         R"({"joint_calib_active":)" + active + R"(],"joint_calib_rad":)" + rad + "]}");
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(task->getErrorCode(), "position bias change not finite or beyond a whole turn");
        // A refused task must not have posted anything either; without this tick a waiting change
        // would go unnoticed.
        tick();
        for (std::size_t j = 0; j < kJcJoints; ++j) {
            // Compared with the starting value in every case, so a change left by an earlier
            // refusal would show too.
            EXPECT_EQ(model.primaryEncoder[j].bias, jcBias(j)) << j;
            EXPECT_EQ(axes[j]->encoder().bias, axesBefore[j]) << j;
        }
        EXPECT_EQ(fs->getKinematicCalibration()->links.size(), linksBefore.size());
        EXPECT_EQ(brix::test::readText(calibrationFile()), "{}");
        EXPECT_EQ(fs->getSNSetting()->fileCode(), "old");
    }
    // A change inside a turn is taken, whatever an unmarked joint's target.
    auto task = make("calibJointPosBias", R"({"joint_calib_active":[false,true],"joint_calib_rad":[1e300,)" +
                                              std::to_string(static_cast<double>(jcMeasured(1)) - 6.0) + "]}");
    // Joint 1 is measured at 0.5 and its target is -5.5, a change of 6.0 and just inside a turn.
    // The 1e300 belongs to joint 0, which is not marked.
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Finished);
}

// Requests that would read past a list are refused before submission.
TEST_F(JointCalibrationTasksTest, PositionBiasRequestsBeyondTheListsAreRefused) {
    // In order: eight entries for seven joints, fewer targets than marks, a string as a target,
    // and a single boolean instead of a list.
    const char* const refused[] = {
        R"({"joint_calib_active":[true,true,true,true,true,true,true,true],"joint_calib_rad":[0,0,0,0,0,0,0,0]})",
        R"({"joint_calib_active":[true,true],"joint_calib_rad":[0.5]})",
        R"({"joint_calib_active":[true],"joint_calib_rad":["0.5"]})",
        R"({"joint_calib_active":true,"joint_calib_rad":[0.5]})",
    };
    for (const char* req : refused) {
        SCOPED_TRACE(req);
        // Created directly and not through make(), which would call fromString itself, outside the
        // expected throw.
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("calibJointPosBias");
        EXPECT_THROW(task->fromString(std::string(R"({"task":"calibJointPosBias","id":7,"req":)") + req + "}"),
                     std::logic_error);
    }
    // The lists are read leniently in two ways: the number 1 does not count as a mark, so joint 2
    // stays 0, and the fourth target 9 is dropped because only three marks were given. Targets of
    // unmarked joints are still stored, like the 0.5.
    auto task = make("calibJointPosBias", R"({"joint_calib_active":[false,true,1],"joint_calib_rad":[0,2,0.5,9]})");
    EXPECT_EQ(task->getDescribe(),
              "CalibJointPosBiasTask:value{actice: 0 1 0 0 0 0 0,pos: 0.000000 2.000000 0.500000 0.000000 0.000000 "
              "0.000000 0.000000}");
}

// Switching on puts nominal + elastic deltas into the chain and its
// compensation on, switching off the kinematic deltas and off, each from the
// next tick; switching on without an elastic calibration raises 1/11 and
// changes nothing.
TEST_F(JointCalibrationTasksTest, ElasticSwitchReachesTheChainAtTheNextTick) {
    // The cases share one chain and run in order, so "off" starts from the chain that "on" has
    // switched and must really change it back.
    struct SwitchCase {
        const char* name;
        bool valid;
        bool on;
        Task::StateTask end;
        bool applied;  // the chain and the flag follow the request
    } const cases[] = {
        {"on without an elastic calibration", false, true, Task::Error, false},
        {"on", true, true, Task::Finished, true},
        {"off", true, false, Task::Finished, true},
        {"off without an elastic calibration", false, false, Task::Finished, true},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands for a present or missing elastic calibration; the elastic deltas themselves stay
        // filled in either case.
        model.elasticCompensationValid = c.valid;
        const bool flagBefore = GlobalValue::s_elastic_compensation_active.load();
        // Copies, so they still hold the old state when the chain changes at the tick.
        const v::kdl::Matrix74 dhBefore = chain.getDH();
        const bool compensateBefore = chain.GetIsCompensate();
        auto task = make("stiffnessCompensateKinematics", std::string(R"({"isCompensate":)") + (c.on ? "true" : "false") + "}");
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), c.end);
        EXPECT_EQ(chain.getDH(), dhBefore) << "the chain waits for the tick";
        EXPECT_EQ(chain.GetIsCompensate(), compensateBefore);
        tick();
        // Drained after the tick, so the list covers records from the run and from the take.
        const std::vector<std::uint32_t> codes = manage_test::drainedCodes();
        if (!c.applied) {
            EXPECT_EQ(codes, std::vector<std::uint32_t>{kJcElasticFail});
            EXPECT_EQ(GlobalValue::s_elastic_compensation_active.load(), flagBefore);
            EXPECT_EQ(chain.getDH(), dhBefore);
            // The remaining checks describe a request that took effect and would be wrong for a
            // refused one.
            continue;
        }
        EXPECT_TRUE(codes.empty());
        EXPECT_EQ(GlobalValue::s_elastic_compensation_active.load(), c.on);
        // The choice is also kept in the project setting, not just in the running flag.
        EXPECT_EQ(fs->getProjectSetting()->getElasticCompActive(), c.on);
        EXPECT_EQ(chain.GetIsCompensate(), c.on);
        const bool elastic = c.on && c.valid;
        const v::kdl::Matrix74 dh = chain.getDH();
        // getDH_0 must give the nominal values alone and getDH the nominal values plus the active
        // deltas, so the nominal part has to stay the same in both switch positions.
        const v::kdl::Matrix74 dh0 = chain.getDH_0();
        const v::kdl::Vector7 beta = chain.getBeta();
        for (std::size_t j = 0; j < kJcJoints; ++j) {
            const std::size_t row = j + 1;
            const int seg = static_cast<int>(j);
            for (int col = 0; col < 4; ++col) {
                const std::size_t cc = static_cast<std::size_t>(col);
                // For joint 0, column 2 the nominal value is 0.12. On adds 0.002 * 4 = 0.008 and
                // gives 0.128; off adds 0.0012 and gives 0.1212.
                const double delta = elastic ? jcElastic(row, cc) : jcDelta(row, cc);
                EXPECT_NEAR(dh0(seg, col), jcNominal(row, cc), kJcTol);
                EXPECT_NEAR(dh(seg, col), jcNominal(row, cc) + delta, kJcTol);
            }
            // The twist follows the same choice: joint 0 gives 0.02 + 0.0007 = 0.0207 when on and
            // 0.02 + 0.0002 = 0.0202 when off.
            EXPECT_NEAR(beta[seg], jcTwist(row) + (elastic ? jcTwistElastic(row) : jcTwistDelta(row)), kJcTol);
        }
    }
}

}  // namespace
}  // namespace rc::control
