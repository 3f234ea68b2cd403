/*
 * Formats each message on the stack before taking the lock, then writes and flushes it under the
 * mutex, so lines from two threads do not mix.
 */
#include "busdevice/ethercat/CAtEmLogging.h"

#include <cstdarg>

namespace v::busdevice {

CAtEmLogging::~CAtEmLogging() {
    if (m_file) std::fclose(m_file);
}

bool CAtEmLogging::InitLogging(std::uint32_t level, const std::string& rootPath, const std::string& fileName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_level = level;
    // A repeated call closes the earlier file first, so no handle leaks and an empty root path
    // really ends file output.
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (rootPath.empty()) return true;
    m_file = std::fopen((rootPath + "/" + fileName).c_str(), "a");
    return m_file != nullptr;
}

bool CAtEmLogging::LogMsg(std::uint32_t level, const char* format, ...) {
    if (!format || level == 0 || level > m_level) return false;
    char line[kMaxLine];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file) return false;
    std::fprintf(m_file, "%s\n", line);
    std::fflush(m_file);
    return true;
}

}  // namespace v::busdevice
