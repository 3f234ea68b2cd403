#pragma once
// What a client is connected to and what went wrong, over RPC: the arm
// cycle's simulation and moving flags, the version, a monotonic millisecond
// clock, the current project's folder, the four state values, the arm's
// identity, a folder's entries (of the home only), the recent errors; and the two log writers,
// one of which also pauses the robot. Only logError submits tasks.
//
// Texts a peer sends into a log line have their line breaks replaced by a
// blank: a client must not be able to forge a line of its own (a "[pop]"
// line is shown to the user as a pop-up). What the two writers put into the
// log is bounded by a budget each (base/PeerLogBudget), shared by every
// connection.
//
// Stateless apart from the logger it looks up once ("global_logger") and
// the two process-wide budgets: the handler holds one and every connection
// thread calls it at once.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace rc::rpc {

class InfoRpc {
public:
    InfoRpc();

    bool simulationState() const;
    bool robotMoving() const;
    std::string version() const;
    // CLOCK_MONOTONIC in whole milliseconds.
    int64_t hardwareClock() const;
    // The current project's folder (empty project name before the system
    // setting is loaded).
    std::string currentProject() const;
    // Robot, program and safety state and the operation mode, each narrowed
    // to a signed byte.
    std::vector<int8_t> robotState() const;
    // Series, type, extension and serial number; empty without the setting.
    std::vector<std::string> robotType() const;
    // The folder's files (1) and folders (0) by name; programs are left out.
    // A folder that cannot be listed, or whose listing no reply could carry
    // (RpcServer::kMaxOneReplyBytes), gives none, its reason in the errors.
    std::map<std::string, int32_t> filesList(const std::string& path) const;
    // The RPC error history, oldest first, each in its one text form.
    std::vector<std::string> lastErrors() const;
    // Drains the pending errors (the history stays).
    void clearErrorMessage() const;
    void logInfo(const std::string& message) const;
    // Logs a pop-up line and pauses the robot.
    void logError(const std::string& message) const;

private:
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace rc::rpc
