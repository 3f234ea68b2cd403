/*
 * Hands out one shared object whose timing hooks are empty, so bracketing a stage stores nothing.
 */
#include "tpl/law/TimeLog.h"

namespace v {
namespace tpl {

TimeLog* TimeLog::getInstance() {
    static TimeLog instance;
    return &instance;
}

void TimeLog::init() {
    // The cast relies on stage numbers running from 0 without gaps.
    for (int i = 0; i <= OPTIMISED_CONSTRAINTS; ++i) registerTime(static_cast<TimeIndex>(i));
}

void TimeLog::registerTime(TimeIndex) {}
void TimeLog::start(TimeIndex) {}
void TimeLog::stop(TimeIndex) {}
double TimeLog::getTime(TimeIndex) const { return 0.0; }

}  // namespace tpl
}  // namespace v
