#pragma once
// The power board's latest readings as the serial link decodes them, and the
// places where the link publishes what the status side reads: the power
// record and the pendant-calibration indication.
//
// Ownership and threading: the serial link's power thread is the one writer
// of the published record; the web side and the arm cycle read it from any
// thread. Publishing and reading take no lock and allocate nothing: the
// record travels as 32-bit words in relaxed atomics behind a sequence counter
// (odd while a write is under way), so a reader never sees a torn record.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace rc::control {

struct PowerSpyValue {
    float temperatureValue = 0.0f;  // deg C
    std::int32_t temperatureState = 0;  // 0 normal, 1 cabinet high, 2 power board too hot
    float voltageValue48V = 0.0f;  // V
    std::int32_t voltageState48V = 0;  // 0 normal, 1 under, 2 over
    float currentValue48V = 0.0f;  // A
    std::int32_t currentState48V = 0;  // 1 overcurrent
    float voltageValueV1 = 0.0f;  // V, the 24 V rail
    std::int32_t voltageStateV1 = 0;
    float currentValueV1 = 0.0f;  // A
    std::int32_t currentStateV1 = 0;  // 1 overcurrent
    float voltageValueV2 = 0.0f;
    std::int32_t voltageStateV2 = 0;
    float currentValue2A = 0.0f;
    std::int32_t currentState2A = 0;
    float currentValue2B = 0.0f;
    std::int32_t currentState2B = 0;
    bool feedbackState = false;
    bool fanState = true;    // on until the board says otherwise
    bool powerState = true;  // on until the board says otherwise
    float voltageMin48V = 0.0f;  // V
    float voltageMax48V = 0.0f;  // V
    float powerMax48V = 0.0f;
};

static_assert(std::is_trivially_copyable<PowerSpyValue>::value, "published by a word copy");

class PowerSpyRecord {
public:
    PowerSpyRecord();
    PowerSpyRecord(const PowerSpyRecord&) = delete;
    PowerSpyRecord& operator=(const PowerSpyRecord&) = delete;

    static constexpr std::size_t kWords = (sizeof(PowerSpyValue) + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t);

    // One writer at a time (the power thread).
    void publish(const PowerSpyValue& value);
    // Copies the last published record (the construction values before the
    // first publish); retries while a publish is under way.
    PowerSpyValue read() const;
    // Number of completed publishes.
    std::uint64_t version() const { return sequence_.load(std::memory_order_acquire) / 2; }

private:
    void store(const PowerSpyValue& value);

    std::array<std::atomic<std::uint32_t>, kWords> words_;
    std::atomic<std::uint64_t> sequence_{0};
};

// The serial links' published values (the status publisher reads them).
struct SerialLinkValues {
    static PowerSpyRecord s_power_control;
    // The pendant asks for its calibration: the jog-type key was held about
    // 5 s while the arm was powered off. Set for about one second.
    static std::atomic<bool> s_pendant_calib;
};

}  // namespace rc::control
