#pragma once
// The hook scripts of the current project by hook type, persisted as the
// project's "hook_event.json" (only hooks whose register flag is set).
//
// Hook types and who fires them (popEvent):
//   "before_run_prog"    the program run task, first; a failure refuses the start
//   "before_resume"      the resume task, first; a failure refuses the resume
//   "after_paused"       the pause task, once the pause took effect
//   "after_stopped"      the program run task, when the program's script returned
//   "after_project_load" this manager, when such a hook is added with tag 0 or 1
//
// Tags of addHookEvent / deleteHookEvent:
//   0  add or replace, registered / stop, retire and remove every hook of the name
//   1  add or replace, not registered (a replaced registered hook stays
//      registered) / stop every hook of the name, which stays
//   2  add registered, or only register an existing one of the name / clear
//      the register flag; it keeps running
//   other  replace without stopping, not registered, nothing started / nothing
// A replaced or removed hook's task is asked to stop and kept on the
// retired list while anything else still holds it (its running thread, an
// event that copied the list), so that stopAll waits for its run; the next
// retirement drops those nothing holds, which can never run again (a peer
// that replaces a hook at every connection must not grow the list).
//
// Bounds: the lists of all types together hold at most kMaxHooks hooks, each
// with at most DaemonScriptTask::kMaxTextBytes of name, paths and text, and
// kMaxTotalBytes in all. A hook that would go past one is refused before
// anything changes, with the reason; a replacement never counts as one more
// hook. A page adding hooks under ever new names, or a message's worth of
// text in each, would otherwise grow the memory and the project's document
// without end.
//
// Locks: one recursive mutex held by every operation for its whole run
// (fromDom calls addHookEvent under it; a synchronous "after_project_load"
// hook runs to its end under it), except popEvent, which holds it only to
// copy the type's list and runs the hooks without it. A hook task's mutex
// is taken below it.
//
// Lifetime: one instance, created by the first getInstance (the start-up)
// and never destroyed.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/filesystem/SerializeInterface.h"
#include "control/program/HookEvent.h"

namespace rc::control {

class HookEventManagement : public SerializeInterface {
public:
    static constexpr const char* kBeforeRunProg = "before_run_prog";
    static constexpr const char* kBeforeResume = "before_resume";
    static constexpr const char* kAfterPaused = "after_paused";
    static constexpr const char* kAfterStopped = "after_stopped";
    static constexpr const char* kAfterProjectLoad = "after_project_load";
    static constexpr const char* kFileName = "hook_event.json";

    using HookMap = std::map<std::string, std::vector<HookEvent>>;

    // A cell runs a handful of hooks of a few kilobytes each. The total
    // keeps the saved document, at the worst escaping of its texts (six
    // bytes for one), inside what the document reader takes.
    static constexpr std::size_t kMaxHooks = 128;
    static constexpr std::size_t kMaxTotalBytes = std::size_t{8} << 20;

    static std::shared_ptr<HookEventManagement> getInstance();

    HookEventManagement();

    // 0, or -1 and nothing changes: a type that is not one of the five, or
    // a hook past the bounds; `why`, when given, then says which.
    int addHookEvent(const std::string& type, HookEvent& hook, const int& tag, std::string* why = nullptr);
    int deleteHookEvent(const std::string& name, const int& tag);
    // Asks every hook of the name to stop; they stay and run at the next event.
    int stopHookEvent(const std::string& name);
    // A copy of the type's list (empty for an unknown type).
    std::vector<HookEvent> findHookEvent(const std::string& type);
    std::vector<HookEvent> getHookListByType(const std::string& type) { return findHookEvent(type); }
    HookMap getHookEventList();
    // Runs the type's hooks in the order they were added: a synchronous one
    // to its end, the others started beside the caller (one still running
    // from an earlier event is not started again). -1 as soon as a
    // synchronous hook's run failed, the hooks after it not started; `why`,
    // when given, then gets the reason of the hook's record (or says that
    // it could not be run). Else 0. A hook beside the event cannot fail it:
    // its failure is only its "bgscript error" record.
    int popEvent(const std::string& type, std::string* why = nullptr);

    void toDom(rapidjson::Document& doc) override;
    // Adds every hook of the document with tag 0; members that are not hook
    // types, hook objects without "name", "path" and "text" strings, and
    // hooks past the bounds (a document of an older build) are skipped, the
    // last said on the log.
    void fromDom(rapidjson::Document& doc) override;

    // Asks every hook task, listed or retired, to stop and waits up to
    // `limit` for all of them to be idle; false when one still runs. For the
    // end of the process and of tests.
    bool stopAll(std::chrono::milliseconds limit);

private:
    void retire(HookEvent& hook);
    // Empty, or why `hook` may not take the place of `replaced` (null: a
    // new entry). Under the lock.
    std::string boundRefusal(const HookEvent& hook, const HookEvent* replaced) const;

    std::recursive_mutex lock_;
    HookMap hooks_;
    std::vector<std::shared_ptr<DaemonScriptTask>> retired_;
};

}  // namespace rc::control
