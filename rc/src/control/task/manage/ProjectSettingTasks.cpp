/*
 * Runs the tasks that change single entries of the in-memory project settings, plus one that
 * drives a bus output bit and one that sends the settings back. Each fromString() first reads the
 * whole request into locals and only then fills the fields, so a request that throws leaves the
 * task as it was. run() fetches the document through settings(), except for the bus bit, which
 * goes to the EtherCAT master, and ends the task Finished or Error. Where live state or hardware
 * is involved too, the order of the steps against the document matters.
 */
#include "control/task/manage/ProjectSettingTasks.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcMaster.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/DescribeText.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/manage/ManageRequest.h"
#include "control/task/manage/RecipeChangeLinks.h"

namespace rc::control {

namespace {

// May return null; each run() that uses it tests the pointer before the first access and ends
// Error without a document.
std::shared_ptr<ProjectSetting> settings() { return FileSystem::getInstance()->getProjectSetting(); }

// The number of points of each kind: the function digital outputs' live
// image and the function register areas of the status record.
constexpr std::uint32_t kDigitalPoints = static_cast<std::uint32_t>(StatusSnapshot::s_fun_digital_output.size());
constexpr std::uint32_t kRegisterPoints = static_cast<std::uint32_t>(DataBlock::kFunBoolRegisters);

constexpr bool isInput(FunctionPoint p) {
    return p == FunctionPoint::kDigitalInput || p == FunctionPoint::kRegisterInput;
}
constexpr bool isDigital(FunctionPoint p) {
    return p == FunctionPoint::kDigitalInput || p == FunctionPoint::kDigitalOutput;
}

// The output's function code in the document; -1 when the list is shorter.
std::int32_t currentOutputFunction(const ProjectSetting& doc, FunctionPoint point, std::int32_t num) {
    const std::vector<std::int32_t> codes =
        point == FunctionPoint::kDigitalOutput ? doc.getFunDigitalIOOutput() : doc.getFunRegisterOutput();
    // A list too short for num therefore counts as another function than motion-aborted, and run()
    // clears the live state.
    return static_cast<std::size_t>(num) < codes.size() ? codes[static_cast<std::size_t>(num)] : -1;
}

// The output's live function state, as the status publisher and the bus
// cycle read it (element-wise, no lock).
void clearLiveOutput(FunctionPoint point, std::int32_t num) {
    // num is not checked here and indexes the live arrays directly; run() calls this only after
    // checkValid().
    const auto index = static_cast<std::size_t>(num);
    if (point == FunctionPoint::kDigitalOutput) {
        relaxedStore(StatusSnapshot::s_fun_digital_output[index], std::uint8_t{0});
    } else {
        relaxedStore(StatusSnapshot::s_data_block.funBoolRegisterOutputs[index], std::uint8_t{0});
    }
}

// The record, and its detail as the reason in the task's reply.
void raiseCanModeError(Task& task, int result) {
    // Eight hex digits, the 0x and the closing null take 11 bytes at most, so a result of -1
    // prints in full as 0xFFFFFFFF.
    char code[32];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(result));
    char detail[256];
    // A translation that is too long is cut at 255 bytes; the record and the reply then carry the
    // same cut text.
    std::snprintf(detail, sizeof detail, "%s, %s", Globalization::T("CAN data mode config fail").c_str(),
                  Globalization::T(code).c_str());
    RCError(0, SetCANDataModeTask::kCategory, SetCANDataModeTask::kNumber,
            Globalization::T("CAN data mode config error").c_str(), detail, RCError::PAUSE, true, false, "", 0,
            false);
    task.setErrorCode(detail);
}

// The record, and its title as the reason in the task's reply.
void raiseTopoNotSet(Task& task) {
    const std::string title = Globalization::T("Topo not set");
    RCError(0, SetProfinetDOTask::kCategory, SetProfinetDOTask::kNumber, title.c_str(), "", RCError::NONE, true, false,
            "", 0, false);
    task.setErrorCode(title);
}

}  // namespace

// ---- function points

template <int Sub, FunctionPoint Point>
std::string SetFunctionPointTask<Sub, Point>::getDescribe() {
    // The longest form, the register input's, takes 51 characters plus two numbers of up to 11, so
    // 96 bytes hold it. The path has no such limit and is added as a std::string.
    char text[96];
    switch (Point) {
        case FunctionPoint::kDigitalInput:
            std::snprintf(text, sizeof text, "setFunDigitalIOInputConfigTask:value{num:%d,fun%d}", num, fun);
            break;
        case FunctionPoint::kDigitalOutput:
            std::snprintf(text, sizeof text, "setFunDigitalIOOutputConfigTask:value{num:%d,fun%d}", num, fun);
            break;
        case FunctionPoint::kRegisterOutput:
            std::snprintf(text, sizeof text, "SetFunRegisterOutputConfigTask:value{num:%d,fun%d}", num, fun);
            break;
        case FunctionPoint::kRegisterInput:
            std::snprintf(text, sizeof text, "SetFunRegisterInputConfigTask:value{num:%d,fun:%d,path:", num, fun);
            return text + describetext::shown(path) + "}";
    }
    return text;
}

template <int Sub, FunctionPoint Point>
void SetFunctionPointTask<Sub, Point>::fromString(const std::string& text) {
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    const ManageRequest req(text);
    const std::int32_t readNum = req.int32("num");
    const std::int32_t readFun = req.int32("fun");
    // Only the input kinds read "path", and only when it is there; a "path" that is present but no
    // string still throws. An output task ignores the key.
    std::string readPath = isInput(Point) && req.has("path") ? req.text("path") : std::string();
    this->applyRequestHeader(header);
    num = readNum;
    fun = readFun;
    path = std::move(readPath);
}

template <int Sub, FunctionPoint Point>
bool SetFunctionPointTask<Sub, Point>::checkValid() {
    // The cast turns a negative number into a huge one, so one comparison checks both ends: -1
    // becomes 4294967295 and is refused, as is a num equal to the count.
    return static_cast<std::uint32_t>(num) < (isDigital(Point) ? kDigitalPoints : kRegisterPoints);
}

template <int Sub, FunctionPoint Point>
void SetFunctionPointTask<Sub, Point>::run(void*) {
    const std::shared_ptr<ProjectSetting> doc = settings();
    // The range is checked again because clearLiveOutput() indexes with num, whoever submitted the
    // task.
    if (!doc || !checkValid()) return this->setToEnd(Task::Error);
    switch (Point) {
        case FunctionPoint::kDigitalInput: doc->setFunDigitalIOInput(num, fun, path); break;
        case FunctionPoint::kRegisterInput: doc->setFunRegisterInput(num, fun, path); break;
        case FunctionPoint::kDigitalOutput:
        case FunctionPoint::kRegisterOutput:
            // A latched output starts cleared: a state left from its old
            // function would read as "motion aborted" at once.
            if (fun == ProjectSetting::kMotionAbortedOutput &&
                currentOutputFunction(*doc, Point, num) != ProjectSetting::kMotionAbortedOutput) {
                // The old function is read from the document before the new one is stored below;
                // the other way round the test would see motion-aborted already and skip the
                // clearing. An output going from function 5 to 16 is cleared, one set to 16 again
                // keeps its state.
                clearLiveOutput(Point, num);
            }
            if (Point == FunctionPoint::kDigitalOutput) doc->setFunDigitalIOOutput(num, fun);
            else doc->setFunRegisterOutput(num, fun);
            break;
    }
    this->setToEnd(Task::Finished);
}

// The member definitions are in a .cpp file, so each pair of sub type and kind must be
// instantiated here; an alias in the header without its line fails to link when it is used.
template class SetFunctionPointTask<26, FunctionPoint::kDigitalInput>;
template class SetFunctionPointTask<27, FunctionPoint::kDigitalOutput>;
template class SetFunctionPointTask<28, FunctionPoint::kRegisterOutput>;
template class SetFunctionPointTask<29, FunctionPoint::kRegisterInput>;

// ---- I/O names

std::string SetConfigNameTask::getDescribe() {
    return "SetConfigNameTask:value{type:" + std::to_string(type) + ",num:" + std::to_string(num) +
           ",name:" + describetext::shown(name) + "}";
}

void SetConfigNameTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    // A scratch task collects the values, since text() and int32() may throw halfway through.
    SetConfigNameTask read;
    read.type = req.int32("type");
    read.num = req.int32("num");
    read.name = req.text("name");
    read.description = req.has("description") ? req.text("description") : std::string();
    applyRequestHeader(header);
    type = read.type;
    num = read.num;
    name = std::move(read.name);
    description = std::move(read.description);
}

void SetConfigNameTask::run(void*) {
    const std::shared_ptr<ProjectSetting> doc = settings();
    if (!doc) return setToEnd(Error);
    if (const int refused = doc->setConfigName(type, num, name, description)) {
        setErrorCode(ProjectSetting::configNameRefusal(refused));
        return setToEnd(Error);
    }
    setToEnd(Finished);
}

// ---- single values

namespace {

// The request key and the describe form of each single value.
// The describe form is "<name>" alone, or "<name>:value{<key>:<value>}" when
// the value is shown: speeds as "%f" prints them, flags and counts as integers.
struct ProjectValueRule {
    const char* key;
    const char* describeName;
    bool describesValue;
    bool isFlag;
};

// One table for both fromString() and getDescribe(). The switch has no default, so the compiler
// can warn when a new ProjectValue is missing; the empty rule after it is for a value outside the
// enum.
constexpr ProjectValueRule ruleOf(ProjectValue v) {
    switch (v) {
        case ProjectValue::kProfinetReaction: return {"program_reaction", "ProfinetDisconnectedTriggerTask", false, false};
        case ProjectValue::kEthernetReaction: return {"program_reaction", "EthernetDisconnectedTriggerTask", false, false};
        case ProjectValue::kDefaultSpeed: return {"speed", "SetDefaultSpeedTask", true, false};
        case ProjectValue::kDefaultJogSpeed: return {"speed", "SetDefaultJogSpeedTask", true, false};
        case ProjectValue::kTButton: return {"enable", "EnableTButtonTask", true, true};
        case ProjectValue::kSButton: return {"enable", "EnableSTButtonTask", true, true};
        case ProjectValue::kBrakeTestCycle: return {"cycle", "SetBrakeTestCycleTask", true, false};
    }
    return {"", "", false, false};
}

void storeValue(ProjectSetting& doc, ProjectValue v, std::int32_t value) {
    switch (v) {
        case ProjectValue::kProfinetReaction: doc.setDisconnectedTrigger(ProjectSetting::kProfinet, value); break;
        case ProjectValue::kEthernetReaction: doc.setDisconnectedTrigger(ProjectSetting::kEthernetIP, value); break;
        case ProjectValue::kDefaultSpeed: doc.setSpeed(static_cast<double>(value)); break;
        case ProjectValue::kDefaultJogSpeed: doc.setJogSpeed(static_cast<double>(value)); break;
        case ProjectValue::kTButton:
            doc.setTButton(value != 0);
            // The button goes to the document and to the live flag, so that both agree once the
            // task has run.
            GlobalValue::T_button.store(value != 0);
            break;
        case ProjectValue::kSButton:
            doc.setSButton(value != 0);
            GlobalValue::S_button.store(value != 0);
            break;
        case ProjectValue::kBrakeTestCycle: doc.setBrakeTestTime(value); break;
    }
}

}  // namespace

template <int Sub, ProjectValue Value>
std::string SetProjectValueTask<Sub, Value>::getDescribe() {
    constexpr ProjectValueRule rule = ruleOf(Value);
    std::string text = rule.describeName;
    if (!rule.describesValue) return text;
    const bool isSpeed = Value == ProjectValue::kDefaultSpeed || Value == ProjectValue::kDefaultJogSpeed;
    text += ":value{";
    text += rule.key;
    text += ':';
    // std::to_string on a double prints six decimals, so a speed of 50 shows as 50.000000 while a
    // brake-test cycle of 7 shows as 7.
    text += isSpeed ? std::to_string(static_cast<double>(value)) : std::to_string(value);
    text += '}';
    return text;
}

template <int Sub, ProjectValue Value>
void SetProjectValueTask<Sub, Value>::fromString(const std::string& text) {
    constexpr ProjectValueRule rule = ruleOf(Value);
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    const ManageRequest req(text);
    // A flag does not throw on a wrong type: anything but the literal true, such as 1 or "true",
    // becomes 0. An integer does throw, and a missing one becomes 0 and is later stored as such.
    const std::int32_t read = rule.isFlag ? (req.flag(rule.key) ? 1 : 0) : req.int32(rule.key);
    this->applyRequestHeader(header);
    value = read;
}

template <int Sub, ProjectValue Value>
void SetProjectValueTask<Sub, Value>::run(void*) {
    const std::shared_ptr<ProjectSetting> doc = settings();
    if (!doc) return this->setToEnd(Task::Error);
    storeValue(*doc, Value, value);
    this->setToEnd(Task::Finished);
}

template class SetProjectValueTask<40, ProjectValue::kProfinetReaction>;
template class SetProjectValueTask<105, ProjectValue::kEthernetReaction>;
template class SetProjectValueTask<83, ProjectValue::kDefaultSpeed>;
template class SetProjectValueTask<84, ProjectValue::kDefaultJogSpeed>;
template class SetProjectValueTask<85, ProjectValue::kTButton>;
template class SetProjectValueTask<86, ProjectValue::kSButton>;
template class SetProjectValueTask<87, ProjectValue::kBrakeTestCycle>;

// ---- EtherNet/IP byte order

void SetEndianTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::int32_t read = ManageRequest(text).int32("type");
    applyRequestHeader(header);
    type = read;
}

void SetEndianTask::run(void*) {
    const std::shared_ptr<ProjectSetting> doc = settings();
    if (!doc) return setToEnd(Error);
    // Tested before either store, so a refused type leaves document and adapter in step.
    if (type != 0 && type != 1) {
        setErrorCode("type is 0 or 1");
        return setToEnd(Error);
    }
    doc->setEIPEndian(type);
    if (RecipeChangeTargets* targets = RecipeChangeLinks::targets()) targets->ethernetEndian(type);
    setToEnd(Finished);
}

// ---- CAN data mode

void SetCANDataModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::int32_t read = ManageRequest(text).int32("mode");
    applyRequestHeader(header);
    mode = read;
}

void SetCANDataModeTask::run(void*) {
    const std::shared_ptr<ProjectSetting> doc = settings();
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    // empty() must be tested before front(), which is undefined on an empty vector; a missing
    // document is reported with the same record as a missing board.
    if (!doc || bus == nullptr || bus->io_controls.empty() || bus->io_controls.front() == nullptr) {
        raiseCanModeError(*this, -1);
        return setToEnd(Error);
    }
    // The mode is cast without a range check: it is the board that accepts or refuses it.
    const int result =
        bus->io_controls.front()->setCANDataMode(static_cast<v::busdevice::IOControl::CANDataMode>(mode));
    // The board comes first and the document second, so that a refused mode does not get into the
    // settings.
    if (result != 0) {
        raiseCanModeError(*this, result);
        return setToEnd(Error);
    }
    (void)doc->setInterfaceDataMode(kCanInterface, mode);
    setToEnd(Finished);
}

// ---- bus output bit

std::string SetProfinetDOTask::getDescribe() {
    return "SetProfinetDOTask:value:pdo_name:" + describetext::shown(pdoName) + " num:" + std::to_string(num) +
           " value:" + std::to_string(value);
}

void SetProfinetDOTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readName = req.text("pdo_name");
    const std::int32_t readNum = req.int32("num");
    const std::int32_t readValue = req.int32("value");
    applyRequestHeader(header);
    pdoName = std::move(readName);
    num = readNum;
    value = readValue;
}

// The mask is worked out from num and the other seven bits are kept. With num 2 the mask is 0x02:
// 0x05 becomes 0x07 for value 1, and 0x07 becomes 0x05 for value 0.
std::uint8_t SetProfinetDOTask::changedByte(std::uint8_t current, std::int32_t num, std::int32_t value) {
    const std::uint32_t n = static_cast<std::uint32_t>(num) & 0xFFu;
    // Bits 1-8 select bit 0-7; any other number shifts out of the byte.
    const auto mask = static_cast<std::uint8_t>(1u << ((n - 1u) & 31u));
    return value != 0 ? static_cast<std::uint8_t>(current | mask) : static_cast<std::uint8_t>(current & ~mask);
}

void SetProfinetDOTask::run(void*) {
    v::busdevice::EcMaster* master = EcManager::s_ecmaster;
    // A null master gives null names too, so the one test below covers both and master can be
    // dereferenced after it.
    const v::busdevice::NameMapDriver* names = master ? master->getNameMapDriver() : nullptr;
    if (names == nullptr) {
        raiseTopoNotSet(*this);
        return setToEnd(Error);
    }
    const std::string mapped = names->findName(pdoName);
    // findName() reports an unmapped name by returning it with kNoMapSuffix added, so the result
    // is compared with exactly that text.
    if (mapped == pdoName + v::busdevice::NameMapDriver::kNoMapSuffix) {
        raiseTopoNotSet(*this);
        return setToEnd(Error);
    }
    const auto* data = master->getBusDataDriver();
    if (data == nullptr) {
        raiseTopoNotSet(*this);
        return setToEnd(Error);
    }
    try {
        // The byte is read, changed and written back as a whole, because the bus data is set by
        // the byte and its other bits must survive.
        std::uint8_t current = 0;
        data->getRawDataByName(mapped, current);
        data->setRawDataByName(mapped, changedByte(current, num, value));
    } catch (const std::exception&) {
        // A mapped name the process image does not hold.
        raiseTopoNotSet(*this);
        return setToEnd(Error);
    }
    setToEnd(Finished);
}

// ---- read-back

void GetProjectSettingTask::run(void*) {
    const std::shared_ptr<ProjectSetting> doc = settings();
    // The text is taken here and kept, so the reply shows the settings as they were when the task
    // ran.
    projectSetting = doc ? doc->toString() : std::string();
    setToEnd(doc ? Finished : Error);
}

std::string GetProjectSettingTask::toString() {
    // RawValue() below writes the text unchecked, so an empty one must become {} or the reply
    // would be no valid JSON.
    const std::string body = projectSetting.empty() ? std::string("{}") : projectSetting;
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("projectSetting");
    reply.w.RawValue(body.c_str(), body.size(), rapidjson::kObjectType);
    return reply.finish();
}

}  // namespace rc::control
