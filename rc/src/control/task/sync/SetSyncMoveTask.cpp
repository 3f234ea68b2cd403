/*
 * Turns a request for a sync role into process-wide state, project settings, recipe files and link
 * calls. fromString checks the request before it changes a member; run then publishes role and
 * switch, saves the settings, creates missing recipe files and last of all drives the link. That
 * order matters because the link is handed the path of a recipe file, which has to be there by
 * then. Both recipes come from the same two register lists with the directions swapped.
 */
#include "control/task/sync/SetSyncMoveTask.h"

#include <rapidjson/document.h>

#include <limits>
#include <stdexcept>

#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"
#include "control/task/DescribeText.h"
#include "control/task/RequestJson.h"
#include "control/task/TaskLog.h"
#include "control/task/sync/SyncMoveLinks.h"

namespace rc::control {

namespace {

// A register list entry of a recipe: {"name":"...","type":t}.
void appendItem(std::string& out, const char* name, int type, bool& first) {
    // The caller's flag decides on the comma and is cleared here, so one flag has to serve a whole
    // list.
    if (!first) out += ',';
    first = false;
    out += "{\"name\":\"";
    out += name;
    out += "\",\"type\":";
    out += std::to_string(type);
    out += '}';
}

// The 38 value registers and the three server states, under In or Out names.
std::string serverList(bool inNames) {
    std::string out = "[";
    bool first = true;
    for (int i = 0; i < SyncRegisters::kValueCount + SyncRegisters::kStateCount; ++i) {
        appendItem(out, inNames ? SyncRegisters::inName(i) : SyncRegisters::outName(i), SyncRegisters::type(i),
                   first);
    }
    return out + "]";
}

// The client's registers run from kC2SSafetyState up to kCount, so a register numbered in that
// range joins this list by itself.
std::string clientList(bool inNames) {
    std::string out = "[";
    bool first = true;
    for (int i = SyncRegisters::kC2SSafetyState; i < SyncRegisters::kCount; ++i) {
        appendItem(out, inNames ? SyncRegisters::inName(i) : SyncRegisters::outName(i), SyncRegisters::type(i),
                   first);
    }
    return out + "]";
}

std::string recipeText(const std::string& input, const std::string& output) {
    return "{\"head\":[255,255],\"tail\":[238,238],\"Input\":" + input + ",\"Output\":" + output +
           ",\"real\":true,\"head_out\":[255,255],\"tail_out\":[238,238]}";
}

// Creates each missing folder of `relative` (a fixed path of this file)
// below `root`.
int ensureFolders(const std::string& root, const std::string& relative) {
    std::string path = root;
    // Starting at 1 skips the leading slash: for "/recipe/stream/syncmove_client" the search stops
    // at 7 and 14, giving root/recipe and root/recipe/stream, and then finds no slash, so the file
    // name itself never becomes a folder.
    std::size_t from = 1;
    while (true) {
        const std::size_t slash = relative.find('/', from);
        if (slash == std::string::npos) return 0;
        path = root + relative.substr(0, slash);
        if (FileOperation::folerIsExist(path) == -2 && FileOperation::createDirectory(path) != 0) return -1;
        from = slash + 1;
    }
}

bool currentProjectFolder(std::string& project) {
    return DocumentFolders::projectFolder(FileSystem::getInstance()->getSystemSetting()->getProject(), project);
}

int createRecipe(const char* relative, const std::string& text) {
    std::string project;
    if (!currentProjectFolder(project)) return -1;
    const std::string path = project + relative;
    // A file that is there ends the call as a success, before any folder is made.
    if (FileOperation::fileIsExist(path) == 0) return 0;
    if (ensureFolders(project, relative) != 0) return -1;
    return FileOperation::saveFile(path, text);
}

}  // namespace

std::string SetSyncMoveTask::getDescribe() {
    return "SetSyncMoveTask{target_mode:" + std::to_string(static_cast<int>(mode)) + ",active:" + (active ? "1" : "0") +
           "ip:" + describetext::shown(ip) + "}";
}

void SetSyncMoveTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    const bool parsed = json.parsed();
    std::int8_t newMode = 0;
    bool newActive = false;
    std::string newIp;
    // A request without "req" sets the defaults; one of another kind would
    // silently do the same, so it is refused.
    const rapidjson::Value* found = nullptr;
    // With parsed false the defaults stand as well: mode 0, inactive, empty ip.
    if (parsed && doc.IsObject()) {
        const auto it = doc.FindMember("req");
        if (it != doc.MemberEnd()) {
            if (!it->value.IsObject()) throw std::logic_error("setSyncMove: \"req\" is not an object");
            found = &it->value;
        }
    }
    if (found != nullptr) {
        const rapidjson::Value& req = *found;
        if (req.HasMember("mode")) {
            const rapidjson::Value& m = req["mode"];
            // IsInt comes first because GetInt needs an int. The range test keeps the cast below
            // exact: 127 passes, while 200 would turn into -56 and is refused instead.
            if (!m.IsInt() || m.GetInt() < std::numeric_limits<std::int8_t>::min() ||
                m.GetInt() > std::numeric_limits<std::int8_t>::max()) {
                throw std::logic_error("setSyncMove: \"mode\" is not a small integer");
            }
            newMode = static_cast<std::int8_t>(m.GetInt());
        }
        newActive = req.HasMember("active") && req["active"].IsTrue();
        if (req.HasMember("ip")) {
            if (!req["ip"].IsString()) throw std::logic_error("setSyncMove: \"ip\" is not a string");
            newIp.assign(req["ip"].GetString(), req["ip"].GetStringLength());
        }
    }
    // Nothing above has touched the task, so each throw leaves header and fields as they were.
    applyRequestHeader(header);
    mode = newMode;
    active = newActive;
    ip = std::move(newIp);
}

bool SetSyncMoveTask::recipePath(const char* relative, std::string& path) {
    std::string project;
    if (!currentProjectFolder(project)) return false;
    path = project + relative;
    return true;
}

// Input and Output are seen from the side that loads the recipe: the client takes in the server's
// registers under their In names and gives out its own under their Out names. The server's recipe
// is the mirror image.
std::string SetSyncMoveTask::clientRecipeText() { return recipeText(serverList(true), clientList(false)); }
std::string SetSyncMoveTask::serverRecipeText() { return recipeText(clientList(true), serverList(false)); }
int SetSyncMoveTask::createClientRecipe() { return createRecipe(kClientRecipe, clientRecipeText()); }
int SetSyncMoveTask::createServerRecipe() { return createRecipe(kServerRecipe, serverRecipeText()); }

void SetSyncMoveTask::run(void*) {
    GlobalValue::s_sync_move_role = mode;
    GlobalValue::s_sync_move_active = active;
    FileSystem::getInstance()->getProjectSetting()->setSyncMoveParams(active, mode, ip);

    // A recipe that cannot be written is only logged; where the link needs it, the open call below
    // decides whether the request fails.
    if (createClientRecipe() != 0) tasklog::warn("sync move client recipe not written");
    if (createServerRecipe() != 0) tasklog::warn("sync move server recipe not written");

    SyncLinkControl* link = SyncMoveLinks::linkControl();
    // A client needs the link whether active or not, to open or to close it; a server needs it
    // only when active. An inactive server and a mode such as 5 make no link call and end
    // Finished.
    const bool transportWork = (mode == kClientMode) || (mode == kServerMode && active);
    std::string recipe;
    // This branch has to come first: it takes out the null link, so the ones below may use the
    // pointer. The task still ends Finished, with its settings handed over.
    if (transportWork && link == nullptr) {
        logNotAvailable("sync move link transport");
    } else if (mode == kClientMode && active) {
        if (!recipePath(kClientRecipe, recipe) || link->openClient(ip, kLinkPort, recipe) != 0) {
            // The settings keep the address; the link stays closed until a
            // valid one is given.
            tasklog::warn("sync move client link not opened");
            setToEnd(ParameterMismatch);
            return;
        }
    } else if (mode == kClientMode) {
        link->closeClient();
    } else if (mode == kServerMode && active) {
        if (!recipePath(kServerRecipe, recipe) || link->openServer(recipe) != 0) {
            tasklog::warn("sync move server recipe not loaded");
            setToEnd(ParameterMismatch);
            return;
        }
    }
    setToEnd(Finished);
}

}  // namespace rc::control
