#pragma once
// Front ends: server and client states, cloud, teach pendant and its buttons,
// teleoperation, SRCI.
// Part of GlobalValue: read and written by name from every thread; scalars
// are single-word atomics, records have one writer and readers take copies.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

// Hand-guided teaching: which space is taught and how strongly each joint or
// Cartesian direction follows the hand. Scales are percentages.
struct HandTeachParam {
    static constexpr int kJoints = v::common::kJointSlots;
    static constexpr int kDirections = v::common::kCartesianAxes;
    std::int32_t active_space = 0;
    std::int32_t joint_teach_scale = 50;
    std::array<std::int32_t, kJoints> joint_teach_scale_advanced{50, 50, 50, 50, 50, 50, 50, 50, 50, 50};
    std::array<bool, kDirections> cartesian_teach_direction{};
    std::int32_t cartesian_teach_scale = 50;
    std::array<std::int32_t, kDirections> cartesian_teach_scale_advanced{50, 50, 50, 50, 50, 50};
    std::int32_t cartesian_teach_coord_type = 0;  // the jog reference frame code
    bool check_gravity = false;
};

// The object-storage parameters the cloud service announces, shared by both
// cloud connectors and the transfers. The access key and secret are
// credentials: stored here, never published or logged.
struct OSS_Server_Para {
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string endpoint;
    std::string bucketName;
    std::string objectName;  // the software package an update answer announced
};

// Force-sensor teaching: the load carried while teaching (kg, m, kg*m^2) and
// the taught point. The middle block belongs to the force control and is not
// kept in any file.
struct ForceTeachParam {
    static constexpr int kRuntimeValues = 13;
    double load_mass = 0.0;
    std::array<double, 3> load_mass_center{};
    std::array<std::array<double, 3>, 3> load_inertia{};  // row by row, symmetric
    std::array<double, kRuntimeValues> runtime{};
    std::array<double, v::common::kCartesianAxes> teach_point{};
};

struct InterfaceValues {
    static std::atomic<int> s_srci_cmd_state;
    // True while the PROFINET device exchanges cyclic data with a PLC;
    // written by the device (ProfinetSlave::is_connected), read by the
    // status publisher.
    static std::atomic<bool> s_profinet_connected;
    // The EtherNet/IP adapter's state, written by the adapter
    // (EthernetControl::s_is_connected, s_eip_mode, s_eip_endian) and read
    // by the status publisher: a scanner holds a connection; the assembly
    // layout (0 the fixed table, otherwise a project recipe); the byte
    // order of the assemblies' values (0 little-endian, otherwise big).
    static std::atomic<bool> s_ethernet_connected;
    static std::atomic<int> s_eip_mode;
    static std::atomic<int> s_eip_endian;
    static std::atomic<bool> s_teach_pendant_enable;
    static std::atomic<bool> S_button;
    static std::atomic<bool> T_button;
    static std::atomic<bool> s_telerobo_enable;
    static std::atomic<bool> s_cloudstate;
    static std::atomic<bool> s_cloudstate_m;
    static std::array<std::uint16_t, 3> s_server_state;
    static std::array<std::uint16_t, 3> s_client_state;
    static std::recursive_mutex _active_mqtt_mutex;
    // Written by the connectors' message callbacks, copied by its readers,
    // both under oss_server_para_mutex.
    static OSS_Server_Para oss_server_para;
    static std::mutex oss_server_para_mutex;
    // Started from the project settings; changed by the hand-teach and
    // force-teach tasks; saving the project settings writes them.
    static HandTeachParam s_handteach_param;
    static ForceTeachParam s_forceteach_param;
};

// Connection flags of the plain TCP ports.
class TCPServerState {
public:
    static std::atomic<int> port2000connected;
    static std::atomic<int> port2001connected;
    static std::atomic<int> port2010connected;
    static std::atomic<int> port2011connected;
    static std::atomic<int> port2020connected;
    static std::atomic<int> port9350connected;
    static std::atomic<int> socket2011;
    static std::atomic<int> socket9350;
    static std::atomic<bool> disconnectPort2000;
    static std::atomic<bool> disconnectPort2001;
    static std::atomic<bool> disconnectPort9350;
    static std::atomic<std::uint8_t> print_index;
    // The last command text; written by the command port's connection and
    // read by the user interface, both under print_mutex.
    static std::string print_msg;
    static std::mutex print_mutex;
};

class ModbusServerState {
public:
    static std::atomic<int> connected;
    static std::atomic<int> enabled;
};

}  // namespace rc::control
