// The start-up side of the document load: what the documents hand to the
// devices once the start-up has registered itself on the file system.
#include "control/startup/DeviceBringUp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/control/io/TcpControl.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyModelParams5in1.h"
#include "busdevice/control/safety/SafetyModelParamsOld.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/EAxis_402.h"
#include "busdevice/image/IOBoard.h"
#include "busdevice/image/ReduceBoard.h"
#include "busdevice/image/SafetyBoard.h"
#include "busdevice/image/SafetyBoard5in1.h"
#include "busdevice/image/TcpBoard.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/model/EAxisScheme.h"
#include "control/model/RobotModel.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/startup/ToolBoardOperation.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using rc::control::DeviceBringUp;
using rc::control::FileSystem;
using rc::control::GlobalValue;

using rc::control::test::drainErrors;

TEST(DeviceBringUp, ToolBoardOperationIsCreatedEmptyAndItsRecipeSwitchFailsCleanly) {
    brix::test::TempDir home{"bringup"};
    auto fs = FileSystem::getInstance();
    fs->setParentPath(home.path());
    fs->setDocumentLinks(std::make_shared<DeviceBringUp>());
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
    EXPECT_EQ(drainErrors().size(), 0u);

    // A later hand-off replaces the object; the process keeps exactly one.
    fs->handOffToolBoardOperation();
    EXPECT_NE(GlobalValue::s_toolboard_operation, op);
    GlobalValue::s_toolboard_operation.reset();
    fs->setDocumentLinks(nullptr);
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

// A bus control over boards with no hardware behind them, published as the
// process' bus control for one test.
class DeviceBringUpBus : public ::testing::Test {
protected:
    void publish(std::vector<v::busdevice::EcSlave*> slaves) {
        bus = std::make_unique<v::busdevice::BusControl>(slaves, v::busdevice::BusControl::kArmCycleTime);
        GlobalValue::s_buscontrol = bus.get();
    }
    void TearDown() override { GlobalValue::s_buscontrol = nullptr; }

    v::busdevice::SafetyBoard legacyBoard{0, v::busdevice::SafetyBoard::kDeviceName};
    v::busdevice::SafetyBoard5in1 board5in1{0, v::busdevice::SafetyBoard5in1::kDeviceName};
    v::busdevice::IOBoard io1{0, v::busdevice::IOBoard::kDeviceName};
    v::busdevice::IOBoard io2{0, v::busdevice::IOBoard::kDeviceName};
    std::unique_ptr<v::busdevice::BusControl> bus;
    DeviceBringUp bringUp;
};

TEST_F(DeviceBringUpBus, ProjectIoConfigurationReachesTheFirstIoBoardOnly) {
    publish({&io1, &io2});
    rc::control::IOBoardSettings s;
    s.rs485_baud_rate = 115200;
    s.can_baud_rate = 500000;
    s.mot_enc_per_rotata = 2500;
    s.analog_input_channel1_mode = 1;
    s.analog_input_channel2_mode = 2;
    s.analog_output_channel1_mode = 3;
    s.analog_output_channel2_mode = 4;
    s.can_data_mode = 5;
    bringUp.ioBoardConfig(s);

    const auto& c = bus->io_controls[0]->config_params;
    EXPECT_EQ(c.rs485_baud_rate.value, 115200u);
    EXPECT_EQ(c.can_baud_rate.value, 500000u);
    EXPECT_EQ(c.mot_enc_per_rotata, 2500);
    EXPECT_EQ(c.analog_input_channel1_mode, 1);
    EXPECT_EQ(c.analog_input_channel2_mode, 2);
    EXPECT_EQ(c.analog_output_channel1_mode, 3);
    EXPECT_EQ(c.analog_output_channel2_mode, 4);
    EXPECT_EQ(c.can_data_mode, 5);
    // What the project does not decide keeps the board record's defaults:
    // pulse frequency 10, duty cycle 50, no supply limits.
    EXPECT_EQ(c.digital_outputs_pulse_freq, 10);
    EXPECT_EQ(c.digital_outputs_duty_cycle, 50);
    EXPECT_EQ(c.over_voltage_48v, 0);

    const auto& other = bus->io_controls[1]->config_params;
    EXPECT_EQ(other.rs485_baud_rate.value, 9600u);
    EXPECT_EQ(other.mot_enc_per_rotata, 0);
}

TEST_F(DeviceBringUpBus, ToolBoardSettingsReplaceTheOperationsCopy) {
    rc::control::ToolBoardSetting s;
    s.io_mode_in = 1;
    s.io_mode_out = 2;
    s.io_mode_out2 = 3;
    s.interface_mode = 1;
    s.setting_para = 4;
    s.recipe = "grip.json";
    s.config_name = {{0, 1, "clamp", "jaw closed"}, {1, 2, "vac", ""}};
    s.tool_button_s = 6;
    s.led_brightness = 80;
    s.variable_prefix = "tool";

    GlobalValue::s_toolboard_operation.reset();
    EXPECT_NO_THROW(bringUp.toolBoardConfig(s)) << "no operation yet: nothing to write";

    bringUp.toolBoardOperation();
    auto op = GlobalValue::s_toolboard_operation;
    ASSERT_TRUE(op);
    op->config.config_name.push_back({9, 9, "stale", "from an earlier load"});
    bringUp.toolBoardConfig(s);
    EXPECT_EQ(op->config.io_mode_in, 1);
    EXPECT_EQ(op->config.output_mode.first, 2);
    EXPECT_EQ(op->config.output_mode.second, 3);
    EXPECT_EQ(op->config.interface_mode, 1);
    EXPECT_EQ(op->config.setting_para, 4);
    EXPECT_EQ(op->config.recipe, "grip.json");
    ASSERT_EQ(op->config.config_name.size(), 2u);
    EXPECT_EQ(op->config.config_name[0].type, 0);
    EXPECT_EQ(op->config.config_name[0].num, 1);
    EXPECT_EQ(op->config.config_name[0].name, "clamp");
    EXPECT_EQ(op->config.config_name[0].description, "jaw closed");
    EXPECT_EQ(op->config.config_name[1].name, "vac");
    EXPECT_EQ(op->config.tool_button_s, 6);
    EXPECT_EQ(op->config.led_brightness, 80u);
    EXPECT_EQ(op->config.variable_prefix, "tool");
    GlobalValue::s_toolboard_operation.reset();
}

// The legacy record as a test changes it: one value in each part the packing
// carries.
v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam changedRecord() {
    v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam r;
    r.tcp_xyz[1] = {0.01, 0.02, 0.15};
    r.plane_param[2] = {0.0, 0.0, 1.0, -0.5, 0.0};
    r.reduce_mode_input = 3;
    r.normal_monitor.max_tcp_speed = 1.2;
    r.reduce_monitor.max_power = 80.0;
    return r;
}

// The saved record becomes the legacy board's parameter set at start-up,
// packed, so that its checksum is the CRC power-on compares with.
TEST_F(DeviceBringUpBus, LegacyBoardTakesTheSavedRecordPacked) {
    publish({&legacyBoard, &io1});
    v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam saved;
    saved.checksum = 1234;  // what the file said; the packing recomputes it
    bringUp.safetyFunctionParams(saved);

    auto params = bringUp.legacySafetyParams();
    ASSERT_TRUE(params);
    // CRC-16 (0xAC9A) of the default record's 143 words, computed outside
    // this program.
    constexpr std::int32_t kDefaultRecordCrc = 0xD420;
    EXPECT_EQ(params->getSafetyConfigParams().checksum, kDefaultRecordCrc);
    EXPECT_EQ(params->getSafetyCrcParams()[v::busdevice::SafetyFunctionParamsOld::kChecksumWord],
              kDefaultRecordCrc * 10000);
    auto* control = dynamic_cast<v::busdevice::SafetyControlOld*>(bus->safety_controls[0]);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->configCopy().checksum, kDefaultRecordCrc);
}

// Download, read-back, ROM write and apply on the legacy board; without
// hardware every board step succeeds at once.
TEST_F(DeviceBringUpBus, LegacyConfigurationStepsGoThroughTheFirstSafetyControl) {
    publish({&legacyBoard});
    bringUp.safetyFunctionParams({});
    auto* control = dynamic_cast<v::busdevice::SafetyControlOld*>(bus->safety_controls[0]);
    ASSERT_NE(control, nullptr);

    const auto request = changedRecord();
    ASSERT_EQ(bringUp.safetyConfigDownload(request), 0);
    EXPECT_DOUBLE_EQ(control->configCopy().reduce_monitor.max_power, 80.0) << "the request is the set in force";

    v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam back;
    ASSERT_EQ(bringUp.safetyConfigUpload(back), 0);
    // The board's words carry fixed-point values: equal to well below their
    // resolution.
    constexpr double kWordResolution = 1e-4;
    for (std::size_t k = 0; k < request.tcp_xyz[1].size(); ++k)
        EXPECT_NEAR(back.tcp_xyz[1][k], request.tcp_xyz[1][k], kWordResolution / 10) << k;
    for (std::size_t k = 0; k < request.plane_param[2].size(); ++k)
        EXPECT_NEAR(back.plane_param[2][k], request.plane_param[2][k], kWordResolution / 10) << k;
    EXPECT_EQ(back.reduce_mode_input, 3u);
    EXPECT_NEAR(back.normal_monitor.max_tcp_speed, 1.2, kWordResolution / 10);
    EXPECT_NEAR(back.reduce_monitor.max_power, 80.0, kWordResolution / 10);
    EXPECT_NE(back.checksum, 0);
    EXPECT_NE(back.checksum, 0xD420) << "the read-back carries the CRC of the changed record";

    EXPECT_EQ(bringUp.safetyRomWritten(), 1);

    // After the write the saved record is the set the control works with.
    bringUp.safetyConfigApplied({});
    EXPECT_DOUBLE_EQ(control->configCopy().reduce_monitor.max_power,
                     v::busdevice::SafetyFunctionParamsOld::SafetyMonitorParam{}.max_power);
    EXPECT_EQ(control->configCopy().checksum, 0xD420);
    EXPECT_EQ(bringUp.legacySafetyParams()->getSafetyConfigParams().checksum, 0xD420);
}

// Only version 1 of the power-board record hands the operating mode to the
// user interface, on the first safety control.
TEST_F(DeviceBringUpBus, PowerBoardVersionOneGivesTheUiTheSafetyOperatingMode) {
    publish({&legacyBoard});
    v::busdevice::SafetyControl* control = bus->safety_controls[0];
    ASSERT_NE(control, nullptr);
    for (int version : {0, 2}) {
        bringUp.finish(version);
        EXPECT_FALSE(control->getPdUIOpMode()) << version;
    }
    bringUp.finish(1);
    EXPECT_TRUE(control->getPdUIOpMode());
}

// Where the legacy board is not the first safety control, or there is no
// bus control, nothing is sent and the steps say so.
TEST_F(DeviceBringUpBus, LegacyStepsWithoutALegacyBoardAreNotAvailable) {
    struct Case {
        const char* label;
        std::vector<v::busdevice::EcSlave*> slaves;
        bool publishBus;
    };
    const Case cases[] = {
        {"no bus control", {}, false},
        {"bus without a safety board", {&io1}, true},
        {"5-in-1 board first", {&board5in1, &legacyBoard}, true},
    };
    constexpr int kNotAvailable = rc::control::DocumentLinks::kNotAvailable;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceBringUp fresh;
        GlobalValue::s_buscontrol = nullptr;
        if (c.publishBus) publish(c.slaves);
        fresh.safetyFunctionParams(changedRecord());
        EXPECT_EQ(fresh.safetyConfigDownload(changedRecord()), kNotAvailable);
        v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam back;
        back.reduce_mode_input = 42;
        EXPECT_EQ(fresh.safetyConfigUpload(back), kNotAvailable);
        EXPECT_EQ(back.reduce_mode_input, 42u) << "untouched";
        EXPECT_EQ(fresh.safetyRomWritten(), kNotAvailable);
        fresh.safetyConfigApplied(changedRecord());
        EXPECT_FALSE(fresh.legacySafetyParams());
        rc::control::IOBoardSettings io;
        EXPECT_NO_THROW(fresh.ioBoardConfig(io));
    }
}

// The arm cycle's monitors read the loaded record through the robot model:
// the model holds the very set the board control holds, so a later applied
// record reaches them too.
TEST_F(DeviceBringUpBus, LegacySetIsLinkedIntoTheRobotModel) {
    rc::control::RobotModel model;
    rc::control::RobotModel* previous = GlobalValue::s_robot_model.exchange(&model);
    publish({&legacyBoard});
    bringUp.safetyFunctionParams(changedRecord());
    auto params = bringUp.legacySafetyParams();
    ASSERT_TRUE(params);
    EXPECT_EQ(model.safetyParams.get(), params.get());
    auto* linked = dynamic_cast<v::busdevice::SafetyFunctionParamsOld*>(model.safetyParams.get());
    ASSERT_NE(linked, nullptr);
    EXPECT_DOUBLE_EQ(linked->getSafetyConfigParams().normal_monitor.max_tcp_speed, 1.2);

    v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam applied = changedRecord();
    applied.normal_monitor.max_tcp_speed = 0.9;
    bringUp.safetyConfigApplied(applied);
    EXPECT_EQ(model.safetyParams.get(), params.get());
    EXPECT_DOUBLE_EQ(linked->getSafetyConfigParams().normal_monitor.max_tcp_speed, 0.9);
    GlobalValue::s_robot_model = previous;
}

// The five-in-one document's saved record becomes the 5-in-1 board's set,
// applied and ready, packed; the arm cycle's monitors read the applied one
// through the robot model, its CRC included.
TEST_F(DeviceBringUpBus, FiveInOneSetIsPackedAndLinkedIntoTheRobotModel) {
    rc::control::RobotModel model;
    rc::control::RobotModel* previous = GlobalValue::s_robot_model.exchange(&model);
    publish({&board5in1, &io1});
    v::busdevice::SafetyFunctionParams5in1::SafetyConfigParam saved;
    saved.tcp_speed.normal = 1.5;
    saved.joint_speed[2].reduce = 0.4;
    saved.base_pose[2] = 0.25;
    saved.checksum = 51395;  // what the file said; the packing recomputes it
    bringUp.safetyFunctionParams5in1(saved);
    auto* linked = dynamic_cast<v::busdevice::SafetyFunctionParams5in1*>(model.safetyParams.get());
    ASSERT_NE(linked, nullptr);
    const auto& applied = linked->getSafetyConfigParams();
    EXPECT_DOUBLE_EQ(applied.tcp_speed.normal, 1.5);
    EXPECT_DOUBLE_EQ(applied.joint_speed[2].reduce, 0.4);
    EXPECT_DOUBLE_EQ(applied.base_pose[2], 0.25);
    EXPECT_EQ(applied.checksum, linked->getSafetyConfigParamsReady().checksum);
    EXPECT_EQ(applied.checksum, linked->getSafetyCrcParams()[v::busdevice::SafetyFunctionParams5in1::kChecksumWord]);
    EXPECT_NE(applied.checksum, 51395);
    // The words carry the values (x 10000): the TCP speed's normal limit.
    EXPECT_EQ(linked->getSafetyCrcParams()[217], 15000);
    // A second load keeps the one linked set.
    bringUp.safetyFunctionParams5in1(saved);
    EXPECT_EQ(model.safetyParams.get(), linked);
    GlobalValue::s_robot_model = previous;
}

// Joint i's servo list and key parameters go to the i-th joint drive; a
// joint the bus has no drive for is skipped.
TEST_F(DeviceBringUpBus, ServoListsReachTheJointDrivesInJointOrder) {
    v::busdevice::Axis joint1{v::busdevice::NameMapDriver::AxisType, "joint1", 1};
    v::busdevice::Axis joint2{v::busdevice::NameMapDriver::AxisType, "joint2", 2};
    publish({&legacyBoard, &joint1, &joint2});
    ASSERT_EQ(bus->axis_controls.size(), 2u);

    rc::control::WorkcellDevice device;
    for (int i = 0; i < 3; ++i) {
        auto joint = std::make_shared<rc::control::WorkcellJoint>();
        joint->servo_list = {{"kp", 10 + i, 6, 1.5f + static_cast<float>(i)}, {"free", -1, 0, 0.0f}};
        joint->servo_key_param.value[v::busdevice::AxisControl::ServoKeyParam::kPositionLoopIndex] = 100.0 + i;
        device.joint_list.push_back(joint);
    }
    bringUp.servoParams(device);

    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& list = bus->axis_controls[i]->servoParamList();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].id, 10 + static_cast<int>(i));
        EXPECT_EQ(list[0].qfmt, 6);
        EXPECT_FLOAT_EQ(list[0].value, 1.5f + static_cast<float>(i));
        EXPECT_EQ(list[1].id, -1);
        EXPECT_DOUBLE_EQ(bus->axis_controls[i]
                             ->getServoKeyParams()
                             .value[v::busdevice::AxisControl::ServoKeyParam::kPositionLoopIndex],
                         100.0 + static_cast<double>(i));
    }
    // Without a bus control the hand-off only says so.
    GlobalValue::s_buscontrol = nullptr;
    EXPECT_NO_THROW(bringUp.servoParams(device));
}

// A robot model with one recognisable value in every group the board image
// carries. The values are exact in binary, so their packed words are exact.
void fillForTheSafetyBoard(rc::control::RobotModel& model) {
    model.dhNominal[1] = {0.25, 1.5, 0.5, 0.0};
    model.dhCalibrationDelta[1] = {0.125, 0.0, 0.0, -0.25};
    model.dhNominal[6] = {0.0, 0.0, 0.0625, 0.0};
    model.primaryEncoder[0].bias = 0.5;
    model.links[0].mass = 4.0;
    model.links[2].tensor(0, 1) = 0.25;
    model.links[2].cog[2] = -0.125;
    model.motionPara.collision_para.joint_collision_th[0] = 0.5;
    model.joints[0].ratedTorque = 40.0;
    model.motor[0].kt = 0.5;
    model.joints[0].ratio = 100.0;
    model.motor[0].ratedCurrent = 4.0;
    model.jointDynamics[0].rotorInertia = 0.0001;
    model.jointDynamics[0].fricCoe.c[0] = 2.5;
    model.jointDynamics[0].fricCoe.c[3] = 0.0000123;
}

// The board of the bus decides the model's format; the control then holds a
// model it can download (without one the download reports no parameters).
TEST_F(DeviceBringUpBus, SafetyModelFollowsTheBoardGeneration) {
    v::busdevice::ReduceBoard reduceBoard{0, "reduceboard"};
    struct Case {
        const char* label;
        v::busdevice::EcSlave* board;
        bool fiveInOne;
    };
    const Case cases[] = {
        {"legacy board", &legacyBoard, false},
        {"5-in-1 board", &board5in1, true},
        {"reduced controller", &reduceBoard, true},
    };
    rc::control::RobotModel model;
    fillForTheSafetyBoard(model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceBringUp fresh;
        publish({c.board});
        v::busdevice::SafetyControl* control = bus->firstSafetyControl();
        ASSERT_NE(control, nullptr);
        fresh.safetyModelParams(model);
        const v::busdevice::SafetyModelParams* attached = fresh.attachedSafetyModel();
        ASSERT_NE(attached, nullptr);
        EXPECT_EQ(control->safetyModelParamDownload(), 0) << "unbound board: packed, nothing sent";
        if (!c.fiveInOne) {
            auto* old = dynamic_cast<const v::busdevice::SafetyModelParamsOld*>(attached);
            ASSERT_NE(old, nullptr);
            const auto& w = old->image();
            EXPECT_EQ(w[0], 3750) << "link 1's calibrated a";
            EXPECT_EQ(w[1], 15000);
            EXPECT_EQ(w[2], 5000);
            EXPECT_EQ(w[3], -2500);
            EXPECT_EQ(w[4 * 5 + 2], 625) << "link 6's d";
            EXPECT_EQ(w[28], -5000) << "joint 1's zero offset, negated";
            continue;
        }
        auto* full = dynamic_cast<const v::busdevice::SafetyModelParams5in1*>(attached);
        ASSERT_NE(full, nullptr);
        using W = v::busdevice::SafetyModelParams5in1;
        const auto& w = full->image();
        EXPECT_EQ(w[W::kEditionWord], 1) << "edition 1";
        EXPECT_EQ(w[W::kDhWord], 3750);
        EXPECT_EQ(w[W::kDhWord + 3], -2500);
        EXPECT_EQ(w[W::kDhWord + 4 * 5 + 2], 625);
        EXPECT_EQ(w[W::kDhWord + 4 * 6 + 2], 0) << "the arm has no seventh link";
        EXPECT_EQ(w[W::kBiasWord], -5000);
        EXPECT_EQ(w[W::kLinkWord], 40000) << "the base's mass";
        EXPECT_EQ(w[W::kLinkWord + 2 * W::kLinkWords + 6], -1250) << "link 2's centre of mass z";
        EXPECT_EQ(w[W::kLinkWord + 2 * W::kLinkWords + 8], 2500) << "link 2's inertia xy";
        // 0.5 x 40 N m / 10 = 2.
        EXPECT_EQ(w[W::kProductWord], 20000);
        // 1000 / (0.5 x 100 x 4) = 5.
        EXPECT_EQ(w[W::kTorqueFactorWord], 50000);
        EXPECT_EQ(w[W::kMotorInertiaWord], 1);
        EXPECT_EQ(w[W::kFcWord], 25000);
        EXPECT_EQ(w[W::kFvvvWord], 12);
    }
    // Without a safety board, or without a bus, nothing is attached.
    publish({&io1});
    DeviceBringUp noBoard;
    noBoard.safetyModelParams(model);
    EXPECT_EQ(noBoard.attachedSafetyModel(), nullptr);
    GlobalValue::s_buscontrol = nullptr;
    DeviceBringUp none;
    none.safetyModelParams(model);
    EXPECT_EQ(none.attachedSafetyModel(), nullptr);
}

// Each external axis takes the parameters stored under its own name; an axis
// the document does not name takes the defaults.
TEST_F(DeviceBringUpBus, ExternalAxesTakeTheirParametersByName) {
    v::busdevice::EAxis_402 track{v::busdevice::NameMapDriver::EAxis402Type, "eaxis_track", 1};
    v::busdevice::EAxis_402 turn{v::busdevice::NameMapDriver::EAxis402Type, "eaxis_turn", 2};
    publish({&track, &turn});
    ASSERT_EQ(bus->eaxis_controls.size(), 2u);

    rc::control::EAxisConfig config;
    v::busdevice::EAxisControl::EAxisParam rotary;
    rotary.type = 1;
    rotary.max_velo = 0.5;
    rotary.ref_velo = 0.75;
    rotary.encoder_resolution = 524288;
    config.modifyEAxisParam("eaxis_turn", rotary);
    bringUp.eaxisParams(config);

    const auto& trackParam = bus->eaxis_controls[0]->getEAxisParam();
    EXPECT_EQ(trackParam.type, 0);
    EXPECT_DOUBLE_EQ(trackParam.ref_velo, 1.0);
    const auto& turnParam = bus->eaxis_controls[1]->getEAxisParam();
    EXPECT_EQ(turnParam.type, 1);
    EXPECT_DOUBLE_EQ(turnParam.ref_velo, 0.75);
    // 5 degrees in radians, larger than a tenth of 0.5.
    EXPECT_NEAR(turnParam.derivedVelo, 0.0872664626, 1e-9);
}

// The scheme document's records become the configured schemes, bound to the
// bus's axes by name; the axes left over get virtual schemes at the end of
// the load.
TEST_F(DeviceBringUpBus, ExternalAxisSchemesComeFromTheDocumentByAxisName) {
    v::busdevice::EAxis_402 track{v::busdevice::NameMapDriver::EAxis402Type, "eaxis_track", 1};
    v::busdevice::EAxis_402 turn{v::busdevice::NameMapDriver::EAxis402Type, "eaxis_turn", 2};
    publish({&track, &turn});
    rc::control::EAxisConfig axes;
    v::busdevice::EAxisControl::EAxisParam rotary;
    rotary.type = 1;
    axes.modifyEAxisParam("eaxis_turn", rotary);
    bringUp.eaxisParams(axes);

    rc::control::EAxisSchemeConfig schemes;
    rc::control::EAxisScheme::EAxisSchemeParam table;
    table.type = 1;
    table.axis_name = {"eaxis_turn", "", ""};
    table.install = 0;
    (void)schemes.addEAxisSchemeParam("table", table);
    bringUp.eaxisSchemes(schemes);
    ASSERT_EQ(GlobalValue::s_eaxis_scheme_vec.size(), 1u);
    const rc::control::EAxisScheme& scheme = *GlobalValue::s_eaxis_scheme_vec[0];
    EXPECT_EQ(scheme.getEAxisSchemeName(), "table");
    EXPECT_TRUE(scheme.getEAxisSchemeValidState());
    EXPECT_EQ(scheme.getEAxisSchemeDof(), 1);
    EXPECT_EQ(scheme.getEAxis(0), bus->eaxis_controls[1]);

    bringUp.finish(0);
    ASSERT_EQ(GlobalValue::s_virtual_eaxis_scheme.size(), 1u);
    EXPECT_EQ(GlobalValue::s_virtual_eaxis_scheme[0]->getEAxisSchemeName(), "virtual_eaxis_track_scheme");
    GlobalValue::s_eaxis_scheme_vec.clear();
    GlobalValue::s_virtual_eaxis_scheme.clear();
}

// The tool-board operation works through the bus's tool board: the settings
// and the LED code reach its control, and without hardware every board step
// succeeds at once.
TEST_F(DeviceBringUpBus, ToolBoardOperationIsPluggedIntoTheBusToolBoard) {
    v::busdevice::TcpBoard tool{0, v::busdevice::TcpBoard::kDeviceName};
    v::busdevice::TcpBoard second{1, v::busdevice::TcpBoard::kDeviceName};
    publish({&legacyBoard, &io1, &tool, &second});
    ASSERT_FALSE(bus->tcp_controls.empty());
    bringUp.toolBoardOperation();
    auto op = GlobalValue::s_toolboard_operation;
    ASSERT_TRUE(op);
    ASSERT_NE(op->control, nullptr);
    ASSERT_NE(op->slave, nullptr);
    op->config.interface_mode = 1;
    op->config.setting_para = 3;
    EXPECT_EQ(op->downloadConfigParam(), 0);

    const int robotBefore = GlobalValue::s_state_robot.load();
    const int safetyBefore = GlobalValue::s_state_safety.load();
    GlobalValue::s_state_robot = 5;   // Disable
    GlobalValue::s_state_safety = 9;  // Stop0
    op->ledLightAction(nullptr);
    EXPECT_EQ(bus->tcp_controls[0]->led_light, v::busdevice::TcpControl::kLedStopped);
    GlobalValue::s_state_robot = 4;  // Poweroff
    GlobalValue::s_state_safety = 0;
    op->ledLightAction(nullptr);
    EXPECT_EQ(bus->tcp_controls[0]->led_light, v::busdevice::TcpControl::kLedOff);
    GlobalValue::s_state_robot = robotBefore;
    GlobalValue::s_state_safety = safetyBefore;
    EXPECT_EQ(op->uploadRobotFile(), 0) << "an unbound board moves no file";

    // Once the bus is released the operation no longer reaches it.
    bringUp.releaseBus();
    EXPECT_EQ(op->control, nullptr);
    EXPECT_EQ(op->slave, nullptr);
    GlobalValue::s_toolboard_operation.reset();
}

// The bus itself: the state manager at the load's first step, its files, the
// bus control over the master's slaves, released in reverse order. The files
// are the simulated arm's of the home template: a safety board, six joint
// drives, an I/O board and a tool board.
class DeviceBringUpEtherCAT : public ::testing::Test {
protected:
    static std::string templateFile(const std::string& name) {
        return std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/" + name;
    }
    void SetUp() override {
        previousHome_ = FileSystem::getInstance()->getParentPath();
        FileSystem::getInstance()->setParentPath(home.path());
    }
    void TearDown() override {
        GlobalValue::s_buscontrol = nullptr;
        GlobalValue::s_ecmanager.store(nullptr);
        FileSystem::getInstance()->setParentPath(previousHome_);
    }

    static constexpr std::size_t kTemplateDevices = 9;
    static constexpr std::size_t kTemplateJoints = 6;
    brix::test::TempDir home{"bringup-bus"};

private:
    std::string previousHome_;
};

TEST_F(DeviceBringUpEtherCAT, TheBusStepsWithoutAStateManagerMakeNothing) {
    DeviceBringUp bringUp;
    EXPECT_NO_THROW(bringUp.ecFiles(templateFile("SIM6/name_map.xml"), templateFile("SIM6/eni.xml"),
                                    templateFile("PropertyFile.cpf")));
    bringUp.busControl();
    EXPECT_NO_THROW(bringUp.finish(1));
    EXPECT_EQ(GlobalValue::s_ecmanager.load(), nullptr);
    EXPECT_EQ(GlobalValue::s_buscontrol, nullptr);
}

TEST_F(DeviceBringUpEtherCAT, StateManagerAndBusControlAreMadeOnceAndReleasedInReverse) {
    struct Case {
        const char* name;
        std::string nameMap, eni, settings;
        std::size_t slaves, joints, safetyBoards, ioBoards;
    } const cases[] = {
        {"home template", templateFile("SIM6/name_map.xml"), templateFile("SIM6/eni.xml"),
         templateFile("PropertyFile.cpf"), kTemplateDevices, kTemplateJoints, 1, 1},
        // Unreadable files leave the bus without slaves; the load goes on.
        {"files missing", home.file("none/name_map.xml"), home.file("none/eni.xml"), home.file("none/p.cpf"), 0, 0,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBringUp bringUp;
        bringUp.ecManager();
        rc::control::EcManager* manager = GlobalValue::s_ecmanager.load();
        ASSERT_NE(manager, nullptr);
        bringUp.ecManager();
        EXPECT_EQ(GlobalValue::s_ecmanager.load(), manager) << "the first one stays";

        EXPECT_NO_THROW(bringUp.ecFiles(c.nameMap, c.eni, c.settings));
        EXPECT_EQ(manager->slaveList().size(), c.slaves);

        bringUp.busControl();
        v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(bus->slaves.size(), c.slaves);
        EXPECT_EQ(bus->axis_controls.size(), c.joints);
        EXPECT_EQ(bus->safety_controls.size(), c.safetyBoards);
        EXPECT_EQ(bus->io_controls.size(), c.ioBoards);
        bringUp.busControl();
        EXPECT_EQ(GlobalValue::s_buscontrol, bus) << "the first one stays";
        EXPECT_NO_THROW(bringUp.finish(0));

        bringUp.releaseBus();
        EXPECT_EQ(GlobalValue::s_buscontrol, nullptr);
        EXPECT_EQ(GlobalValue::s_ecmanager.load(), nullptr);
        EXPECT_NO_THROW(bringUp.releaseBus());
    }
}

// The simulated safety board starts with the project's set, written once
// when the document is handed to the bus: it answers the read-back of the
// checksum power-on compares, and a later hand-off (another project loaded)
// does not rewrite it behind the user's back.
TEST_F(DeviceBringUpEtherCAT, SimulatedSafetyBoardStartsWithTheDocumentsSet) {
    DeviceBringUp bringUp;
    bringUp.ecManager();
    EXPECT_NO_THROW(bringUp.ecFiles(templateFile("SIM6/name_map.xml"), templateFile("SIM6/eni.xml"),
                                    templateFile("PropertyFile.cpf")));
    bringUp.busControl();
    rc::control::EcManager* manager = GlobalValue::s_ecmanager.load();
    ASSERT_NE(manager, nullptr);
    v::busdevice::SimDeviceBus* devices = manager->master().simulatedDevices();
    ASSERT_NE(devices, nullptr);
    v::busdevice::SimSafetyBoard* board = devices->safetyBoard();
    ASSERT_NE(board, nullptr);
    ASSERT_FALSE(board->holdsFunctionParameters());

    bringUp.safetyFunctionParams({});
    EXPECT_TRUE(board->holdsFunctionParameters());
    // The older board's checksum object (0x8005:24) reads back the CRC-16
    // (0xAC9A) of the default record's 143 words, computed outside this
    // program.
    constexpr std::uint32_t kDefaultRecordCrc = 0xD420;
    std::uint32_t crc = 0;
    ASSERT_TRUE(board->sdoUpload(0x8005, 24, crc));
    EXPECT_EQ(crc, kDefaultRecordCrc);

    v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam other;
    other.normal_monitor.max_tcp_speed = 1.2;
    bringUp.safetyFunctionParams(other);
    ASSERT_TRUE(board->sdoUpload(0x8005, 24, crc));
    EXPECT_EQ(crc, kDefaultRecordCrc) << "seeded once";
    bringUp.releaseBus();
}

// A bring-up that goes without being released withdraws only what it
// published itself.
TEST_F(DeviceBringUpEtherCAT, DestructionWithdrawsOnlyItsOwnBus) {
    {
        DeviceBringUp bringUp;
        bringUp.ecManager();
        bringUp.busControl();
        ASSERT_NE(GlobalValue::s_buscontrol, nullptr);
    }
    EXPECT_EQ(GlobalValue::s_buscontrol, nullptr);
    EXPECT_EQ(GlobalValue::s_ecmanager.load(), nullptr);

    v::busdevice::BusControl other({}, v::busdevice::BusControl::kArmCycleTime);
    GlobalValue::s_buscontrol = &other;
    { DeviceBringUp documentsOnly; }
    EXPECT_EQ(GlobalValue::s_buscontrol, &other);
}

}}  // namespace BRIX_UNITY_ID, namespace
