/*
 * Default table operations that refuse every reference, so a table overrides only the kinds it
 * serves and a master asking for another kind gets exception 02. The arrays for reads are left
 * unwritten.
 */
#include "control/channels/modbus/kit/MbusDataTableInterface.h"

namespace rc::control {

int MbusDataTableInterface::readHoldingRegistersTable(int, short*, int) { return kIllegalAddress; }
int MbusDataTableInterface::writeHoldingRegistersTable(int, const short*, int) { return kIllegalAddress; }
int MbusDataTableInterface::readCoilsTable(int, char*, int) { return kIllegalAddress; }
int MbusDataTableInterface::writeCoilsTable(int, const char*, int) { return kIllegalAddress; }
int MbusDataTableInterface::readInputDiscretesTable(int, char*, int) { return kIllegalAddress; }
int MbusDataTableInterface::readInputRegistersTable(int, short*, int) { return kIllegalAddress; }

}  // namespace rc::control
