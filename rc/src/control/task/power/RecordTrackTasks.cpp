#include "control/task/power/RecordTrackTasks.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <utility>

#include <rapidjson/document.h>

#include "common/JsonParse.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/Path_Recorder.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/task/DescribeText.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/power/RecordTrackOperations.h"

namespace rc::control {

namespace {

constexpr std::size_t kNumberTextSize = 16;
constexpr const char* kNameRefused = "track name outside the project's replay folder";
constexpr const char* kRecordNotStarted = "track recording not started";

// The request's "req" object read with the move requests' readers; a
// request without one has no name and is refused.
void readReq(const std::string& text, const char* task, const std::function<void(const MoveRequest&)>& read) {
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.value() == nullptr) throw std::logic_error(std::string(task) + ": no \"req\" object");
        read(req);
    });
}

std::string optionalText(const MoveRequest& req, const char* key) { return req.has(key) ? req.text(key) : ""; }

// "<prefix>:value{name:..,mode:..,tool:..,wobj:..}"
std::string describe(const char* prefix, const std::string& name, std::int32_t mode, const std::string& tool,
                     const std::string& wobj) {
    char modeText[kNumberTextSize];
    std::snprintf(modeText, sizeof modeText, "%d", mode);
    return std::string(prefix) + ":value{name:" + describetext::shown(name) + ",mode:" + modeText +
           ",tool:" + describetext::shown(tool) + ",wobj:" + describetext::shown(wobj) + "}";
}

// Returns the record's reason, which the task answers with.
std::string raiseParseError(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string title = Globalization::T("File parse error");
    const std::string detail = Globalization::T("parse ") + file + Globalization::T(" file fail");
    return RCError(0, GetRecordTrackParamsTask::kParseErrorCategory, GetRecordTrackParamsTask::kParseError,
                   title.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0, false)
        .reason();
}

}  // namespace

// ---- start

std::string StartRecordTrackTask::getDescribe() { return describe("StartRecordTrackTask", name, mode, tool, wobj); }

void StartRecordTrackTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName;
    std::int32_t readMode = 0;
    std::string readTool;
    std::string readWobj;
    float readInterval = kDefaultInterval;
    readReq(text, "startRecordTrack", [&](const MoveRequest& req) {
        readName = req.text("name");
        readMode = req.integer("mode");
        readTool = optionalText(req, "tcp");
        readWobj = optionalText(req, "user");
        const double seconds = req.has("interval") ? req.number("interval") : kDefaultInterval;
        // The shared start under the request's rules; its only refusal here
        // is an interval beyond the float it is stored as.
        const Built<StartRecordTrackTask> checked = startRecordTrack(
            readName, readMode, readTool, readWobj, seconds, RecordTrackRules::forRequest());
        if (!checked.ok()) throw std::logic_error("startRecordTrack: \"interval\" is too large");
        readInterval = checked.task->interval;
    });
    applyRequestHeader(header);
    name = std::move(readName);
    mode = readMode;
    tool = std::move(readTool);
    wobj = std::move(readWobj);
    interval = readInterval;
}

void StartRecordTrackTask::run(void*) {
    // A refused name raises nothing: the task's error text says why.
    const std::string why = recordNameRefusal(name);
    if (!why.empty()) {
        setErrorCode(why);
        setToEnd(Error);
        return;
    }
    const int result = FileSystem::getInstance()->getProgram()->startRecordTrack(name, mode, tool, wobj, interval);
    // With the name passed, a refusal is a recording thread that could not
    // start (logged); any other failure (a recording already running)
    // raised its record, whose reason the reply gives.
    if (result == ProjectProgram::kRefused) setErrorCode(kRecordNotStarted);
    else if (result != 0) setErrorCode(FileOperation::failureReason(result));
    setToEnd(result == 0 ? Finished : Error);
}

// ---- stop

void StopRecordTrackTask::run(void*) {
    FileSystem::getInstance()->getProgram()->stopRecordTrack();
    setToEnd(Finished);
}

// ---- parameters of a replay file

std::string GetRecordTrackParamsTask::getDescribe() {
    return describe("GetRecordTrackParamTask", name, mode, tool, wobj);
}

void GetRecordTrackParamsTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName;
    readReq(text, "getRecordTrackParams", [&](const MoveRequest& req) { readName = req.text("name"); });
    applyRequestHeader(header);
    name = readName;
}

void GetRecordTrackParamsTask::run(void*) {
    const std::string why = replayNameRefusal(name);
    if (!why.empty()) {
        setErrorCode(why);
        setToEnd(Error);
        return;
    }
    std::string path;
    if (!Path_Recorder::replayPath(name, path)) {
        setErrorCode(kNameRefused);
        setToEnd(Error);
        return;
    }
    std::string text;
    std::string failure;
    if (FileOperation::loadFile(path, text, &failure) != 0) {
        setErrorCode(failure);
        setToEnd(Error);
        return;
    }
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, text.data(), text.size()) || !doc.IsObject()) {
        setErrorCode(raiseParseError(name));
        setToEnd(Error);
        return;
    }
    // The recorder writes an integer and two texts; anything else in their
    // place reads as absent.
    const auto m = doc.FindMember("mode");
    mode = m != doc.MemberEnd() && m->value.IsInt() ? m->value.GetInt() : 0;
    const auto t = doc.FindMember("tool");
    tool = t != doc.MemberEnd() && t->value.IsString() ? std::string(t->value.GetString(), t->value.GetStringLength())
                                                        : std::string();
    const auto w = doc.FindMember("wobj");
    wobj = w != doc.MemberEnd() && w->value.IsString() ? std::string(w->value.GetString(), w->value.GetStringLength())
                                                        : std::string();
    setToEnd(Finished);
}

std::string GetRecordTrackParamsTask::toString() {
    std::string out = Task::toString();
    // The base answer ends with the close of "res" and of the whole object.
    out.resize(out.size() - 2);
    out += ",\"mode\":" + std::to_string(mode);
    out += ",\"user\":" + jsonQuote(wobj);
    out += ",\"tcp\":" + jsonQuote(tool);
    out += "}}";
    return out;
}

}  // namespace rc::control
