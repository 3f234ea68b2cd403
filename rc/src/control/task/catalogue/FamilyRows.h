#pragma once
// The family tables of the catalogue, one function per family file. Only
// TaskCatalogue.cpp reads them; everything else goes through TaskCatalogue.h.
#include <array>

#include "control/task/catalogue/TaskRow.h"

namespace rc::control {

TaskRows powerRows();  // kPower
TaskRows motionRows();  // kMotion
TaskRows taskControlRows();  // kTaskControl
TaskRows programRows();  // kProgram
TaskRows managementRows();  // kManagement
TaskRows frameRows();  // kFrame
TaskRows modeRows();  // kMode
TaskRows ioRows();  // kIo
TaskRows modbusRows();  // kModbus
TaskRows safetyRows();  // kSafety
TaskRows paramRows();  // kParam
TaskRows toolBoardRows();  // kToolBoard
TaskRows forceRows();  // kForce
TaskRows dataCommRows();  // kDataComm
TaskRows cloudRows();  // kCloud
TaskRows teachRows();  // kTeach
TaskRows robotEventRows();  // kRobotEvent
TaskRows syncMoveRows();  // kSyncMove
TaskRows drawableRows();  // kDrawable
TaskRows componentRows();  // kComponent
TaskRows systemRows();  // kSystem
TaskRows externalAxisRows();  // kExternalAxis
TaskRows conveyorRows();  // kConveyor

// Every family table, in family order.
inline std::array<TaskRows, 23> familyRows() {
    return {powerRows(), motionRows(), taskControlRows(), programRows(), managementRows(), frameRows(), modeRows(),
            ioRows(), modbusRows(), safetyRows(), paramRows(), toolBoardRows(), forceRows(), dataCommRows(),
            cloudRows(), teachRows(), robotEventRows(), syncMoveRows(), drawableRows(), componentRows(),
            systemRows(), externalAxisRows(), conveyorRows()};
}

}  // namespace rc::control
