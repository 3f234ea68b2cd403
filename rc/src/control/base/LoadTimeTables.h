#pragma once
// Process-wide values of plain type that exist before start-up with fixed
// content. (The Base64 alphabet lives with the Base64 helpers in
// StringShellHelpers.h.)
#include <atomic>
#include <string>

namespace rc::control {

// Software version offered by the cloud's update check; read and written
// only under GlobalValue::oss_server_para_mutex (both connectors write it).
extern std::string softwareVersion;
// The project named by a cloud recovery request; empty until one arrives.
extern std::string targetRecoverProjectName;
// Last MQTT delivery token.
extern std::atomic<int> deliveredtoken;

}  // namespace rc::control
