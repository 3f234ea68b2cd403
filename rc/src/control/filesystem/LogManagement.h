#pragma once
// The log files under <home>/logs as the user interface sees them: the list
// of log files, one file's lines, and the whole folder packed for export.
//
// A log name is one plain entry of <home>/logs (not empty, not "." or "..",
// no '/', no NUL) and must not lead out of the folder through a link; any
// other name is treated as a file that cannot be opened (kLoadError) and
// nothing is read.
//
// An export destination is an archive path as RequestPaths admits it
// (inside the home or below a removable-media root); any other destination
// is refused (kExportRefused) and nothing is packed.
//
// Result convention as FileOperation: 0, or the code of the one error record
// raised (category 1). Stateless; the home folder is read from FileSystem on
// every call, from any thread. Not for real-time paths.
#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::control {

class LogManagement {
public:
    static constexpr std::uint32_t kListError = 2049;      // "Load logfile list error", "Open log folder fail"
    static constexpr std::uint32_t kLoadError = 2050;      // "Load logfile error", "Open file fail"
    static constexpr std::uint32_t kExportRefused = 2824;  // "Export directory error", destination refused
    static constexpr const char* kLogFolder = "logs";

    // Compact JSON array of {"name"} for every log file of <home>/logs (a
    // plain file, or a link to one inside the folder; no folder), sorted by
    // name. On failure `reason`, when given, gives the record's reason (the
    // folder cannot be opened, e.g. a client deleted it).
    int loadLogList(std::string& list, std::string* reason = nullptr);
    // Compact JSON array of the file's lines as strings, in file order; `log`
    // is untouched on failure, and `reason`, when given, says why. Only a
    // regular file of at most kMaxLogBytes is read, and never the blocking
    // way: a FIFO in a log's place is refused, not waited on.
    static constexpr const char* kOutsideLogFolder = "no log file of the log folder";
    // Above the largest file the process log rotates at (100 MiB).
    static constexpr std::size_t kMaxLogBytes = std::size_t{128} << 20;
    int loadLogById(const std::string& name, std::string& log, std::string* reason = nullptr);
    // <home>/logs packed as a compressed archive at `path`
    // (FileOperation::exportDirectory), when `path` is an admitted archive path.
    int exportLogs(const std::string& path);
};

}  // namespace rc::control
