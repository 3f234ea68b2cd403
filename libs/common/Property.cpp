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
    return entry && (entry->getName() == key || entry->getUUID() == key);
}

template <typename Storage>
typename Storage::const_iterator findMatch(const Storage& storage, const std::string& key) {
    for (auto it = storage.cbegin(); it != storage.cend(); ++it) {
        if (matches(*it, key)) {
            return it;
        }
    }
    return storage.cend();
}

// Puts a freshly made copy under shared ownership, so its setValue can notify.
std::shared_ptr<PropertyBase> own(PropertyBase* copy) { return std::shared_ptr<PropertyBase>(copy); }

}  // namespace

// ---------------------------------------------------------------- PropertyList

PropertyList::PropertyList(const PropertyList& other) {
    for (const auto& entry : other.properties) {
        if (entry) {
            insert(own(entry->clone()));
        }
    }
}

PropertyList& PropertyList::operator=(const PropertyList& other) {
    if (this != &other) {
        PropertyList copy(other);
        swap(copy);
    }
    return *this;
}

bool PropertyList::insert(std::shared_ptr<PropertyBase> property) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    properties.push_back(std::move(property));
    return true;
}

bool PropertyList::add(std::shared_ptr<PropertyBase> property) { return insert(std::move(property)); }

bool PropertyList::erase(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    auto it = findMatch(properties, key);
    if (it == properties.cend()) {
        return false;
    }
    properties.erase(it);
    return true;
}

std::shared_ptr<PropertyBase> PropertyList::findPropertyBase(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    auto it = findMatch(properties, key);
    return it == properties.cend() ? nullptr : *it;
}

std::shared_ptr<PropertyBase> PropertyList::findPropertyBase(const std::string& key) const {
    return const_cast<PropertyList*>(this)->findPropertyBase(key);
}

bool PropertyList::has(const std::string& key) const { return findPropertyBase(key) != nullptr; }

void PropertyList::swap(PropertyList& other) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    properties.swap(other.properties);
}

void PropertyList::notifyListeners(PropertyBase* property) {
    for (auto& listener : listeners) {
        listener(this, property);
    }
}

// ---------------------------------------------------------------- PropertyMap

PropertyMap::PropertyMap(const PropertyMap& other) {
    for (const auto& entry : other.properties) {
        if (entry) {
            insert(own(entry->cloneByValue()));
        }
    }
}

PropertyMap& PropertyMap::operator=(const PropertyMap& other) {
    if (this != &other) {
        PropertyMap copy(other);
        swap(copy);
    }
    return *this;
}

bool PropertyMap::insert(std::shared_ptr<PropertyBase> property) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return properties.insert(std::move(property)).second;
}

bool PropertyMap::add(std::shared_ptr<PropertyBase> property) { return insert(std::move(property)); }

bool PropertyMap::erase(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    auto it = findMatch(properties, key);
    if (it == properties.cend()) {
        return false;
    }
    properties.erase(it);
    return true;
}

std::shared_ptr<PropertyBase> PropertyMap::findPropertyBase(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    auto it = findMatch(properties, key);
    return it == properties.cend() ? nullptr : *it;
}

std::shared_ptr<PropertyBase> PropertyMap::findPropertyBase(const std::string& key) const {
    return const_cast<PropertyMap*>(this)->findPropertyBase(key);
}

bool PropertyMap::has(const std::string& key) const { return findPropertyBase(key) != nullptr; }

void PropertyMap::swap(PropertyMap& other) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    properties.swap(other.properties);
}

PropertyMap* PropertyMap::clone() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    std::unique_ptr<PropertyMap> copy(new PropertyMap(name));
    for (const auto& entry : properties) {
        if (entry) {
            copy->add(own(entry->clone()));
        }
    }
    return copy.release();
}

PropertyMap* PropertyMap::cloneByValue() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    std::unique_ptr<PropertyMap> copy(new PropertyMap(name));
    for (const auto& entry : properties) {
        if (entry) {
            copy->add(own(entry->cloneByValue()));
        }
    }
    return copy.release();
}

void PropertyMap::notifyListeners(PropertyBase* property) {
    for (auto& listener : listeners) {
        listener(this, property);
    }
}

}  // namespace common
}  // namespace v
