#pragma once
// Error records. Constructing a record with arguments raises it: a copy goes
// into a lock-free ring that the status publisher drains. Raising never
// blocks, allocates or calls into the system, so real-time threads and the
// crash handler raise errors the same way as tasks do.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "control/base/mpmc_bounded_queue.h"

namespace rc::control {

class RCRunException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A record's throw (RCError::runThrow): what() is the record's composed
    // text, reason() its reason.
    RCRunException(const char* composed, std::string reason)
        : std::runtime_error(composed), reason_(std::move(reason)) {}

    // The reason a reply gives: the record's ("<message>: <detail>") when a
    // record threw, else what().
    std::string reason() const { return reason_.empty() ? what() : reason_; }

private:
    std::string reason_;
};

// The reason a reply gives for a caught exception: an RCRunException's
// reason(), any other's what().
inline std::string reasonOf(const std::exception& e) {
    const auto* thrown = dynamic_cast<const RCRunException*>(&e);
    return thrown != nullptr ? thrown->reason() : e.what();
}

class RCError {
public:
    enum RcEvent : std::int32_t {
        NONE = 0,
        PAUSE = 1,
        STOP = 2,
        DISABLE = 3,
        POWER_OFF = 4,
    };

    static constexpr std::size_t kTextSize = 512;          // 511 bytes + zero
    static constexpr std::size_t kNotifyBufferSize = 2048;  // longest text is 1548
    static constexpr std::size_t kThrowBufferSize = 512;
    static constexpr std::size_t kHistoryLimit = 8;
    static constexpr std::uint64_t kErrorListCapacity = 64;

    // The empty record ("no error"); it is not queued. Consumers dequeue into it.
    RCError();

    // Builds the record and raises it. Null texts are taken as empty.
    RCError(std::uint32_t a, std::uint32_t category, std::uint32_t number,
            const char* message, const char* detail, const RcEvent& event,
            const bool& record, const bool& tarFolder, const char* suggestion,
            int errType, const bool& window);

    RCError(const RCError&) = default;
    RCError& operator=(const RCError&) = default;

    // Writes the record to the process log ("global_logger") as one line
    // (CR and LF as blanks); called by the status publisher once per drained
    // record.
    void notify() const;

    // Throws RCRunException with the composed text (at most 511 characters)
    // and the record's reason.
    [[noreturn]] void runThrow() const;

    RcEvent getRCErrorEvent() const { return event; }
    bool getTarFolder() const { return tarFolder; }
    int getErrType() const { return errType; }
    bool getWindow() const { return window; }

    // The one user-visible form: "[0x%08X]%s:%s. %s" with a detail,
    // "[0x%08X]%s:%s" without. Writes at most size - 1 characters and a zero;
    // returns the full length the text would have.
    int compose(char* buffer, std::size_t size) const;
    std::string compose() const;
    // The record's reason as a task's reply gives it: "<message>: <detail>",
    // or the message alone when it has no detail.
    std::string reason() const;

    bool record;
    std::int32_t id;
    std::uint32_t code;
    char message[kTextSize];
    char detail[kTextSize];
    char suggestion[kTextSize];
    RcEvent event;
    bool tarFolder;
    std::int32_t errType;
    bool window;
    // GlobalValue::s_tasks_listed as the record was raised (0 for the empty
    // record). A stop the record asks for is for what ran then: a task
    // listed after the raise, by a caller who heard of the failure before
    // the publisher drained the record, is none of its business.
    std::uint64_t listedUpTo;

    static mpmc_bounded_queue<RCError> s_error_list;
    static std::list<RCError> s_error_queue;
    static std::list<RCError> s_error_queue_rpc;
    // The errors the SRCI link forwards to its PLC; filled like the other
    // two histories, popped by the SRCI side only.
    static std::list<RCError> s_error_queue_srci;
    static std::mutex s_mutex;
    static std::atomic<std::int32_t> _s_id;
    // Records raised so far (scratch records do not count): a waiter that
    // reads it before and after a task knows whether anything was raised
    // meanwhile.
    static std::atomic<std::uint64_t> s_raised;
};

}  // namespace rc::control
