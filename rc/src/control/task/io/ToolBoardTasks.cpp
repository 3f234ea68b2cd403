/*
 * Carries tool-board requests from their text to a result. Each fromString finishes reading before
 * it changes the task, and each run closes the task through setToEnd as Finished or Error. Values
 * meant for the board go out through the bus's tool control first and reach the project settings
 * only if nothing was refused. Serial bytes, the recipe and the robot files go through
 * ToolBoardLinks, while firmware goes straight to the EtherCAT slave. Board, port and transfer
 * refusals pass through the raise helpers, whose returned reason becomes the task's error code.
 */
#include "control/task/io/ToolBoardTasks.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include <rapidjson/document.h>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/TcpControl.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/SNSetting.h"
#include "control/task/DescribeText.h"
#include "control/task/RobotService.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/io/SerialReadReply.h"
#include "control/task/io/ToolBoardLinks.h"
#include "control/task/power/PowerOffTask.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using v::busdevice::EcSlave;
using v::busdevice::NameMapDriver;
using v::busdevice::TcpControl;

constexpr std::uint32_t kToolCategory = 8;
constexpr std::uint32_t kServiceCategory = 15;
constexpr std::uint32_t kSyncErrorNumber = 1;
constexpr std::size_t kDetailBytes = 256;  // 255 characters and the zero
// Room for "0x", the eight hex digits of a 32-bit code and the closing zero, 11 bytes in all.
constexpr std::size_t kCodeBytes = 32;
// What a path that cannot be used gives: the code of a file the transfer
// cannot open.
constexpr int kUnusablePath = static_cast<int>(v::busdevice::ecresult::kGenericError);
// Both serial steps use this text, so a failed write and a failed read differ only in record
// number and title.
constexpr const char* kPortOccupied = "Occupied by real cycle or insert the queue fail";
constexpr const char* kUpdateArea = "/update/sn_update/robot_sn.json";

// One refusal of a tool-board write: its record and its texts.
struct BoardStep {
    // Counted within kToolCategory, which raiseBoard and raisePort add.
    std::uint32_t number;
    const char* title;
    const char* step;
};
constexpr BoardStep kIoModeStep{2, "Set toolboard io mode error", "Mode parameter download fail"};
constexpr BoardStep kReusePortStep{3, "Config toolboard reuse interface error", "Port parameter download fail"};
// Shares number and title with the port step; only the step text tells which of the two writes was
// refused.
constexpr BoardStep kReuseBaudStep{3, "Config toolboard reuse interface error", "Baud rate parameter download fail"};
constexpr BoardStep kFirmwareStep{4, "Update toolboard firmware error", "Firmware upload fail"};
constexpr BoardStep kLedStep{9, "Set tool led light brightness fail", "Configuration parameter write fail"};
constexpr BoardStep kRs485WriteStep{7, "Tool 485 write fail", kPortOccupied};
constexpr BoardStep kRs485ReadStep{8, "Tool 485 read fail", kPortOccupied};

// Raises the record and gives its reason, the one a task's reply carries.
std::string raise(std::uint32_t category, std::uint32_t number, const char* title, const char* detail) {
    // Only the title is translated here. The detail goes into the record as given, so callers
    // translate it beforehand.
    const std::string translatedTitle = Globalization::T(title);
    return RCError(0, category, number, translatedTitle.c_str(), detail, RCError::PAUSE, true, false, "", 0, false)
        .reason();
}

// "<step>, <code>", both translated, cut to 255 characters.
std::string raiseCoded(std::uint32_t category, std::uint32_t number, const char* title, const char* step, int code) {
    char codeText[kCodeBytes];
    // The hex text is itself the key for the translation: code 26 looks up "0x1A". The cast gives
    // a negative code its unsigned form, so -1 becomes "0xFFFFFFFF".
    std::snprintf(codeText, sizeof codeText, "0x%X", static_cast<unsigned>(code));
    const std::string translatedCode = Globalization::T(codeText);
    const std::string translatedStep = Globalization::T(step);
    char detail[kDetailBytes];
    // snprintf cuts a long translation to fit and still writes the closing zero, so the detail can
    // be passed on as a C string.
    std::snprintf(detail, sizeof detail, "%s, %s", translatedStep.c_str(), translatedCode.c_str());
    return raise(category, number, title, detail);
}

// The board step's record, its words the reason in the task's reply.
void raiseBoard(Task& task, const BoardStep& s, int code) {
    // Sets the error code but does not end the task; the caller must still call
    // setToEnd(Task::Error).
    task.setErrorCode(raiseCoded(kToolCategory, s.number, s.title, s.step, code));
}

void raisePort(Task& task, const BoardStep& s) {
    // A port refusal has no board code to show, so the detail is the translated step alone,
    // limited to the same length as a coded one.
    const std::string detail = Globalization::T(s.step).substr(0, kDetailBytes - 1);
    task.setErrorCode(raise(kToolCategory, s.number, s.title, detail.c_str()));
}

// The robot's tool-board control; null when the bus has none, which no
// write reaches.
TcpControl* toolControl() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    // The emptiness test has to come before front(), which is undefined on an empty container.
    if (bus == nullptr || bus->tcp_controls.empty()) return nullptr;
    return bus->tcp_controls.front();
}

// The last slave of the tool board's type on the master's list.
EcSlave* toolBoardSlave() {
    v::busdevice::EcMaster* master = EcManager::s_ecmaster;
    if (master == nullptr) return nullptr;
    EcSlave* found = nullptr;
    for (EcSlave* slave : master->getSlaveList())
        if (slave != nullptr && slave->getEcSlaveType() == NameMapDriver::TcpBoardType) found = slave;
    return found;
}

std::shared_ptr<ProjectSetting> settings() { return FileSystem::getInstance()->getProjectSetting(); }

// A path from a request, inside the home directory: relative to it, or
// absolute below it. False for anything else (empty, "..", a link out).
bool insideHome(const std::string& path, std::string& out) {
    // Callers must open the path written to out, not the one from the request, since out is the
    // confined result.
    return FileOperation::confineToHome(FileSystem::getInstance()->getParentPath(), path, out);
}

}  // namespace

// ---- settings ----------------------------------------------------------------

std::string SetToolIOModeTask::getDescribe() {
    char text[96];
    std::snprintf(text, sizeof text, "SetToolIOModeTask:io_type:%u io_num:%d io_mode:%d ", static_cast<unsigned>(type),
                  num, mode);
    return text;
}

void SetToolIOModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // Parsed into locals so that a wrong or missing key, which throws, cannot leave the task half
    // filled.
    std::int32_t t = 0, n = 0, m = 0;
    readSetupRequest(text, [&](const SetupRequest& r) {
        t = r.int32("type");
        n = r.int32("num");
        m = r.int32("mode");
    });
    applyRequestHeader(header);
    // Only the low byte is kept, so a request with type 256 ends up as 0 and is refused in run.
    type = static_cast<std::uint8_t>(t);
    num = n;
    mode = m;
}

void SetToolIOModeTask::run(void*) {
    if (type == 0) {
        // This refusal gives the reply a reason but raises no record, unlike a refusal by the
        // board.
        setErrorCode("type 0 addresses no output mode");
        setToEnd(Task::Error);
        return;
    }
    auto setting = settings();
    // The board takes both modes in one word: the recorded one of the other
    // output goes with the new one.
    struct {
        std::int32_t first, second;
    } modes{setting->getToolDigitalOutputMode(0), setting->getToolDigitalOutputMode(1)};
    (num == 0 ? modes.first : modes.second) = mode;
    // Stays 0 when there is no tool control, so the mode is then recorded as if the board had
    // accepted it.
    int status = 0;
    if (TcpControl* control = toolControl()) {
        // With recorded modes 1 and 0, a request for num 1 and mode 2 sends 1 and 2. Sending the
        // new mode alone would lose the setting of the other output.
        TcpControl::DigitalOutputMode pair[TcpControl::kBoardChannels] = {
            static_cast<TcpControl::DigitalOutputMode>(modes.first),
            static_cast<TcpControl::DigitalOutputMode>(modes.second)};
        status = control->setDigitalOutputsMode(pair);
    }
    if (status != 0) {
        raiseBoard(*this, kIoModeStep, status);
        setToEnd(Task::Error);
        return;
    }
    // Reached only with status 0, so a refused mode never gets into the settings. Only the
    // requested output's entry changes.
    setting->setToolDigitalOutputMode(num, mode);
    setToEnd(Task::Finished);
}

std::string SetToolReuseInterfaceTask::getDescribe() {
    char text[96];
    std::snprintf(text, sizeof text, "SetToolReuseInterfaceTask:interface_mode:%d setting_para:%u ", interface_mode,
                  setting_para);
    return text;
}

void SetToolReuseInterfaceTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // The two values have different signedness: the mode is read as a signed number and the
    // parameter as an unsigned one.
    std::int32_t m = 0;
    std::uint32_t p = 0;
    readSetupRequest(text, [&](const SetupRequest& r) {
        m = r.int32("interface_mode");
        p = r.uint32("setting_para");
    });
    applyRequestHeader(header);
    interface_mode = m;
    setting_para = p;
}

void SetToolReuseInterfaceTask::run(void*) {
    auto setting = settings();
    TcpControl* control = toolControl();
    // Without a tool control both writes are skipped and the pair is only recorded. Otherwise the
    // interface mode goes first, and the baud rate follows only if the mode was accepted.
    if (control != nullptr) {
        TcpControl::ReuseInterface reuse = static_cast<TcpControl::ReuseInterface>(interface_mode);
        if (const int status = control->setReuseInterface(reuse)) {
            // Nothing needs undoing here, because the baud rate has not been sent and the settings
            // are untouched.
            raiseBoard(*this, kReusePortStep, status);
            setToEnd(Task::Error);
            return;
        }
        EcSlave::BaudRate rate;
        rate.value = setting_para;
        if (const int status = control->setRS485BaudRate(rate)) {
            // The board took the new interface mode but not its baud rate:
            // put back the mode the settings still hold, so board and
            // settings agree on the pair in force.
            std::int32_t oldMode = 0, oldPara = 0;
            // The settings can supply the old mode because they are not written until both board
            // writes have succeeded. oldPara is fetched along with it but not sent, since the
            // refused write was the baud rate itself.
            setting->getToolReuseInterface(oldMode, oldPara);
            TcpControl::ReuseInterface old = static_cast<TcpControl::ReuseInterface>(oldMode);
            (void)control->setReuseInterface(old);
            // Reports the baud-rate status; the result of putting the old mode back is
            // deliberately dropped and does not reach the record.
            raiseBoard(*this, kReuseBaudStep, status);
            setToEnd(Task::Error);
            return;
        }
    }
    // Mode and parameter are recorded together in one call, so the settings never hold a new mode
    // beside an old baud rate.
    setting->setToolReuseInterface(interface_mode, static_cast<std::int32_t>(setting_para));
    setToEnd(Task::Finished);
}

void SetLEDBrightnessTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::uint32_t v = 0;
    readSetupRequest(text, [&](const SetupRequest& r) { v = r.uint32("value"); });
    applyRequestHeader(header);
    value = v;
}

void SetLEDBrightnessTask::run(void*) {
    int status = 0;
    if (TcpControl* control = toolControl()) {
        // The board call works on a local copy, so the value recorded below is exactly the one
        // requested.
        unsigned int brightness = value;
        status = control->setLEDLightBrightness(brightness);
    }
    if (status != 0) {
        raiseBoard(*this, kLedStep, status);
        setToEnd(Task::Error);
        return;
    }
    settings()->setLEDBrightness(value);
    setToEnd(Task::Finished);
}

void SetToolConfigNameTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // A scratch task collects the fields, so a read that throws halfway leaves this one as it was.
    // When "description" is absent, the default of a fresh task is taken, not text left from an
    // earlier request.
    SetToolConfigNameTask read;
    readSetupRequest(text, [&](const SetupRequest& r) {
        read.type = r.int32("type");
        read.num = r.int32("num");
        read.name = r.text("name");
        if (r.find("description") != nullptr) read.description = r.text("description");
    });
    applyRequestHeader(header);
    type = read.type;
    num = read.num;
    name = read.name;
    description = read.description;
}

void SetToolConfigNameTask::run(void*) {
    // A nonzero result is a refusal code, which configNameRefusal turns into the text for the
    // reply. No record is raised.
    if (const int refused = settings()->setToolConfigName(type, num, name, description)) {
        setErrorCode(ProjectSetting::configNameRefusal(refused));
        setToEnd(Task::Error);
        return;
    }
    setToEnd(Task::Finished);
}

void SetSButtonFunctionTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::int32_t f = 0;
    std::string n;
    readSetupRequest(text, [&](const SetupRequest& r) {
        f = r.int32("fun");
        n = r.text("name");
    });
    applyRequestHeader(header);
    fun = f;
    name = n;
}

void SetSButtonFunctionTask::run(void*) {
    // Touches the settings alone. There is no board write that could be refused, so the task goes
    // straight to Finished.
    settings()->setSButtonFunction(fun, name);
    setToEnd(Task::Finished);
}

// ---- recipe and firmware -----------------------------------------------------

void ChangeToolBoardRecipeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string p;
    readSetupRequest(text, [&](const SetupRequest& r) { p = r.text("path"); });
    applyRequestHeader(header);
    path = p;
}

void ChangeToolBoardRecipeTask::run(void*) {
    ToolBoardLinks* links = ToolBoardLinks::get();
    // This text is the reply when no links are installed; otherwise changeToolRecipe receives it
    // by reference and can replace it with its own reason.
    std::string reason = "no tool board";
    if (links == nullptr || links->changeToolRecipe(path, reason) != 0) {
        setErrorCode(reason);
        return setToEnd(Task::Error);
    }
    setToEnd(Task::Finished);
}

void UpdateToolFirmwareTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string p;
    readSetupRequest(text, [&](const SetupRequest& r) { p = r.text("path"); });
    applyRequestHeader(header);
    path = p;
}

std::string UpdateToolFirmwareTask::foeName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The folder part is removed before looking for the extension, so a dot in a folder name does
    // no harm: "/a.b/tool" gives "tool".
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "fw.tar.gz" becomes "fw.tar". A name without a dot is kept
    // whole.
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

void UpdateToolFirmwareTask::run(void*) {
    EcSlave* slave = toolBoardSlave();
    std::string local;
    // A missing slave and a path outside the home end the same way, with the code for an unusable
    // path, before any transfer call is made.
    if (slave == nullptr || !insideHome(path, local)) {
        raiseBoard(*this, kFirmwareStep, kUnusablePath);
        setToEnd(Task::Error);
        return;
    }
    // The name on the board comes from the requested path, while the bytes are read from the
    // confined local one.
    const std::string remote = foeName(path);
    GlobalValue::s_progress_string = "Update tool board software...";
    int done = 0;
    std::uint32_t progress = 0;
    // The calls with 0 bracket the transfer: one before the polling and one on each way out. The
    // calls with 1 in the loop drive it and report through done and progress. A new exit from the
    // loop needs the closing call too.
    slave->coeFoeDownload(0, local, remote, done, progress);
    for (;;) {
        // done is set by the polling call below and noticed here on the next pass, so the last
        // progress value is published before the task ends.
        if (done) {
            slave->coeFoeDownload(0, local, remote, done, progress);
            setToEnd(Task::Finished);
            return;
        }
        if (const std::uint32_t rc = slave->coeFoeDownload(1, local, remote, done, progress)) {
            // rc already holds the failure, so the result of this closing call cannot replace the
            // code that goes into the record.
            slave->coeFoeDownload(0, local, remote, done, progress);
            raiseBoard(*this, kFirmwareStep, static_cast<int>(rc));
            setToEnd(Task::Error);
            return;
        }
        GlobalValue::s_progress.store(static_cast<std::uint8_t>(progress), std::memory_order_relaxed);
        // the slave moves the file on the bus's timer job; polling faster gains nothing
        if (!done) RTT::os::Clock::sleepFor(std::chrono::milliseconds(1));
    }
}

// ---- tool RS485 bytes --------------------------------------------------------

void write485ToolTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::vector<std::uint8_t> bytes;
    readSetupRequest(text, [&](const SetupRequest& r) {
        const rapidjson::Value* list = r.find("data");
        // Relies on refuse throwing: if it returned, the next statement would go through a null or
        // non-array list.
        if (list == nullptr || !list->IsArray()) SetupRequest::refuse("data", "is missing or not a list");
        bytes.reserve(list->Size());
        for (const rapidjson::Value& e : list->GetArray()) {
            if (!e.IsInt64()) SetupRequest::refuse("data", "holds a value that is not an integer");
            // Keeps the low eight bits: 300 is sent as 44 and -1 as 255.
            bytes.push_back(static_cast<std::uint8_t>(e.GetInt64() & 0xFF));
        }
    });
    applyRequestHeader(header);
    data = std::move(bytes);
}

void write485ToolTask::run(void*) {
    ToolBoardLinks* links = ToolBoardLinks::get();
    // Missing links give -1 and so take the same path as a port that refuses the bytes. A result
    // of 0 or more means the bytes were queued, so Finished does not say that they have left the
    // port.
    const int rc = links ? links->writeToolRs485(data.data(), static_cast<int>(data.size())) : -1;
    if (rc < 0) {
        raisePort(*this, kRs485WriteStep);
        setToEnd(Task::Error);
        return;
    }
    setToEnd(Task::Finished);
}

void read485ToolTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // time starts at its default because the key is optional. len has no usable default, so its
    // absence is refused below.
    std::int32_t n = 0, t = kDefaultTime;
    readSetupRequest(text, [&](const SetupRequest& r) {
        if (r.find("len") == nullptr) SetupRequest::refuse("len", "is missing");
        n = r.int32("len");
        if (r.find("time") != nullptr) t = r.int32("time");
    });
    applyRequestHeader(header);
    len = n;
    time = t;
}

std::string read485ToolTask::toString() { return serialReadReply(*this, data, time); }

void read485ToolTask::run(void*) {
    ToolBoardLinks* links = ToolBoardLinks::get();
    // The read goes into a local buffer, so a failed attempt leaves data as it was. The count is
    // tested first, which means a len of 0 or less never reaches the port.
    std::vector<std::uint8_t> bytes;
    // a count below 1 is nothing a read can return
    if (len < 1 || links == nullptr || !links->readToolRs485(len, bytes) ||
        bytes.size() != static_cast<std::size_t>(len)) {
        raisePort(*this, kRs485ReadStep);
        setToEnd(Task::Error);
        return;
    }
    data = std::move(bytes);
    setToEnd(Task::Finished);
}

// ---- robot parameter synchronisation -------------------------------------------

SynchronizeRobotParamTask::SynchronizeRobotParamTask(const SynchronizeRobotParamTask& other)
    : TaskCopy(other),
      type(other.type),
      check(other.check),
      robot_type(other.robot_type),
      series(other.series),
      config_path(other.config_path),
      sn_path(other.sn_path) {}

std::string SynchronizeRobotParamTask::getDescribe() {
    return "SynchronizeRobotParamTask:type:" + std::to_string(type) +
           " config_path:" + describetext::shown(config_path) + " sn_path:" + describetext::shown(sn_path);
}

void SynchronizeRobotParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::int32_t t = 0;
    std::string config, sn;
    readSetupRequest(text, [&](const SetupRequest& r) {
        t = r.int32("type");
        if (r.find("config_path") != nullptr) {
            config = r.text("config_path");
            // Looked at only when "config_path" is present; an "sn_path" sent on its own is
            // ignored.
            if (r.find("sn_path") != nullptr) sn = r.text("sn_path");
        }
    });
    applyRequestHeader(header);
    type = t;
    config_path = config;
    sn_path = sn;
}

std::string SynchronizeRobotParamTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    // Type "M1" with series "S" is reported as "M1-S", and without a series as plain "M1".
    const std::string model = series.empty() ? robot_type : robot_type + "-" + series;
    reply.w.Key("model");
    reply.w.String(model.c_str(), static_cast<rapidjson::SizeType>(model.size()));
    reply.w.Key("check");
    reply.w.Bool(check);
    return reply.finish();
}

void SynchronizeRobotParamTask::run(void*) {
    EcSlave* board = toolBoardSlave();
    // Tested before the direction, so without a bound board even an unknown type ends Finished.
    if (board == nullptr || !board->getDeviceBinding()) {
        setToEnd(Task::Finished);
        return;
    }
    // Each direction returns its end state instead of setting it, which leaves setToEnd to be
    // called once, here.
    switch (type) {
        case kReadFromArm: setToEnd(readFromArm()); return;
        case kWriteControllerFiles: setToEnd(writeControllerFiles()); return;
        case kWriteGivenFiles: setToEnd(writeGivenFiles()); return;
        default:
            setErrorCode("type outside 0 to 2");
            setToEnd(Task::Error);
            return;
    }
}

Task::StateTask SynchronizeRobotParamTask::readFromArm() {
    ToolBoardLinks* links = ToolBoardLinks::get();
    // With no links the unusable-path code stands in for a transfer result, so this case also goes
    // through transferFailed and its power-off.
    const int rc = links ? links->uploadRobotFile() : kUnusablePath;
    if (rc != 0) return transferFailed(rc, "Robot parameter files upload fail");
    auto fs = FileSystem::getInstance();
    // The arm's identity is loaded into a separate object, so the controller's own identity stays
    // in place for the comparison below.
    SNSetting fetched;
    // A file that cannot be read ends in Error without the power-off that follows a failed
    // transfer, and series, robot_type and check keep their earlier values.
    try {
        fetched.readFromFile((fs->getParentPath() + kUpdateArea).c_str());
    } catch (const std::exception&) {
        // the document read has raised its own record
        return Task::Error;
    }
    series = fetched.series();
    robot_type = fetched.type();
    // Compares the type alone; arms that differ only in series leave check false.
    check = robot_type != fs->getSNSetting()->type();
    return Task::Finished;
}

Task::StateTask SynchronizeRobotParamTask::writeControllerFiles() {
    ToolBoardLinks* links = ToolBoardLinks::get();
    auto fs = FileSystem::getInstance();
    std::shared_ptr<SNSetting> identity = fs->getSNSetting();
    // The file sent must carry the new code; the controller keeps it only
    // once the arm has it too, else the next power-on would find the two
    // sides on different codes although the arm's files never changed.
    const std::string previousCode = identity->fileCode();
    // Changed and saved before the download, since the transfer is given file paths and not this
    // object.
    identity->modifyFileCode();
    (void)fs->saveSNSetting();
    const std::string util = fs->getUtilPath();
    const int rc =
        links ? links->downloadRobotFile(util + "/robot_sn.json", util + "/" + identity->getConfigName() + "/config")
              : kUnusablePath;
    if (rc != 0) {
        // Restores the code in memory and on disk before the failure is reported, so the new code
        // does not outlast a failed transfer.
        identity->setFileCode(previousCode);
        (void)fs->saveSNSetting();
        return transferFailed(rc, "Robot parameter files download fail");
    }
    robot_type = identity->type();
    series = identity->series();
    // The arm has just received the controller's own files, so there is no difference to report.
    check = false;
    return Task::Finished;
}

Task::StateTask SynchronizeRobotParamTask::writeGivenFiles() {
    std::string snFile, configFolder;
    // Paths outside the home are refused untouched: neither sent nor deleted.
    if (!insideHome(sn_path, snFile) || !insideHome(config_path, configFolder))
        return transferFailed(kUnusablePath, "Robot parameter files download fail");
    ToolBoardLinks* links = ToolBoardLinks::get();
    // The configuration folder is deleted right after this attempt, whether it succeeded or not,
    // so a retry needs the folder supplied again. The identity file is not deleted.
    const int rc = links ? links->downloadRobotFile(snFile, configFolder) : kUnusablePath;
    (void)FileOperation::deleteDirectory(configFolder, true);
    if (rc != 0) return transferFailed(rc, "Robot parameter files download fail");
    // Only check is updated; robot_type and series are not read from the given files, so the
    // reply's model shows what they held before.
    check = false;
    return Task::Finished;
}

// Common ending for failed transfers and for given paths outside the home. It requests the
// power-off first, ignores that call's result so the record is raised regardless, and returns
// Error for run to pass to setToEnd.
Task::StateTask SynchronizeRobotParamTask::transferFailed(int code, const char* reason) {
    (void)RobotService::call(std::make_shared<PowerOffTask>(), Task::Internal, -1, -1);
    // The reason names the direction, upload or download, and the code is added in hex, so one
    // record number covers all transfer failures.
    setErrorCode(
        raiseCoded(kServiceCategory, kSyncErrorNumber, "Synchronize robot parameter files error", reason, code));
    return Task::Error;
}

}  // namespace rc::control
