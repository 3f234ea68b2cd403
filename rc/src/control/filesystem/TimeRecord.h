#pragma once
// Time record (<util>/time.json): the device's total run time, and the time
// since the last brake test, counted from the monotonic clock (it measures
// time the controller ran, and does not jump with the wall-clock date).
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class TimeRecord : public SerializeInterface {
public:
    TimeRecord();
    ~TimeRecord() override;

    // "time", then "brake_test_time" as last computed (no new clock reading).
    void toDom(rapidjson::Document& doc) override;
    // "time" (0 when absent or not a number); "brake_test_time" sets the
    // brake-test time and base, absent or not a number leaves both. Numbers
    // with a fraction are cut to whole seconds.
    void fromDom(rapidjson::Document& doc) override;

    // Starts the brake-test counting now.
    void timeInit();
    // Base + whole seconds since the counting started; also remembered as
    // the brake-test time that the next save writes.
    std::int64_t getBrakeTestTime();
    // A brake test has finished: counting starts again from 0 now.
    void clearBrakeTestTime();

    // Total run time in seconds; one writer (the status publisher).
    std::int64_t getDeviceRunTimeAll() const;
    void recordDeviceRunTimeAll(long seconds);

protected:
    // The monotonic clock; tests substitute their own.
    virtual timespec now() const;

private:
    std::atomic<std::int64_t> m_run_time_all{0};
    std::mutex m_mu;  // the brake-test fields, both instants, toDom and fromDom
    std::int64_t m_brake_test_time = 0;
    std::int64_t m_brake_test_base = 0;
    timespec m_start{};
    timespec m_last{};
};

}  // namespace rc::control
