#pragma once
// What the status publisher's slow thread decides on each of its 100 ms
// passes: save the info record when the robot state falls, and the project's
// variables, the time record and the info record every 101 passes (100 the
// first time) once the documents are loaded. The thread itself and its
// sleeps are the publisher's (InfoReader::slowThreadFun); the saves go to a
// `Documents` object, the file system's in the controller.
//
// Threading: every member but `configure` runs on the slow thread only.
// `configure` may come from the publisher's configuring thread at any time:
// it only raises a flag, and the slow thread arms its detector itself, so
// the detector is never shared. Until then no fall is reported.
// Allocation: none here; the saves themselves write files.
#include <atomic>

#include "control/base/EdgeTrigger.h"

namespace rc::control {

class SlowStatusSaver {
public:
    // The documents the thread saves. Results are not checked: a save that
    // fails is repeated at the next period.
    class Documents {
    public:
        virtual ~Documents() = default;
        // Whether the documents are loaded (nothing is saved on the timer
        // before).
        virtual bool loaded() = 0;
        // The info record and the adaptive model files (saves only while
        // the robot is powered off, disabled or enabled).
        virtual void saveInfoRecord() = 0;
        // The current project's variables, then the time record.
        virtual void saveVariablesAndTime() = 0;
    };

    // Sleeps between two timed saves, after the first.
    static constexpr int kSleepsPerSave = 101;

    explicit SlowStatusSaver(Documents& documents) : documents_(documents) {}

    // Arms the robot-state fall detector, primed with 0, at the next pass.
    void configure() { configure_requested_.store(true, std::memory_order_release); }

    // Before a sleep: a fall of the robot state saves the info record.
    void beforeSleep(int robotState);
    // After a sleep: every kSleepsPerSave sleeps (the first time one fewer)
    // the timed saves, when the documents are loaded.
    void afterSleep();

private:
    Documents& documents_;
    std::atomic<bool> configure_requested_{false};
    bool armed_ = false;
    EdgeTrigger<int> fall_;
    int sleeps_ = 1;
};

}  // namespace rc::control
