#include "control/base/values/InterfaceValues.h"

namespace rc::control {

std::atomic<int> InterfaceValues::s_srci_cmd_state{0};
std::atomic<bool> InterfaceValues::s_profinet_connected{false};
std::atomic<bool> InterfaceValues::s_ethernet_connected{false};
std::atomic<int> InterfaceValues::s_eip_mode{0};
std::atomic<int> InterfaceValues::s_eip_endian{0};
std::atomic<bool> InterfaceValues::s_teach_pendant_enable{true};
std::atomic<bool> InterfaceValues::S_button{true};
std::atomic<bool> InterfaceValues::T_button{true};
std::atomic<bool> InterfaceValues::s_telerobo_enable{false};
std::atomic<bool> InterfaceValues::s_cloudstate{false};
std::atomic<bool> InterfaceValues::s_cloudstate_m{false};
std::array<std::uint16_t, 3> InterfaceValues::s_server_state{};
std::array<std::uint16_t, 3> InterfaceValues::s_client_state{};
std::recursive_mutex InterfaceValues::_active_mqtt_mutex;
OSS_Server_Para InterfaceValues::oss_server_para;
std::mutex InterfaceValues::oss_server_para_mutex;
HandTeachParam InterfaceValues::s_handteach_param;
ForceTeachParam InterfaceValues::s_forceteach_param;

std::atomic<int> TCPServerState::port2000connected{0};
std::atomic<int> TCPServerState::port2001connected{0};
std::atomic<int> TCPServerState::port2010connected{0};
std::atomic<int> TCPServerState::port2011connected{0};
std::atomic<int> TCPServerState::port2020connected{0};
std::atomic<int> TCPServerState::port9350connected{0};
std::atomic<int> TCPServerState::socket2011{0};
std::atomic<int> TCPServerState::socket9350{0};
std::atomic<bool> TCPServerState::disconnectPort2000{false};
std::atomic<bool> TCPServerState::disconnectPort2001{false};
std::atomic<bool> TCPServerState::disconnectPort9350{false};
std::atomic<std::uint8_t> TCPServerState::print_index{0};
std::string TCPServerState::print_msg;
std::mutex TCPServerState::print_mutex;
std::atomic<int> ModbusServerState::connected{1};
std::atomic<int> ModbusServerState::enabled{1};

}  // namespace rc::control
