#include "control/base/SyncRegisters.h"

#include <gtest/gtest.h>

namespace rc::control {
namespace {

TEST(SyncRegistersTest, NamesAddressOneCellEach) {
    EXPECT_EQ(SyncRegisters::findIn("__JointPosCmdIn_1"), SyncRegisters::findOut("__JointPosCmdOut_1"));
    EXPECT_EQ(SyncRegisters::findIn("__CartVelFlangeBaseCmdIn_6"), 37);
    EXPECT_EQ(SyncRegisters::findOut("__C2SSyncMoveStateOut__"), SyncRegisters::kC2SSyncMoveState);
    EXPECT_EQ(SyncRegisters::findIn("__JointPosCmdIn_8"), -1);
    EXPECT_EQ(SyncRegisters::findOut("__JointPosCmdIn_1"), -1);
    EXPECT_EQ(SyncRegisters::inName(SyncRegisters::kCount), nullptr);
    EXPECT_EQ(SyncRegisters::type(SyncRegisters::kCartVelFlangeBase + 5), SyncRegisters::kTypeFloat);
    EXPECT_EQ(SyncRegisters::type(SyncRegisters::kS2CSafetyState), SyncRegisters::kTypeUnsigned);
    SyncRegisters block;
    block.setWord(SyncRegisters::kCount, 5);  // ignored
    block.setWord(-1, 5);
    EXPECT_EQ(block.getWord(SyncRegisters::kCount), 0u);
    block.setWord(SyncRegisters::kS2CRobotState, 0x10006);
    EXPECT_EQ(block.getState(SyncRegisters::kS2CRobotState), 6);  // compared as 16-bit
}

}  // namespace
}  // namespace rc::control
