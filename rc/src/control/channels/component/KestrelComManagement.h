#pragma once
// The process-wide registry of external task service connections, one
// `KestrelComponent` per name (names compare byte for byte), in the order of
// addition. Robot programs and the component-service tasks share it.
//
// Ownership: entries hold their components by shared pointer; a caller that
// took one keeps it alive after it left the registry.
// Threading: any thread. The registry's recursive mutex guards the entries
// only; it is released before a component is closed, so a component busy in
// a call (its own mutex held until the service answers or its time-out
// ends) never holds up the registry's other users. `getComList` reads the
// components' atomic flags and waits for none of them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/channels/component/KestrelComponent.h"

struct KestrelComM {
    std::string name;
    std::shared_ptr<KestrelComponent> com;
};

class KestrelComManagement {
public:
    // Most entries at once: each may hold a connection (a descriptor of the
    // process), and names come from programs and requests.
    static constexpr std::size_t kMaxLinks = 32;

    static std::shared_ptr<KestrelComManagement> getInstance();

    // The component of that name: the existing one when host and port are
    // the same (connected or not), else a new, unconnected one appended at
    // the end (an existing entry of that name is removed and closed first).
    // Never connects. Empty when the name is new and the registry already
    // holds kMaxLinks entries.
    std::shared_ptr<KestrelComponent> addCom(const std::string& name, const std::string& host, std::uint32_t port);
    // Empty when no entry has the name.
    std::shared_ptr<KestrelComponent> findKestrelCom(const std::string& name);
    // Removes and closes the entry of that name, if any; always 0.
    std::int32_t deleteCom(const std::string& name);
    // Names of the entries whose component is connected, in registry order.
    std::vector<std::string> getComList();

    // Time-outs of the components added from now on.
    void setTimeouts(const KestrelTimeouts& timeouts);

private:
    KestrelComManagement() = default;
    // The entry of that name, or coms.end(); under the lock.
    std::vector<KestrelComM>::iterator entry(const std::string& name);
    // Takes the entry of that name out; empty when there is none.
    std::shared_ptr<KestrelComponent> takeOut(const std::string& name);

    static std::shared_ptr<KestrelComManagement> self;
    std::vector<KestrelComM> coms;
    KestrelTimeouts timeouts;
    std::recursive_mutex lock;
};
