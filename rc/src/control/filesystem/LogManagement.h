#pragma once
// The log files under <home>/logs as the user interface sees them: the list
// of entries, one file's lines, and the whole folder packed for export.
//
// A log name is one plain entry of <home>/logs (not empty, not "." or "..",
// no '/', no NUL) and must not lead out of the folder through a link; any
// other name is refused with kRefused and nothing is read.
//
// Result convention as FileOperation: 0, or the code of the one error record
// raised (category 1). Stateless; the home folder is read from FileSystem on
// every call, from any thread. Not for real-time paths.
#include <cstdint>
#include <string>

namespace rc::control {

class LogManagement {
public:
    static constexpr std::uint32_t kListError = 2049;  // "Load logfile list error", "Open log folder fail"
    static constexpr std::uint32_t kLoadError = 2050;  // "Load logfile error", "Open file fail"
    static constexpr int kRefused = -1;                // refused name, no record
    static constexpr const char* kLogFolder = "logs";

    // Compact JSON array of {"name"} for every entry of <home>/logs (files
    // and folders alike) except "." and "..", sorted by name.
    int loadLogList(std::string& list);
    // Compact JSON array of the file's lines as strings, in file order; `log`
    // is untouched on failure.
    int loadLogById(const std::string& name, std::string& log);
    // <home>/logs packed as a compressed archive at `path` (FileOperation::exportDirectory).
    int exportLogs(const std::string& path);
};

}  // namespace rc::control
