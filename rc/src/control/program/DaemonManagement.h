#pragma once
// The named background scripts of the process, whose text can be replaced
// while they run.
//
// Lifetime: one instance, created by the first getInstance and never
// destroyed. Threading: any thread; the registry's mutex is held for the
// whole of each operation, a change's wait for its script included (up to
// 3.1 s).
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "control/program/DaemonScriptTask.h"

namespace rc::control {

class DaemonManagement {
public:
    static std::shared_ptr<DaemonManagement> getInstance();

    // Registers and starts (not waiting) a background script that runs the
    // file at `path`; a name already registered changes nothing.
    void addDaemonScript(const std::string& name, const std::string& path);
    // The named script's changeDaemonScript(text); an unknown name: nothing.
    void changeDaemonScript(const std::string& name, const std::string& text);
    // Asks the named script to stop; an unknown name: nothing.
    void setStopTag(const std::string& name);
    // The named script, or an empty pointer.
    std::shared_ptr<DaemonScriptTask> find(const std::string& name);
    // Asks every script to stop and waits up to `limit` for them to be
    // idle; false when one still runs. For the end of the process.
    bool stopAll(std::chrono::milliseconds limit);

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<DaemonScriptTask>> scripts_;
};

}  // namespace rc::control
