/*
 * Delivers change notifications to attached observers and keeps the process-wide table that leads
 * from an identifier to an observer list. Each list guards its observers with its own mutex, while
 * the table has a single lock for all entries. The table holds weak pointers, so an entry does not
 * keep its list alive and can outlast it until resourceRecycle drops it.
 */
#include "common/Observer.h"

namespace v {
namespace common {

void ListenerInterface::attach(std::shared_ptr<Observer> observer) {
    std::lock_guard<std::mutex> guard(mutex);
    observers.push_back(std::move(observer));
}

void ListenerInterface::remove(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex);
    for (auto it = observers.begin(); it != observers.end(); ++it) {
        if ((*it)->getName() == name) {
            observers.erase(it);
            return;
        }
    }
}

void ListenerInterface::notify(std::shared_ptr<void> data, std::shared_ptr<PropertyMap> info) {
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& observer : observers) {
        observer->update(data, info);
    }
}

std::map<std::string, std::weak_ptr<ListenerInterface>> ListenerCollector::_listener_map;
std::recursive_mutex ListenerCollector::_mu;

// An id already in the table is pointed at the new listener.
void ListenerCollector::registerListener(const std::string& id, std::shared_ptr<ListenerInterface> listener) {
    std::lock_guard<std::recursive_mutex> guard(_mu);
    _listener_map[id] = listener;
}

std::shared_ptr<ListenerInterface> ListenerCollector::getListener(const std::string& id) {
    std::lock_guard<std::recursive_mutex> guard(_mu);
    return _listener_map[id].lock();
}

void ListenerCollector::changeObjUUID(const std::string& oldId, const std::string& newId) {
    std::lock_guard<std::recursive_mutex> guard(_mu);
    auto it = _listener_map.find(oldId);
    if (it == _listener_map.end()) {
        return;
    }
    // Copied out first, because erase destroys the entry. An entry already under newId is
    // replaced.
    std::weak_ptr<ListenerInterface> moved = it->second;
    _listener_map.erase(it);
    _listener_map[newId] = moved;
}

void ListenerCollector::resourceRecycle() {
    std::lock_guard<std::recursive_mutex> guard(_mu);
    for (auto it = _listener_map.begin(); it != _listener_map.end();) {
        // The key exists, so this lookup inserts nothing, and erase returns the next valid
        // iterator.
        if (!getListener(it->first)) {
            it = _listener_map.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace common
}  // namespace v
