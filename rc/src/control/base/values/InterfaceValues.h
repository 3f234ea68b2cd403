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

namespace rc::control {

struct InterfaceValues {
    static std::atomic<int> s_srci_cmd_state;
    static std::atomic<bool> s_teach_pendant_enable;
    static std::atomic<bool> S_button;
    static std::atomic<bool> T_button;
    static std::atomic<bool> s_telerobo_enable;
    static std::atomic<bool> s_cloudstate;
    static std::atomic<bool> s_cloudstate_m;
    static std::array<std::uint16_t, 3> s_server_state;
    static std::array<std::uint16_t, 3> s_client_state;
    static std::recursive_mutex _active_mqtt_mutex;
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
    static std::string print_msg;
};

class ModbusServerState {
public:
    static std::atomic<int> connected;
    static std::atomic<int> enabled;
};

}  // namespace rc::control
