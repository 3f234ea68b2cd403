#pragma once
// Typed observable properties and the two containers that hold them.
//
// A property is a named, described, typed value with a UUID, a meta table, a
// recursive lock and an observer list. Properties live under shared pointers:
// setValue names the property itself as the sender of a change, which needs
// its shared handle.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Observer.h"
#include "common/TypeRegistry.h"
#include "common/UUID.h"
#include "common/ValueTypes.h"

namespace v {
namespace common {

class PropertyMap;
class PropertyList;

class PropertyBase : public UUID, public std::enable_shared_from_this<PropertyBase> {
public:
    PropertyBase(const std::string& name, const std::string& description, const PropertyType& type);
    PropertyBase(const std::string& name, const std::string& description);
    virtual ~PropertyBase();

    PropertyBase(const PropertyBase&) = delete;
    PropertyBase& operator=(const PropertyBase&) = delete;

    // Both clones return a new property that the caller owns; put it under a
    // shared pointer at once so that its setValue can notify.
    virtual PropertyBase* clone() const = 0;
    virtual PropertyBase* cloneByValue() const = 0;

    const std::string& getName() const { return name; }
    const std::string& getDescription() const { return description; }
    const PropertyType& getType() const { return type; }

    // The property is a lockable object, so it works with scoped guards.
    void lock() const { mutex.lock(); }
    void unlock() const { mutex.unlock(); }
    bool try_lock() const { return mutex.try_lock(); }

    // Not guarded: the meta table is set while a property is being built,
    // before it is shared.
    std::shared_ptr<PropertyMap> getMetaTable() const { return metaTable; }
    void setMetaTable(std::shared_ptr<PropertyMap> table) { metaTable = std::move(table); }

    void attach(std::shared_ptr<Observer> observer);
    void removeObserver(const std::string& observerName);
    void notify(std::shared_ptr<void> sender, std::shared_ptr<PropertyMap> args);

private:
    std::shared_ptr<PropertyMap> metaTable;
    mutable std::recursive_mutex mutex;
    const std::string name;
    const std::string description;
    const PropertyType type;
    std::shared_ptr<ListenerInterface> listeners;
};

// A range over a container's contents without a copy; valid until the
// contents change.
template <typename Iterator>
struct PropertyRange : std::pair<Iterator, Iterator> {
    using std::pair<Iterator, Iterator>::pair;
    Iterator begin() const { return this->first; }
    Iterator end() const { return this->second; }
};

// What the list and the map share: lookup by name or UUID text, a recursive
// mutex and change listeners. The storage decides order and uniqueness; Self
// is the container itself, which listeners receive and insert belongs to.
template <typename Self, typename StorageType>
class PropertyContainer {
public:
    using Storage = StorageType;
    using Listener = std::function<void(Self*, PropertyBase*)>;

    bool add(std::shared_ptr<PropertyBase> property) { return self().insert(std::move(property)); }
    bool erase(const std::string& key);
    std::shared_ptr<PropertyBase> findPropertyBase(const std::string& key);
    std::shared_ptr<PropertyBase> findPropertyBase(const std::string& key) const;
    bool has(const std::string& key) const { return findPropertyBase(key) != nullptr; }

    std::uint64_t size() const { return properties.size(); }
    bool empty() const { return properties.empty(); }
    void clear() { properties.clear(); }
    PropertyRange<typename Storage::const_iterator> getProperties() const {
        return {properties.cbegin(), properties.cend()};
    }
    void swap(Self& other);

    void lock() const { mutex.lock(); }
    bool try_lock() const { return mutex.try_lock(); }
    void unlock() const { mutex.unlock(); }

    void addChangedListener(Listener listener) { listeners.push_back(std::move(listener)); }
    void notifyListeners(PropertyBase* property) {
        for (auto& listener : listeners) {
            listener(&self(), property);
        }
    }
    void propertyChangedListener(PropertyBase* property) { notifyListeners(property); }

protected:
    PropertyContainer() = default;
    explicit PropertyContainer(const std::string& name) : name(name) {}
    ~PropertyContainer() = default;
    // The mutex and the listeners are never copied; the containers copy
    // their entries in their own way.
    PropertyContainer(const PropertyContainer&) = delete;
    PropertyContainer& operator=(const PropertyContainer&) = delete;

    // Puts a copy of each of the source's entries into this container, made
    // by the given PropertyBase copy operation and owned at once.
    void insertCopies(const Storage& source, PropertyBase* (PropertyBase::*copy)() const);
    // Copy assignment: builds the copy aside, then swaps it in.
    void assign(const Self& other);

    Storage properties;
    std::string name;
    mutable std::recursive_mutex mutex;
    std::vector<Listener> listeners;

private:
    Self& self() { return static_cast<Self&>(*this); }
};

// An ordered sequence of properties; the same object may stand in it more
// than once.
class PropertyList : public PropertyContainer<PropertyList, std::vector<std::shared_ptr<PropertyBase>>> {
public:
    PropertyList() = default;
    // Entries are copied with clone: the copies share their values with the source's.
    PropertyList(const PropertyList& other);
    PropertyList& operator=(const PropertyList& other);
    ~PropertyList() = default;

    bool insert(std::shared_ptr<PropertyBase> property);
};

// A set of properties ordered by object address; each object at most once,
// equal names allowed. Also the meta table of every property.
class PropertyMap : public PropertyContainer<PropertyMap, std::set<std::shared_ptr<PropertyBase>>> {
public:
    PropertyMap() = default;
    explicit PropertyMap(const std::string& name) : PropertyContainer(name) {}
    // Entries are copied with cloneByValue: the copy is independent of the source.
    PropertyMap(const PropertyMap& other);
    PropertyMap& operator=(const PropertyMap& other);
    ~PropertyMap() = default;

    bool insert(std::shared_ptr<PropertyBase> property);

    // New maps owned by the caller, carrying this map's name.
    PropertyMap* clone() const;
    PropertyMap* cloneByValue() const;

private:
    PropertyMap* copyWith(PropertyBase* (PropertyBase::*copy)() const) const;
};

extern template class PropertyContainer<PropertyList, std::vector<std::shared_ptr<PropertyBase>>>;
extern template class PropertyContainer<PropertyMap, std::set<std::shared_ptr<PropertyBase>>>;

template <typename T>
class Property : public PropertyBase {
public:
    Property(const std::string& name, const std::string& description, const T& value = T())
        : PropertyBase(name, description, traitType<T>()), storage(std::make_shared<T>(value)) {}

    // Adopts the given storage unchanged (it may be shared with other holders).
    Property(const std::string& name, const std::string& description, std::shared_ptr<T> value)
        : PropertyBase(name, description, traitType<T>()),
          storage(value ? std::move(value) : std::make_shared<T>()) {}

    ~Property() override = default;

    // Shares the value with this property under a new identity.
    PropertyBase* clone() const override {
        std::lock_guard<const PropertyBase> guard(*this);
        return new Property<T>(getName(), getDescription(), getType(), storage);
    }

    // Copies the value; containers copy their entries in their own way.
    PropertyBase* cloneByValue() const override {
        std::lock_guard<const PropertyBase> guard(*this);
        return new Property<T>(getName(), getDescription(), getType(), std::make_shared<T>(*storage));
    }

    // Every call notifies, also when the value is unchanged. Throws
    // std::bad_weak_ptr (after assigning) when no shared pointer owns the property.
    void setValue(const T& value) {
        std::lock_guard<const PropertyBase> guard(*this);
        *storage = value;
        std::shared_ptr<PropertyBase> self = shared_from_this();
        notify(std::move(self), nullptr);
    }

    // The reference outlives the lock: a reader that races with setValue
    // holds lock() across the read.
    const T& getValue() const {
        std::lock_guard<const PropertyBase> guard(*this);
        return *storage;
    }

    std::shared_ptr<T> getValuePtr() const {
        std::lock_guard<const PropertyBase> guard(*this);
        return storage;
    }

    // Makes the given storage this property's own (shared, not copied: a
    // change through either holder shows in both) and notifies as setValue
    // does. Clones made before keep the old storage. An empty pointer
    // changes nothing and notifies nobody.
    void setValuePtr(std::shared_ptr<T> value) {
        if (!value) return;
        std::lock_guard<const PropertyBase> guard(*this);
        storage = std::move(value);
        std::shared_ptr<PropertyBase> self = shared_from_this();
        notify(std::move(self), nullptr);
    }

private:
    Property(const std::string& name, const std::string& description, const PropertyType& type,
             std::shared_ptr<T> value)
        : PropertyBase(name, description, type), storage(std::move(value)) {}

    std::shared_ptr<T> storage;
};

}  // namespace common
}  // namespace v
