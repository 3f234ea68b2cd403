#pragma once
// The process-wide registry of event rules: rule index -> event (with its
// bound action), evaluated in ascending index once per status cycle by
// doRobotEvents. Rules come from the project's rules document (EventAction,
// which swaps in a whole new set at once) and from the rule tasks (which
// put or remove one rule at a time); motion code raises custom events by
// name with pushCustomEvent.
//
// Ownership and threading:
// - getInstance() creates the one registry on first use (thread-safe); it
//   lives to process exit.
// - One mutex guards the rule map, every event's detectors and armed flag,
//   and the pending custom names. Every operation below that reads or
//   changes them holds it for that one call only; a rule set is swapped in
//   as a whole (replaceAll) and a rule with its action as one step
//   (putRule), so an evaluation or a listing sees the old or the new set,
//   never a half-built one. Actions run inside the evaluation, under the
//   mutex.
// - pushCustomEvent takes no lock and allocates nothing: it may be called
//   from a real-time cycle. The names go through a lock-free ring and are
//   matched against the rules at the next evaluation; a name that no rule
//   carries raises "Event undefined" there.
// - doRobotEvents allocates nothing unless an action that allocates fires
//   (message, program) or an error is raised. Never call it from a 4 ms
//   cycle: actions may log and the mutex may be held by a rule task.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "control/base/mpmc_bounded_queue.h"
#include "control/filesystem/RobotEventRecords.h"

namespace rc::control {

class RobotEvent;

// "Event undefined": a custom event name that no rule carries (category
// 193, number 2, no reaction: the robot is not stopped).
constexpr std::uint32_t kRobotEventUndefined = 2;

class RobotEventManagement {
public:
    using EventMap = std::map<int, std::shared_ptr<RobotEvent>>;

    // Custom names raised and not yet evaluated; more are dropped (and
    // counted) until the next evaluation takes them.
    static constexpr std::size_t kPendingCapacity = 64;
    // Most rules the registry holds. Every rule is evaluated in each 10 ms
    // pass of the status publisher, under the lock the rule tasks wait for:
    // rules past a cell's few dozen would only let a peer that keeps adding
    // them starve the publisher.
    static constexpr std::size_t kMaxRules = 1024;

    static std::shared_ptr<RobotEventManagement> getInstance();

    RobotEventManagement();
    ~RobotEventManagement();
    RobotEventManagement(const RobotEventManagement&) = delete;
    RobotEventManagement& operator=(const RobotEventManagement&) = delete;

    // Builds and primes the event of data.type and stores it under
    // data.index, dropping any rule stored there. A type outside 0..8
    // leaves the index empty. Until bindAction, the new event runs nothing.
    void registerEvent(const EventData& data);
    // Makes the action of data.type the action of the event under index; an
    // index without an event is left alone, a type outside 0..8 leaves the
    // event without an action.
    void bindAction(int index, const ActionData& data);
    // Adds or replaces one rule, its event and action built first and
    // stored in one step. False (nothing changed) for a type outside 0..8,
    // or for a new index while kMaxRules rules are stored.
    bool putRule(const EventData& event, const ActionData& action);
    // True when putRule may store a rule under `index`: one is stored there
    // already, or there is room for one more.
    bool hasRoomFor(int index) const;
    void removeEvent(int index);
    // Every rule goes; pending custom names stay.
    void clear();
    // Replaces every rule by `rules` (built with makeRule, at most
    // kMaxRules) in one step; the new events are primed under the lock.
    void replaceAll(EventMap rules);

    // An event of event.type with the action of action.type bound, not yet
    // primed and not stored anywhere; null for a type outside 0..8.
    static std::shared_ptr<RobotEvent> makeRule(const EventData& event, const ActionData& action);

    // One evaluation of every rule in ascending index.
    void doRobotEvents();

    // Raises a custom event by name for the next evaluation. The name is
    // cut to the stored text size (127 bytes), as rule names are.
    void pushCustomEvent(const char* name);
    void pushCustomEvent(const std::string& name) { pushCustomEvent(name.c_str()); }
    // True when `name` is among the pending custom names.
    bool findFromCustomList(const std::string& name);
    // Raised names dropped because the ring or the pending list was full.
    std::uint64_t droppedCustomEvents() const { return m_dropped.load(std::memory_order_relaxed); }

    // A copy of the rule map taken under the lock, in ascending index. The
    // events' fields and actions can be read from it without the lock.
    EventMap getEvents() const;

private:
    struct CustomName {
        char text[kRobotEventTextSize];
    };

    // Moves raised names into the pending list, one entry per rule that
    // carries the name; the caller holds the lock.
    void takeRaisedNames();
    bool pendingHas(const char* name) const;

    mutable std::mutex m_mu;
    EventMap m_events;
    std::array<CustomName, kPendingCapacity> m_pending{};
    std::size_t m_pending_count = 0;
    // Pending entries a custom event ran for in the running pass.
    std::array<bool, kPendingCapacity> m_consumed{};
    mpmc_bounded_queue<CustomName> m_raised;
    std::atomic<std::uint64_t> m_dropped{0};
};

}  // namespace rc::control
