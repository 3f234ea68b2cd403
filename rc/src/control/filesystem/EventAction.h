#pragma once
// The event rules of the current project as a file:
// <home>/project/<current project>/event_action.json. The document keeps no
// rules of its own: reading the file replaces every rule of the registry
// (RobotEventManagement), writing it takes a copy of the registry's rules,
// so the file also carries what the rule tasks changed since it was read.
//
// {"events": [{"index": 1, "type": 5, "num": 0, "op": 2, "value": 5.0,
//   "custom": "", "action": {"type": 6, "num": 3, "value": 2.0, "msg": ""}}]}
//
// Reading is all or nothing: every rule is built first and the new set is
// swapped into the registry in one step, so the evaluation sees the old or
// the new rules, never a part. A document that is not as above (see
// fromDom) is refused as a whole: "File parse error" is raised and thrown
// (RCRunException) and the registry keeps its rules. A file is written
// atomically by the persistence base (temporary file, then rename).
//
// Ownership: FileSystem creates the one instance (getEventAction). Threading:
// read at the project load and written at the project save, both on the
// file handler's thread; toDom and fromDom hold the document's mutex.
#include <cstdint>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class EventAction : public SerializeInterface {
public:
    // Raised when the new rule set cannot be built (memory exhausted):
    // category 1, "Get event list error", "File event_action fail".
    static constexpr std::uint32_t kEventListError = 2308;
    // Raised for a document that is not a rule list (category 1).
    static constexpr std::uint32_t kParseError = 2823;

    // Writes "events" with one object per rule in ascending index, members
    // in the order index, type, num, op, value, custom, action (type, num,
    // value, msg); "value" always as a double, texts as stored (at most 127
    // bytes). A rule without an action does nothing and is not written.
    void toDom(rapidjson::Document& doc) override;
    // Replaces every rule by those of the document; of several rules with
    // one index the last wins; without "events" there are no rules.
    // Missing numbers read 0, a missing "custom" or "msg" reads "".
    // Refused: a root that is not an object, "events" that is not an array
    // of objects, a rule without an "action" object, a member of the wrong
    // JSON kind (integers for index, type, num, op; numbers for value),
    // an event or action type outside 0..8, a text over 127 bytes, and a
    // run-program action whose name is empty, absolute or holds "." or "..",
    // and more rules than the registry holds (RobotEventManagement::kMaxRules).
    void fromDom(rapidjson::Document& doc) override;
};

}  // namespace rc::control
