#include "control/task/catalogue/FamilyRows.h"

#include "control/task/manage/CoordFrameTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kDrawableRows[] = {
    madeRow<AddDrawableTask>("addDrawable", "AddDrawableTask", H::kFile),
    madeRow<EditDrawableTask>("editDrawable", "EditDrawableTask", H::kFile),
    madeRow<RenameDrawableTask>("renameDrawable", "RenameDrawableTask", H::kFile),
    madeRow<DeleteDrawableTask>("deleteDrawable", "DeleteDrawableTask", H::kFile),
};

}  // namespace

TaskRows drawableRows() { return rowsOf(kDrawableRows); }

}  // namespace rc::control
