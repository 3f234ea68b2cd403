#pragma once
// SetCollisionParamTask ("setCollisionParam", 11/1): the live collision
// detection level (0 switches detection off), the reaction to a newly
// detected collision (1 stop of category 1, 2 zero-force stop, any other a
// stop of category 2) and the automatic reset, written into the process-wide
// values the arm cycle and the collision observer read every cycle. Runs once
// on the file handler's thread and ends Finished (4); nothing is saved (the
// next start reloads the stored defaults).
//
// fromString reads "req": "level" (integer, stored unsigned; 0 when
// missing), "action" (integer; 0 when missing), "auto" (true only for the
// literal true). A request that is not a JSON object, or a key of the wrong
// kind, throws std::logic_error and changes nothing.
//
// Ownership: always owned through std::shared_ptr. Threading: fields are
// written by the creating thread before submission; run() stores three
// single values that their readers take without a lock.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SetCollisionParamTask : public TaskHelp<11, 1> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<SetCollisionParamTask>(*this); }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::uint32_t level = 0;
    std::int32_t action = 0;
    bool auto_reset = false;
};

}  // namespace rc::control
