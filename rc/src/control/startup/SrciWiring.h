#pragma once
// Builds the one SRCI server with its configuration, its command scheduler
// and the robot side over the controller's tasks (SrciManager, whose
// path-planning thread runs from wire() to unwire()), and
// links it to the status cycle over the PROFINET telegram buffers (slots 12
// and 13). The server steps on the status publisher's thread, on the
// controller's clock, so its lifesign and sequence supervision follow
// simulated time as well.
//
// An invalid SRCI configuration raises one error record and leaves SRCI
// off; the status publisher runs without it.
//
// Threading: main thread only. wire() after the status publisher is made
// and before it starts; unwire() after it has stopped (the server is then
// deleted).
namespace srci::api {
class ISrciInterpreter;
}
namespace srci::robot {
class SrciManager;
}

namespace rc::control {

class SrciWiring {
public:
    SrciWiring() = delete;

    // True when the server was built and linked.
    static bool wire();
    static void unwire();
    // The wired robot side, null when SRCI is off; valid until unwire().
    static srci::robot::SrciManager* robotSide();
    // The server as the robot side reports to it, null when SRCI is off.
    static srci::api::ISrciInterpreter* interpreter();
};

}  // namespace rc::control
