/*
 * Passes a resume length from a task to whichever planner object is registered, loading the
 * pointer afresh on every run and ending in error while it is null.
 */
#include "control/task/param/ResumePathTask.h"

#include <cstdio>

namespace rc::control {

std::atomic<ResumePathTarget*> ResumePathLinks::s_target{nullptr};

std::string setResumePathLengthTask::getDescribe() {
    char text[64];
    std::snprintf(text, sizeof text, "setResumePathLengthTask:length:%f", length);
    return text;
}

void setResumePathLengthTask::run(void*) {
    ResumePathTarget* target = ResumePathLinks::target();
    if (target == nullptr) {
        setToEnd(Error);
        return;
    }
    target->setResumePathLength(length);
    setToEnd(Finished);
}

}  // namespace rc::control
