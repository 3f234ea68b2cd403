#pragma once
// The master stack's own log: numbered levels, one line per message, written
// to a file under the log root the master is given. Messages above the
// configured level are dropped.
//
// Ownership: the master wrapper holds one as a member; it owns its file.
// Threading: lines are written under a mutex; not for the cyclic path.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace v::busdevice {

class CAtEmLogging {
public:
    enum Level : std::uint32_t { kCritical = 1, kError = 2, kWarning = 3, kInfo = 4, kVerbose = 5 };
    static constexpr std::size_t kMaxLine = 1024;  // longer messages are cut

    CAtEmLogging() = default;
    CAtEmLogging(const CAtEmLogging&) = delete;
    CAtEmLogging& operator=(const CAtEmLogging&) = delete;
    ~CAtEmLogging();

    // Opens (appends to) rootPath + "/" + fileName; without a root path the
    // lines are dropped. Returns false when the file cannot be opened.
    bool InitLogging(std::uint32_t level, const std::string& rootPath, const std::string& fileName);
    // printf-style; returns false when the line was dropped.
    bool LogMsg(std::uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    std::uint32_t level() const { return m_level.load(); }

private:
    std::mutex m_mutex;
    std::FILE* m_file = nullptr;
    std::atomic<std::uint32_t> m_level{kWarning};
};

}  // namespace v::busdevice
