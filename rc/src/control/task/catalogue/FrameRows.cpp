#include "control/task/catalogue/FamilyRows.h"

#include "control/task/frame/ConvTask.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kFrameRows[] = {
    madeRow<SetCoordTcpTask>("setCoordTcp", "SetCoordTcpTask", H::kArmCycle),
    madeRow<SetCoordUserTask>("setCoordUser", "SetCoordUserTask", H::kArmCycle),
    madeRow<TcpCoordCalibrationTask>("calibrateTcpCoord", "TcpCoordCalibrationTask", H::kSlowCycle),
    madeRow<UserCoordCalibrationTask>("calibrateUserCoord", "UserCoordCalibrationTask", H::kSlowCycle),
    madeRow<CalCenterOfCircleTask>("calcCentreOfCircle", "CalCenterOfCircleTask", H::kSlowCycle),
    madeRow<SetCoordinateTcpOffsetTask>("setCoordinateTcpOffset", "SetCoordinateTcpOffsetTask", H::kNone),
    madeRow<SetCoordinateUserOffsetTask>("setCoordinateUserOffset", "SetCoordinateUserOffsetTask", H::kSlowCycle),
    madeRow<SetLoadDataTask>("setLoadData", "SetLoadDataTask", H::kSlowCycle),
    madeRow<ConvTask>("conv", "ConvTask", H::kSlowCycle),
};

}  // namespace

TaskRows frameRows() { return rowsOf(kFrameRows); }

}  // namespace rc::control
