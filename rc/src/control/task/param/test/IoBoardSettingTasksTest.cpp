// The I/O board's encoder interface: what reaches the board, what the
// project settings keep whatever the board answers, the error record of a
// refusal and the refusal without a board.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/param/SetEncoderInterfaceTask.h"

namespace rc::control {
namespace {

// A board that records the encoder counts it is told and answers with the
// code the test sets.
class EncoderBoard : public v::busdevice::IOControl5in1 {
public:
    EncoderBoard() : IOControl5in1(nullptr) {}
    int setMotEncPerRotata(unsigned short pulses) override {
        counts.push_back(pulses);
        return answer;
    }
    std::vector<unsigned> counts;
    int answer = 0;
};

using rc::control::test::drainErrors;

class IoBoardSettingTasksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TaskBeanFactory::init(); }
    void SetUp() override {
        previousBus_ = GlobalValue::s_buscontrol;
        bus_.io_controls.push_back(&board_);
        GlobalValue::s_buscontrol = &bus_;
        setting_ = FileSystem::getInstance()->getProjectSetting();
        ASSERT_NE(setting_, nullptr);
        savedType_ = setting_->getEncoderType();
        savedPara_ = setting_->getEncoderPara();
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_buscontrol = previousBus_;
        if (setting_) {
            setting_->setEncoderType(savedType_);
            setting_->setEncoderPara(savedPara_);
        }
        drainErrors();
    }
    std::shared_ptr<Task> encoderTask(const char* req) {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName("setEncoderInterface");
        t->fromString(std::string(R"({"task":"setEncoderInterface","id":8,"req":)") + req + "}");
        return t;
    }

    EncoderBoard board_;
    v::busdevice::BusControl bus_{{}, 0.004};
    v::busdevice::BusControl* previousBus_ = nullptr;
    std::shared_ptr<ProjectSetting> setting_;
    std::uint8_t savedType_ = 0;
    std::int32_t savedPara_ = 0;
};

// The board keeps a 16-bit count (70000 - 65536 = 4464); the settings keep
// the whole parameter and the type's low byte (258 -> 2), also when the board
// refuses, which raises 15/2 and ends 6.
TEST_F(IoBoardSettingTasksTest, EncoderCountReachesTheBoardAsSixteenBitsAndTheSettingsKeepTheRequest) {
    struct EncoderCase {
        const char* name;
        const char* req;
        int answer;
        unsigned count;  // told to the board
        Task::StateTask end;
        std::uint8_t type;
        std::int32_t para;
        const char* detail;  // null: no record
    } const cases[] = {
        {"accepted", R"({"encoder_type":1,"encoder_para":2500})", 0, 2500, Task::Finished, 1, 2500, nullptr},
        {"count above 16 bits", R"({"encoder_type":258,"encoder_para":70000})", 0, 4464, Task::Finished, 2, 70000,
         nullptr},
        {"missing keys read as 0", "{}", 0, 0, Task::Finished, 0, 0, nullptr},
        {"refused by the board", R"({"encoder_type":3,"encoder_para":1024})", 0x1A2B, 1024, Task::Error, 3, 1024,
         "IO board paramerter config fail, 0x1A2B"},
    };
    for (const EncoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        board_.counts.clear();
        board_.answer = c.answer;
        setting_->setEncoderType(99);
        setting_->setEncoderPara(-5);
        std::shared_ptr<Task> t = encoderTask(c.req);
        t->run(nullptr);
        EXPECT_EQ(t->getTaskState(), c.end);
        EXPECT_EQ(board_.counts, std::vector<unsigned>{c.count});
        EXPECT_EQ(setting_->getEncoderType(), c.type);
        EXPECT_EQ(setting_->getEncoderPara(), c.para);
        const std::vector<RCError> errors = drainErrors();
        if (c.detail == nullptr) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(t->getErrorCode(), "");
            continue;
        }
        EXPECT_EQ(t->getErrorCode(), std::string("Config encoder interface error: ") + c.detail);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, (15u << 16) | 2u);
        EXPECT_STREQ(errors[0].message, "Config encoder interface error");
        EXPECT_STREQ(errors[0].detail, c.detail);
        EXPECT_EQ(errors[0].event, RCError::PAUSE);
    }
    EXPECT_EQ(encoderTask(R"({"encoder_type":2,"encoder_para":70000})")->getDescribe(),
              "SetEncoderInterfaceTask:type:2 value:70000");
}

// With no I/O board there is nothing to configure: refused with the error,
// and the settings keep what they had.
TEST_F(IoBoardSettingTasksTest, EncoderInterfaceWithoutABoardIsRefusedAndStoresNothing) {
    bus_.io_controls.clear();
    setting_->setEncoderType(7);
    setting_->setEncoderPara(777);
    std::shared_ptr<Task> t = encoderTask(R"({"encoder_type":1,"encoder_para":2500})");
    t->run(nullptr);
    EXPECT_EQ(t->getTaskState(), Task::Error);
    EXPECT_EQ(setting_->getEncoderType(), 7);
    EXPECT_EQ(setting_->getEncoderPara(), 777);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, (15u << 16) | 2u);
    EXPECT_STREQ(errors[0].detail, "IO board paramerter config fail, 0xFFFFFFFF");
    EXPECT_EQ(t->getErrorCode(), "Config encoder interface error: IO board paramerter config fail, 0xFFFFFFFF");
}

}  // namespace
}  // namespace rc::control
