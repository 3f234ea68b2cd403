#include "control/filesystem/Vendor.h"

#include "control/filesystem/DocJson.h"
#include "control/profinet/ProfinetSlave.h"

namespace rc::control {

void Vendor::toDom(rapidjson::Document&) {}

void Vendor::fromDom(rapidjson::Document& doc) {
    const rapidjson::Value* v = docjson::find(doc, "pn_default_name");
    if (v != nullptr && v->IsString()) ProfinetSlave::APP_DEFAULT_STATION_NAME = docjson::text(*v);
}

}  // namespace rc::control
