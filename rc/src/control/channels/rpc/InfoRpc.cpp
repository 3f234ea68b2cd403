// Information, errors and the log writers over RPC (class InfoRpc,
// InfoRpc.h), and their generated methods.
#include <time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "common/JsonParse.h"
#include "common/StringUtil.h"
#include "control/base/GlobalValue.h"
#include "control/base/PeerLogBudget.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/ListingGate.h"
#include "control/filesystem/RequestPaths.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/InfoRpc.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"

namespace rc::rpc {

using namespace rc::control;

namespace {

// One error line of the RPC history: 999 characters and the end at most.
constexpr std::size_t kErrorLineSize = 1000;
// The record of a folder that cannot be listed, as the file manager's.
constexpr std::uint32_t kListRecord = 2817;
// The pause between two takes from the pending-error ring.
constexpr std::chrono::microseconds kDrainPause{10};
// A listing's reply in the binary protocol: its head (version word, the
// call's name, the sequence id), the result's field (type, id) and the
// map's head (two types, a count), the field stop; then for each entry its
// name's length, its name and its value.
constexpr std::size_t kListReplyHeadBytes = 4 + 4 + sizeof "get_files_list" - 1 + 4 + 3 + 6 + 1;
constexpr std::size_t kListReplyEntryBytes = 4 + 4;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

InfoRpc::InfoRpc() : logger_(spdlog::get("global_logger")) {}

bool InfoRpc::simulationState() const { return runsInSimulation(GlobalValue::s_data_robot); }

bool InfoRpc::robotMoving() const { return relaxedLoad(statusFlag(GlobalValue::s_data_robot, StatusField::Moving)); }

std::string InfoRpc::version() const { return GlobalValue::s_softwareVersion; }

int64_t InfoRpc::hardwareClock() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + static_cast<int64_t>(now.tv_nsec) / 1000000;
}

std::string InfoRpc::currentProject() const {
    const auto fs = FileSystem::getInstance();
    const std::shared_ptr<SystemSetting> system = fs->getSystemSetting();
    return fs->getParentPath() + "/project/" + (system ? system->getProject() : std::string());
}

std::vector<int8_t> InfoRpc::robotState() const {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& d = StatusSnapshot::s_data_block;
    return {static_cast<int8_t>(statusValue(d, StatusField::RobotState)),
            static_cast<int8_t>(statusValue(d, StatusField::ProgramState)),
            static_cast<int8_t>(statusValue(d, StatusField::SafetyState)),
            static_cast<int8_t>(statusValue(d, StatusField::OperationMode))};
}

std::vector<std::string> InfoRpc::robotType() const {
    const std::shared_ptr<SNSetting> sn = FileSystem::getInstance()->getSNSetting();
    if (!sn) return {};
    return {sn->series(), sn->type(), sn->ext(), sn->sn()};
}

std::map<std::string, int32_t> InfoRpc::filesList(const std::string& path) const {
    std::map<std::string, int32_t> listed;
    // Only the home's folders: a peer must not survey the machine's files.
    // A path outside raises the listing's own record, with the reason.
    std::string folder;
    if (!RequestPaths::confine(path, RequestPaths::Kind::kHomeOrInside, folder)) {
        const std::string detail = std::string(RequestPaths::refusal(RequestPaths::Kind::kHomeOrInside)) + ": " +
                                   RequestPaths::printable(path);
        const std::string title = Globalization::T("Load directory list error");
        const RCError refused(0, 1, kListRecord, title.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0,
                              false);
        if (logger_) logger_->warn("get_files_list refused: {}", detail);
        return listed;
    }
    // The document and the result are built inside the listing's turn: a
    // large folder's are most of what its listing takes. A listing no
    // reply could carry stops being read there: it would be built whole
    // only for the server to refuse its reply. Every entry read counts,
    // those the reply leaves out too (".", "..", programs): a folder that
    // only its programs' names carry past the bound is refused as well.
    const ListingGate::Scope listing;
    std::string json;
    FileOperation::requestDirectory(folder, json, nullptr, RpcServer::kMaxOneReplyBytes - kListReplyHeadBytes,
                                    kListReplyEntryBytes);
    rapidjson::Document doc;
    if (!v::common::parseJson(doc, json.data(), json.size()) || !doc.IsArray()) return listed;
    for (const auto& entry : doc.GetArray()) {
        if (!entry.IsObject() || !entry.HasMember("name") || !entry.HasMember("type")) continue;
        if (!entry["name"].IsString() || !entry["type"].IsString()) continue;
        const std::string name = entry["name"].GetString();
        const std::string type = entry["type"].GetString();
        // Programs are not listed.
        if (name.find(".script") != std::string::npos || name.find(".lua") != std::string::npos) continue;
        if (startsWith(type, "file"))
            listed.emplace(name, 1);
        else if (startsWith(type, "folder"))
            listed.emplace(name, 0);
    }
    return listed;
}

std::vector<std::string> InfoRpc::lastErrors() const {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    for (const RCError& e : RCError::s_error_queue_rpc) {
        char line[kErrorLineSize];
        e.compose(line, sizeof line);
        lines.emplace_back(line);
    }
    return lines;
}

void InfoRpc::clearErrorMessage() const {
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError e;
        // A claimed cell its producer is still writing cannot be taken yet
        // but keeps the ring from reading empty: the drain waits for it.
        while (!RCError::s_error_list.is_empty()) {
            RCError::s_error_list.dequeue(e);
            std::this_thread::sleep_for(kDrainPause);
        }
    }
    if (logger_) logger_->info("[BrixZuruvAPI] {}", "Close pop-up window");
}

namespace {

// Shared by every connection: a peer may open many.
PeerLogBudget& infoLines() {
    static PeerLogBudget budget("RPC log_info");
    return budget;
}
PeerLogBudget& errorLines() {
    static PeerLogBudget budget("RPC log_error");
    return budget;
}

}  // namespace

void InfoRpc::logInfo(const std::string& message) const {
    if (logger_) infoLines().write(*logger_, "[BrixZuruvAPI info]:", v::common::StringUtil::oneLine(message));
}

void InfoRpc::logError(const std::string& message) const {
    // The pause follows whether or not its line goes into the log.
    if (logger_) errorLines().write(*logger_, "[pop][BrixZuruvAPI error]:", v::common::StringUtil::oneLine(message));
    // A program a category-2 stop paused must not resume by itself now.
    GlobalValue::s_ss2_pause.store(false);
    // Two pause tasks: one task object submitted twice would be one task
    // ended twice (and waited for through the other's end).
    RobotService::call(std::make_shared<PauseTask>(), Task::Internal, -1, -1);
    callAndExtractTaskRet(std::make_shared<PauseTask>(), true);
}

bool PRCRobotHandler::get_simulation_state() { return info_.simulationState(); }

bool PRCRobotHandler::robotmoving() { return info_.robotMoving(); }

void PRCRobotHandler::get_robot_version(std::string& _return) { _return = info_.version(); }

int64_t PRCRobotHandler::get_hardware_clock() { return info_.hardwareClock(); }

void PRCRobotHandler::get_current_project(std::string& _return) { _return = info_.currentProject(); }

void PRCRobotHandler::get_robot_state(std::vector<int8_t>& _return) { _return = info_.robotState(); }

void PRCRobotHandler::get_robot_type(std::vector<std::string>& _return) { _return = info_.robotType(); }

void PRCRobotHandler::get_files_list(std::map<std::string, int32_t>& _return, const std::string& path) {
    _return = info_.filesList(path);
}

void PRCRobotHandler::get_last_error(std::vector<std::string>& _return) { _return = info_.lastErrors(); }

void PRCRobotHandler::clear_error_message() { info_.clearErrorMessage(); }

void PRCRobotHandler::log_info(const std::string& message) { info_.logInfo(message); }

void PRCRobotHandler::log_error(const std::string& message) { info_.logError(message); }

}  // namespace rc::rpc
