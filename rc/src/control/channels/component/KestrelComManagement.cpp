#include "control/channels/component/KestrelComManagement.h"

#include <algorithm>

std::shared_ptr<KestrelComManagement> KestrelComManagement::self;

std::shared_ptr<KestrelComManagement> KestrelComManagement::getInstance() {
    static std::once_flag once;
    std::call_once(once, [] { self.reset(new KestrelComManagement()); });
    return self;
}

std::vector<KestrelComM>::iterator KestrelComManagement::entry(const std::string& name) {
    return std::find_if(coms.begin(), coms.end(), [&](const KestrelComM& e) { return e.name == name; });
}

std::shared_ptr<KestrelComponent> KestrelComManagement::addCom(const std::string& name, const std::string& host,
                                                               std::uint32_t port) {
    std::shared_ptr<KestrelComponent> replaced;
    std::shared_ptr<KestrelComponent> added;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        auto it = entry(name);
        if (it != coms.end()) {
            if (it->com->getHost() == host && it->com->getPort() == port) return it->com;
            replaced = it->com;
            coms.erase(it);
        } else if (coms.size() >= kMaxLinks) {
            return nullptr;
        }
        added = std::make_shared<KestrelComponent>(host, port, timeouts);
        coms.push_back(KestrelComM{name, added});
    }
    // Outside the registry's lock: the close waits for the old link's own
    // lock, which a call to a slow service may hold.
    if (replaced) replaced->close();
    return added;
}

std::shared_ptr<KestrelComponent> KestrelComManagement::findKestrelCom(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto it = entry(name);
    return it == coms.end() ? nullptr : it->com;
}

std::shared_ptr<KestrelComponent> KestrelComManagement::takeOut(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto it = entry(name);
    if (it == coms.end()) return nullptr;
    std::shared_ptr<KestrelComponent> com = it->com;
    coms.erase(it);
    return com;
}

std::int32_t KestrelComManagement::deleteCom(const std::string& name) {
    if (std::shared_ptr<KestrelComponent> com = takeOut(name)) com->close();
    return 0;
}

std::vector<std::string> KestrelComManagement::getComList() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::vector<std::string> names;
    for (const KestrelComM& e : coms) {
        if (e.com->isConnected()) names.push_back(e.name);
    }
    return names;
}

void KestrelComManagement::setTimeouts(const KestrelTimeouts& t) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    timeouts = t;
}
