#include "control/startup/LogClear.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <vector>

#include "control/base/FileSystemSync.h"
#include "control/filesystem/FileOperation.h"
#include "control/base/LogFileClaims.h"
#include "control/startup/LogFilePacker.h"
#include "control/base/StringShellHelpers.h"

namespace rc::control {
namespace {

// Regular files of a folder (no sub-folders, no links), sorted in byte order.
// An unreadable folder gives an empty listing.
std::vector<std::string> listFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> containing(const std::vector<std::string>& names, const std::string& word) {
    std::vector<std::string> out;
    for (const auto& name : names)
        if (name.find(word) != std::string::npos) out.push_back(name);
    return out;
}

// Drops today's files and everything after them. The cut starts at the first
// name of the logger's own form dated today or later, so today's numbered
// archives stay out of reach even before today's file exists.
void cutToday(std::vector<std::string>& names, const std::string& prefix, const std::string& today) {
    const std::string first = prefix + today;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].compare(0, prefix.size(), prefix) == 0 && names[i] >= first) {
            names.resize(i);
            return;
        }
    }
}

void deleteOldest(const std::string& dir, const std::vector<std::string>& names, std::size_t keep) {
    if (names.size() <= keep) return;
    for (std::size_t i = 0; i < names.size() - keep; ++i) FileOperation::deleteFile(dir + names[i]);
}

// Settles every process log file found beside its archive (settleArchivePair),
// but the day's own file of today or later, which the sink writes or is about
// to; true when a name went.
bool settleArchivePairs(const std::string& dir, const std::vector<std::string>& names, const std::string& today) {
    static const std::string kArchive = ".tar.gz";
    const std::set<std::string> present(names.begin(), names.end());
    bool changed = false;
    for (const auto& name : names) {
        if (present.count(name + kArchive) == 0) continue;
        const auto fields = split(name, '_');
        if (fields.size() == 3 && fields[2] >= today) continue;
        changed = settleArchivePair(dir + name) != ArchivePair::None || changed;
    }
    return changed;
}

}  // namespace

std::string LogClear::today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

void LogClear::logClear(const std::string& home) { logClear(home, today()); }

void LogClear::logClear(const std::string& home, const std::string& today, std::int64_t folderLimit) {
    const std::string folder = home + "/logs";
    const std::string dir = folder + "/";
    if (FileOperation::folerIsExist(folder) != 0) {
        if (FileOperation::createDirectory(folder) == 0) FileOperation::createDirectory(folder + "/diagnosis");
        return;
    }

    auto all = listFiles(folder);
    // before anything is counted or packed: a pair holds its lines twice
    if (settleArchivePairs(dir, containing(all, "process_logger"), today)) all = listFiles(folder);
    auto process = containing(all, "process_logger");
    auto ec = containing(all, "ec_logger");
    auto ui = containing(all, "ui_logger");
    cutToday(process, "process_logger_", today);
    cutToday(ec, "ec_logger_", today);
    cutToday(ui, "ui_logger_", today);

    std::set<std::string> dates;
    for (const auto& name : process) {
        const auto fields = split(name, '_');
        if (fields.size() >= 3) dates.insert(fields[2]);
    }
    const auto dateCount = static_cast<std::int64_t>(dates.size());

    // Whole days go together: every pass deletes the run of names that share
    // the first one's date field.
    std::size_t i = 0;
    while (i < process.size()) {
        if (FileOperation::folderSize(folder) <= folderLimit &&
            static_cast<std::int64_t>(i) >= dateCount - kKeptDays) {
            break;
        }
        const auto fields = split(process[i], '_');
        if (fields.size() < 3) {
            ++i;
            continue;
        }
        // The clock set far forward makes the day the sink writes, or one it
        // packs, an old day: those files stay (and count towards the folder).
        const std::string key = fields[2];
        bool removed = false;
        while (i < process.size() && process[i].find(key) != std::string::npos) {
            const std::string path = dir + process[i];
            switch (LogFileClaims::removeUnlessClaimed(path)) {
                case LogFileClaims::Removal::Removed: removed = true; break;
                case LogFileClaims::Removal::Claimed: break;
                // the file utilities' own attempt, for its error record
                case LogFileClaims::Removal::Failed: FileOperation::deleteFile(path); break;
            }
            ++i;
        }
        if (removed) syncFileSystems();
    }

    deleteOldest(dir, ec, kKeptDays);
    deleteOldest(dir, ui, kKeptDays);

    // A process log left unpacked on the newest past day (the controller was
    // stopped before its daily rotation) is packed now; it is removed only
    // once its archive is complete. The process log may still be writing
    // that day (its roll comes with the first line after 00:01) or packing
    // it: such a file is left to the sink.
    if (!dates.empty()) {
        const std::string& newest = *dates.rbegin();
        for (const auto& name : process) {
            if (name.find(newest) != std::string::npos && name.find(".tar.gz") == std::string::npos) {
                const std::string path = dir + name;
                if (!LogFileClaims::claimForPacking(path)) continue;
                packLogFile(path);
                LogFileClaims::releasePacking(path);
            }
        }
    }
}

void LogClear::logEcMasterClear(const std::string& home) {
    const std::string folder = home + "/logs/ecmaster";
    const std::string dir = folder + "/";
    if (FileOperation::folerIsExist(folder) != 0) {
        FileOperation::createDirectory(folder);
        return;
    }
    const auto all = listFiles(folder);
    std::vector<std::string> messages;
    for (const auto& name : all) {
        if (name.find("0.000") == std::string::npos) {
            FileOperation::deleteFile(dir + name);
        } else if (name.find("ecmsg") != std::string::npos) {
            messages.push_back(name);
        }
    }
    if (messages.size() > 30) deleteOldest(dir, messages, kKeptDays);
}

}  // namespace rc::control
