#include "busdevice/control/BusControl.h"

#include <string>

#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/AxisSafeControl.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "busdevice/control/io/IOControlOld.h"
#include "busdevice/control/io/IOControlReduce.h"
#include "busdevice/control/safety/SafetyControl5in1.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyControlReduce.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/image/EAxis_402.h"
#include "busdevice/image/IOBoard.h"
#include "busdevice/image/IOBoard5in1.h"
#include "busdevice/image/ReduceBoard.h"
#include "busdevice/image/SafetyBoard.h"
#include "busdevice/image/SafetyBoard5in1.h"
#include "busdevice/image/TcpBoard.h"

namespace v::busdevice {

namespace {

// A drive of an axis type is an external axis when its device name says so
// (case-sensitive, anywhere in the name).
constexpr const char* kExternalAxisMark = "eaxis";

bool isExternalAxis(const EcSlave& slave) {
    return slave.getName().find(kExternalAxisMark) != std::string::npos;
}

}  // namespace

BusControl::BusControl(const std::vector<EcSlave*>& list, double cycle_time) : slaves(list) {
    for (EcSlave* slave : slaves) {
        if (slave != nullptr) addSlave(slave, cycle_time);
    }
}

BusControl::~BusControl() = default;

// One row per device type that has a control. A board whose object is not of
// its type's class gets a control over no board (it then behaves as an
// unbound one); a drive whose object is not of its type's class gets no
// control, so that a joint never runs on a stand-in for a missing drive.
void BusControl::addSlave(EcSlave* slave, double cycle_time) {
    switch (slave->getEcSlaveType()) {
        case NameMapDriver::SafetyBoardType:
            safety_controls.push_back(make<SafetyControlOld>(dynamic_cast<SafetyBoard*>(slave)));
            break;
        case NameMapDriver::IOBoardType:
            io_controls.push_back(make<IOControlOld>(dynamic_cast<IOBoard*>(slave)));
            break;
        case NameMapDriver::AxisType: {
            auto* axis = dynamic_cast<Axis*>(slave);
            if (axis == nullptr) break;
            if (isExternalAxis(*slave))
                eaxis_controls.push_back(make<EAxisControl>(axis, cycle_time));
            else
                axis_controls.push_back(make<AxisControlOld>(axis, cycle_time));
            break;
        }
        case NameMapDriver::TcpBoardType:
            tcp_controls.push_back(make<TcpControl>(dynamic_cast<TcpBoard*>(slave)));
            break;
        case NameMapDriver::SafetyBoard5in1Type:
            // The constructor also builds the board's error-message table.
            safety_controls.push_back(make<SafetyControl5in1>(dynamic_cast<SafetyBoard5in1*>(slave), cycle_time));
            break;
        case NameMapDriver::IOBoard5in1Type:
            io_controls.push_back(make<IOControl5in1>(dynamic_cast<IOBoard5in1*>(slave)));
            break;
        case NameMapDriver::AxisSafeType: {
            auto* axis = dynamic_cast<AxisSafe*>(slave);
            if (axis == nullptr) break;
            if (isExternalAxis(*slave))
                eaxis_controls.push_back(make<EAxisControl>(axis, cycle_time));
            else
                axis_controls.push_back(make<AxisSafeControl>(axis, cycle_time));
            break;
        }
        case NameMapDriver::ReduceBoardType: {
            // One board carries both the safety and the I/O functions.
            auto* board = dynamic_cast<ReduceBoard*>(slave);
            safety_controls.push_back(make<SafetyControlReduce>(board, cycle_time));
            io_controls.push_back(make<IOControlReduce>(board));
            break;
        }
        case NameMapDriver::EAxis402Type: {
            auto* axis = dynamic_cast<EAxis_402*>(slave);
            if (axis != nullptr && isExternalAxis(*slave)) eaxis_controls.push_back(make<EAxisControl>(axis, cycle_time));
            break;
        }
        default:
            // Force sensors, generic sensors and common slaves are served
            // elsewhere.
            break;
    }
}

}  // namespace v::busdevice
