/*
 * Reads one integer from each of two JSON documents: a missing or non-integer controller type
 * keeps the old value, a version falls back to 0.
 */
#include "control/filesystem/PreInit.h"

#include "control/filesystem/JsonUtil.h"

namespace rc::control {

void PreInit::toDom(rapidjson::Document&) {}

void PreInit::fromDom(rapidjson::Document& doc) {
    const rapidjson::Value* v = jsonutil::member(doc, "controller_type");
    if (v && v->IsInt()) controller_type = v->GetInt();
}

void PdVersion::toDom(rapidjson::Document&) {}

void PdVersion::fromDom(rapidjson::Document& doc) {
    version = jsonutil::int32Or(jsonutil::member(doc, "version"), 0);
}

}  // namespace rc::control
