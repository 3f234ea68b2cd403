/*
 * Looks up operations and sub-services by name, and binds a requester's callers to the operations
 * of one service. Each Service lookup takes that service's lock and returns a bare pointer that
 * the service still owns. A requester collects its callers first; connectTo() then matches them to
 * operations by name, and ready() asks each caller in turn.
 */
#include "rtt/Operation.h"

namespace RTT {

base::OperationBase* Service::getOperation(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = operations_.find(name);
    return it == operations_.end() ? nullptr : it->second.get();
}

std::vector<std::string> Service::getOperationNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& kv : operations_) names.push_back(kv.first);
    return names;
}

Service* Service::provides(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The index creates an empty slot for a new name, filled below; later calls return the same
    // sub-service.
    auto& slot = services_[name];
    if (!slot) slot = std::make_unique<Service>(name, owner_);
    return slot.get();
}

Service* Service::getService(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(name);
    return it == services_.end() ? nullptr : it->second.get();
}

bool ServiceRequester::addOperationCaller(base::OperationCallerBaseInvoker& caller) {
    // Names are unique per requester, since connectTo() binds by name.
    for (auto* c : callers_) {
        if (c->getName() == caller.getName()) return false;
    }
    callers_.push_back(&caller);
    return true;
}

bool ServiceRequester::connectTo(Service* service) {
    if (!service) return false;
    // All names are checked before anything is bound, so a missing operation leaves existing
    // bindings as they were.
    for (auto* c : callers_) {
        if (!service->getOperation(c->getName())) return false;
    }
    bool all = true;
    // The call stands left of && so that every caller is tried even after one has failed.
    for (auto* c : callers_) all = c->setImplementation(service->getOperation(c->getName())) && all;
    if (!all) disconnect();  // a signature mismatch: bind nothing
    return all;
}

// A requester without callers is ready.
bool ServiceRequester::ready() const {
    for (auto* c : callers_) {
        if (!c->ready()) return false;
    }
    return true;
}

void ServiceRequester::disconnect() {
    for (auto* c : callers_) c->disconnect();
}

}  // namespace RTT
