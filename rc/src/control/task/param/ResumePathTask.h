#pragma once
// setResumePathLengthTask (11/90, no registry name): the path length, in
// metres, over which the main planner brings the arm back onto a stopped
// path when it resumes; the planner keeps it in millimetres, in memory only
// (the next start uses its own default). Programs build it; the value is
// passed through unchecked (the script side holds it to 0 to 100). Runs in
// the slow cycle, which also plans, and ends Finished (4); with no planner
// registered it ends Error (6).
//
// The planner lives above the task layer: the start-up registers one object
// that forwards to it (ResumePathLinks) and never replaces it while the
// cycles run; the pointer is not owned here.
//
// Ownership: std::shared_ptr (make_shared, copy()). Threading: fields are
// written by the creating thread before submission; run() executes on the
// slow cycle's thread.
#include <atomic>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class ResumePathTarget {
public:
    virtual ~ResumePathTarget() = default;
    virtual void setResumePathLength(double metres) = 0;
};

class ResumePathLinks {
public:
    ResumePathLinks() = delete;

    static void setTarget(ResumePathTarget* target) { s_target.store(target, std::memory_order_release); }
    static ResumePathTarget* target() { return s_target.load(std::memory_order_acquire); }

private:
    static std::atomic<ResumePathTarget*> s_target;
};

class setResumePathLengthTask : public TaskCopy<setResumePathLengthTask, TaskHelp<wireOf(TaskFamily::kParam), 90>> {
public:
    setResumePathLengthTask() = default;
    setResumePathLengthTask(const setResumePathLengthTask&) = default;

    std::string getDescribe() override;
    void run(void* context) override;

    double length = 0.0;  // m
};

}  // namespace rc::control
