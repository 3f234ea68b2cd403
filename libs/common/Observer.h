#pragma once
// Change notification: observers, the observer list every property owns, and a
// process-wide registry that finds an object's observer list by its identifier
// while the object lives.
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace v {
namespace common {

class PropertyMap;

class Observer {
public:
    explicit Observer(std::string name = std::string()) : name(std::move(name)) {}
    virtual ~Observer() = default;

    std::string getName() const { return name; }

    // Runs on the notifying thread while the observer list's mutex is held:
    // it must not attach, remove or notify on the same list.
    virtual void update(std::shared_ptr<void> data, std::shared_ptr<PropertyMap> info) = 0;

protected:
    std::string name;
};

class ListenerInterface {
public:
    virtual ~ListenerInterface() = default;

    void attach(std::shared_ptr<Observer> observer);
    // Removes the first observer, in attach order, with exactly this name.
    void remove(const std::string& name);
    void notify(std::shared_ptr<void> data, std::shared_ptr<PropertyMap> info);

private:
    std::list<std::shared_ptr<Observer>> observers;
    std::mutex mutex;
};

class ListenerCollector {
public:
    static void registerListener(const std::string& id, std::shared_ptr<ListenerInterface> listener);
    // The live interface under id, or empty. An unknown id leaves an empty
    // entry behind until resourceRecycle.
    static std::shared_ptr<ListenerInterface> getListener(const std::string& id);
    static void changeObjUUID(const std::string& oldId, const std::string& newId);
    static void resourceRecycle();

    static std::map<std::string, std::weak_ptr<ListenerInterface>> _listener_map;
    // Recursive because resourceRecycle looks entries up through getListener.
    static std::recursive_mutex _mu;
};

}  // namespace common
}  // namespace v
