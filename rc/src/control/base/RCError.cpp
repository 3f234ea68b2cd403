#include "control/base/RCError.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/StringUtil.h"
#include "control/base/GlobalValue.h"
#include "control/base/RaisedOnThread.h"

namespace rc::control {

// Records are copied bytewise into ring cells, the status snapshot and the
// histories.
static_assert(std::is_trivially_copyable_v<RCError>, "RCError must stay a plain value");

// _s_id is constant-initialised, so the 64 cells built below can count on it
// whatever the order in which units are loaded.
std::atomic<std::int32_t> RCError::_s_id{0};
std::atomic<std::uint64_t> RCError::s_raised{0};
mpmc_bounded_queue<RCError> RCError::s_error_list(RCError::kErrorListCapacity);
std::list<RCError> RCError::s_error_queue;
std::list<RCError> RCError::s_error_queue_rpc;
std::list<RCError> RCError::s_error_queue_srci;
std::mutex RCError::s_mutex;

namespace {

// The counter wraps like every atomic (scratch records advance it a hundred
// times a second); the number after the largest goes on at the smallest
// without a signed overflow.
std::int32_t nextId() {
    const auto before = static_cast<std::uint32_t>(RCError::_s_id.fetch_add(1, std::memory_order_relaxed));
    return static_cast<std::int32_t>(before + 1u);
}

// Copies at most 511 bytes; the rest of the array is already zero.
void copyText(char (&dst)[RCError::kTextSize], const char* src) {
    if (src == nullptr) return;
    const std::size_t n = ::strnlen(src, RCError::kTextSize - 1);
    std::memcpy(dst, src, n);
}

// The calling thread's own raising. Constant-initialised: no guard and no
// allocation on a thread's first record.
struct ThreadRaised {
    std::uint64_t count;
    char message[RCError::kTextSize];
    char detail[RCError::kTextSize];
};
thread_local ThreadRaised t_raised{};

// Both texts are zero-terminated within their arrays.
std::string reasonText(const char* message, const char* detail) {
    std::string text = message;
    if (detail[0] != '\0') {
        text += ": ";
        text += detail;
    }
    return text;
}

}  // namespace

RCError::RCError()
    : record(false),
      id(0),
      code(0),
      message{},
      detail{},
      suggestion{},
      event(NONE),
      tarFolder(false),
      errType(0),
      window(false),
      listedUpTo(0) {
    // Every record advances the counter, but only a raised one takes a number.
    _s_id.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(message, "no error", sizeof "no error");
}

RCError::RCError(std::uint32_t a, std::uint32_t category, std::uint32_t number,
                 const char* message, const char* detail, const RcEvent& event,
                 const bool& record, const bool& tarFolder, const char* suggestion,
                 int errType, const bool& window)
    : record(record),
      id(nextId()),
      code((a << 24) + (category << 16) + number),
      message{},
      detail{},
      suggestion{},
      event(event),
      tarFolder(tarFolder),
      errType(errType),
      window(window),
      // One atomic load: real-time threads raise records too.
      listedUpTo(GlobalValue::s_tasks_listed.load()) {
    copyText(this->message, message);
    copyText(this->detail, detail);
    copyText(this->suggestion, suggestion);
    // A full ring drops the copy: raising must never block or fail.
    s_error_list.enqueue(RCError(*this));
    s_raised.fetch_add(1, std::memory_order_release);
    std::memcpy(t_raised.message, this->message, sizeof t_raised.message);
    std::memcpy(t_raised.detail, this->detail, sizeof t_raised.detail);
    ++t_raised.count;
}

std::uint64_t raised_on_thread::count() { return t_raised.count; }

std::string raised_on_thread::lastReason() {
    if (t_raised.count == 0) return {};
    return reasonText(t_raised.message, t_raised.detail);
}

void raised_on_thread::lastReasonInto(char* out, std::size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    if (t_raised.count == 0) return;
    if (t_raised.detail[0] != '\0') {
        std::snprintf(out, size, "%s: %s", t_raised.message, t_raised.detail);
    } else {
        std::snprintf(out, size, "%s", t_raised.message);
    }
}

int RCError::compose(char* buffer, std::size_t size) const {
    if (detail[0] != '\0')
        return std::snprintf(buffer, size, "[0x%08X]%s:%s. %s", code, message, detail, suggestion);
    return std::snprintf(buffer, size, "[0x%08X]%s:%s", code, message, suggestion);
}

std::string RCError::reason() const { return reasonText(message, detail); }

std::string RCError::compose() const {
    char buffer[kNotifyBufferSize];
    compose(buffer, sizeof buffer);
    return buffer;
}

void RCError::notify() const {
    std::shared_ptr<spdlog::logger> logger = spdlog::get("global_logger");
    if (!logger) return;
    char buffer[kNotifyBufferSize];
    compose(buffer, sizeof buffer);
    // One record, one line of the log: its texts often carry a peer's (a
    // task's fields, a name it sent, a program's lines), and a line end in
    // them would start a line of the peer's own (a forged "[pop]" message).
    v::common::StringUtil::oneLine(buffer, std::strlen(buffer));
    if (record) {
        if (window)
            logger->error("[V]{}", static_cast<const char*>(buffer));
        else
            logger->error("[H]{}", static_cast<const char*>(buffer));
    } else if (logger->should_log(spdlog::level::warn)) {
        logger->warn("{}", static_cast<const char*>(buffer));
    }
}

void RCError::runThrow() const {
    char buffer[kThrowBufferSize];
    compose(buffer, sizeof buffer);
    throw RCRunException(buffer, reason());
}

}  // namespace rc::control
