#pragma once
// The SRCI server's one log: filters by the PLC's log level, keeps the
// 50-entry message memory the PLC reads, forwards messages to the robot
// side's process log and turns every Fatal message into the robot
// interface's error transaction. An Error or Fatal message below a level
// the PLC set still reaches the process log (only); level 0, before any
// configuration exchange, forwards nothing.
//
// Threading: log runs on the server cycle thread and on robot-side threads
// (LogSentEvent). One mutex guards the memory and is held across writeLogs;
// the error transaction runs after it is released, so the state machine is
// never entered with the mutex held. The memory lives in place; composing
// and storing a text allocates (the log is allowed to).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <vector>

#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/api/ISrciManager.h"
#include "control/channels/srci/server/StateCodes.h"
#include "control/channels/srci/api/SrciTypes.h"

namespace srci {

class AlarmLog {
public:
    static constexpr std::size_t kEntries = 50;
    static constexpr std::uint8_t kRiErrorTransaction = Transaction::RI_ERROR;

    struct Entry {
        TimePoint time{};  // on the PLC's clock
        std::string text;
        api::Severity severity = api::Severity::Trace;
        api::MessageType messageType = api::MessageType::Empty;  // Empty: free
        std::uint32_t code = 0;
        std::uint16_t cmdType = 0;
        std::uint16_t cmdId = 0;
        bool acknowledged = false;  // the PLC has read it
    };
    using Entries = std::array<Entry, kEntries>;
    // Runs one server state-machine transaction.
    using ServerState = std::function<void(std::uint8_t transaction)>;

    // manager may be null (nothing is forwarded); both must outlive the log.
    AlarmLog(const api::ISrciManager* manager, ServerState serverState);

    // Never throws on its own account.
    void log(api::Severity severity, api::Layer layer, api::MessageType type, std::uint32_t code,
             std::uint16_t cmdType, std::uint16_t cmdId, std::string_view text);
    // The general form: the pattern's "{}" take the argument texts.
    void vlog(api::Severity severity, api::Layer layer, api::MessageType type, std::uint32_t code,
              std::uint16_t cmdType, std::uint16_t cmdId, std::string_view pattern,
              const std::vector<std::string>& args);

    // The server's own messages: type Internal, no code, no command. They
    // reach the process log, never the memory. The text is formatted and
    // then run through the formatter once more, so a "{}" inside an
    // inserted argument (a robot error text) vanishes as well.
    template <typename... Args>
    void logFatal(api::Layer layer, std::string_view pattern, const Args&... args) {
        logInternal(api::Severity::Fatal, layer, pattern, fmt::argsToStringVector(args...));
    }
    template <typename... Args>
    void logError(api::Layer layer, std::string_view pattern, const Args&... args) {
        logInternal(api::Severity::Error, layer, pattern, fmt::argsToStringVector(args...));
    }
    // An Error that concerns the PLC: type, code and command pass through.
    template <typename... Args>
    void logError(api::Layer layer, api::MessageType type, std::uint32_t code, std::uint16_t cmdType,
                  std::uint16_t cmdId, std::string_view pattern, const Args&... args) {
        vlog(api::Severity::Error, layer, type, code, cmdType, cmdId,
             fmt::replaceBracesWithArgs(pattern, fmt::argsToStringVector(args...)), {});
    }
    template <typename... Args>
    void logWarn(api::Layer layer, std::string_view pattern, const Args&... args) {
        logInternal(api::Severity::Warn, layer, pattern, fmt::argsToStringVector(args...));
    }
    template <typename... Args>
    void logInfo(api::Layer layer, std::string_view pattern, const Args&... args) {
        logInternal(api::Severity::Info, layer, pattern, fmt::argsToStringVector(args...));
    }
    template <typename... Args>
    void logDebug(api::Layer layer, std::string_view pattern, const Args&... args) {
        logInternal(api::Severity::Debug, layer, pattern, fmt::argsToStringVector(args...));
    }

    // A message of the robot side: enters the memory, is not sent back.
    void LogSentEvent(const api::LogMessage& message);

    // 0 logs nothing.
    void setLogLevel(std::uint8_t level);
    std::uint8_t logLevel() const;
    // PLC clock minus system clock.
    void setPlcClockOffset(std::int64_t offsetNs);
    bool fatalErrorRaised() const;
    void clearFatalError();
    // Copy of the memory, taken under the mutex.
    Entries entries() const;
    // Whether the memory holds an Error or Fatal message (read or not);
    // takes no lock, so the server step never waits on a log write.
    bool holdsError() const;
    // Runs f on the memory under the mutex (the PLC's read and acknowledge).
    void withEntries(const std::function<void(Entries&)>& f);
    // All entries free, level 0, no fatal error.
    void reset();

private:
    void logInternal(api::Severity severity, api::Layer layer, std::string_view pattern,
                     const std::vector<std::string>& args) {
        vlog(severity, layer, api::MessageType::Internal, 0, 0, 0, fmt::replaceBracesWithArgs(pattern, args), {});
    }
    std::string composeText(std::uint16_t cmdType, std::uint16_t cmdId, std::string_view text) const;
    // Under mutex_, after the memory changed.
    void noteErrors();
    std::size_t chooseOverflowTarget() const;
    void store(TimePoint now, std::string& text, api::Severity severity, api::MessageType type, std::uint32_t code,
               std::uint16_t cmdType, std::uint16_t cmdId);

    const api::ISrciManager* manager_;
    ServerState serverState_;
    mutable std::mutex mutex_;
    Entries buffer_{};
    std::uint8_t logLevel_ = 0;
    std::int64_t plcClockOffsetNs_ = 0;
    bool fatalErrorRaised_ = false;
    std::atomic<bool> holdsError_{false};
};

}  // namespace srci
