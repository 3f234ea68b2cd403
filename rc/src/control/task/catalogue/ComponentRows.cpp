#include "control/task/catalogue/FamilyRows.h"

#include "control/task/component/ComponentTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kComponentRows[] = {
    madeRow<CreateKestrelComTask>("createKestrelCom", "CreateKestrelComTask", H::kFile),
    madeRow<ConnectKestrelComTask>("connectKestrelCom", "ConnectKestrelComTask", H::kFile),
    madeRow<CloseKestrelComTask>("closeKestrelCom", "CloseKestrelComTask", H::kFile),
    madeRow<GetKestrelComTask>("getKestrelCom", "GetKestrelComTask", H::kFile),
    madeRow<CallKestrelTaskTask>("callKestrelTask", "CallKestrelTaskTask", H::kFile),
};

}  // namespace

TaskRows componentRows() { return rowsOf(kComponentRows); }

}  // namespace rc::control
