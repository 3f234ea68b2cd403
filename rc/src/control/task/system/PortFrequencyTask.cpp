#include "control/task/system/PortFrequencyTask.h"

#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RequestJson.h"

namespace rc::control {

void SetPortFrequencyTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject())
        throw std::logic_error("setPortFrequency: request is not a JSON object");
    const auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) throw std::logic_error("setPortFrequency: no \"req\" object");
    const auto f = req->value.FindMember("freq");
    if (f == req->value.MemberEnd() || !f->value.IsInt())
        throw std::logic_error("setPortFrequency: \"freq\" is not an int");
    applyRequestHeader(header);
    freq = f->value.GetInt();
}

void SetPortFrequencyTask::run(void*) {
    if (freq < kMinFrequency || freq > kMaxFrequency) {
        setErrorCode("\"freq\" outside " + std::to_string(kMinFrequency) + " to " + std::to_string(kMaxFrequency) +
                     " Hz");
        setToEnd(ParameterMismatch);
        return;
    }
    relaxedStore(GlobalValue::s_data_robot.port2001Frequency, freq);
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    if (const std::shared_ptr<SystemSetting> system = fs ? fs->getSystemSetting() : nullptr) system->saveToFile();
    setToEnd(Finished);
}

}  // namespace rc::control
