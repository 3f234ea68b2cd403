/*
 * Keeps the rules that tie an event to an action and evaluates them under one mutex. Rules are
 * built before the lock is taken and stored under it. Names raised by motion code enter a
 * lock-free ring, takeRaisedNames moves them to the pending list, and doRobotEvents matches that
 * list against the custom events and removes the entries it used. findFromCustomList drains the
 * same ring, so a lookup also moves names forward. The mutex is not recursive: an action run
 * during an evaluation must not call a method that locks it.
 */
#include "control/filesystem/RobotEventManagement.h"

#include <cstring>
#include <new>
#include <utility>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/RobotEvent.h"
#include "control/filesystem/RobotEventActions.h"

namespace rc::control {

namespace {

// Raised names waiting for the next evaluation.
constexpr std::uint64_t kRaisedCapacity = 64;

bool sameName(const char* a, const char* b) { return std::strncmp(a, b, kRobotEventTextSize) == 0; }

}  // namespace

std::shared_ptr<RobotEventManagement> RobotEventManagement::getInstance() {
    static const std::shared_ptr<RobotEventManagement> instance = std::make_shared<RobotEventManagement>();
    return instance;
}

RobotEventManagement::RobotEventManagement() : m_raised(kRaisedCapacity) {}

RobotEventManagement::~RobotEventManagement() = default;

void RobotEventManagement::registerEvent(const EventData& data) {
    std::shared_ptr<RobotEvent> event = makeRobotEvent(data);
    std::lock_guard<std::mutex> lock(m_mu);
    // A type that yields no event still takes effect here: the rule stored under the index goes,
    // whereas putRule would leave it in place.
    if (!event) {
        m_events.erase(data.index);
        return;
    }
    event->prime();
    m_events[data.index] = std::move(event);
}

void RobotEventManagement::bindAction(int index, const ActionData& data) {
    std::shared_ptr<RobotAction> action = makeRobotAction(data);
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_events.find(index);
    if (it == m_events.end()) return;
    it->second->addAction(std::move(action));
}

std::shared_ptr<RobotEvent> RobotEventManagement::makeRule(const EventData& event, const ActionData& action) {
    std::shared_ptr<RobotEvent> e = makeRobotEvent(event);
    std::shared_ptr<RobotAction> a = makeRobotAction(action);
    if (!e || !a) return nullptr;
    e->addAction(std::move(a));
    return e;
}

bool RobotEventManagement::putRule(const EventData& event, const ActionData& action) {
    std::shared_ptr<RobotEvent> rule = makeRule(event, action);
    if (!rule) return false;
    std::lock_guard<std::mutex> lock(m_mu);
    // A full registry still accepts a replacement: with 1024 rules stored, an index already
    // present passes and a new one is refused. Test and store share one lock, so an earlier answer
    // from hasRoomFor is only a hint.
    if (m_events.size() >= kMaxRules && m_events.count(event.index) == 0) return false;
    rule->prime();
    m_events[event.index] = std::move(rule);
    return true;
}

bool RobotEventManagement::hasRoomFor(int index) const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_events.size() < kMaxRules || m_events.count(index) != 0;
}

void RobotEventManagement::removeEvent(int index) {
    std::shared_ptr<RobotEvent> gone;  // released after the lock
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_events.find(index);
    if (it == m_events.end()) return;
    gone = std::move(it->second);
    m_events.erase(it);
}

void RobotEventManagement::clear() {
    // Locals are destroyed in reverse order, so declaring this before the lock releases the old
    // rules once the mutex is free.
    EventMap gone;
    std::lock_guard<std::mutex> lock(m_mu);
    gone.swap(m_events);
}

void RobotEventManagement::replaceAll(EventMap rules) {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto& [index, event] : rules) {
        (void)index;
        if (event) event->prime();
    }
    m_events.swap(rules);
    // The old set is released when `rules` goes, after the lock.
}

RobotEventManagement::EventMap RobotEventManagement::getEvents() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_events;
}

void RobotEventManagement::pushCustomEvent(const char* name) {
    const bool queued = m_raised.enqueue_with([name](CustomName& cell) {
        // Written straight into the ring cell. strncpy adds no terminator when the name has 127
        // bytes or more, so the last byte is set by hand.
        std::strncpy(cell.text, name != nullptr ? name : "", kRobotEventTextSize - 1);
        cell.text[kRobotEventTextSize - 1] = '\0';
    });
    if (!queued) m_dropped.fetch_add(1, std::memory_order_relaxed);
}

void RobotEventManagement::takeRaisedNames() {
    CustomName raised{};
    while (m_raised.dequeue_with([&raised](CustomName& cell) { raised = cell; })) {
        std::size_t carriers = 0;
        for (const auto& [index, event] : m_events) {
            (void)index;
            if (event && sameName(event->getCustomText(), raised.text)) ++carriers;
        }
        if (carriers == 0) {
            const std::string title = Globalization::T("Event undefined");
            // A name no rule carries is the raiser's mistake, not a hazard:
            // the user is told, the robot keeps moving.
            const RCError err(0, kRobotEventErrorCategory, kRobotEventUndefined, title.c_str(), raised.text,
                              RCError::NONE, true, false, "", 0, false);
            (void)err;
            continue;
        }
        // With 63 entries pending and a name that three rules carry, one entry is stored, then the
        // full list adds one to the dropped count, not two.
        for (std::size_t k = 0; k < carriers; ++k) {
            if (m_pending_count == kPendingCapacity) {
                m_dropped.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            m_pending[m_pending_count++] = raised;
        }
    }
}

bool RobotEventManagement::pendingHas(const char* name) const {
    for (std::size_t k = 0; k < m_pending_count; ++k) {
        if (sameName(m_pending[k].text, name)) return true;
    }
    return false;
}

bool RobotEventManagement::findFromCustomList(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    takeRaisedNames();
    // The query is cut to 127 bytes like the raised names, so a longer name still finds its
    // shortened entry.
    char text[kRobotEventTextSize] = {};
    std::strncpy(text, name.c_str(), kRobotEventTextSize - 1);
    return pendingHas(text);
}

void RobotEventManagement::doRobotEvents() {
    std::lock_guard<std::mutex> lock(m_mu);
    takeRaisedNames();
    m_consumed.fill(false);
    for (const auto& [index, event] : m_events) {
        (void)index;
        if (!event) continue;
        if (event->getType() != kCustomEvent) {
            event->run();
            continue;
        }
        bool raised = false;
        for (std::size_t k = 0; k < m_pending_count; ++k) {
            if (sameName(m_pending[k].text, event->getCustomText())) {
                // Marked, not removed, so a later rule with the same name finds the entry in this
                // pass too. Two rules sharing a name raised twice see four entries, yet each runs
                // once, because run follows the scan.
                m_consumed[k] = true;
                raised = true;
            }
        }
        if (raised) event->run();
    }
    // Every entry of a name that ran goes; names no custom event took stay.
    std::size_t kept = 0;
    // Compacts in place and keeps the order: with A, B, A, C pending and A consumed, B moves to
    // slot 0 and C to slot 1.
    for (std::size_t k = 0; k < m_pending_count; ++k) {
        if (m_consumed[k]) continue;
        if (kept != k) m_pending[kept] = m_pending[k];
        ++kept;
    }
    m_pending_count = kept;
}

}  // namespace rc::control
