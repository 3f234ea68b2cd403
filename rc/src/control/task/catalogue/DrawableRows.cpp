#include "control/task/catalogue/FamilyRows.h"

#include "control/task/manage/CoordFrameTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kRows[] = {
    madeRow<AddDrawableTask>("addDrawable", "AddDrawableTask", H::kFile),
    madeRow<EditDrawableTask>("editDrawable", "EditDrawableTask", H::kFile),
    madeRow<RenameDrawableTask>("renameDrawable", "RenameDrawableTask", H::kFile),
    madeRow<DeleteDrawableTask>("deleteDrawable", "DeleteDrawableTask", H::kFile),
};

}  // namespace

TaskRows drawableRows() { return rowsOf(kRows); }

}  // namespace rc::control
