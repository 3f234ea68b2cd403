#pragma once
// The plain records of the project settings document (project_setting.json)
// that other parts see: the tool-board settings it mirrors, the I/O-board
// configuration it hands to the bus, the socket list, the interference zones,
// the brake-test, manual/automatic-mode and force-sensor settings.
//
// Value records without behaviour; whoever holds one owns it, copies are
// handed across threads.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/model/InterferenceZone.h"

namespace rc::control {

// The user name of one I/O channel, identified by channel kind and number.
struct IOConfigName {
    std::int32_t type = 0;
    std::int32_t num = 0;
    std::string name;
    std::string description;

    bool operator==(const IOConfigName& o) const {
        return type == o.type && num == o.num && name == o.name && description == o.description;
    }
};

// The tool (flange) board settings, in the order in which the tool-board
// operation's own copy takes them.
struct ToolBoardSetting {
    std::int32_t io_mode_in = 0;
    std::int32_t io_mode_out = 0;   // tool digital output 1
    std::int32_t io_mode_out2 = 0;  // tool digital output 2
    std::int32_t interface_mode = 0;
    std::int32_t setting_para = 0;
    std::string recipe;
    std::vector<IOConfigName> config_name;
    std::int32_t tool_button_s = 0;
    std::uint32_t led_brightness = 0;
    std::string variable_prefix;
};

// What the project settings decide of the I/O board's configuration; the
// bus side starts from the board record's defaults and sets these fields.
struct IOBoardSettings {
    static constexpr std::int32_t kDefaultBaudRate = 9600;
    std::int32_t rs485_baud_rate = kDefaultBaudRate;
    std::int32_t can_baud_rate = kDefaultBaudRate;
    std::uint16_t mot_enc_per_rotata = 0;
    std::int32_t analog_input_channel1_mode = 0;
    std::int32_t analog_input_channel2_mode = 0;
    std::int32_t analog_output_channel1_mode = 0;
    std::int32_t analog_output_channel2_mode = 0;
    std::int32_t can_data_mode = 0;
};

// One socket of the project: a client (server false) or a listening TCP
// server; recipe is the file name of its transport's recipe.
struct ProjectSocketNode {
    std::string name;
    std::string ip;
    std::int32_t port = 0;
    bool tcp = false;
    bool server = false;
    std::string recipe;

    bool operator==(const ProjectSocketNode& o) const {
        return name == o.name && ip == o.ip && port == o.port && tcp == o.tcp && server == o.server &&
               recipe == o.recipe;
    }
};

struct BrakeTestConfigParam {
    static constexpr int kJoints = v::common::kJointSlots;
    std::array<bool, kJoints> active{};
    std::array<double, kJoints> pos_range{};  // rad
    std::array<double, kJoints> pos_limit{};  // rad
    std::int32_t test_cycle = 0;              // days
};

// Element 0 of each pair applies in manual operation mode, element 1 in
// automatic mode.
struct ManualAutoModeConfig {
    std::array<double, 2> jog_speed_scale{0.25, 1.0};
    std::array<double, 2> global_speed_scale{0.25, 1.0};
    std::array<double, 2> collision_th_scale{1.0, 0.6};
    std::array<bool, 2> program_pause_stop_protect{false, false};
    std::array<bool, 2> fun_io_run_resume_program_active{true, true};
    std::array<bool, 2> fun_reg_run_resume_program_active{true, true};
};

// A force/torque sensor as the project configures it. signal_source: -1 none,
// 0 or 1 the sensor's own EtherCAT slave, 2 the recipe system-register block.
struct ForceSensorSetting {
    bool active = false;
    std::int32_t signal_source = -1;
    std::array<double, v::common::kCartesianAxes> install_coord{};  // x, y, z (m), rx, ry, rz (rad)
};

}  // namespace rc::control
