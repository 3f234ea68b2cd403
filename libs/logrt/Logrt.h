#pragma once
// One named logger of the controller, built with the program's defaults and
// registered by name. Log through `logger` (include <spdlog/spdlog.h> where you
// log); this header stays free of the logging library's headers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace v::logrt {

class Logrt {
public:
    // 0: asynchronous (a worker thread of its own writes to the sinks);
    // any other value: synchronous (the caller's thread writes).
    using LogType = int;
    using SinkPtr = std::shared_ptr<spdlog::sinks::sink>;

    // What an asynchronous logger does with a message when its queue is full.
    enum OverflowPolicy : int {
        kBlockRetry = 0,  // wait until there is room
        kDiscardNew = 1,  // drop the new message; the caller never waits
    };

    template <typename It>
    Logrt(LogType type, const std::string& name, It firstSink, It lastSink, std::size_t queueSize,
          OverflowPolicy policy, std::function<void()> threadStart, std::chrono::milliseconds flushInterval,
          std::function<void()> threadStop)
        : Logrt(type, name, std::vector<SinkPtr>(firstSink, lastSink), queueSize, policy, std::move(threadStart),
                flushInterval, std::move(threadStop)) {}

    Logrt(LogType type, const std::string& name, std::vector<SinkPtr> sinks, std::size_t queueSize,
          OverflowPolicy policy, std::function<void()> threadStart, std::chrono::milliseconds flushInterval,
          std::function<void()> threadStop);

    // Longest payload (the message, without the pattern's time and level) a
    // line keeps, in bytes: a longer one is cut before it is queued or
    // written, between two UTF-8 characters, and "... (<size> bytes)" follows
    // it. Many lines carry a peer's or a program's text; an asynchronous
    // logger copies each into a slot of its queue, so without the cut one
    // line could take as much of the controller's memory as its sender chose
    // to send, and a file line as much of the disk. The longest line the
    // controller writes on its own (a cloud peer's text of 64 KiB, a move's
    // description with its lists of points) stays well inside.
    static constexpr std::size_t kLineBytes = 256 * 1024;

    // Messages an asynchronous logger dropped because its queue was full
    // (always 0 for a synchronous one).
    std::uint64_t droppedCount() const;

    std::shared_ptr<spdlog::logger> logger;
};

// Waits until every line `logger` took before the call is in its sinks and
// they are flushed (a synchronous logger is flushed at once); false when
// `limit` passed first. For a caller that hands the sinks' files on (a
// diagnosis archive); never from a real-time thread.
bool waitFlushed(spdlog::logger& logger, std::chrono::milliseconds limit);

}  // namespace v::logrt
