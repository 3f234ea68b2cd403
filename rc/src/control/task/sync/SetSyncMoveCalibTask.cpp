/*
 * Parses a pose of six numbers out of a request and, when fromString has found it whole, lets run
 * install it in the process-wide state and in the project's settings.
 */
#include "control/task/sync/SetSyncMoveCalibTask.h"

#include <rapidjson/document.h>

#include "common/CartesianAxes.h"

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/RequestJson.h"

namespace rc::control {

void setSyncMoveCalibTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    // The iterative reader: nesting of any depth costs no stack.
    const rapidjson::Document& doc = json.doc();
    const bool parsed = json.parsed();
    // Numbers go to a local array first, so a list such as [1,2,3,4,5,"x"], which fails at its
    // last entry, leaves value as it was.
    std::array<double, v::common::kCartesianAxes> read{};
    bool ok = false;
    if (parsed && doc.IsObject() && doc.HasMember("req") && doc["req"].IsObject() &&
        doc["req"].HasMember("value") && doc["req"]["value"].IsArray() && doc["req"]["value"].Size() == read.size()) {
        const rapidjson::Value& list = doc["req"]["value"];
        ok = true;
        for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
            if (!list[i].IsNumber()) {
                ok = false;
                break;
            }
            read[i] = list[i].GetDouble();
        }
    }
    applyRequestHeader(header);
    if (ok) {
        value = read;
        valueGiven = true;
    }
}

void setSyncMoveCalibTask::run(void*) {
    // Tested here too, so a task run without a usable pose ends before either store is written.
    if (!valueGiven) {
        setToEnd(ParameterMismatch);
        return;
    }
    GlobalValue::s_sync_base_trans = value;
    FileSystem::getInstance()->getProjectSetting()->setSyncMoveCalib(value);
    setToEnd(Finished);
}

}  // namespace rc::control
