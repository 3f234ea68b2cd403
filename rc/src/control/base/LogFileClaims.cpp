#include "control/base/LogFileClaims.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

namespace rc::control {
namespace {

struct ClaimTable {
    std::mutex mutex;
    std::set<std::string> packing;
    std::map<std::string, int> writing;
};

ClaimTable& claimTable() {
    // never destroyed: detached packing threads may outlive static destruction
    static ClaimTable* const all = new ClaimTable;
    return *all;
}

}  // namespace

bool LogFileClaims::claimForPacking(const std::string& path) {
    ClaimTable& c = claimTable();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.writing.count(path) != 0) return false;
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
    const auto it = c.writing.find(path);
    if (it != c.writing.end() && --it->second <= 0) c.writing.erase(it);
}

bool LogFileClaims::removeUnlessWritten(const std::string& path) {
    ClaimTable& c = claimTable();
    // The removal under the lock: a writer's hold comes either before it
    // (the file stays) or after it (the writer opens a new file).
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.writing.count(path) != 0) return false;
    return ::unlink(path.c_str()) == 0;
}

LogFileClaims::Removal LogFileClaims::removeUnlessClaimed(const std::string& path) {
    static const std::string kArchive = ".tar.gz";
    ClaimTable& c = claimTable();
    // Under the lock, as removeUnlessWritten: a claim taken after the removal
    // finds no file to write into or to pack.
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.writing.count(path) != 0 || c.packing.count(path) != 0) return Removal::Claimed;
    if (path.size() > kArchive.size() && path.compare(path.size() - kArchive.size(), kArchive.size(), kArchive) == 0 &&
        c.packing.count(path.substr(0, path.size() - kArchive.size())) != 0) {
        return Removal::Claimed;
    }
    return ::unlink(path.c_str()) == 0 ? Removal::Removed : Removal::Failed;
}

}  // namespace rc::control
