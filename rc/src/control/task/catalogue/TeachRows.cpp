#include "control/task/catalogue/FamilyRows.h"

#include "control/task/motion/MoveTeachTask.h"

namespace rc::control {

namespace {

using H = TaskHandler;

static_assert(MoveTeachTask::kKind == kHandGuidingKind);

// Hand guiding has a family of its own, but it is a move of the arm.
constexpr TaskRow kTeachRows[] = {
    madeRow<MoveTeachTask>("moveTeach", "MoveTeachTask", H::kSlowCycle),
};

}  // namespace

TaskRows teachRows() { return rowsOf(kTeachRows); }

}  // namespace rc::control
