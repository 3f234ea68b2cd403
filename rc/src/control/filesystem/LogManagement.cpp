#include "control/filesystem/LogManagement.h"

#include <dirent.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"

namespace rc::control {

namespace {

std::string logFolder() { return FileSystem::getInstance()->getParentPath() + "/" + LogManagement::kLogFolder; }

int raise(std::uint32_t number, const char* title, const char* detail) {
    return static_cast<int>(fsdetail::raiseFileError(number, title, fsdetail::tr(detail)));
}

void writeText(rapidjson::Writer<rapidjson::StringBuffer>& w, const std::string& text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

int LogManagement::loadLogList(std::string& list) {
    DIR* dir = ::opendir(logFolder().c_str());
    if (dir == nullptr) return raise(kListError, "Load logfile list error", "Open log folder fail");
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());

    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartArray();
    for (const std::string& name : names) {
        w.StartObject();
        w.Key("name");
        writeText(w, name);
        w.EndObject();
    }
    w.EndArray();
    list.assign(buf.GetString(), buf.GetSize());
    return 0;
}

int LogManagement::loadLogById(const std::string& name, std::string& log) {
    std::string file;
    if (!DocumentFolders::confinedName(logFolder(), name, file)) return kRefused;
    std::ifstream in(file);
    if (!in) return raise(kLoadError, "Load logfile error", "Open file fail");

    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartArray();
    for (std::string line; std::getline(in, line);) writeText(w, line);
    w.EndArray();
    log.assign(buf.GetString(), buf.GetSize());
    return 0;
}

int LogManagement::exportLogs(const std::string& path) { return FileOperation::exportDirectory(logFolder(), path); }

}  // namespace rc::control
