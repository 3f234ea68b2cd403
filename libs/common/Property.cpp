/*
 * Implements the parts of properties and their containers that do not depend on the value type. A
 * property passes attach, remove and notify on to the listener list it owns. Both containers share
 * lookup, erase, swap and copying through one template, and differ in how they insert and in which
 * clone operation their copies use. Copying runs through insertCopies, which calls the container's
 * own insert for each new entry.
 */
#include "common/Property.h"

namespace v {
namespace common {

// ---------------------------------------------------------------- PropertyBase

PropertyBase::PropertyBase(const std::string& name, const std::string& description, const PropertyType& type)
    : metaTable(std::make_shared<PropertyMap>()),
      name(name),
      description(description),
      type(type),
      listeners(std::make_shared<ListenerInterface>()) {}

PropertyBase::PropertyBase(const std::string& name, const std::string& description)
    : PropertyBase(name, description, -1) {}

PropertyBase::~PropertyBase() = default;

void PropertyBase::attach(std::shared_ptr<Observer> observer) { listeners->attach(std::move(observer)); }

void PropertyBase::removeObserver(const std::string& observerName) { listeners->remove(observerName); }

void PropertyBase::notify(std::shared_ptr<void> sender, std::shared_ptr<PropertyMap> args) {
    listeners->notify(std::move(sender), std::move(args));
}

namespace {

// An entry matches by name or, failing that, by UUID text; the first entry in
// iteration order that matches either way wins.
bool matches(const std::shared_ptr<PropertyBase>& entry, const std::string& key) {
    // Storage may hold empty pointers; the test passes over them before they are dereferenced.
    return entry && (entry->getName() == key || entry->getUUID() == key);
}

// For a list the first match is the earliest inserted. A map iterates by object address, so among
// equal names the one found does not depend on insertion order.
template <typename Storage>
typename Storage::const_iterator findMatch(const Storage& storage, const std::string& key) {
    for (auto it = storage.cbegin(); it != storage.cend(); ++it) {
        if (matches(*it, key)) {
            return it;
        }
    }
    return storage.cend();
}

}  // namespace

// ---------------------------------------------------------------- PropertyContainer

template <typename Self, typename Storage>
bool PropertyContainer<Self, Storage>::erase(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    auto it = findMatch(properties, key);
    if (it == properties.cend()) {
        return false;
    }
    properties.erase(it);
    return true;
}

// Returns a shared handle, so the property stays alive for the caller even if it is erased once
// the lock is released.
template <typename Self, typename Storage>
std::shared_ptr<PropertyBase> PropertyContainer<Self, Storage>::findPropertyBase(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    auto it = findMatch(properties, key);
    return it == properties.cend() ? nullptr : *it;
}

template <typename Self, typename Storage>
std::shared_ptr<PropertyBase> PropertyContainer<Self, Storage>::findPropertyBase(const std::string& key) const {
    // The cast selects the non-const overload; without it this function would call itself without
    // end. That overload only reads the entries.
    return const_cast<PropertyContainer*>(this)->findPropertyBase(key);
}

// Exchanges the entries only: name, listeners and mutex stay with their containers. Only this
// container's mutex is taken, which suffices for assign, whose other side is a local copy.
template <typename Self, typename Storage>
void PropertyContainer<Self, Storage>::swap(Self& other) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    properties.swap(static_cast<PropertyContainer&>(other).properties);
}

// Empty entries are dropped, so a list of a, empty, b yields two copies. The source is not locked
// here; copyWith holds its lock around the call.
template <typename Self, typename Storage>
void PropertyContainer<Self, Storage>::insertCopies(const Storage& source,
                                                     PropertyBase* (PropertyBase::*copy)() const) {
    for (const auto& entry : source) {
        if (entry) {
            // Owned at once, so the copy's setValue can notify.
            self().insert(std::shared_ptr<PropertyBase>((*entry.*copy)()));
        }
    }
}

template <typename Self, typename Storage>
void PropertyContainer<Self, Storage>::assign(const Self& other) {
    if (this != &other) {
        // Self's copy constructor picks the clone operation. If it throws, this container is still
        // unchanged. After the swap, copy holds the old entries and releases them once the lock is
        // free again.
        Self copy(other);
        swap(copy);
    }
}

// The header declares these two instantiations extern and the template bodies exist only here, so
// another container type needs its own line, placed after the definitions above.
template class PropertyContainer<PropertyList, std::vector<std::shared_ptr<PropertyBase>>>;
template class PropertyContainer<PropertyMap, std::set<std::shared_ptr<PropertyBase>>>;

// ---------------------------------------------------------------- PropertyList

PropertyList::PropertyList(const PropertyList& other) : PropertyContainer() {
    insertCopies(other.properties, &PropertyBase::clone);
}

PropertyList& PropertyList::operator=(const PropertyList& other) {
    assign(other);
    return *this;
}

// Always true: repeated and empty pointers are appended as well.
bool PropertyList::insert(std::shared_ptr<PropertyBase> property) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    properties.push_back(std::move(property));
    return true;
}

// ---------------------------------------------------------------- PropertyMap

PropertyMap::PropertyMap(const PropertyMap& other) : PropertyContainer() {
    insertCopies(other.properties, &PropertyBase::cloneByValue);
}

PropertyMap& PropertyMap::operator=(const PropertyMap& other) {
    assign(other);
    return *this;
}

// False when this very object is already in the set; the set is then unchanged.
bool PropertyMap::insert(std::shared_ptr<PropertyBase> property) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return properties.insert(std::move(property)).second;
}

PropertyMap* PropertyMap::clone() const { return copyWith(&PropertyBase::clone); }

PropertyMap* PropertyMap::cloneByValue() const { return copyWith(&PropertyBase::cloneByValue); }

// Holds this map's lock for the whole copy.
PropertyMap* PropertyMap::copyWith(PropertyBase* (PropertyBase::*copy)() const) const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    std::unique_ptr<PropertyMap> result(new PropertyMap(name));
    result->insertCopies(properties, copy);
    return result.release();
}

}  // namespace common
}  // namespace v
