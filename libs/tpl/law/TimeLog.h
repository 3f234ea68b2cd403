#pragma once
// Register of named planning stages. Stage timing is switched off: the
// planner keeps bracketing its stages, and every reading is 0.

namespace v {
namespace tpl {

class TimeLog {
public:
    enum TimeIndex : int {
        TIME_INDEX_0 = 0,
        TIME_INDEX_1 = 1,
        INTERP_IN_STAGE_PLAN = 2,
        ENTER_BLEND_STAGE = 3,
        NEXT_TARGET = 4,
        TIME_INDEX_5 = 5,
        PLAN_WITHOUT_BLEND = 6,
        PLAN_BLEND_STAGE = 7,
        PLAN_BEFORE_BEZIER = 8,
        BLEND_INFO_HEAD = 9,
        BLEND_INFO_TAIL = 10,
        SPEED_ADJUST_PREDICTION = 11,
        REPLAN_AFTER_BEZIER = 12,
        OPTIMISED_CONSTRAINTS = 13,
    };

    // Created by the first call (during the planner's construction, before
    // any cycle runs).
    static TimeLog* getInstance();
    void init();
    void registerTime(TimeIndex index);
    void start(TimeIndex index);
    void stop(TimeIndex index);
    double getTime(TimeIndex index) const;

private:
    TimeLog() = default;
};

}  // namespace tpl
}  // namespace v
