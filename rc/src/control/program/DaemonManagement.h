#pragma once
// The named background scripts of the process, whose text can be replaced
// while they run.
//
// Bounds: at most kMaxScripts names, and a new text of at most
// DaemonScriptTask::kMaxTextBytes; past one, nothing changes and the reason
// is given back (a text comes from a request, and each script keeps it).
//
// Lifetime: one instance, created by the first getInstance and never
// destroyed. Threading: any thread; the registry's mutex is held for the
// whole of each operation, a change's wait for its script included (up to
// 3.1 s).
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "control/program/DaemonScriptTask.h"

namespace rc::control {

class DaemonManagement {
public:
    // The controller names one (the event program); the rest is room.
    static constexpr std::size_t kMaxScripts = 128;

    static std::shared_ptr<DaemonManagement> getInstance();

    // Registers and starts (not waiting) a background script that runs the
    // file at `path`; a name already registered changes nothing. False, with
    // `why` when given, for a new name past kMaxScripts.
    bool addDaemonScript(const std::string& name, const std::string& path, std::string* why = nullptr);
    // The named script's changeDaemonScript(text). False, nothing changed
    // and `why` when given, for a name not registered or a text longer than
    // DaemonScriptTask::kMaxTextBytes.
    bool changeDaemonScript(const std::string& name, const std::string& text, std::string* why = nullptr);
    // Empty, or why a script may not be given `text`.
    static std::string textRefusal(const std::string& text);
    // Asks the named script to stop; an unknown name: nothing.
    void setStopTag(const std::string& name);
    // The named script, or an empty pointer.
    std::shared_ptr<DaemonScriptTask> find(const std::string& name);
    // Asks every script to stop and waits up to `limit` for them to be
    // idle; false when one still runs. For the end of the process.
    bool stopAll(std::chrono::milliseconds limit);
    // stopAll, then, once every script is idle, forgets them all: the
    // registry as the process began with it. False, and nothing forgotten,
    // when one still runs. For tests, each of which starts from an empty
    // registry.
    bool clear(std::chrono::milliseconds limit);

private:
    // stopAll's work, under lock_.
    bool stopAllLocked(std::chrono::milliseconds limit);

    std::mutex lock_;
    std::map<std::string, std::shared_ptr<DaemonScriptTask>> scripts_;
};

}  // namespace rc::control
