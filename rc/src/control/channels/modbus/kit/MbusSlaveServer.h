#pragma once
// The Modbus slave server: the data tables by unit address, the master
// activity time-out and the serving loop that TCP and RTU share.
//
// Use, on one thread: setTimeout, addDataTable, startupServer, then
// serverLoop until it fails or the owner stops calling it, then
// shutdownServer. getConnectionStatus may be read from any thread.
//
// Activity is measured on the process clock (simulated time without
// hardware), as every timed wait of the controller.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rc::control {

class MbusDataTableInterface;

class MbusSlaveServer {
public:
    // Results of the set-up calls.
    static constexpr int kOk = 0;
    static constexpr int kIllegalArgument = 1;
    static constexpr int kNoTable = 5;
    static constexpr int kOpenFailed = 2;
    static constexpr int kNotStarted = 3;
    static constexpr int kAnyUnit = -1;

    virtual ~MbusSlaveServer() = default;

    // Master-activity time-out, ms.
    void setTimeout(int ms) { timeout_ms_ = ms; }
    int getTimeout() const { return timeout_ms_; }
    // The table for one unit address (0 to 255), or for every address with
    // kAnyUnit; the table must outlive the server. kIllegalArgument for an
    // address below -1 or above 255.
    int addDataTable(int slaveAddr, MbusDataTableInterface* table);

    virtual int startupServer() = 0;
    // One pass: serves what arrived within at most one short wait (100 ms);
    // 0 = go on, non-zero = the server can serve no more.
    virtual int serverLoop() = 0;
    virtual void shutdownServer() = 0;
    // Non-zero while a master sent a request within the last time-out.
    int getConnectionStatus() const;

protected:
    MbusDataTableInterface* tableOf(int unit) const;
    // Stamps a request's arrival.
    void noteRequest();

private:
    static constexpr std::size_t kUnits = 256;
    std::array<MbusDataTableInterface*, kUnits> tables_{};
    int timeout_ms_ = 3000;
    std::atomic<std::int64_t> last_request_ns_{-1};
};

}  // namespace rc::control
