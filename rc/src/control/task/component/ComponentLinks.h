#pragma once
// What the component-service tasks reach above the task folder: the
// process-wide registry of named links to external task services. The
// start-up installs one object before the handlers run and clears it at the
// stop; the pointer is not owned here. Nothing installed: every component
// task ends Error.
//
// Threading: called from the file handler's thread, one task at a time; the
// registry serialises itself against the scripts that use the same links.
// Blocking: `connect` and `call` wait on the service, each within the
// link's time-outs (connect 3 s plus two 200 ms pauses, a call's answer
// 30 s); the others return at once, or after a closed link's 200 ms pause.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace rc::control {

class ComponentServices {
public:
    // Registers (or keeps, with the same host and port) the link; never
    // contacts the service. False when no link could be registered (the
    // registry is full).
    virtual bool add(const std::string& name, const std::string& host, std::uint32_t port) = 0;
    // Opens or probes the link's connection; false with the reason when the
    // name has no link or the connection is not usable.
    virtual bool connect(const std::string& name, std::string& reason) = 0;
    // Closes and removes the link; 0, also for a name without a link.
    virtual std::int32_t remove(const std::string& name) = 0;
    // Names of the links whose connection is open, in registration order.
    virtual std::vector<std::string> connectedNames() = 0;
    // One call of the service's function `fun` on `input` (block set); true
    // with the service's result text in `result`, false with the reason when
    // the name has no link or the call failed (result untouched).
    virtual bool call(const std::string& name, const std::string& fun, const std::string& input,
                      std::string& result, std::string& reason) = 0;

protected:
    ~ComponentServices() = default;
};

class ComponentLinks {
public:
    ComponentLinks() = delete;

    static void setServices(ComponentServices* s) { s_services.store(s, std::memory_order_release); }
    static ComponentServices* services() { return s_services.load(std::memory_order_acquire); }

private:
    static inline std::atomic<ComponentServices*> s_services{nullptr};
};

}  // namespace rc::control
