/*
 * Tests a single property: its identity and type code, its notifications, its clones, its storage
 * and its lock. Recorder observers append each notification to a vector that the tests then read.
 * A property keeps its value behind a shared pointer, so setValue writes into that storage for
 * everyone sharing it, while setValuePtr makes one property point elsewhere. Observers belong to
 * the property object and not to the storage, so a write through a clone reaches only the clone's
 * observers. Notification needs the property to be owned by a shared_ptr.
 */
#include "common/Property.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "StandardTypes.h"

namespace {

using namespace v::common;

// Remembers each notification: who was told, by which sender, with which arguments.
struct Call {
    std::string observer;
    void* sender;
    PropertyMap* args;
};

class Recorder : public Observer {
public:
    Recorder(std::string name, std::vector<Call>& calls) : Observer(std::move(name)), calls(calls) {}
    void update(std::shared_ptr<void> data, std::shared_ptr<PropertyMap> info) override {
        calls.push_back({getName(), data.get(), info.get()});
    }

private:
    // Held by reference, so the vector must outlive each recorder that writes to it.
    std::vector<Call>& calls;
};

// Whether a thread other than the caller can take the property's lock right now.
bool anotherThreadCanLock(const PropertyBase& property) {
    // The attempt needs a thread of its own, because the lock is recursive and would admit its
    // current holder again. The launch policy forces a new thread, the unlock happens on the
    // thread that took the lock, and get() waits, so the captured reference stays valid.
    return std::async(std::launch::async, [&] {
               const bool taken = property.try_lock();
               if (taken) property.unlock();
               return taken;
           }).get();
}

class PropertyTest : public ::testing::Test {
protected:
    void SetUp() override { brix::test::registerStandardTypes(); }
    std::shared_ptr<Observer> recorder(const std::string& name) { return std::make_shared<Recorder>(name, calls); }
    std::vector<Call> calls;
};

TEST_F(PropertyTest, ConstructionTakesTheRegisteredTypeAndFreshIdentity) {
    auto a = std::make_shared<Property<double>>("speed", "mm/s", 2.5);
    auto b = std::make_shared<Property<double>>("speed", "mm/s", 2.5);
    EXPECT_EQ(a->getName(), "speed");
    EXPECT_EQ(a->getDescription(), "mm/s");
    EXPECT_EQ(a->getType(), 4);
    EXPECT_EQ(a->getValue(), 2.5);
    EXPECT_NE(a->getUUID(), b->getUUID());
    ASSERT_NE(a->getMetaTable(), nullptr);
    EXPECT_TRUE(a->getMetaTable()->empty());
    EXPECT_NE(a->getMetaTable(), b->getMetaTable());

    // An unregistered type is not an error: construction succeeds and the type code is -1.
    EXPECT_EQ(Property<float>("f", "", 1.0f).getType(), -1);  // never registered

    // A class derived straight from the base, with no value type to look up, also reports -1.
    struct Untyped : PropertyBase {
        Untyped() : PropertyBase("u", "d") {}
        PropertyBase* clone() const override { return nullptr; }
        PropertyBase* cloneByValue() const override { return nullptr; }
    };
    EXPECT_EQ(Untyped().getType(), -1);

    // With no value given, the stored record carries its own defaults, in which r_type is 1 and
    // not 0.
    const auto pose = Property<Pose3D>("p", "").getValue();
    EXPECT_EQ(pose.r_type, 1);
    EXPECT_EQ(pose.type, 0);
    EXPECT_EQ(Property<RPY>("r", "").getValue().r_type, 1);
}

TEST_F(PropertyTest, SetValueNotifiesEveryObserverInAttachOrderEvenWhenUnchanged) {
    auto p = std::make_shared<Property<int>>("n", "", 3);
    p->attach(recorder("first"));
    p->attach(recorder("second"));

    // The new value equals the old one and observers are still told, so they cannot take a call as
    // proof of a change.
    p->setValue(3);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].observer, "first");
    EXPECT_EQ(calls[1].observer, "second");
    for (const auto& call : calls) {
        EXPECT_EQ(call.sender, static_cast<PropertyBase*>(p.get()));
        EXPECT_EQ(call.args, nullptr);
    }
    p->setValue(4);
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(p->getValue(), 4);
}

TEST_F(PropertyTest, RemoveObserverTakesTheFirstOfTwoWithTheSameName) {
    auto p = std::make_shared<Property<int>>("n", "", 0);
    auto a = std::make_shared<Recorder>("same", calls);
    // Separate vectors tell the two observers apart, since their names are the same.
    std::vector<Call> otherCalls;
    auto b = std::make_shared<Recorder>("same", otherCalls);
    p->attach(a);
    p->attach(b);
    p->removeObserver("nobody");
    p->removeObserver("same");
    p->setValue(1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(otherCalls.size(), 1u);
}

TEST_F(PropertyTest, SetValueWithoutSharedOwnerAssignsThenFails) {
    Property<std::string> p("s", "", "old");
    p.attach(recorder("o"));
    // The property lives on the stack, so no shared_ptr owns it and the sender cannot be created
    // for the notification. The exception comes after the assignment: the caller sees a failure,
    // but the new value stays and no observer is told.
    EXPECT_THROW(p.setValue("new"), std::bad_weak_ptr);
    EXPECT_EQ(p.getValue(), "new");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(p.try_lock());  // the lock was released
    p.unlock();
}

TEST_F(PropertyTest, CloneSharesTheValueCloneByValueCopiesIt) {
    auto source = std::make_shared<Property<std::vector<int>>>("list", "desc", std::vector<int>{1, 2});
    source->getMetaTable()->add(std::make_shared<Property<int>>("unit", "", 1));
    source->attach(recorder("source"));

    std::shared_ptr<PropertyBase> byRef(source->clone());
    std::shared_ptr<PropertyBase> byValue(source->cloneByValue());
    for (const auto& copy : {byRef, byValue}) {
        EXPECT_EQ(copy->getName(), "list");
        EXPECT_EQ(copy->getDescription(), "desc");
        EXPECT_EQ(copy->getType(), 7);
        EXPECT_NE(copy->getUUID(), source->getUUID());
        // The source's table had an entry, so an empty table here shows that clones start without
        // the metadata.
        EXPECT_TRUE(copy->getMetaTable()->empty());
    }

    auto typedRef = std::static_pointer_cast<Property<std::vector<int>>>(byRef);
    typedRef->attach(recorder("clone"));
    // The write goes to shared storage and changes the source as well, yet the source's own
    // recorder stays silent and only "clone" is journalled.
    typedRef->setValue({7});
    EXPECT_EQ(source->getValue(), std::vector<int>{7});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].observer, "clone");

    auto typedValue = std::static_pointer_cast<Property<std::vector<int>>>(byValue);
    EXPECT_EQ(typedValue->getValue(), (std::vector<int>{1, 2}));
    typedValue->setValue({9, 9, 9});
    EXPECT_EQ(source->getValue(), std::vector<int>{7});
    EXPECT_EQ(calls.size(), 1u);  // a clone carries no observers
}

TEST_F(PropertyTest, ConstructorAdoptsGivenStorage) {
    auto storage = std::make_shared<Pose2D>(Pose2D{1, 2, 3});
    auto p = std::make_shared<Property<Pose2D>>("p", "", storage);
    EXPECT_EQ(p->getValuePtr(), storage);
    p->setValue(Pose2D{4, 5, 6});
    // The pointer kept by the caller sees the new value, which shows that setValue assigns into
    // the existing storage and does not allocate a replacement.
    EXPECT_EQ(storage->theta, 6);
}

TEST_F(PropertyTest, SetValuePtrSharesTheGivenStorageAndNotifies) {
    auto p = std::make_shared<Property<std::vector<int>>>("p", "", std::vector<int>{1});
    // Taken before the storage is exchanged, this clone shares the original vector and goes on
    // holding {1} afterwards.
    auto earlier = std::shared_ptr<PropertyBase>(p->clone());
    p->attach(recorder("p"));
    auto storage = std::make_shared<std::vector<int>>(std::vector<int>{4, 5});
    p->setValuePtr(storage);
    EXPECT_EQ(p->getValuePtr(), storage);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sender, p.get());
    EXPECT_EQ(calls[0].args, nullptr);
    storage->push_back(6);  // shared, not copied
    EXPECT_EQ(p->getValue(), (std::vector<int>{4, 5, 6}));
    // A clone made before keeps the storage it shared.
    EXPECT_EQ(std::static_pointer_cast<Property<std::vector<int>>>(earlier)->getValue(), std::vector<int>{1});

    // A null pointer is ignored: the earlier storage stays in place and no notification is sent.
    p->setValuePtr(nullptr);
    EXPECT_EQ(p->getValuePtr(), storage);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(PropertyTest, MetaTableCanBeReplacedAndNulled) {
    auto p = std::make_shared<Property<bool>>("b", "", true);
    auto table = std::make_shared<PropertyMap>();
    p->setMetaTable(table);
    EXPECT_EQ(p->getMetaTable(), table);
    // Unlike the value pointer, the table may be set to null, so code reading it cannot assume
    // that a table exists.
    p->setMetaTable(nullptr);
    EXPECT_EQ(p->getMetaTable(), nullptr);
}

TEST_F(PropertyTest, LockIsRecursiveAndExcludesOtherThreads) {
    auto p = std::make_shared<Property<int>>("n", "", 0);
    p->lock();
    // This raises the hold count to two. After one unlock the other thread is still refused, and
    // only the second unlock lets it in.
    EXPECT_TRUE(p->try_lock());  // same thread: recursive
    p->unlock();
    EXPECT_FALSE(anotherThreadCanLock(*p));
    p->unlock();
    EXPECT_TRUE(anotherThreadCanLock(*p));
}

// An observer may read and set the same property on its own thread (the lock is recursive).
TEST_F(PropertyTest, ObserverMayTouchItsPropertyWhileNotified) {
    auto p = std::make_shared<Property<int>>("n", "", 0);
    struct Clamp : Observer {
        // The property owns its attached observers, so a strong pointer back to it would form a
        // cycle and neither object would be freed.
        std::weak_ptr<Property<int>> target;
        int seen = 0;
        void update(std::shared_ptr<void>, std::shared_ptr<PropertyMap>) override {
            auto t = target.lock();
            // The value is assigned before observers run, so 50 is read here and then cut to 10,
            // which is what the caller finds after setValue returns.
            seen = t->getValue();
            if (seen > 10) {
                *t->getValuePtr() = 10;  // not setValue: that would notify this list again
            }
        }
    };
    auto clamp = std::make_shared<Clamp>();
    clamp->target = p;
    p->attach(clamp);
    p->setValue(50);
    EXPECT_EQ(clamp->seen, 50);
    EXPECT_EQ(p->getValue(), 10);
}

TEST_F(PropertyTest, SetValueOfScalarsAndRecordsAllocatesNothing) {
    auto n = std::make_shared<Property<double>>("n", "", 0.0);
    auto pose = std::make_shared<Property<Pose3D>>("p", "");
    std::vector<Call> reserved;
    // Reserved up front so that recording the 10 calls does not grow the vector while allocations
    // are being counted. The one-letter observer name helps too, as common std::string
    // implementations store such short text inline.
    reserved.reserve(64);
    n->attach(std::make_shared<Recorder>("o", reserved));
    const Pose3D target{1, 2, 3, 4, 5, 6, 0, 1};
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 10; ++i) {
        n->setValue(i * 0.5);
        pose->setValue(target);
    }
    EXPECT_EQ(scope.count(), 0u);
    // Only the double has an observer, so 10 passes give 10 records even though the pose is set as
    // often.
    EXPECT_EQ(reserved.size(), 10u);
}

// Readers that hold the lock see whole values while another thread writes.
TEST_F(PropertyTest, LockedReadersNeverSeeATornValue) {
    // The elements start out equal, so a reader that gets in before the first write also sees a
    // uniform vector.
    auto p = std::make_shared<Property<std::vector<int>>>("v", "", std::vector<int>(64, 0));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; i <= 2000; ++i) {
            // Each write fills the vector with a single number, so two different elements in one
            // reading can only come from a mix of two writes.
            p->setValue(std::vector<int>(64, i));
        }
        stop = true;
    });
    int torn = 0;
    while (!stop) {
        // The guard has to cover the whole loop, because value may refer to the live vector that
        // the writer assigns to. Locking through a const type works because the lock methods are
        // const.
        std::lock_guard<const PropertyBase> guard(*p);
        const auto& value = p->getValue();
        for (int element : value) {
            torn += element != value.front();
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
