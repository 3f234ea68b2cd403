#include "control/filesystem/Vendor.h"

#include "control/filesystem/JsonUtil.h"

namespace rc::control {

void Vendor::toDom(rapidjson::Document&) {}

void Vendor::fromDom(rapidjson::Document& doc) {
    std::string name;
    m_has_station_name = jsonutil::string(jsonutil::member(doc, "pn_default_name"), name);
    if (m_has_station_name) m_station_name = std::move(name);
}

}  // namespace rc::control
