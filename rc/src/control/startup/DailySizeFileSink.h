#pragma once
// File sink of the process log: a new file every day at a set local time, a
// size limit within the day with numbered older files, and every finished file
// packed into "<name>.tar.gz" by a short-lived thread so the logger never waits
// for the packing.
//
// A packer knows its file by name and removes that name once its archive is
// whole, so no size roll moves a name that is being packed or copied
// (LogFileClaims, which the log pruning's packings and the cloud link's log
// upload use as well): a roll due then is put off (the day's file takes the
// lines past its size) until the first line after the packing or the copy
// has ended. The writing thread never waits for tar; a day's file
// passes its size by what is written while the previous one is packed (some
// seconds for 100 MiB, at most the packer's time limit). The sink holds the
// file it writes against every packer: none starts on it, and one that began
// before the sink reopened it keeps it and drops its archive.
//
// Threading: the logger's thread writes (under the sink's mutex); every
// packing runs on a detached thread holding its own copies of the packer
// and of the count of packings running.
// Heavy header (spdlog): include it only where the sink is built or tested.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <spdlog/details/file_helper.h>
#include <spdlog/details/os.h>
#include <spdlog/fmt/fmt.h>
#include <spdlog/sinks/base_sink.h>

#include "control/base/ArchiverRuns.h"
#include "control/base/LogFileClaims.h"
#include "control/startup/LogFilePacker.h"

namespace spdlog {
namespace sinks {

template <typename Mutex>
class daily_size_file_sink final : public base_sink<Mutex> {
public:
    using time_point = log_clock::time_point;
    // Packs one finished file to path + ".tar.gz" and removes it; runs on a
    // thread of its own, possibly after the sink is gone.
    using packer = std::function<void(const filename_t&)>;

    // `now` is the moment the sink is made; the daily rotation is computed
    // from it (tests pass a chosen moment, and a packer they can hold).
    daily_size_file_sink(filename_t base_filename, std::size_t max_size, std::size_t max_files, int rotation_hour,
                         int rotation_minute, time_point now = log_clock::now(), packer pack = &tarFileFun)
        : pack_(std::move(pack)),
          base_filename_(std::move(base_filename)),
          max_size_(max_size),
          max_files_(max_files),
          rotation_h_(rotation_hour),
          rotation_m_(rotation_minute) {
        if (rotation_hour < 0 || rotation_hour > 23 || rotation_minute < 0 || rotation_minute > 59) {
            throw_spdlog_ex("daily_size_file_sink: invalid rotation time in ctor");
        }
        rotation_tp_ = next_rotation_tp_(now);
        current_date_ = local_date_(now);
        current_filename_ = calc_filename(base_filename_, 0, current_date_);
        open_held_(current_filename_);
        current_size_ = file_helper_.size();
    }

    ~daily_size_file_sink() override { rc::control::LogFileClaims::releaseWriting(current_filename_); }

    // Name of the file for index 0 (the day's current file) or n > 0 (the
    // n-th older file of that day), with the local date of `date`.
    static filename_t calc_filename(const filename_t& filename, std::size_t index, const std::tm& date) {
        filename_t stem, ext;
        std::tie(stem, ext) = details::file_helper::split_by_extension(filename);
        if (index == 0) {
            return fmt::format("{}_{:04d}-{:02d}-{:02d}{}", stem, date.tm_year + 1900, date.tm_mon + 1, date.tm_mday,
                               ext);
        }
        return fmt::format("{}_{:04d}-{:02d}-{:02d}_{}{}", stem, date.tm_year + 1900, date.tm_mon + 1, date.tm_mday,
                           index, ext);
    }

    // The same with today's local date.
    static filename_t calc_filename(const filename_t& filename, std::size_t index) {
        return calc_filename(filename, index, local_date_(log_clock::now()));
    }

    // Packs one finished file to path + ".tar.gz" and removes it.
    static void tarFileFun(const filename_t& path) { rc::control::packLogFile(path); }

    // This sink's packings that have not yet ended.
    std::size_t packings() const { return packing_->load(); }

    filename_t filename() {
        std::lock_guard<Mutex> lock(base_sink<Mutex>::mutex_);
        return current_filename_;
    }

protected:
    void sink_it_(const details::log_msg& msg) override {
        if (msg.time >= rotation_tp_) {
            const std::tm date = local_date_(msg.time);
            filename_t name = calc_filename(base_filename_, 0, date);
            open_held_(name);
            rc::control::LogFileClaims::releaseWriting(current_filename_);
            rotation_tp_ = next_rotation_tp_(msg.time);
            // a file of that name may already hold lines (clock set back and forth)
            current_size_ = file_helper_.size();
            filename_t finished = current_filename_;
            current_filename_ = std::move(name);
            current_date_ = date;
            if (finished != current_filename_) start_packing_(std::move(finished));
        }

        memory_buf_t formatted;
        base_sink<Mutex>::formatter_->format(msg, formatted);
        auto new_size = current_size_ + formatted.size();
        if (new_size > max_size_) {
            const std::vector<filename_t> moved = names_of_day_();
            if (rc::control::LogFileClaims::claimForMoving(moved)) {
                try {
                    _rotate();
                } catch (...) {
                    rc::control::LogFileClaims::releaseMoving(moved);
                    throw;
                }
                rc::control::LogFileClaims::releaseMoving(moved);
                new_size = formatted.size();
            }
        }
        file_helper_.write(formatted);
        current_size_ = new_size;
    }

    void flush_() override { file_helper_.flush(); }

private:
    // Size rotation: index 0 becomes 1, every older file and archive moves up
    // one index, the archive at the highest index is dropped. The numbers are
    // taken with the date of the file being written (not today's), so a size
    // rotation in the minutes between midnight and the daily rotation moves
    // yesterday's file along instead of truncating it.
    void _rotate() {
        file_helper_.close();
        filename_t target;
        for (std::size_t i = max_files_; i > 0; --i) {
            const filename_t src = calc_filename(base_filename_, i - 1, current_date_);
            const filename_t src_tar = src + ".tar.gz";
            target = calc_filename(base_filename_, i, current_date_);
            const filename_t target_tar = target + ".tar.gz";
            if (details::os::path_exists(target_tar) && details::os::remove(target_tar) != 0) {
                file_helper_.reopen(false);
                throw_spdlog_ex("rotating_file_sink: failed removing " + target_tar, errno);
            }
            if (details::os::path_exists(src) && details::os::rename(src, target) != 0) {
                file_helper_.reopen(false);
                throw_spdlog_ex("rotating_file_sink: failed renaming " + src + " to " + target, errno);
            }
            if (details::os::path_exists(src_tar) && details::os::rename(src_tar, target_tar) != 0) {
                file_helper_.reopen(false);
                throw_spdlog_ex("rotating_file_sink: failed renaming " + src_tar + " to " + target_tar, errno);
            }
        }
        // max_files_ == 0 keeps no older file: the day's file starts over
        file_helper_.reopen(true);
        if (!target.empty()) start_packing_(std::move(target));
    }

    // Holds name for writing and opens it; on failure neither.
    void open_held_(const filename_t& name) {
        rc::control::LogFileClaims::holdForWriting(name);
        try {
            file_helper_.open(name, false);
        } catch (...) {
            rc::control::LogFileClaims::releaseWriting(name);
            throw;
        }
    }

    // The day's files a size roll renames (their archives go with them).
    std::vector<filename_t> names_of_day_() const {
        std::vector<filename_t> names;
        names.reserve(max_files_ + 1);
        for (std::size_t i = 0; i <= max_files_; ++i) names.push_back(calc_filename(base_filename_, i, current_date_));
        return names;
    }

    // A file another packer has (the log pruning) is left to it.
    void start_packing_(filename_t path) {
        if (!rc::control::LogFileClaims::claimForPacking(path)) return;
        packing_->fetch_add(1);
        try {
            // Begun here, on the logger's thread, so that the process's end
            // (after the loggers drained) counts the packing and ends it even
            // when its thread has not yet reached its tar.
            auto begun = std::make_shared<const rc::control::ArchiverRun>();
            std::thread([pack = pack_, running = packing_, path = std::move(path), begun = std::move(begun)] {
                {
                    const rc::control::ArchiverRun::Carry carry(*begun);
                    pack(path);
                }
                rc::control::LogFileClaims::releasePacking(path);
                running->fetch_sub(1);
            }).detach();
        } catch (...) {
            // no thread: the file stays unpacked, and later rolls go on
            rc::control::LogFileClaims::releasePacking(path);
            packing_->fetch_sub(1);
            throw;
        }
    }

    static std::tm local_date_(time_point tp) { return details::os::localtime(log_clock::to_time_t(tp)); }

    time_point next_rotation_tp_(time_point now) const {
        std::tm date = local_date_(now);
        date.tm_hour = rotation_h_;
        date.tm_min = rotation_m_;
        date.tm_sec = 0;
        date.tm_isdst = -1;
        auto rotation_time = log_clock::from_time_t(std::mktime(&date));
        if (rotation_time > now) return rotation_time;
        return rotation_time + std::chrono::hours(24);
    }

    packer pack_;
    // This sink's packings still running, shared with their threads.
    std::shared_ptr<std::atomic<std::size_t>> packing_ = std::make_shared<std::atomic<std::size_t>>(0);
    filename_t base_filename_;
    filename_t current_filename_;
    time_point rotation_tp_;
    details::file_helper file_helper_;
    std::size_t max_size_;
    std::size_t max_files_;
    std::size_t current_size_ = 0;
    int rotation_h_;
    int rotation_m_;
    std::tm current_date_{};
};

using daily_size_file_sink_mt = daily_size_file_sink<std::mutex>;

}  // namespace sinks
}  // namespace spdlog
