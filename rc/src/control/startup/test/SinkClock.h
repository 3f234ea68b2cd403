#pragma once
// A local date and time on the log sinks' clock, for tests that drive a
// sink across its day and size rolls (the sinks name files by local date).
#include <ctime>

#include <spdlog/common.h>

namespace brix::test {

inline spdlog::log_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // as the machine's zone has it that day
    return spdlog::log_clock::from_time_t(std::mktime(&tm));
}

}  // namespace brix::test
