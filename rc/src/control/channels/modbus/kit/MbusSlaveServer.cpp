/*
 * Maps unit addresses to data tables and judges from the time of the last request whether a master
 * is active. noteRequest() stores that time atomically, so getConnectionStatus() can read it from
 * another thread.
 */
#include "control/channels/modbus/kit/MbusSlaveServer.h"

#include "rtt/Clock.h"

namespace rc::control {

int MbusSlaveServer::addDataTable(int slaveAddr, MbusDataTableInterface* table) {
    if (slaveAddr < kAnyUnit || slaveAddr >= static_cast<int>(kUnits)) return kIllegalArgument;
    if (slaveAddr == kAnyUnit) {
        tables_.fill(table);
    } else {
        tables_[static_cast<std::size_t>(slaveAddr)] = table;
    }
    return kOk;
}

MbusDataTableInterface* MbusSlaveServer::tableOf(int unit) const {
    if (unit < 0 || unit >= static_cast<int>(kUnits)) return nullptr;
    return tables_[static_cast<std::size_t>(unit)];
}

void MbusSlaveServer::noteRequest() { last_request_ns_.store(RTT::os::Clock::now()); }

int MbusSlaveServer::getConnectionStatus() const {
    const std::int64_t last = last_request_ns_.load();
    // Still the start value -1: no request has come yet.
    if (last < 0) return 0;
    // Widened before multiplying, as 3000 ms are 3000000000 ns, too many for a 32-bit int.
    return RTT::os::Clock::now() - last < static_cast<std::int64_t>(timeout_ms_) * 1000000 ? 1 : 0;
}

}  // namespace rc::control
