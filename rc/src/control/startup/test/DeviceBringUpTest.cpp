// The start-up side of the document load: what the documents hand to the
// devices once the start-up has registered itself on the file system.
#include "control/startup/DeviceBringUp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/profinet/ProfinetSlave.h"
#include "control/startup/ToolBoardOperation.h"

namespace {

using rc::control::DeviceBringUp;
using rc::control::FileSystem;
using rc::control::GlobalValue;

int drainErrors() {
    int n = 0;
    rc::control::RCError e;
    while (rc::control::RCError::s_error_list.dequeue(e)) ++n;
    return n;
}

TEST(DeviceBringUp, ToolBoardOperationIsCreatedEmptyAndItsRecipeSwitchFailsCleanly) {
    brix::test::TempDir home{"bringup"};
    auto fs = FileSystem::getInstance();
    fs->setParentPath(home.path());
    fs->setHandoffs(std::make_shared<DeviceBringUp>());
    drainErrors();

    fs->handOffToolBoardOperation();
    auto op = GlobalValue::s_toolboard_operation;
    ASSERT_TRUE(op);
    EXPECT_EQ(op->transport, nullptr);
    EXPECT_EQ(op->control, nullptr);
    EXPECT_EQ(op->slave, nullptr);
    EXPECT_EQ(op->config.io_mode_in, 0);
    EXPECT_EQ(op->config.output_mode.first, 0);
    EXPECT_EQ(op->config.output_mode.second, 0);
    EXPECT_EQ(op->config.interface_mode, 0);
    EXPECT_EQ(op->config.setting_para, 0);
    EXPECT_TRUE(op->config.recipe.empty());
    EXPECT_TRUE(op->config.config_name.empty());
    EXPECT_EQ(op->config.tool_button_s, 0);
    EXPECT_EQ(op->config.led_brightness, 0u);
    EXPECT_EQ(op->config.variable_prefix, "mydata");
    ASSERT_TRUE(op->sn_setting);
    EXPECT_TRUE(op->sn_setting->sn().empty());

    // The project names a tool recipe, but no transport can take it yet: the
    // held name is dropped and the load raises nothing.
    op->config.recipe = "recipe_tool.json";
    brix::test::writeText(home.path() + "/project/P/recipe_tool.json", "{}");
    EXPECT_NO_THROW(fs->applyInterfaceRecipes());
    EXPECT_TRUE(op->config.recipe.empty());
    EXPECT_EQ(drainErrors(), 0);

    // A later hand-off replaces the object; the process keeps exactly one.
    fs->handOffToolBoardOperation();
    EXPECT_NE(GlobalValue::s_toolboard_operation, op);
    GlobalValue::s_toolboard_operation.reset();
    fs->setHandoffs(nullptr);
}

TEST(DeviceBringUp, VendorStationNameReachesThePROFINETDevice) {
    using rc::control::ProfinetSlave;
    const std::string original = ProfinetSlave::APP_DEFAULT_STATION_NAME;
    EXPECT_EQ(original, "valtor-zuruv-dev");
    DeviceBringUp bringUp;
    bringUp.stationName("cell-7");
    EXPECT_EQ(ProfinetSlave::APP_DEFAULT_STATION_NAME, "cell-7");
    ProfinetSlave::APP_DEFAULT_STATION_NAME = original;
}

}  // namespace
