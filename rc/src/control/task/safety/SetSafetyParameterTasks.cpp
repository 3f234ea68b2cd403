#include "control/task/safety/SetSafetyParameterTasks.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "common/JsonParse.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/model/RobotModel.h"
#include "control/task/RequestJson.h"
#include "control/task/RobotService.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/safety/SafetyGeneration.h"

namespace rc::control {

namespace {

using v::busdevice::SafetyControl;
using v::busdevice::SafetyFunctionParams;

constexpr std::uint32_t kSetSafetyErrorCategory = 7;
constexpr std::uint32_t kSetSafetyErrorNumber = 5;
// Crash-trace steps of a download (task channel).
enum DownloadStep : int {
    kStepStart = 0x07000500,
    kStepDownload = 0x07000502,
    kStepDownloaded = 0x07000503,
    kStepReadBack = 0x07000504,
    kStepFinished = 0x07000505,
};
void trace(DownloadStep step) { CrashSignal::pushInt(CrashSignal::kTaskChannel, step); }

constexpr int kProgressDownloading = 5;
constexpr int kProgressIdle = -1;

constexpr char kDownloadFail[] = "Safety parameters download fail";
constexpr char kUploadFail[] = "Safety parameters upload fail";
constexpr char kCrcInvalid[] = "Safety parameters crc check invalid";
constexpr char kGenerationMismatch[] = "Safety board generation mismatch";

// Raises the record; its reason becomes the task's error text.
void raiseSetSafetyError(Task& task, const char* reason, int code) {
    char codeText[32];
    std::snprintf(codeText, sizeof codeText, "0x%X", static_cast<unsigned>(code));
    const std::string reasonText = Globalization::T(reason);
    const std::string codeTranslated = Globalization::T(codeText);
    char detail[256];
    std::snprintf(detail, sizeof detail, "%s, %s", reasonText.c_str(), codeTranslated.c_str());
    const std::string title = Globalization::T("Set safety parameters error");
    task.setErrorCode(RCError(0, kSetSafetyErrorCategory, kSetSafetyErrorNumber, title.c_str(), detail,
                              RCError::PAUSE, true, false, "", 0, false)
                          .reason());
}

// A step of the board's configuration sequence, waited for: true when it
// ended Finished. A step that fails raises its own record (its time-out, or
// the dispatcher's refusal), and its reason becomes `task`'s error text.
bool runStepBlocking(Task& task, const char* name) {
    std::shared_ptr<Task> step = TaskBeanFactory::createTaskByName(name);
    if (!step) return false;
    step->block.store(Task::Block);
    if (RobotService::call(step, Task::Internal, -1, -1) == Task::Finished) return true;
    task.setErrorCode(step->getErrorCode());
    return false;
}

// The read-back's collision level truncated toward zero: the board holds it
// as an unsigned word, which may lie beyond an int.
int collisionLevelOf(double level) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<int>::max());
    if (!(level >= 0.0)) return 0;
    return level >= kMax ? std::numeric_limits<int>::max() : static_cast<int>(level);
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

using Shape = SetupRequest::Shape;
using Kind = SetupRequest::ShapeKind;
constexpr Shape keyText(const char* key) { return Shape{key, Kind::kText}; }
constexpr Shape keyNumbers(const char* key, rapidjson::SizeType n, bool optional = false) {
    return Shape{key, Kind::kNumbers, n, nullptr, 0, optional};
}
constexpr Shape keyValues(const char* key, rapidjson::SizeType n) { return Shape{key, Kind::kValues, n}; }
constexpr Shape keyObject(const char* key) { return Shape{key, Kind::kObject}; }

using OldBoard = v::busdevice::SafetyFunctionParamsOld;
using FiveBoard = v::busdevice::SafetyFunctionParams5in1;
constexpr auto kOldJoints = static_cast<rapidjson::SizeType>(OldBoard::kJointCount);
constexpr auto kOldTcps = static_cast<rapidjson::SizeType>(OldBoard::kTcpCount);
constexpr auto kOldPlanes = static_cast<rapidjson::SizeType>(OldBoard::kPlaneCount);
constexpr auto kOldPlaneParams = static_cast<rapidjson::SizeType>(OldBoard::kPlaneParamCount);
constexpr auto kFiveJoints = static_cast<rapidjson::SizeType>(FiveBoard::kJointCount);
constexpr auto kFiveTcps = static_cast<rapidjson::SizeType>(FiveBoard::kTcpCount);
constexpr auto kFiveOrientations = static_cast<rapidjson::SizeType>(FiveBoard::kOrientationZoneCount);
constexpr auto kFiveZones = static_cast<rapidjson::SizeType>(FiveBoard::kZoneCount);
constexpr auto kFiveFeatures = static_cast<rapidjson::SizeType>(FiveBoard::kFeatureConfigCount);

// What a request's "config" must hold, beside the numbers, integers and
// flags that read as 0 or false when absent. The document reads the rest.
constexpr Shape kJointMonitorOld[] = {
    keyNumbers("joint_pos_limit_min", kOldJoints),
    keyNumbers("joint_pos_limit_max", kOldJoints),
    keyNumbers("joint_speed_limit", kOldJoints),
    keyNumbers("joint_force_limit", kOldJoints),
};
constexpr Shape kTcpOld[] = {keyText("name"), keyNumbers("xyz", 3)};
constexpr Shape kPlaneRefOld[] = {keyText("name")};
constexpr Shape kPlaneOld[] = {keyText("name"), keyNumbers("param", kOldPlaneParams),
                               SetupRequest::objectShape("config", kPlaneRefOld, true)};
constexpr Shape kConfigOld[] = {
    SetupRequest::objectsShape("tcp_offset", kOldTcps, kTcpOld),
    SetupRequest::objectsShape("safetyplane", kOldPlanes, kPlaneOld),
    keyObject("safetyIO"),
    keyObject("safety_hardware"),
    SetupRequest::objectShape("normal_monitor", kJointMonitorOld),
    SetupRequest::objectShape("reduce_monitor", kJointMonitorOld),
};

constexpr Shape kRef5in1[] = {keyText("ref")};
constexpr Shape kZoneRef5in1[] = {keyText("ref"), keyNumbers("param", 2)};
constexpr Shape kSphere5in1[] = {keyNumbers("bias", 3)};
constexpr Shape kTcp5in1[] = {keyText("name"), keyNumbers("xyz", 3), keyNumbers("rpy", 3),
                              SetupRequest::objectShape("config", kRef5in1, true),
                              SetupRequest::objectsShape("sphere", 2, kSphere5in1, true)};
constexpr Shape kOrientation5in1[] = {keyText("name"), keyNumbers("ijk", 3),
                                      SetupRequest::objectShape("config", kRef5in1, true)};
constexpr Shape kZone5in1[] = {keyText("name"), keyNumbers("param", 9),
                               SetupRequest::objectShape("config", kZoneRef5in1, true),
                               keyNumbers("ref_coord", 6, true)};
constexpr Shape kFeature5in1[] = {keyText("name"), keyValues("tcp", kFiveTcps),
                                  keyValues("safety_orientation_zone", kFiveOrientations),
                                  keyValues("safety_zone", kFiveZones)};
constexpr Shape kHome5in1[] = {keyNumbers("joint_position", kFiveJoints)};
constexpr Shape kJointMonitor5in1[] = {
    keyNumbers("joint_pos_limit_max", kFiveJoints),
    keyNumbers("joint_pos_limit_min", kFiveJoints),
    keyNumbers("joint_speed_limit", kFiveJoints),
    keyNumbers("joint_torque_limit", kFiveJoints),
};
constexpr Shape kConfig5in1[] = {
    SetupRequest::objectsShape("tcp_offset", kFiveTcps, kTcp5in1),
    SetupRequest::objectsShape("safety_orientation_zone", kFiveOrientations, kOrientation5in1),
    SetupRequest::objectsShape("safety_zone", kFiveZones, kZone5in1),
    SetupRequest::objectsShape("safety_feature_config", kFiveFeatures, kFeature5in1),
    SetupRequest::objectShape("safety_home_position", kHome5in1),
    keyObject("safetyIO"),
    keyObject("safety_hardware"),
    keyObject("normal_robot_monitor"),
    keyObject("reduce_robot_monitor"),
    keyObject("robot_monitor_tolerance"),
    keyObject("robot_monitor_window"),
    keyObject("safety_manual"),
    SetupRequest::objectShape("normal_joint_monitor", kJointMonitor5in1),
    SetupRequest::objectShape("reduce_joint_monitor", kJointMonitor5in1),
};

// A list of the request whose entries carry an optional reference ("config")
// for the document, and the reference an entry without one stands for.
struct ReferenceDefault {
    const char* list;
    const char* reference;  // JSON object
};
constexpr ReferenceDefault kReferencesOld[] = {{"safetyplane", R"({"name":"","axis":0,"offset":0})"}};
constexpr ReferenceDefault kReferences5in1[] = {
    {"tcp_offset", R"({"ref":""})"},
    {"safety_orientation_zone", R"({"ref":""})"},
    {"safety_zone", R"({"ref":"","param":[0,0]})"},
};

// Every entry of the lists named without a "config" gets the empty one: the
// request replaces all of the document's references, and an entry that
// names none has none.
template <std::size_t R>
void fillReferences(rapidjson::Document& config, const ReferenceDefault (&defaults)[R]) {
    auto& a = config.GetAllocator();
    for (const ReferenceDefault& d : defaults) {
        auto list = config.FindMember(d.list);
        if (list == config.MemberEnd() || !list->value.IsArray()) continue;
        for (rapidjson::Value& entry : list->value.GetArray()) {
            if (!entry.IsObject() || entry.HasMember("config")) continue;
            rapidjson::Document empty;
            v::common::parseJson(empty, d.reference, std::strlen(d.reference));
            entry.AddMember("config", rapidjson::Value(empty, a), a);
        }
    }
}

// The "config" object of the request's "req", checked against `shape`;
// throws for a request without it or with a key it must hold missing.
template <std::size_t N, std::size_t R, class Read>
void readConfig(const std::string& text, const Shape (&shape)[N], const ReferenceDefault (&references)[R],
                Read&& read) {
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject())
        throw std::logic_error("setSafetyParameter: unreadable request");
    auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) throw std::logic_error("setSafetyParameter: no \"req\"");
    auto config = req->value.FindMember("config");
    if (config == req->value.MemberEnd() || !config->value.IsObject())
        throw std::logic_error("setSafetyParameter: no \"config\" object");
    SetupRequest::requireShape(config->value, shape);
    rapidjson::Document filled;
    filled.CopyFrom(config->value, filled.GetAllocator());
    fillReferences(filled, references);
    read(filled);
}

// The transfer both boards share: the request reaches the board from a
// scratch copy of the live parameters, and only a read-back that succeeded
// comes back, in `answer`, for the caller to put into force. False, with the
// error record raised (its reason the task's error text), when there is no
// board or a transfer fails; the live
// parameters are then as they were. `crcChecked`: the board checks its own
// checksum on the read-back and names a mismatch.
template <class Params, class Record>
bool transferThroughScratch(Task& task, const Record& request, void (Params::*put)(const Record&),
                            Record& (Params::*get)(), bool crcChecked, SafetyControl*& control, Params*& live,
                            Record& answer) {
    control = firstSafetyControl();
    live = liveParams<Params>();
    if (control == nullptr || live == nullptr) {
        raiseSetSafetyError(task, kDownloadFail, kSafetyParameterNoBoard);
        return false;
    }
    Params scratch(*live);
    (scratch.*put)(request);
    const ScratchHandOver handOver(*control, scratch, *live);
    trace(kStepDownload);
    const int down = control->safetyConfigParamDownload();
    if (down != 0) {
        raiseSetSafetyError(task, kDownloadFail, down);
        return false;
    }
    trace(kStepDownloaded);
    // A download the board has not acknowledged is not read back: what it
    // would return says nothing about what it will use.
    if (!runStepBlocking(task, "setSafetyParameterTag")) return false;
    typename Params::SafetyCrcCheckParam sent{};
    std::copy_n(scratch.getSafetyCrcParams(), sent.size(), sent.begin());
    const int up = control->safetyConfigParamUpload();
    if (up != 0) {
        raiseSetSafetyError(task, crcChecked && up == SafetyFunctionParams::kCrcCheckInvalid ? kCrcInvalid : kUploadFail,
                            up);
        return false;
    }
    // The board holds what was sent, word for word, checksum included; a
    // board that kept another configuration must not have it put in force.
    if (!std::equal(sent.begin(), sent.end(), scratch.getSafetyCrcParams())) {
        raiseSetSafetyError(task, kCrcInvalid, SafetyFunctionParams::kCrcCheckInvalid);
        return false;
    }
    answer = (scratch.*get)();
    trace(kStepReadBack);
    return true;
}

// Before anything reaches the board: the task's generation must be the one
// fitted (else 0x00070005 with "Safety board generation mismatch" and the
// fitted generation as the code), a board control and a parameter object of
// the generation must be there (else the download's failure with code
// 0xFFFFFFFF), and a download the board still holds open must be cancelled
// (the cancel raises its own record when it fails). Progress -1 after a
// refusal as after every other end.
template <class Params>
bool boardReady(Task& task, bool generationFitted) {
    if (!generationFitted) {
        raiseSetSafetyError(task, kGenerationMismatch, GlobalValue::s_controller_type.load());
    } else if (firstSafetyControl() == nullptr || liveParams<Params>() == nullptr) {
        raiseSetSafetyError(task, kDownloadFail, kSafetyParameterNoBoard);
    } else if (runStepBlocking(task, "cancelSafetySetParameter")) {
        return true;
    }
    GlobalValue::s_progress_type.store(kProgressIdle);
    return false;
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
    readConfig(text, kConfigOld, kReferencesOld,
               [&](const rapidjson::Value& config) { safety->fromDom(read, config); });
    applyRequestHeader(header);
    request = read;
}

std::string SetSafetyParameterTask::toString() {
    return replyWithConfig(*this, FileSystem::getInstance()->getSafety(),
                           getTaskState() == Finished ? readBack : Record{});
}

void SetSafetyParameterTask::run(void*) {
    trace(kStepStart);
    if (!boardReady<Params>(*this, olderSafetyBoardFitted())) {
        setToEnd(Error);
        return;
    }
    const DownloadProgress progress;
    SafetyControl* control = nullptr;
    Params* live = nullptr;
    Record answer;
    if (!transferThroughScratch(*this, request, &Params::setSafetyConfigParams, &Params::getSafetyConfigParams, false,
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
    trace(kStepFinished);
}

// ---- "setSafetyParameter5in1" ----

void SetSafetyParameter5in1Task::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::shared_ptr<Safety5in1> safety = FileSystem::getInstance()->getSafety5in1();
    if (!safety) throw std::logic_error("setSafetyParameter5in1: no 5-in-1 safety document");
    Record read = request;
    readConfig(text, kConfig5in1, kReferences5in1,
               [&](const rapidjson::Value& config) { safety->fromDom(read, config); });
    applyRequestHeader(header);
    request = read;
}

std::string SetSafetyParameter5in1Task::toString() {
    return replyWithConfig(*this, FileSystem::getInstance()->getSafety5in1(),
                           getTaskState() == Finished ? readBack : Record{});
}

void SetSafetyParameter5in1Task::run(void*) {
    trace(kStepStart);
    if (!boardReady<Params>(*this, fiveInOneSafetyBoardFitted())) {
        setToEnd(Error);
        return;
    }
    Record copy = request;
    if (RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire)) {
        if (const auto frames = model->coordinate.read()) copy.base_pose = frames->baseCoordinate().getCombineBias();
    }
    const DownloadProgress progress;
    SafetyControl* control = nullptr;
    Params* live = nullptr;
    Record answer;
    if (!transferThroughScratch(*this, copy, &Params::setSafetyConfigParamsReady,
                                &Params::getSafetyConfigParamsReady, true, control, live, answer)) {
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
    GlobalValue::s_collision_level.store(collisionLevelOf(answer.collision_level_normal));
    GlobalValue::s_collision_reaction.store(answer.collision_action);
    setToEnd(Finished);
    trace(kStepFinished);
}

}  // namespace rc::control
