// The teach pendant over a real line: key frames to jog and stop tasks, the
// jog-type key, refused jogs, the frame search, the disabled pendant, and
// the calibration request by holding the jog-type key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SerialHandlerProbe.h"
#include "SerialLinePair.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using serialtest::Bytes;
using serialtest::concat;
using serialtest::countErrors;
using serialtest::drainErrors;
using serialtest::HandlerProbe;
using serialtest::keyFrame;
using serialtest::Outside;
using serialtest::PtyLine;

class PendantTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_robot = GlobalValue::s_state_robot.load();
        saved_enable = GlobalValue::s_teach_pendant_enable.load();
        saved_jog_type = GlobalValue::s_jog_type.load();
        saved_coordinate = GlobalValue::s_jog_coordinate.load();
        saved_use_step = GlobalValue::s_use_step.load();
        saved_jog_speed = GlobalValue::s_data_robot.jogSpeed;
        GlobalValue::s_teach_pendant_enable = true;
        SerialLinkValues::s_pendant_calib = false;
        drainErrors();
        reopen();
    }
    void TearDown() override {
        handler.reset();
        GlobalValue::s_state_robot = saved_robot;
        GlobalValue::s_teach_pendant_enable = saved_enable;
        GlobalValue::s_jog_type = saved_jog_type;
        GlobalValue::s_jog_coordinate = saved_coordinate;
        GlobalValue::s_use_step = saved_use_step;
        GlobalValue::s_data_robot.jogSpeed = saved_jog_speed;
        SerialLinkValues::s_pendant_calib = false;
    }
    // A fresh reader: empty buffer, nothing held, nothing submitted.
    void reopen() {
        handler.reset();
        outside = std::make_unique<Outside>();
        handler = std::make_unique<HandlerProbe>("", line.path(), *outside);
        ASSERT_TRUE(handler->openPendantLink());
    }

    int saved_robot = 0;
    bool saved_enable = false;
    std::uint8_t saved_jog_type = 0;
    std::uint8_t saved_coordinate = 0;
    bool saved_use_step = false;
    double saved_jog_speed = 0.0;
    PtyLine line;
    std::unique_ptr<Outside> outside;
    std::unique_ptr<HandlerProbe> handler;
};

TEST_F(PendantTest, KeyFramesBecomeJogAndStopTasks) {
    struct Step {
        Bytes bytes;
        bool enabled = true;
    };
    struct Expect {
        int main_type, sub_type, direction, axis;
    };
    const Expect kStop{3, 6, 0, -1};
    auto jog = [](int direction, int axis) { return Expect{2, 1, direction, axis}; };
    struct Case {
        const char* name;
        int robot_state;
        std::vector<Step> steps;  // one pass each
        std::vector<Expect> tasks;
        int refused;  // "Robot is not enabled" errors
    };
    auto press = [](char key) { return Step{keyFrame('1', key)}; };
    auto release = [](char key) { return Step{keyFrame('0', key)}; };
    std::vector<Step> every_key;
    for (char k : std::string("abcdefghijkl")) every_key.push_back(press(k));
    const std::vector<Case> cases = {
        {"b pressed", 6, {press('b')}, {jog(+1, 0)}, 0},
        {"k pressed", 6, {press('k')}, {jog(-1, 5)}, 0},
        {"every jog key",
         6,
         every_key,
         {jog(-1, 0), jog(+1, 0), jog(-1, 1), jog(+1, 1), jog(-1, 2), jog(+1, 2), jog(-1, 3), jog(+1, 3), jog(-1, 4),
          jog(+1, 4), jog(-1, 5), jog(+1, 5)},
         0},
        {"jog key while not enabled", 4, {press('b'), press('b')}, {}, 2},
        {"three releases in a row stop once", 6, {{concat({keyFrame('0', 'b'), keyFrame('0', 'b'), keyFrame('0', 'c')})}},
         {kStop}, 0},
        {"releases on separate passes stop once", 6, {release('b'), release('b'), release('b')}, {kStop}, 0},
        {"press, release, press, release", 6, {press('b'), release('b'), press('c'), release('c')},
         {jog(+1, 0), kStop, jog(-1, 1), kStop}, 0},
        {"unknown key ignored", 6, {press('z'), press('b')}, {jog(+1, 0)}, 0},
        {"jog-type key submits nothing", 6, {press('m'), press('n')}, {}, 0},
        {"bytes before a frame", 6, {{concat({{0x55, 0x02, 0x10, 0x3D, 0x20}, keyFrame('1', 'b')})}}, {jog(+1, 0)}, 0},
        {"frame split over two reads", 6, {{{0x02, 0x10, 0x3D}}, {{0x31, 0x62, 0x20}}}, {jog(+1, 0)}, 0},
        {"neither pressed nor released does not stall", 6,
         {{concat({{0x02, 0x10, 0x3D, 0x32, 0x62, 0x20}, keyFrame('1', 'b')})}, {{}}}, {jog(+1, 0)}, 0},
        {"disabled pendant discards its frames", 6, {{keyFrame('1', 'b'), false}, {{}, true}, {{}, true}}, {}, 0},
        {"frames after re-enabling count", 6, {{keyFrame('1', 'b'), false}, {keyFrame('1', 'a'), true}},
         {jog(-1, 0)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        drainErrors();
        GlobalValue::s_state_robot = c.robot_state;
        for (const Step& s : c.steps) {
            GlobalValue::s_teach_pendant_enable = s.enabled;
            if (!s.bytes.empty()) line.send(s.bytes);
            handler->pendantPass();
        }
        GlobalValue::s_teach_pendant_enable = true;
        const auto tasks = handler->submitted();
        ASSERT_EQ(tasks.size(), c.tasks.size());
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            SCOPED_TRACE("task " + std::to_string(i));
            EXPECT_EQ(tasks[i].main_type, c.tasks[i].main_type);
            EXPECT_EQ(tasks[i].sub_type, c.tasks[i].sub_type);
            EXPECT_EQ(tasks[i].source, Task::TeachPendant);
            EXPECT_EQ(tasks[i].block, Task::NonBlock);
            if (c.tasks[i].main_type == 2) {
                EXPECT_EQ(tasks[i].jog_direction, c.tasks[i].direction);
                EXPECT_EQ(tasks[i].axis, c.tasks[i].axis);
            }
        }
        EXPECT_EQ(countErrors(drainErrors(), 0x00A30202, "Robot is not enabled", RCError::PAUSE), c.refused);
    }
}

TEST_F(PendantTest, JogTaskTakesTheCurrentJogSettings) {
    struct Case {
        const char* name;
        std::uint8_t jog_type;
        std::uint8_t coordinate;
        bool use_step;
        int expected_type;
        int expected_coordinate;
    };
    const std::vector<Case> cases = {
        {"Cartesian in the work object", 1, 3, true, 1, 3},
        {"joint jog", 2, 1, false, 2, 1},
        {"unknown jog type jogs joints", 0, 2, false, 2, 2},
        {"unknown frame is the world", 1, 5, true, 1, 0},
    };
    GlobalValue::s_state_robot = 6;
    GlobalValue::s_data_robot.jogSpeed = 37.5;
    GlobalValue::s_step_joint_value = 0.01;
    GlobalValue::s_step_car_value = 0.002;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        GlobalValue::s_jog_type = c.jog_type;
        GlobalValue::s_jog_coordinate = c.coordinate;
        GlobalValue::s_use_step = c.use_step;
        line.send(keyFrame('1', 'f'));
        handler->pendantPass();
        const auto tasks = handler->submitted();
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].jog_type, c.expected_type);
        EXPECT_EQ(tasks[0].jog_coordinate, c.expected_coordinate);
        EXPECT_EQ(tasks[0].use_step, c.use_step);
        EXPECT_DOUBLE_EQ(tasks[0].vel, 37.5);
        EXPECT_DOUBLE_EQ(tasks[0].step_joint, 0.01);
        EXPECT_DOUBLE_EQ(tasks[0].step_cart, 0.002);
        EXPECT_EQ(tasks[0].axis, 2);
        EXPECT_EQ(tasks[0].jog_direction, 1);
    }
}

TEST_F(PendantTest, JogTypeKeyToggles) {
    struct Case {
        const char* name;
        std::uint8_t before;
        std::string keys;
        std::vector<std::uint8_t> after_each;
    };
    const std::vector<Case> cases = {
        {"m twice from joint", 2, "mm", {1, 2}},
        {"n from Cartesian", 1, "n", {2}},
        {"m from an unknown type", 0, "m", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        GlobalValue::s_jog_type = c.before;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            line.send(keyFrame('1', c.keys[i]));
            handler->pendantPass();
            EXPECT_EQ(GlobalValue::s_jog_type.load(), c.after_each[i]);
        }
    }
}

TEST_F(PendantTest, HoldingTheJogTypeKeyWhilePoweredOffAsksForCalibration) {
    struct Case {
        const char* name;
        int robot_state;
        int release_at;              // hold pass whose frame is a release; 0: none
        std::vector<int> calib_on;   // first and last hold pass that show the request; empty: never
    };
    const std::vector<Case> cases = {
        {"held while powered off", 4, 0, {50, 60}},
        {"held while enabled", 6, 0, {}},
        {"released before five seconds", 4, 30, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        SerialLinkValues::s_pendant_calib = false;
        GlobalValue::s_state_robot = c.robot_state;
        std::vector<int> shown;
        // Pass 1 handles the press.
        for (int pass = 1; pass <= 80; ++pass) {
            if (pass == 1) line.send(keyFrame('1', 'm'));
            if (pass == c.release_at) line.send(keyFrame('0', 'm'));
            handler->pendantPass();
            if (SerialLinkValues::s_pendant_calib.load()) shown.push_back(pass);
        }
        if (c.calib_on.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.front(), c.calib_on[0]);
            EXPECT_EQ(shown.back(), c.calib_on[1]);
            EXPECT_EQ(shown.size(), static_cast<std::size_t>(c.calib_on[1] - c.calib_on[0] + 1));
        }
    }
}

TEST_F(PendantTest, ASecondCalibrationRequestLastsTenPasses) {
    GlobalValue::s_state_robot = 4;
    auto holdAndCount = [&]() {
        line.send(keyFrame('1', 'm'));
        int first = 0, count = 0;
        for (int pass = 1; pass <= 80; ++pass) {
            handler->pendantPass();
            if (SerialLinkValues::s_pendant_calib.load()) {
                if (first == 0) first = pass;
                ++count;
            }
        }
        return std::make_pair(first, count);
    };
    EXPECT_EQ(holdAndCount(), std::make_pair(50, 11));
    EXPECT_EQ(holdAndCount(), std::make_pair(50, 10));
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
