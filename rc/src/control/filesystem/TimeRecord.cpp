#include "control/filesystem/TimeRecord.h"

#include <cmath>

#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

// Whole seconds of a JSON number; false for anything else or what does not
// fit 64 bits.
bool wholeSeconds(const rapidjson::Value* v, std::int64_t& out) {
    if (v == nullptr || !v->IsNumber()) return false;
    if (v->IsInt64()) {
        out = v->GetInt64();
        return true;
    }
    const double d = std::trunc(v->GetDouble());
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

}  // namespace

TimeRecord::TimeRecord() = default;
TimeRecord::~TimeRecord() = default;

timespec TimeRecord::now() const {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

void TimeRecord::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    jsonutil::Allocator& a = doc.GetAllocator();
    std::lock_guard<std::mutex> lock(m_mu);
    jsonutil::add(doc, "time", rapidjson::Value(static_cast<int64_t>(m_run_time_all.load())), a);
    jsonutil::add(doc, "brake_test_time", rapidjson::Value(static_cast<int64_t>(m_brake_test_time)), a);
}

void TimeRecord::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::mutex> lock(m_mu);
    std::int64_t v = 0;
    m_run_time_all = wholeSeconds(jsonutil::member(doc, "time"), v) ? v : 0;
    if (wholeSeconds(jsonutil::member(doc, "brake_test_time"), v)) {
        m_brake_test_time = v;
        m_brake_test_base = v;
    }
}

void TimeRecord::timeInit() {
    const timespec t = now();
    std::lock_guard<std::mutex> lock(m_mu);
    m_start = t;
}

std::int64_t TimeRecord::getBrakeTestTime() {
    const timespec t = now();
    std::lock_guard<std::mutex> lock(m_mu);
    m_last = t;
    const std::int64_t ns = (static_cast<std::int64_t>(m_last.tv_sec) - m_start.tv_sec) * 1000000000LL +
                            (static_cast<std::int64_t>(m_last.tv_nsec) - m_start.tv_nsec);
    m_brake_test_time = m_brake_test_base + ns / 1000000000LL;
    return m_brake_test_time;
}

void TimeRecord::clearBrakeTestTime() {
    const timespec t = now();
    std::lock_guard<std::mutex> lock(m_mu);
    m_brake_test_time = 0;
    m_brake_test_base = 0;
    m_start = t;
}

std::int64_t TimeRecord::getDeviceRunTimeAll() const { return m_run_time_all.load(); }

void TimeRecord::recordDeviceRunTimeAll(long seconds) { m_run_time_all = seconds; }

}  // namespace rc::control
