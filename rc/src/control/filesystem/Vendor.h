#pragma once
// Vendor record ("/opt/vendor.json"): lets a machine builder set the default
// PROFINET station name. Read-only: toDom adds nothing, it is never saved.
// The name is only data here; the start-up hands it to the PROFINET device.
#include <string>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class Vendor : public SerializeInterface {
public:
    void toDom(rapidjson::Document& doc) override;
    // A text "pn_default_name" becomes the station name; absent or of another
    // kind, the record names none (and the device keeps its own default).
    void fromDom(rapidjson::Document& doc) override;

    bool hasStationName() const { return m_has_station_name; }
    const std::string& stationName() const { return m_station_name; }

private:
    bool m_has_station_name = false;
    std::string m_station_name;
};

}  // namespace rc::control
