#include "control/task/safety/SetSafetyParameterTasks.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <stdexcept>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/model/RobotModel.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskReplyWriter.h"

namespace rc::control {

namespace {

using v::busdevice::SafetyControl;
using v::busdevice::SafetyFunctionParams;

constexpr std::uint32_t kSetSafetyErrorCategory = 7;
constexpr std::uint32_t kSetSafetyErrorNumber = 5;
constexpr int kProgressDownloading = 5;
constexpr int kProgressIdle = -1;

constexpr char kDownloadFail[] = "Safety parameters download fail";
constexpr char kUploadFail[] = "Safety parameters upload fail";
constexpr char kCrcInvalid[] = "Safety parameters crc check invalid";

void raiseSetSafetyError(const char* reason, int code) {
    char codeText[32];
    std::snprintf(codeText, sizeof codeText, "0x%X", static_cast<unsigned>(code));
    const std::string reasonText = Globalization::T(reason);
    const std::string codeTranslated = Globalization::T(codeText);
    char detail[256];
    std::snprintf(detail, sizeof detail, "%s, %s", reasonText.c_str(), codeTranslated.c_str());
    const std::string title = Globalization::T("Set safety parameters error");
    RCError(0, kSetSafetyErrorCategory, kSetSafetyErrorNumber, title.c_str(), detail, RCError::PAUSE, true, false, "",
            0, false);
}

// A step of the board's configuration sequence, waited for; its end is the
// step's own business (it raises its own record on a time-out).
void runStepBlocking(const char* name) {
    std::shared_ptr<Task> step = TaskBeanFactory::createTaskByName(name);
    if (!step) return;
    step->block.store(Task::Block);
    RobotService::call(step, Task::Internal, -1, -1);
}

SafetyControl* firstSafetyControl() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    return bus != nullptr ? bus->firstSafetyControl() : nullptr;
}

template <class Params>
Params* liveParams() {
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    return model != nullptr ? dynamic_cast<Params*>(model->safetyParams.get()) : nullptr;
}

// Progress "Downloading...." for the life of the transfer, -1 after it
// whatever way it ends.
class DownloadProgress {
public:
    DownloadProgress() {
        GlobalValue::s_progress_string = "Downloading....";
        GlobalValue::s_progress_type.store(kProgressDownloading);
    }
    ~DownloadProgress() { GlobalValue::s_progress_type.store(kProgressIdle); }
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;
};

// The board control works on a scratch copy of the live parameter object
// while the request is downloaded and read back; it is handed the live
// object again however the transfer ends, so it never keeps a pointer to
// the scratch copy.
class ScratchHandOver {
public:
    ScratchHandOver(SafetyControl& control, SafetyFunctionParams& scratch, SafetyFunctionParams& live)
        : control_(control), live_(live) {
        control_.setSafetyFunctionParam(&scratch);
    }
    ~ScratchHandOver() { control_.setSafetyFunctionParam(&live_); }
    ScratchHandOver(const ScratchHandOver&) = delete;
    ScratchHandOver& operator=(const ScratchHandOver&) = delete;

private:
    SafetyControl& control_;
    SafetyFunctionParams& live_;
};

// The "config" object of the request's "req"; throws for a request without.
template <class Read>
void readConfig(const std::string& text, Read&& read) {
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, text.data(), text.size()) || !doc.IsObject())
        throw std::logic_error("setSafetyParameter: unreadable request");
    auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) throw std::logic_error("setSafetyParameter: no \"req\"");
    auto config = req->value.FindMember("config");
    if (config == req->value.MemberEnd() || !config->value.IsObject())
        throw std::logic_error("setSafetyParameter: no \"config\" object");
    read(config->value);
}

// The transfer both boards share: the request reaches the board from a
// scratch copy of the live parameters, and only a read-back that succeeded
// comes back, in `answer`, for the caller to put into force. False, with the
// error record raised, when there is no board or a transfer fails; the live
// parameters are then as they were. `crcChecked`: the board checks its own
// checksum on the read-back and names a mismatch.
template <class Params, class Record>
bool transferThroughScratch(const Record& request, void (Params::*put)(const Record&), Record& (Params::*get)(),
                            bool crcChecked, SafetyControl*& control, Params*& live, Record& answer) {
    control = firstSafetyControl();
    live = liveParams<Params>();
    if (control == nullptr || live == nullptr) {
        raiseSetSafetyError(kDownloadFail, kSafetyParameterNoBoard);
        return false;
    }
    Params scratch(*live);
    (scratch.*put)(request);
    const ScratchHandOver handOver(*control, scratch, *live);
    const int down = control->safetyConfigParamDownload();
    if (down != 0) {
        raiseSetSafetyError(kDownloadFail, down);
        return false;
    }
    runStepBlocking("setSafetyParameterTag");
    const int up = control->safetyConfigParamUpload();
    if (up != 0) {
        raiseSetSafetyError(crcChecked && up == SafetyFunctionParams::kCrcCheckInvalid ? kCrcInvalid : kUploadFail, up);
        return false;
    }
    answer = (scratch.*get)();
    return true;
}

template <class Document, class Record>
std::string replyWithConfig(const Task& task, const std::shared_ptr<Document>& document, const Record& record) {
    TaskReplyWriter reply(task, task.getTaskState() == Task::Finished);
    reply.w.Key("config");
    rapidjson::Document config;
    config.SetObject();
    if (document) document->toDom(record, config);
    config.Accept(reply.w);
    return reply.finish();
}

}  // namespace

// ---- "setSafetyParameter" ----

void SetSafetyParameterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::shared_ptr<Safety> safety = FileSystem::getInstance()->getSafety();
    if (!safety) throw std::logic_error("setSafetyParameter: no safety document");
    Record read = request;
    readConfig(text, [&](const rapidjson::Value& config) { safety->fromDom(read, config); });
    applyRequestHeader(header);
    request = read;
}

std::string SetSafetyParameterTask::toString() {
    return replyWithConfig(*this, FileSystem::getInstance()->getSafety(),
                           getTaskState() == Finished ? readBack : Record{});
}

void SetSafetyParameterTask::run(void*) {
    runStepBlocking("cancelSafetySetParameter");
    const DownloadProgress progress;
    SafetyControl* control = nullptr;
    Params* live = nullptr;
    Record answer;
    if (!transferThroughScratch(request, &Params::setSafetyConfigParams, &Params::getSafetyConfigParams, false,
                                control, live, answer)) {
        setToEnd(Error);
        return;
    }
    // The read-back is what the board holds: from here on the monitors use it.
    live->setSafetyConfigParams(answer);
    control->setSafetyFunctionParam(live);
    readBack = answer;
    if (const std::shared_ptr<Safety> safety = FileSystem::getInstance()->getSafety())
        safety->setDownloadedConfig(answer);
    setToEnd(Finished);
}

// ---- "setSafetyParameter5in1" ----

void SetSafetyParameter5in1Task::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::shared_ptr<Safety5in1> safety = FileSystem::getInstance()->getSafety5in1();
    if (!safety) throw std::logic_error("setSafetyParameter5in1: no 5-in-1 safety document");
    Record read = request;
    readConfig(text, [&](const rapidjson::Value& config) { safety->fromDom(read, config); });
    applyRequestHeader(header);
    request = read;
}

std::string SetSafetyParameter5in1Task::toString() {
    return replyWithConfig(*this, FileSystem::getInstance()->getSafety5in1(),
                           getTaskState() == Finished ? readBack : Record{});
}

void SetSafetyParameter5in1Task::run(void*) {
    runStepBlocking("cancelSafetySetParameter");
    Record copy = request;
    if (RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire)) {
        if (const auto frames = model->coordinate.read()) copy.base_pose = frames->baseCoordinate().getCombineBias();
    }
    const DownloadProgress progress;
    SafetyControl* control = nullptr;
    Params* live = nullptr;
    Record answer;
    if (!transferThroughScratch(copy, &Params::setSafetyConfigParamsReady, &Params::getSafetyConfigParamsReady, true,
                                control, live, answer)) {
        setToEnd(Error);
        return;
    }
    std::puts("safetyConfigParamDownload finished");
    // Prepared, not applied: the ROM write puts it into force.
    live->setSafetyConfigParamsReady(answer);
    control->setSafetyFunctionParam(live);
    readBack = answer;
    if (const std::shared_ptr<Safety5in1> safety = FileSystem::getInstance()->getSafety5in1())
        safety->setDownloadedConfig(answer);
    GlobalValue::s_collision_level.store(static_cast<int>(answer.collision_level_normal));
    GlobalValue::s_collision_reaction.store(answer.collision_action);
    setToEnd(Finished);
}

}  // namespace rc::control
