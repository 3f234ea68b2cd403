// The file-system initialisation task on a copy of the template home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "TempDir.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/RobotModel.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/SensorConfig.h"
#include "control/filesystem/System.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/task/InitFileSystemTask.h"
#include "control/task/TaskBeanFactory.h"

namespace {

using rc::control::FileSystem;
using rc::control::GlobalValue;
using rc::control::InitFileSystemTask;
using rc::control::Task;

using rc::control::test::drainErrors;

class InitFileSystemTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("BRIX_SIMULATION", "1", 1);
        home = tmp.path() + "/home";
        std::filesystem::copy(std::string(BRIX_SOURCE_DIR) + "/rc/home-template", home,
                              std::filesystem::copy_options::recursive);
        GlobalValue::s_util_file = "util";
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_filesystem_init = false;
        auto fs = FileSystem::getInstance();
        fs->setParentPath(home);
        fs->setSystemRecordRoot(tmp.path() + "/opt");
        fs->getSystemSetting()->readFromFile((home + "/util/system.json").c_str());
        fs->getSNSetting()->readFromFile((home + "/util/robot_sn.json").c_str());
        ASSERT_EQ(0, fs->getSensorConfig()->saveToFile((home + "/util/sensor_config.json").c_str()));
        config = home + "/util/" + fs->getSNSetting()->getConfigName() + "/config";
        drainErrors();
    }
    void TearDown() override {
        FileSystem::getInstance()->setSystemRecordRoot("/opt");
        GlobalValue::s_filesystem_init = false;
        drainErrors();
    }

    brix::test::TempDir tmp{"initfstask"};
    std::string home, config;
};

TEST_F(InitFileSystemTaskTest, SuccessPublishesTheFilledModelAndEndsFinished) {
    InitFileSystemTask task;
    task.type = "SIM6";
    task.run(nullptr);
    EXPECT_EQ(Task::Finished, task.getTaskState());
    ASSERT_NE(nullptr, task.robotModel);
    ASSERT_NE(nullptr, task.robotState);
    EXPECT_EQ(task.robotModel, GlobalValue::s_robot_model.load());
    EXPECT_EQ(task.robotState, GlobalValue::s_robot_state.load());
    EXPECT_TRUE(GlobalValue::s_filesystem_init.load());
    // A filled model has its frame block; a default one has none.
    EXPECT_TRUE(task.robotModel->coordinate);
}

TEST_F(InitFileSystemTaskTest, FailedLoadEndsInErrorWithoutResults) {
    std::filesystem::remove(config + "/device.json");
    InitFileSystemTask task;
    task.type = "SIM6";
    task.run(nullptr);
    EXPECT_EQ(Task::Error, task.getTaskState());
    EXPECT_EQ(nullptr, task.robotModel);
    EXPECT_EQ(nullptr, task.robotState);
    // The fresh model is published before the load, whatever its outcome.
    EXPECT_NE(nullptr, GlobalValue::s_robot_model.load());
    EXPECT_FALSE(GlobalValue::s_filesystem_init.load());
}

TEST_F(InitFileSystemTaskTest, SecondRunAfterASuccessfulLoadIsRefused) {
    InitFileSystemTask first;
    first.type = "SIM6";
    first.run(nullptr);
    ASSERT_EQ(Task::Finished, first.getTaskState());

    InitFileSystemTask again;
    again.run(nullptr);
    EXPECT_EQ(Task::Error, again.getTaskState());
    EXPECT_EQ(nullptr, again.robotModel);
    EXPECT_EQ(first.robotModel, GlobalValue::s_robot_model.load());
}

TEST(InitFileSystemTaskMadeByName, CarriesTypeFiveTwentyTwoAndNoResults) {
    rc::control::TaskBeanFactory::init();
    auto task = rc::control::TaskBeanFactory::createTaskByName("initFileSystem");
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(5, task->getMainTaskType());
    EXPECT_EQ(22, task->getSubtaskType());
    // Only the constructed task carries the sync flag; a copy starts without it.
    EXPECT_TRUE(InitFileSystemTask().needSync());
    auto* init = dynamic_cast<InitFileSystemTask*>(task.get());
    ASSERT_NE(nullptr, init);
    EXPECT_TRUE(init->type.empty());
    EXPECT_EQ(nullptr, init->robotModel);
    EXPECT_EQ("InitFileSystemTask", task->getDescribe());
}

}  // namespace
