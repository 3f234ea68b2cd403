#include "control/base/LogFileClaims.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

namespace rc::control {
namespace {

const std::string kArchive = ".tar.gz";

struct ClaimTable {
    std::mutex mutex;
    std::set<std::string> packing;
    std::set<std::string> moving;
    std::map<std::string, int> writing;
    std::map<std::string, int> reading;
};

ClaimTable& claimTable() {
    // never destroyed: detached packing threads may outlive static destruction
    static ClaimTable* const all = new ClaimTable;
    return *all;
}

bool isArchive(const std::string& path) {
    return path.size() > kArchive.size() &&
           path.compare(path.size() - kArchive.size(), kArchive.size(), kArchive) == 0;
}

// The file an archive's name was made from; the path itself when it is none.
std::string fileOf(const std::string& path) {
    return isArchive(path) ? path.substr(0, path.size() - kArchive.size()) : path;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void countDown(std::map<std::string, int>& holds, const std::string& path) {
    const auto it = holds.find(path);
    if (it != holds.end() && --it->second <= 0) holds.erase(it);
}

}  // namespace

bool LogFileClaims::claimForPacking(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.writing.count(path) != 0 || c.reading.count(path + kArchive) != 0) return false;
    return c.packing.insert(path).second;
}

void LogFileClaims::releasePacking(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.packing.erase(path);
}

bool LogFileClaims::beingPacked(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.packing.count(path) != 0;
}

void LogFileClaims::holdForWriting(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    ++c.writing[path];
}

void LogFileClaims::releaseWriting(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    countDown(c.writing, path);
}

bool LogFileClaims::claimForMoving(const std::vector<std::string>& paths) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const std::string& path : paths) {
        if (c.packing.count(path) != 0 || c.reading.count(path) != 0 || c.reading.count(path + kArchive) != 0)
            return false;
    }
    c.moving.insert(paths.begin(), paths.end());
    return true;
}

void LogFileClaims::releaseMoving(const std::vector<std::string>& paths) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const std::string& path : paths) c.moving.erase(path);
}

LogFileClaims::Reading LogFileClaims::holdForReading(const std::string& path) {
    ClaimTable& c = claimTable();
    // Under the lock, as the removals and the moving claims: a file seen here
    // stays until the hold is given back.
    std::lock_guard<std::mutex> lock(c.mutex);
    const std::string file = fileOf(path);
    if (c.moving.count(file) != 0) return Reading::Moving;
    // A packing removes its file only once its archive is whole: while both
    // are there the archive may be a part.
    if (file != path && c.packing.count(file) != 0 && exists(file)) return Reading::Unfinished;
    if (!exists(path)) return Reading::Missing;
    ++c.reading[path];
    return Reading::Held;
}

void LogFileClaims::releaseReading(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    countDown(c.reading, path);
}

bool LogFileClaims::beingRead(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.reading.count(path) != 0;
}

bool LogFileClaims::removeUnlessWritten(const std::string& path) {
    ClaimTable& c = claimTable();
    // The removal under the lock: a writer's hold comes either before it
    // (the file stays) or after it (the writer opens a new file).
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.writing.count(path) != 0 || c.reading.count(path) != 0) return false;
    return ::unlink(path.c_str()) == 0;
}

LogFileClaims::Removal LogFileClaims::removeUnlessClaimed(const std::string& path) {
    ClaimTable& c = claimTable();
    // Under the lock, as removeUnlessWritten: a claim taken after the removal
    // finds no file to write into or to pack.
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.writing.count(path) != 0 || c.packing.count(path) != 0 || c.reading.count(path) != 0)
        return Removal::Claimed;
    if (isArchive(path) && c.packing.count(fileOf(path)) != 0) return Removal::Claimed;
    return ::unlink(path.c_str()) == 0 ? Removal::Removed : Removal::Failed;
}

}  // namespace rc::control
