/*
 * Turns the request text of an I/O task into plain numbers, and a failed board transfer into the
 * task's error text. A task's fromString calls readFields and copies the fields it needs. Its run
 * calls raiseBoardTransferError when the board answers non-zero, and has to end the task itself
 * afterwards.
 */
#include "control/task/io/IoRequest.h"

#include <rapidjson/document.h>

#include <cstdio>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/task/RequestJson.h"
#include "control/task/Task.h"

namespace rc::control::ioreq {

namespace {

std::int32_t intKey(const rapidjson::Value& req, const char* key) {
    auto it = req.FindMember(key);
    return it != req.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
}

}  // namespace

Fields readFields(const std::string& text) {
    Fields f;
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject()) return f;
    auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) return f;
    f.type = intKey(req->value, "type");
    f.num = intKey(req->value, "num");
    f.intValue = intKey(req->value, "value");
    f.fun = intKey(req->value, "fun");
    f.mode = intKey(req->value, "mode");
    f.freq = intKey(req->value, "freq");
    f.dutyCycle = intKey(req->value, "duty_cycle");
    auto value = req->value.FindMember("value");
    // The same key also fills intValue, so the two can differ: 2.5 gives doubleValue 2.5 and
    // intValue 0, while 5 gives 5 in both.
    if (value != req->value.MemberEnd() && value->value.IsNumber()) f.doubleValue = value->value.GetDouble();
    return f;
}

void raiseBoardTransferError(Task& task, const char* title, std::uint32_t category, std::uint32_t number, int code) {
    char codeText[32];
    // The cast prints the code's bit pattern, so a code of -1 reads 0xFFFFFFFF.
    std::snprintf(codeText, sizeof codeText, "0x%X", static_cast<unsigned>(code));
    const std::string reason = Globalization::T("Communication error, ");
    const std::string codeTranslated = Globalization::T(codeText);
    char detail[256];
    std::snprintf(detail, sizeof detail, "%s,%s", reason.c_str(), codeTranslated.c_str());
    const std::string translatedTitle = Globalization::T(title);
    task.setErrorCode(
        RCError(0, category, number, translatedTitle.c_str(), detail, RCError::NONE, true, false, "", 0, false).reason());
}

}  // namespace rc::control::ioreq
