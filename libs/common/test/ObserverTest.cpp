/*
 * Tests identifier generation, the observer list and the static registry that finds such a list by
 * identifier. Observers write what they receive into a journal, from which the tests read back
 * order and arguments. The list owns its observers, whereas the registry only refers to its lists
 * and keeps dead entries until resourceRecycle runs. Because that registry is shared by the whole
 * process, its tests use freshly generated identifiers.
 */
#include "common/Observer.h"

#include <cctype>
#include <set>

#include <gtest/gtest.h>

#include "common/Property.h"
#include "common/UUID.h"

namespace {

using namespace v::common;

// Records every update it receives into a shared journal.
struct Journal {
    struct Call {
        std::string observer;
        // Raw addresses are kept for identity checks only; the journal does not extend the life of
        // what they point to.
        void* data;
        PropertyMap* info;
    };
    std::vector<Call> calls;
};

class RecordingObserver : public Observer {
public:
    RecordingObserver(std::string name, Journal& journal) : Observer(std::move(name)), journal(journal) {}
    void update(std::shared_ptr<void> data, std::shared_ptr<PropertyMap> info) override {
        journal.calls.push_back({getName(), data.get(), info.get()});
    }

private:
    // Held by reference, so the journal has to outlive the observer.
    Journal& journal;
};

TEST(UUIDTest, GeneratedIdentifiersHaveTheStandardForm) {
    const std::string a = UUID::genUUID();
    const std::string b = UUID().getUUID();
    for (const std::string& id : {a, b}) {
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t i = 0; i < id.size(); ++i) {
            // The expected layout is 8-4-4-4-12: 32 hexadecimal digits and 4 dashes make the 36
            // characters.
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(id[i], '-') << id;
            } else {
                // The cast matters because std::isxdigit is undefined for a negative char value.
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i]))) << id;
            }
        }
    }
    EXPECT_NE(a, b);

    UUID holder;
    holder.setUUID("not-a-uuid", true);
    EXPECT_EQ(holder.getUUID(), "not-a-uuid");
}

class ListenerInterfaceTest : public ::testing::Test {
protected:
    std::shared_ptr<Observer> make(const std::string& name) {
        return std::make_shared<RecordingObserver>(name, journal);
    }
    // Clears the journal, sends one notification and returns the names in call order. The journal
    // is left filled, so a test can go on to inspect the arguments of that same round.
    std::vector<std::string> notifiedNames() {
        journal.calls.clear();
        listeners.notify(data, info);
        std::vector<std::string> names;
        for (const auto& call : journal.calls) {
            names.push_back(call.observer);
        }
        return names;
    }

    // Declared before the listeners and therefore destroyed after them, so attached observers do
    // not outlast the journal they refer to.
    Journal journal;
    ListenerInterface listeners;
    std::shared_ptr<void> data = std::make_shared<int>(1);
    std::shared_ptr<PropertyMap> info = std::make_shared<PropertyMap>();
};

TEST_F(ListenerInterfaceTest, NotifiesInAttachOrderWithTheSameArguments) {
    EXPECT_TRUE(notifiedNames().empty());
    listeners.attach(make("a"));
    listeners.attach(make("b"));
    listeners.attach(make("c"));
    EXPECT_EQ(notifiedNames(), (std::vector<std::string>{"a", "b", "c"}));
    for (const auto& call : journal.calls) {
        EXPECT_EQ(call.data, data.get());
        EXPECT_EQ(call.info, info.get());
    }
}

TEST_F(ListenerInterfaceTest, RemoveTakesTheFirstAttachmentOfAName) {
    // One object attached twice is notified twice per round, and each removal by name takes away a
    // single attachment.
    auto twice = make("x");
    listeners.attach(twice);
    listeners.attach(make("y"));
    listeners.attach(twice);
    EXPECT_EQ(notifiedNames(), (std::vector<std::string>{"x", "y", "x"}));

    listeners.remove("x");
    EXPECT_EQ(notifiedNames(), (std::vector<std::string>{"y", "x"}));
    listeners.remove("nobody");
    EXPECT_EQ(notifiedNames(), (std::vector<std::string>{"y", "x"}));
    listeners.remove("y");
    listeners.remove("x");
    EXPECT_TRUE(notifiedNames().empty());
}

TEST_F(ListenerInterfaceTest, KeepsAttachedObserversAlive) {
    std::weak_ptr<Observer> weak;
    {
        auto observer = make("kept");
        weak = observer;
        listeners.attach(observer);
    }
    // The local pointer is gone at this point, so only the attachment can be keeping the observer
    // alive.
    EXPECT_FALSE(weak.expired());
    listeners.remove("kept");
    EXPECT_TRUE(weak.expired());
}

TEST(ListenerCollectorTest, RegistryFollowsTheLifetimeOfTheInterfaces) {
    const std::string id = UUID::genUUID();
    auto first = std::make_shared<ListenerInterface>();
    auto second = std::make_shared<ListenerInterface>();

    ListenerCollector::registerListener(id, first);
    // Registering under a used identifier replaces the entry, even though the first interface is
    // still alive.
    ListenerCollector::registerListener(id, second);
    EXPECT_EQ(ListenerCollector::getListener(id), second);

    // The registry never keeps an interface alive.
    second.reset();
    EXPECT_EQ(ListenerCollector::getListener(id), nullptr);
    // The map is inspected directly because a null result from getListener does not tell an
    // expired entry from an absent one.
    EXPECT_EQ(ListenerCollector::_listener_map.count(id), 1u);
    ListenerCollector::resourceRecycle();
    EXPECT_EQ(ListenerCollector::_listener_map.count(id), 0u);

    // An unknown identifier leaves an empty entry until the next recycle.
    const std::string unknown = UUID::genUUID();
    EXPECT_EQ(ListenerCollector::getListener(unknown), nullptr);
    EXPECT_EQ(ListenerCollector::_listener_map.count(unknown), 1u);
    ListenerCollector::resourceRecycle();
    EXPECT_EQ(ListenerCollector::_listener_map.count(unknown), 0u);
}

TEST(ListenerCollectorTest, ChangeObjUUIDMovesTheEntry) {
    const std::string oldId = UUID::genUUID();
    const std::string newId = UUID::genUUID();
    auto moved = std::make_shared<ListenerInterface>();
    auto replaced = std::make_shared<ListenerInterface>();
    ListenerCollector::registerListener(oldId, moved);
    ListenerCollector::registerListener(newId, replaced);

    // The entry overwrites whatever the new identifier held, here an interface that is still
    // alive.
    ListenerCollector::changeObjUUID(oldId, newId);
    EXPECT_EQ(ListenerCollector::getListener(newId), moved);
    EXPECT_EQ(ListenerCollector::getListener(oldId), nullptr);

    // Unregistered old identifier: nothing changes.
    const std::string absent = UUID::genUUID();
    ListenerCollector::changeObjUUID(absent, newId);
    EXPECT_EQ(ListenerCollector::getListener(newId), moved);
    // Counted in the map and not looked up, since a lookup of an unknown identifier would itself
    // create the entry.
    EXPECT_EQ(ListenerCollector::_listener_map.count(absent), 0u);

    ListenerCollector::resourceRecycle();
    EXPECT_EQ(ListenerCollector::getListener(newId), moved);  // alive entries stay
}

}  // namespace
