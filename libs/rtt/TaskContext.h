#pragma once
// A component: a named object with a life cycle (configure, start, stop),
// an activity that runs it, peers it knows by name, services with
// operations, and data ports.
//
// Life cycle: a component is built PreOperational or Stopped. configure()
// runs configureHook (success: Stopped, failure: PreOperational); start()
// needs Stopped and runs startHook (success: Running). While Running, every
// step of the activity calls updateHook. stop() runs stopHook and returns to
// Stopped. Operation calls queued for the component's own thread are served
// by its activity whatever the state.
//
// A derived component whose hooks use its own members must stop its
// activity in its destructor (stopActivity()), so that no hook runs while
// those members are being destroyed.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtt/Activity.h"
#include "rtt/ExecutionEngine.h"
#include "rtt/Operation.h"
#include "rtt/Port.h"

namespace RTT {

class TaskContext {
public:
    enum TaskState { Init, PreOperational, FatalError, Exception, Stopped, Running, RunTimeError };

    explicit TaskContext(const std::string& name, TaskState initial_state = Stopped);
    virtual ~TaskContext();
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;

    const std::string& getName() const { return name_; }

    bool configure();
    bool start();
    bool stop();
    bool cleanup();
    // Asks a non-periodic activity for one step.
    bool trigger();

    TaskState getTaskState() const { return state_.load(); }
    bool isConfigured() const;
    bool isRunning() const { return state_.load() == Running; }

    // Takes ownership of the activity and starts its thread (the thread
    // serves queued operation calls from then on; updateHook runs only
    // while the component is Running). Refused while Running.
    bool setActivity(Activity* activity);
    Activity* getActivity() const { return activity_.get(); }
    // Ends the activity's thread (waiting for it); the activity stays.
    void stopActivity();

    // Peers, by name.
    bool addPeer(TaskContext* peer, const std::string& alias = "");
    void removePeer(const std::string& name);
    TaskContext* getPeer(const std::string& name) const;
    bool hasPeer(const std::string& name) const { return getPeer(name) != nullptr; }
    std::vector<std::string> getPeerList() const;
    bool connectPeers(TaskContext* peer);

    // The component's own service and its named sub-services.
    Service* provides() { return &service_; }
    Service* provides(const std::string& name) { return service_.provides(name); }
    // The callers this component needs from a service of a peer.
    ServiceRequester* requiredService(const std::string& name);

    template <class Func, class Obj>
    base::OperationBase& addOperation(const std::string& name, Func func, Obj* obj,
                                      ExecutionThread et = ClientThread) {
        return service_.addOperation(name, func, obj, et);
    }

    DataFlowInterface* ports() { return &ports_; }
    ExecutionEngine* engine() { return &engine_; }

protected:
    virtual bool configureHook() { return true; }
    virtual bool startHook() { return true; }
    virtual void updateHook() {}
    virtual void stopHook() {}
    virtual void cleanupHook() {}

private:
    friend class ExecutionEngine;
    void runUpdate(std::atomic<bool>& in_update);
    void waitForUpdateEnd();

    std::string name_;
    std::atomic<TaskState> state_;
    std::mutex transition_mutex_;
    ExecutionEngine engine_;
    std::unique_ptr<Activity> activity_;
    Service service_;
    DataFlowInterface ports_;
    mutable std::mutex peers_mutex_;
    std::map<std::string, TaskContext*> peers_;
    std::map<std::string, std::unique_ptr<ServiceRequester>> requesters_;
};

// Makes two components peers of each other (each under the other's name).
bool connectPeers(TaskContext* a, TaskContext* b);

}  // namespace RTT
