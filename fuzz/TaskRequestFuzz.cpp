// libFuzzer harness of the task request reader: any text a client may send as
// a request goes through Task::fromString, as every task class reads its
// header there. Refusal is std::logic_error; any other escape, a sanitizer
// report or a reply that does not carry the name read back is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

#include "common/JsonParse.h"
#include "control/task/TaskControlTask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    rc::control::StopTask task;
    try {
        task.fromString(text);
    } catch (const std::logic_error&) {
        return 0;
    }
    // The reply quotes the name it read; it must be JSON holding that name.
    const std::string reply = task.toString();
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, reply.data(), reply.size()) || !doc.IsObject() || !doc.HasMember("task") ||
        !doc["task"].IsString() ||
        std::string(doc["task"].GetString(), doc["task"].GetStringLength()) != task.getName()) {
        std::abort();
    }
    return 0;
}
