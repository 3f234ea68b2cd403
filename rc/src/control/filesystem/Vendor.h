#pragma once
// Vendor record ("/opt/vendor.json"): lets a machine builder set the default
// PROFINET station name. Read-only: toDom adds nothing, it is never saved.
#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class Vendor : public SerializeInterface {
public:
    void toDom(rapidjson::Document& doc) override;
    // A text "pn_default_name" replaces ProfinetSlave::APP_DEFAULT_STATION_NAME;
    // absent or of another kind, the station name stays.
    void fromDom(rapidjson::Document& doc) override;
};

}  // namespace rc::control
