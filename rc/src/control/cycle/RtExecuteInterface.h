#pragma once
// What every participant of a real-time cycle offers: one run per trigger of
// its cycle, on the cycle's own thread, and a readiness check at the cycle's
// configuration. A participant attaches itself to its cycle when it is
// constructed, so attach order is construction order; it is never detached
// (a participant must outlive every run of its cycle). It does not own its
// cycle.
namespace rc::control {

class RtCycle;

class RtExecuteInterface {
public:
    // Appends this participant to `cycle` (when given) and remembers it.
    explicit RtExecuteInterface(RtCycle* cycle);

    // One run of the participant's work; called only on its cycle's thread.
    // A participant handles its own failures: an exception that escapes
    // ends that run of the cycle.
    virtual void executeOneCycle() = 0;
    // True when the participant is ready.
    virtual bool executeconfigure() = 0;

    RtCycle* getActuator() const { return actuator; }
    // Overwrites the cycle pointer only; no list changes.
    void setActuator(RtCycle* cycle) { actuator = cycle; }

protected:
    // Not deleted through this interface: the start-up owns participants by
    // their own types.
    ~RtExecuteInterface() = default;

    RtCycle* actuator = nullptr;
};

}  // namespace rc::control
