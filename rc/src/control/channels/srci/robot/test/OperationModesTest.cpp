// The controller's operation modes as the SRCI server sees them: automatic
// and remote let the PLC run its sequences (4); manual, and any value the
// controller does not define, is manual (5), in which the PLC's sequences
// do not start on their own and cannot be continued.
#include <gtest/gtest.h>

#include "control/channels/srci/robot/OperationModes.h"

namespace srci::robot {
namespace {

TEST(OperationModesTest, ControllerModesMapToTheSrciModes) {
    struct Case {
        const char* name;
        int controller;
        std::uint8_t srci;
    };
    const Case cases[] = {
        {"manual", 0, 5}, {"automatic", 1, 4}, {"remote", 2, 4},
        {"undefined above", 3, 5}, {"undefined below", -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(srciOperationMode(c.controller), c.srci);
    }
}

}  // namespace
}  // namespace srci::robot
