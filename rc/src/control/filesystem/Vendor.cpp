#include "control/filesystem/Vendor.h"

#include "control/filesystem/JsonUtil.h"
#include "control/profinet/ProfinetSlave.h"

namespace rc::control {

void Vendor::toDom(rapidjson::Document&) {}

void Vendor::fromDom(rapidjson::Document& doc) {
    jsonutil::string(jsonutil::member(doc, "pn_default_name"), ProfinetSlave::APP_DEFAULT_STATION_NAME);
}

}  // namespace rc::control
