#pragma once
// Pruning of the log folders of the home directory, by file name only:
// process logs of past days go oldest day first while the log folder is too
// big or too many days remain, EtherCAT and user-interface logs keep 29 past
// days, and a process log of the newest past day that was left unpacked is
// packed. A process log file found beside its archive (a packing the
// process's end cut short) is settled first: the file goes only when the
// archive is whole and holds it, a part of an archive goes, anything else
// stays. Nothing of today (or later) is touched but today's numbered files,
// nor a process log file the sink writes, copies or packs with its archive
// (LogFileClaims), whatever the clock says. Runs on the main thread at start-up and every 12 hours.
#include <cstdint>
#include <string>

namespace rc::control {

class LogClear {
public:
    LogClear() = delete;

    static constexpr std::int64_t kLogFolderLimit = 5368709120LL;  // 5 GiB
    static constexpr int kKeptDays = 29;
    static constexpr int kPeriodSeconds = 43200;  // 12 hours between runs

    // Prunes <home>/logs with today's local date.
    static void logClear(const std::string& home);
    // The same with a given today ("YYYY-MM-DD") and folder limit in bytes.
    static void logClear(const std::string& home, const std::string& today,
                         std::int64_t folderLimit = kLogFolderLimit);
    // Prunes the EtherCAT master's own logs in <home>/logs/ecmaster.
    static void logEcMasterClear(const std::string& home);

    // Today's local date as "YYYY-MM-DD".
    static std::string today();
};

}  // namespace rc::control
