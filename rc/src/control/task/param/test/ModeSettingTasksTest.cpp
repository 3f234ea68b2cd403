// The manual and automatic mode configuration (what a request must hold,
// what a run writes live and into the project settings) and the joints'
// motion-control modes (kept in the adaptive stiffness document and its
// file, read back, stored as bytes).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/param/JointMotionControlModeTasks.h"
#include "control/task/param/ManualAutoModeConfigTask.h"

namespace rc::control {
namespace {

class ManualAutoModeConfigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TaskBeanFactory::init(); }
    void SetUp() override {
        setting_ = FileSystem::getInstance()->getProjectSetting();
        ASSERT_NE(setting_, nullptr);
        saved_ = setting_->getManualAutoModeConfig();
        for (std::size_t m = 0; m < 2; ++m) savedScale_[m] = GlobalValue::s_collision_th_scale[m].load();
    }
    void TearDown() override {
        if (setting_) setting_->setManualAutoModeConfig(saved_);
        for (std::size_t m = 0; m < 2; ++m) GlobalValue::s_collision_th_scale[m] = savedScale_[m];
    }
    static std::shared_ptr<SetManualAutoModeConfigTask> made(const std::string& req) {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName("setManualAutoModeConfig");
        t->fromString(R"({"task":"setManualAutoModeConfig","id":3,"req":)" + req + "}");
        return std::dynamic_pointer_cast<SetManualAutoModeConfigTask>(t);
    }

    std::shared_ptr<ProjectSetting> setting_;
    ManualAutoModeConfig saved_;
    double savedScale_[2] = {};
};

constexpr const char* kFullRequest =
    R"({"jog_speed_scale":[0.5,2],"global_speed_scale":[0.1,0.9],"collision_th_scale":[0,-0.5],)"
    R"("program_pause_stop_protect":[true,1],"fun_io_run_resume_program_active":[false,true],)"
    R"("fun_reg_run_resume_program_active":["true",true]})";

// Every member is taken as given (also 0 and negative divisors, which the
// collision observer counts as 1); a switch is on only for the literal true.
TEST_F(ManualAutoModeConfigTest, RunWritesTheLiveDivisorsAndTheProjectSettingsFromTheRequest) {
    const auto task = made(kFullRequest);
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->checkValid());
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_EQ(GlobalValue::s_collision_th_scale[0].load(), 0.0);
    EXPECT_EQ(GlobalValue::s_collision_th_scale[1].load(), -0.5);
    const ManualAutoModeConfig stored = setting_->getManualAutoModeConfig();
    EXPECT_EQ(stored.jog_speed_scale, (std::array<double, 2>{0.5, 2.0}));
    EXPECT_EQ(stored.global_speed_scale, (std::array<double, 2>{0.1, 0.9}));
    EXPECT_EQ(stored.collision_th_scale, (std::array<double, 2>{0.0, -0.5}));
    EXPECT_EQ(stored.program_pause_stop_protect, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(stored.fun_io_run_resume_program_active, (std::array<bool, 2>{false, true}));
    EXPECT_EQ(stored.fun_reg_run_resume_program_active, (std::array<bool, 2>{false, true}));
    EXPECT_EQ(task->getDescribe(),
              "SetManualAutoModeConfigTask:jog_speed_scale:[0.500000,2.000000],"
              "global_speed_scale:[0.100000,0.900000],collision_th_scale:[0.000000,-0.500000],"
              "program_pause_stop_protect:[1,0],fun_io_run_resume_program_active:[0,1],"
              "fun_reg_run_resume_program_active:[0,1]");
}

// A request without a usable member carries no configuration: refused
// before it runs, and neither the live values nor the settings change.
TEST_F(ManualAutoModeConfigTest, IncompleteRequestsAreRefusedAndChangeNothing) {
    const std::string full = kFullRequest;
    auto without = [&](const std::string& from, const std::string& to) {
        std::string r = full;
        r.replace(r.find(from), from.size(), to);
        return r;
    };
    struct RefusalCase {
        const char* name;
        std::string req;
    };
    const RefusalCase cases[] = {
        {"no global speed key", without(R"("global_speed_scale":[0.1,0.9],)", "")},
        {"a factor that is no array", without("[0.5,2]", "0.5")},
        {"a pair of one element", without("[0,-0.5]", "[0]")},
        {"a switch pair of one element", without("[false,true]", "[false]")},
        {"a factor that is text", without("[0.1,0.9]", R"([0.1,"0.9"])")},
        {"no req object", "7"},
    };
    const ManualAutoModeConfig before = setting_->getManualAutoModeConfig();
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_collision_th_scale[0] = 3.0;
        const auto task = made(c.req);
        ASSERT_NE(task, nullptr);
        EXPECT_FALSE(task->checkValid());
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::ParameterMismatch);
        EXPECT_EQ(GlobalValue::s_collision_th_scale[0].load(), 3.0);
        EXPECT_EQ(setting_->getManualAutoModeConfig().jog_speed_scale, before.jog_speed_scale);
        EXPECT_EQ(setting_->getManualAutoModeConfig().fun_io_run_resume_program_active,
                  before.fun_io_run_resume_program_active);
    }
}

class JointMotionControlModeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TaskBeanFactory::init(); }
    void SetUp() override {
        savedJoints_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        doc_ = FileSystem::getInstance()->getAdaptiveStiffnessParam();
        ASSERT_NE(doc_, nullptr);
        saved_ = doc_->joint_position_control_loop;
        file_ = home_.path() + "/AdaptiveStiffnessParam.json";
        ASSERT_EQ(0, FileOperation::saveFile(file_, "{}"));
        doc_->readFromFile(file_.c_str());  // the document now saves to file_
        doc_->joint_position_control_loop.fill(5);
    }
    void TearDown() override {
        GlobalValue::s_joint_count = savedJoints_;
        if (doc_) doc_->joint_position_control_loop = saved_;
    }
    static std::shared_ptr<Task> setModes(const char* req) {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName("setJointsMotionControlMode");
        t->fromString(std::string(R"({"task":"setJointsMotionControlMode","id":4,"req":)") + req + "}");
        return t;
    }
    // What a read answers after the write.
    static std::string readBack() {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName("getJointsMotionControlMode");
        t->fromString(R"({"task":"getJointsMotionControlMode","id":5})");
        t->run(nullptr);
        EXPECT_EQ(t->getTaskState(), Task::Finished);
        return t->toString();
    }

    brix::test::TempDir home_{"jointmodes"};
    std::string file_;
    std::shared_ptr<AdaptiveStiffnessParam> doc_;
    std::array<std::int32_t, AdaptiveStiffnessParam::kJoints> saved_{};
    int savedJoints_ = 0;
};

// Each arm joint takes its entry's low byte as a signed value (300 -> 44,
// -1 -> -1, 128 -> -128); joints without an entry take 0; the document is
// saved to its file and a read answers one mode per arm joint.
TEST_F(JointMotionControlModeTest, WriteStoresLowBytesSavesTheDocumentAndTheReadAnswersThem) {
    struct ModeCase {
        const char* name;
        const char* req;
        std::array<std::int32_t, 6> stored;
        const char* answer;
    } const cases[] = {
        {"joint 0 to 1", R"({"mode":[1,0,0,0,0,0]})", {1, 0, 0, 0, 0, 0}, R"("mode":[1,0,0,0,0,0])"},
        {"low bytes", R"({"mode":[300,-1,128,2,0,3]})", {44, -1, -128, 2, 0, 3}, R"("mode":[44,-1,-128,2,0,3])"},
        {"fewer entries than joints", R"({"mode":[2,2]})", {2, 2, 0, 0, 0, 0}, R"("mode":[2,2,0,0,0,0])"},
        {"no mode key", "{}", {0, 0, 0, 0, 0, 0}, R"("mode":[0,0,0,0,0,0])"},
        {"seven entries, the last unused", R"({"mode":[1,1,1,1,1,1,9]})", {1, 1, 1, 1, 1, 1},
         R"("mode":[1,1,1,1,1,1])"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        doc_->joint_position_control_loop.fill(5);
        std::shared_ptr<Task> t = setModes(c.req);
        EXPECT_TRUE(t->checkValid());
        t->run(nullptr);
        EXPECT_EQ(t->getTaskState(), Task::Finished);
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(doc_->joint_position_control_loop[j], c.stored[j]) << j;
        EXPECT_EQ(doc_->joint_position_control_loop[6], 5) << "joint 6 is not on a six-joint arm";
        AdaptiveStiffnessParam onDisk;
        onDisk.readFromFile(file_.c_str());
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(onDisk.joint_position_control_loop[j], c.stored[j]) << j;
        const std::string reply = readBack();
        EXPECT_NE(reply.find(c.answer), std::string::npos) << reply;
        EXPECT_NE(reply.find(R"("success":true)"), std::string::npos) << reply;
    }
}

// Eight modes do not fit the seven the task holds: refused before it runs,
// nothing written.
TEST_F(JointMotionControlModeTest, MoreModesThanTheRecordHoldsAreRefused) {
    std::shared_ptr<Task> t = setModes(R"({"mode":[1,1,1,1,1,1,1,1]})");
    EXPECT_FALSE(t->checkValid());
    t->run(nullptr);
    EXPECT_EQ(t->getTaskState(), Task::ParameterMismatch);
    EXPECT_EQ(doc_->joint_position_control_loop[0], 5);
    EXPECT_THROW(setModes(R"({"mode":[1,"2"]})"), std::logic_error);
    EXPECT_EQ(setModes("{}")->getDescribe(), "SetJointsMotionControlModeTask:mode:{0,0,0,0,0,0,0 ");
    EXPECT_EQ(setModes(R"({"mode":[300,-1]})")->getDescribe(), "SetJointsMotionControlModeTask:mode:{44,-1,0,0,0,0,0 ");
}

}  // namespace
}  // namespace rc::control
