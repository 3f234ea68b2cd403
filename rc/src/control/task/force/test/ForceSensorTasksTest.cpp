// The force-sensor configuration tasks: what each request reads or refuses,
// where a run writes (enable flags, the robot model's mounting poses and
// re-zeroing period, the project settings' sensor records), that one sensor
// never touches the other's, and the texts the dispatcher logs.
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/force/ForceSensorTasks.h"

namespace rc::control {
namespace {

using Six = std::array<double, 6>;

std::string request(const char* task, const std::string& req) {
    return std::string(R"({"task":")") + task + R"(","id":7,"block":true,"req":)" + req + "}";
}

template <class T>
std::shared_ptr<T> made(const char* name) {
    std::shared_ptr<T> task = std::dynamic_pointer_cast<T>(TaskBeanFactory::createTaskByName(name));
    EXPECT_NE(task, nullptr) << name << " is registered as its class";
    return task;
}

class ForceSensorTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        saved_model = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = &model;
        model.coordinate.publish(RobotModel::CoordinateRecord{});
        settings = FileSystem::getInstance()->getProjectSetting();
        saved_end = settings->getEndSensor();
        saved_base = settings->getBaseSensor();
        settings->setEndSensor(ForceSensorSetting{});
        settings->setBaseSensor(ForceSensorSetting{});
        GlobalValue::s_enable_end_sensor = false;
        GlobalValue::s_enable_base_sensor = false;
    }
    void TearDown() override {
        settings->setEndSensor(saved_end);
        settings->setBaseSensor(saved_base);
        GlobalValue::s_enable_end_sensor = false;
        GlobalValue::s_enable_base_sensor = false;
        GlobalValue::s_robot_model = saved_model;
    }
    RobotModel::CoordinateRecord frames() const { return *model.coordinate.read(); }

    RobotModel model;
    RobotModel* saved_model = nullptr;
    std::shared_ptr<ProjectSetting> settings;
    ForceSensorSetting saved_end, saved_base;
};

TEST_F(ForceSensorTasksTest, RegistryNamesGiveTheirTypes) {
    struct Case {
        const char* name;
        int sub;
    };
    const Case cases[] = {{"enableEndSensor", 4},        {"enableBaseSensor", 5}, {"setEndSensorCoordinate", 2},
                          {"setBaseSensorCoordinate", 3}, {"setSensorResetTime", 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), 13);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
    }
}

TEST_F(ForceSensorTasksTest, EnableRequestsReadTheLiteralTrueAndAnIntegerSource) {
    struct Case {
        const char* label;
        const char* req;
        bool refused;
        bool enable;
        int source;
    };
    const Case cases[] = {
        {"both given", R"({"enable":true,"signal_source":2})", false, true, 2},
        {"a number is not true", R"({"enable":1,"signal_source":1})", false, false, 1},
        {"a text is not true", R"({"enable":"true"})", false, false, 0},
        {"false", R"({"enable":false,"signal_source":0})", false, false, 0},
        {"nothing given", R"({})", false, false, 0},
        {"a source out of the known ones is kept", R"({"enable":true,"signal_source":7})", false, true, 7},
        {"a fractional source", R"({"enable":true,"signal_source":1.5})", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto task = made<EnableEndSensorTask>("enableEndSensor");
        ASSERT_NE(task, nullptr);
        if (c.refused) {
            EXPECT_THROW(task->fromString(request("enableEndSensor", c.req)), std::logic_error);
            continue;
        }
        task->fromString(request("enableEndSensor", c.req));
        EXPECT_EQ(task->enable, c.enable);
        EXPECT_EQ(task->signal_source, c.source);
        EXPECT_EQ(task->getTaskId(), 7) << "the header is read too";
    }
}

TEST_F(ForceSensorTasksTest, EnablingOneSensorLeavesTheOtherAlone) {
    const Six mount{0.01, 0.02, 0.03, 0.1, 0.2, 0.3};
    ForceSensorSetting base;
    base.active = true;
    base.signal_source = 1;
    base.install_coord = mount;
    settings->setBaseSensor(base);
    GlobalValue::s_enable_base_sensor = true;
    settings->setEndSensor(ForceSensorSetting{false, 0, mount});

    auto task = made<EnableEndSensorTask>("enableEndSensor");
    task->fromString(request("enableEndSensor", R"({"enable":true,"signal_source":2})"));
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_TRUE(GlobalValue::s_enable_end_sensor.load());
    const ForceSensorSetting end = settings->getEndSensor();
    EXPECT_TRUE(end.active);
    EXPECT_EQ(end.signal_source, 2);
    EXPECT_EQ(end.install_coord, mount) << "the mounting pose is written back unchanged";
    const ForceSensorSetting baseAfter = settings->getBaseSensor();
    EXPECT_TRUE(baseAfter.active);
    EXPECT_EQ(baseAfter.signal_source, 1);
    EXPECT_TRUE(GlobalValue::s_enable_base_sensor.load());

    auto off = made<EnableBaseSensorTask>("enableBaseSensor");
    off->fromString(request("enableBaseSensor", R"({"enable":1,"signal_source":0})"));
    off->run(nullptr);
    EXPECT_EQ(off->getTaskState(), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_enable_base_sensor.load()) << "only the literal true enables";
    EXPECT_FALSE(settings->getBaseSensor().active);
    EXPECT_EQ(settings->getBaseSensor().install_coord, mount);
    EXPECT_TRUE(GlobalValue::s_enable_end_sensor.load());
    EXPECT_TRUE(settings->getEndSensor().active);
}

TEST_F(ForceSensorTasksTest, CoordinateRequestsNeedSixNumbers) {
    struct Case {
        const char* label;
        const char* req;
        bool refused;
        Six pose;
    };
    const Case cases[] = {
        {"six", R"({"sensor_coordinate":[0.1,-0.2,0.3,1.5,-0.5,3]})", false, {0.1, -0.2, 0.3, 1.5, -0.5, 3}},
        {"extra values ignored", R"({"sensor_coordinate":[1,2,3,4,5,6,7]})", false, {1, 2, 3, 4, 5, 6}},
        {"five", R"({"sensor_coordinate":[1,2,3,4,5]})", true, {}},
        {"missing", R"({})", true, {}},
        {"not a list", R"({"sensor_coordinate":3})", true, {}},
        {"a text inside", R"({"sensor_coordinate":[1,2,"3",4,5,6]})", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto task = made<SetBaseSensorCoordinateTask>("setBaseSensorCoordinate");
        task->sensor_coordinate = {9, 9, 9, 9, 9, 9};
        if (c.refused) {
            EXPECT_THROW(task->fromString(request("setBaseSensorCoordinate", c.req)), std::logic_error);
            EXPECT_EQ(task->sensor_coordinate, (Six{9, 9, 9, 9, 9, 9})) << "nothing stored";
            continue;
        }
        task->fromString(request("setBaseSensorCoordinate", c.req));
        EXPECT_EQ(task->sensor_coordinate, c.pose);
    }
}

TEST_F(ForceSensorTasksTest, MountingPosesGoToTheirOwnSensorOnly) {
    ForceSensorSetting end{true, 1, {}};
    ForceSensorSetting base{false, 2, {}};
    settings->setEndSensor(end);
    settings->setBaseSensor(base);
    const Six endPose{0.0, 0.0, 0.045, 0.0, 0.0, 3.14159};
    const Six basePose{-0.1, 0.2, -0.03, 0.01, -0.02, 0.5};

    auto endTask = made<SetEndSensorCoordinateTask>("setEndSensorCoordinate");
    endTask->sensor_coordinate = endPose;
    endTask->run(nullptr);
    EXPECT_EQ(endTask->getTaskState(), Task::Finished);
    EXPECT_EQ(frames().endSensorCoordinate, endPose);
    EXPECT_EQ(frames().baseSensorCoordinate, Six{});
    EXPECT_EQ(settings->getEndSensor().install_coord, endPose);
    EXPECT_TRUE(settings->getEndSensor().active) << "flag and source are kept";
    EXPECT_EQ(settings->getEndSensor().signal_source, 1);
    EXPECT_EQ(settings->getBaseSensor().install_coord, Six{});

    auto baseTask = made<SetBaseSensorCoordinateTask>("setBaseSensorCoordinate");
    baseTask->sensor_coordinate = basePose;
    baseTask->run(nullptr);
    EXPECT_EQ(frames().baseSensorCoordinate, basePose);
    EXPECT_EQ(frames().endSensorCoordinate, endPose);
    EXPECT_EQ(settings->getBaseSensor().install_coord, basePose);
    EXPECT_FALSE(settings->getBaseSensor().active);
    EXPECT_EQ(settings->getBaseSensor().signal_source, 2);
    EXPECT_EQ(settings->getEndSensor().install_coord, endPose);
    EXPECT_FALSE(GlobalValue::s_enable_end_sensor.load()) << "posing enables nothing";
}

TEST_F(ForceSensorTasksTest, ResetTimeIsStoredAsSent) {
    struct Case {
        const char* label;
        const char* req;
        int minutes;
    };
    const Case cases[] = {{"five minutes", R"({"time":5})", 5},
                          {"missing is never", R"({})", 0},
                          {"negative kept", R"({"time":-3})", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        model.sensor_reset_time = 99;
        auto task = made<SetSensorResetTime>("setSensorResetTime");
        task->fromString(request("setSensorResetTime", c.req));
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(model.sensor_reset_time, c.minutes);
    }
}

TEST_F(ForceSensorTasksTest, DescriptionsNameTheValues) {
    EnableEndSensorTask end;
    end.enable = true;
    end.signal_source = 2;
    EXPECT_EQ(end.getDescribe(), "EnableEndSensorTask:enable:1 source:2");
    EnableBaseSensorTask base;
    base.signal_source = -1;
    EXPECT_EQ(base.getDescribe(), "EnableBaseSensorTask:enable:0 source:-1");
    SetEndSensorCoordinateTask pose;
    pose.sensor_coordinate = {0.5, -1, 0, 0, 0, 0.25};
    EXPECT_EQ(pose.getDescribe(),
              "SetEndSensorCoordinateTask:coordinate:0.500000,-1.000000,0.000000,0.000000,0.000000,0.250000 ");
    SetBaseSensorCoordinateTask basePose;
    EXPECT_EQ(basePose.getDescribe(),
              "SetBaseSensorCoordinateTask:coordinate:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 ");
    SetSensorResetTime reset;
    reset.time = 30;
    EXPECT_EQ(reset.getDescribe(), "SetSensorResetTime:time:30");
}

// The start-up re-applies the recorded sensors through the same tasks.
TEST_F(ForceSensorTasksTest, RecordedActiveSensorsArePosedThenEnabledEndFirst) {
    const Six endPose{0, 0, 0.04, 0, 0, 1.5};
    const Six basePose{0.1, 0, -0.02, 0, 0, 0};
    struct Case {
        const char* label;
        bool endActive, baseActive;
        std::vector<std::string> names;  // describe texts in order
    };
    const std::string endPoseText = "SetEndSensorCoordinateTask:coordinate:0.000000,0.000000,0.040000,0.000000,"
                                    "0.000000,1.500000 ";
    const std::string basePoseText = "SetBaseSensorCoordinateTask:coordinate:0.100000,0.000000,-0.020000,0.000000,"
                                     "0.000000,0.000000 ";
    const Case cases[] = {
        {"both", true, true,
         {endPoseText, "EnableEndSensorTask:enable:1 source:1", basePoseText, "EnableBaseSensorTask:enable:1 source:2"}},
        {"base only", false, true, {basePoseText, "EnableBaseSensorTask:enable:1 source:2"}},
        {"end only", true, false, {endPoseText, "EnableEndSensorTask:enable:1 source:1"}},
        {"none", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::shared_ptr<Task>> tasks =
            recordedSensorTasks(ForceSensorSetting{c.endActive, 1, endPose}, ForceSensorSetting{c.baseActive, 2, basePose});
        ASSERT_EQ(tasks.size(), c.names.size());
        for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(tasks[i]->getDescribe(), c.names[i]) << i;
    }
}

}  // namespace
}  // namespace rc::control
