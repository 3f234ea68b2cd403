#pragma once
// A date-named log of a home: every file its logger wrote there, read as one
// text in the order written. The process log's logger names a file by the
// local date it began (process_logger_<date>) and starts the next one at its
// first line after 00:01; a file that passes its size moves to the day's
// next number (<date>_1 the newest of those, <date>_2 the one before it),
// and every finished file is packed into "<name>.tar.gz" on a thread of its
// own. The EtherCAT and browser logs (ec_logger_<date>, ui_logger_<date>)
// start a file a day the same way, never numbered nor packed. So a run's
// lines may lie in several files, some packed, whatever the date a test
// reads them on: a test reads these logs only through here, the process log
// unless it names another.
// take() hands out the whole lines written since the last take (from the
// first line on the first call), reading only what is new; a test that
// polls the log pays for what was written since, not for the whole log.
// Threading: one thread at a time (the logger writes beside it).
//
// Test code only.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "control/base/StringShellHelpers.h"
#include "control/filesystem/OwnDocuments.h"

namespace rc::control::e2e {

class ProcessLog {
public:
    // `log`: the name the log's files begin with, ahead of "_<date>".
    explicit ProcessLog(std::string home, std::string log = rc::control::OwnDocuments::kProcessLog)
        : home_(std::move(home)), log_(std::move(log)) {}

    // The log's files, oldest first: by date, then a day's numbered files
    // from the highest number down, its unnumbered file last. A file being
    // packed (its archive there beside it) is the file, not the archive.
    static std::vector<std::string> files(const std::string& home,
                                          const std::string& log = rc::control::OwnDocuments::kProcessLog) {
        std::vector<std::string> paths;
        for (const LogFile& file : logFiles(home, log)) paths.push_back(file.path());
        return paths;
    }

    // The whole log.
    static std::string text(const std::string& home,
                            const std::string& log = rc::control::OwnDocuments::kProcessLog) {
        ProcessLog reader(home, log);
        std::string all;
        for (std::string& line : reader.take()) all += line + "\n";
        return all + reader.partial_;
    }

    // The whole lines written since the last call, without their line ends.
    std::vector<std::string> take() {
        // A roll in the middle (a file renamed to the next number, a new
        // day's file) changes the listing: read again from where it stood.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::vector<LogFile> before = logFiles(home_, log_);
            std::string fresh;
            std::size_t start = 0;
            for (const LogFile& file : before) {
                const std::size_t bytes = sizeOf(file);
                if (start + bytes > read_) fresh += contentOf(file, read_ > start ? read_ - start : 0);
                start += bytes;
            }
            if (logFiles(home_, log_) != before) continue;
            read_ += fresh.size();
            partial_ += fresh;
            break;
        }
        std::vector<std::string> lines;
        std::size_t begin = 0;
        for (std::size_t end; (end = partial_.find('\n', begin)) != std::string::npos; begin = end + 1)
            lines.emplace_back(partial_, begin, end - begin);
        partial_.erase(0, begin);
        return lines;
    }

private:
    // One file of the log: its date, its number (0: the day's unnumbered
    // file) and whether only its archive is there.
    struct LogFile {
        std::string folder, log, date;
        long number = 0;
        bool packed = false;
        std::string path() const {
            return folder + "/" + log + "_" + date + (number > 0 ? "_" + std::to_string(number) : "") +
                   (packed ? ".tar.gz" : "");
        }
        bool operator==(const LogFile& o) const {
            return date == o.date && number == o.number && packed == o.packed;
        }
        bool operator!=(const LogFile& o) const { return !(*this == o); }
    };

    static std::vector<LogFile> logFiles(const std::string& home, const std::string& log) {
        static const std::string kPacked = ".tar.gz";
        const std::string prefix = log + "_";
        std::vector<LogFile> found;
        const std::string folder = home + "/" + rc::control::OwnDocuments::kLogsFolder;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (!it->is_regular_file(ec) || name.compare(0, prefix.size(), prefix) != 0) continue;
            LogFile file{folder, log, {}, 0, false};
            if (name.size() > kPacked.size() &&
                name.compare(name.size() - kPacked.size(), kPacked.size(), kPacked) == 0) {
                file.packed = true;
                name.erase(name.size() - kPacked.size());
            }
            name.erase(0, prefix.size());
            if (!isDate(name.substr(0, 10))) continue;
            file.date = name.substr(0, 10);
            const std::string rest = name.substr(10);
            if (!rest.empty()) {
                if (rest.size() < 2 || rest.size() > 6 || rest[0] != '_' ||
                    rest.find_first_not_of("0123456789", 1) != std::string::npos)
                    continue;
                file.number = std::stol(rest.substr(1));
                if (file.number == 0) continue;
            }
            found.push_back(file);
        }
        std::sort(found.begin(), found.end(), [](const LogFile& a, const LogFile& b) {
            if (a.date != b.date) return a.date < b.date;
            if (a.number != b.number) return a.number > b.number;
            return !a.packed && b.packed;
        });
        // A file and its archive both there: the packing has not removed
        // the file yet, whose lines are the same.
        const auto sameFile = [](const LogFile& a, const LogFile& b) {
            return a.date == b.date && a.number == b.number;
        };
        found.erase(std::unique(found.begin(), found.end(), sameFile), found.end());
        return found;
    }

    // YYYY-MM-DD, digits where the logger writes them.
    static bool isDate(const std::string& s) {
        if (s.size() != 10) return false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (i == 4 || i == 7 ? s[i] != '-' : s[i] < '0' || s[i] > '9') return false;
        return true;
    }

    // The bytes of a file's lines: a file's size, an archive's member's
    // (unpacked once for the archive as it is).
    std::size_t sizeOf(const LogFile& file) {
        std::error_code ec;
        if (!file.packed) {
            const auto bytes = std::filesystem::file_size(file.path(), ec);
            return ec ? 0 : static_cast<std::size_t>(bytes);
        }
        const auto archive = std::filesystem::file_size(file.path(), ec);
        const auto stamp = std::filesystem::last_write_time(file.path(), ec);
        if (ec) return 0;
        auto& known = packedSizes_[file.path()];
        if (known.archive != archive || known.stamp != stamp) known = {archive, stamp, unpack(file.path()).size()};
        return known.content;
    }

    // A file's lines from byte `from` on.
    static std::string contentOf(const LogFile& file, std::size_t from) {
        if (file.packed) {
            std::string all = unpack(file.path());
            return from < all.size() ? all.substr(from) : std::string();
        }
        std::string text;
        std::FILE* f = std::fopen(file.path().c_str(), "rb");
        if (f == nullptr) return text;
        if (std::fseek(f, static_cast<long>(from), SEEK_SET) == 0) {
            char chunk[1 << 16];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        }
        std::fclose(f);
        return text;
    }

    // An archive's one member, whole (a file passes the logger's size limit
    // only by the lines written while the file before it was packed).
    static std::string unpack(const std::string& archive) {
        std::string out;
        rc::control::runProgram({"tar", "-xzOf", archive}, out, std::size_t{256} << 20);
        return out;
    }

    struct Packed {
        std::uintmax_t archive = 0;
        std::filesystem::file_time_type stamp{};
        std::size_t content = 0;
    };

    std::string home_;
    std::string log_;
    std::size_t read_ = 0;
    std::string partial_;
    std::map<std::string, Packed> packedSizes_;
};

}  // namespace rc::control::e2e
