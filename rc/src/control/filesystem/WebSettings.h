#pragma once
// The browser servers' settings of the system settings document
// (<util>/system.json, object "web"; every key optional, a missing one keeps
// its default): the four ports and the browser origins accepted besides a
// page served by the controller itself. Plain data, read by the start-up.
#include <cstdint>
#include <string>
#include <vector>

#include "rapidjson/document.h"

namespace rc::control {

struct WebSettings {
    bool present = false;  // the file had the object (it is written back only then)
    std::uint16_t port = 7000;         // "port"
    std::uint16_t second_port = 7001;  // "second_port"
    std::uint16_t app_port = 7030;     // "app_port"
    static constexpr std::uint16_t kDefaultUploadPort = 7020;
    // "upload_port": the upload server's (written back only when not the
    // default, so that documents that never named it stay as they were).
    std::uint16_t upload_port = kDefaultUploadPort;
    // "allowed_origins": exact origin texts ("http://host:port").
    std::vector<std::string> allowed_origins;

    // Reads doc["web"]; returns false (fields read so far kept) when the
    // object or one of its keys has the wrong kind or a port is outside
    // 1..65535.
    bool read(const rapidjson::Value& doc);
    // Adds "web" to doc when the file had it.
    void write(rapidjson::Document& doc) const;
};

}  // namespace rc::control
