#include "control/filesystem/LogManagement.h"

#include <dirent.h>
#include <sys/stat.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/RequestPaths.h"

namespace rc::control {

namespace {

std::string logFolder() { return FileSystem::getInstance()->getParentPath() + "/" + LogManagement::kLogFolder; }

// The record's reason goes to `reason` when one is asked for.
int raise(std::uint32_t number, const char* title, const char* detail, std::string* reason = nullptr) {
    const RCError err = fsdetail::raiseFileRecord(number, title, fsdetail::tr(detail));
    if (reason != nullptr) *reason = err.reason();
    return static_cast<int>(err.code);
}

void writeText(rapidjson::Writer<rapidjson::StringBuffer>& w, const std::string& text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

int LogManagement::loadLogList(std::string& list, std::string* reason) {
    const std::string folder = logFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return raise(kListError, "Load logfile list error", "Open log folder fail", reason);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Only what loadLogById would open: the diagnosis archives' folder
        // and other folders are no log files, nor is a link leading out.
        std::string file;
        struct stat st {};
        if (!DocumentFolders::confinedName(folder, name, file) || ::stat(file.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        names.push_back(name);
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

int LogManagement::loadLogById(const std::string& name, std::string& log, std::string* reason) {
    std::string file;
    // A name that is no plain entry of the folder is a file that cannot be
    // opened: the same record, and nothing outside the folder is touched.
    if (!DocumentFolders::confinedName(logFolder(), name, file)) {
        if (reason != nullptr) *reason = kOutsideLogFolder;
        return raise(kLoadError, "Load logfile error", "Open file fail");
    }
    std::string text;
    std::string why;
    if (!fsdetail::readRegularFile(file, kMaxLogBytes, text, why)) {
        if (reason != nullptr) *reason = why;
        return raise(kLoadError, "Load logfile error", "Open file fail");
    }

    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartArray();
    // Lines as a line reader gives them: a last line without its newline
    // still counts, an empty file has none.
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        writeText(w, text.substr(from, stop - from));
        from = stop + 1;
    }
    w.EndArray();
    log.assign(buf.GetString(), buf.GetSize());
    return 0;
}

int LogManagement::exportLogs(const std::string& path) {
    std::string target;
    if (!RequestPaths::confine(path, RequestPaths::Kind::kArchive, target)) {
        return static_cast<int>(
            fsdetail::raiseFileError(kExportRefused, "Export directory error",
                                     fsdetail::tr("Export destination outside the home and the media folders:") + " " +
                                         RequestPaths::printable(path)));
    }
    return FileOperation::exportDirectory(logFolder(), target);
}

}  // namespace rc::control
