#include "control/task/catalogue/FamilyRows.h"

#include "control/task/io/CommFrameTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kDataCommRows[] = {
    madeRow<SocketOpenTask>("socketOpen", "SocketOpenTask", H::kDataComm),
    madeRow<SocketCloseTask>("socketClose", "SocketCloseTask", H::kDataComm),
    madeRow<SocketWriteTask>("socketWrite", "SocketWriteTask", H::kDataComm),
    madeRow<SocketReadTask>("socketRead", "SocketReadTask", H::kDataComm),
    madeRow<write485Task>("writeComm485", "write485Task", H::kDataComm),
    madeRow<read485Task>("readComm485", "read485Task", H::kDataComm),
    madeRow<CanWriteTask>("writeCommCan", "CanWriteTask", H::kDataComm),
    madeRow<CanReadTask>("readCommCan", "CanReadTask", H::kDataComm),
    madeRow<DisconnectClientTask>("disconnectClient", "DisconnectClientTask", H::kDataComm),
};

}  // namespace

TaskRows dataCommRows() { return rowsOf(kDataCommRows); }

}  // namespace rc::control
