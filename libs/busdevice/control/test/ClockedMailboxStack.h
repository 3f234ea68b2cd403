#pragma once
// One board's mailbox on the simulated EtherCAT stack, for the controls that
// block on their transfers: an object dictionary, every SDO request recorded
// in order, and a clock thread advancing the transfers while a control
// blocks on them, one timer period of the process clock (simulated, in step
// with the thread that made the object) per master timer job: the controls'
// pauses between their steps pass in jobs. The stack is bound as master
// instance 0 for the life of the object; slave 0 is the board
// (auto-increment address 0).
// Nothing here runs in the controller.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "busdevice/ethercat/EcStack.h"
#include "busdevice/sim/SimEcStack.h"
#include "rtt/test/LockStepClock.h"

namespace bustest {

class ClockedMailboxStack : public v::busdevice::SimEcStack {
public:
    struct Access {
        std::uint16_t index;
        std::uint8_t subIndex;
        std::uint32_t value;
        bool operator==(const Access& o) const {
            return index == o.index && subIndex == o.subIndex && value == o.value;
        }
    };

    // slaveName: the board's configured name. silent: the board never
    // answers a mailbox request. timerPeriodUs: the simulated bus time each
    // clock tick advances.
    ClockedMailboxStack(const std::string& slaveName, bool silent, std::uint32_t timerPeriodUs)
        : clock([this] { emExecJob(v::busdevice::EcJob::MasterTimer, nullptr); },
                static_cast<RTT::os::Nanos>(timerPeriodUs) * 1000) {
        setTimerPeriodUs(timerPeriodUs);
        v::busdevice::EC_T_INIT_MASTER_PARMS parms;
        emInitMaster(parms);
        addSlave(SlaveConfig{slaveName, 0, 0, 0, v::busdevice::eEcatState_UNKNOWN, silent});
        emSetSlaveState(0, v::busdevice::eEcatState_PREOP, 0);
        v::busdevice::EcStack::bind(0, this);
        clock.start();
    }
    ~ClockedMailboxStack() override {
        clock.stop();
        v::busdevice::EcStack::bind(0, nullptr);
    }

    void define(std::uint16_t index, std::uint8_t subIndex, std::uint32_t value = 0, bool writable = true) {
        setObject(0, index, subIndex, value, writable);
    }
    std::uint32_t value(std::uint16_t index, std::uint8_t subIndex) const {
        std::uint32_t v = 0;
        object(0, index, subIndex, v);
        return v;
    }

    std::uint32_t emCoeSdoDownloadReq(v::busdevice::EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                      std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t flags) override {
        std::uint32_t v = 0;
        if (tfer != nullptr && tfer->data != nullptr) std::memcpy(&v, tfer->data, sizeof v);
        writes.push_back({index, subIndex, v});
        return SimEcStack::emCoeSdoDownloadReq(tfer, slaveId, index, subIndex, timeoutMs, flags);
    }
    std::uint32_t emCoeSdoUploadReq(v::busdevice::EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                    std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t flags) override {
        reads.push_back({index, subIndex, 0});
        return SimEcStack::emCoeSdoUploadReq(tfer, slaveId, index, subIndex, timeoutMs, flags);
    }

    // Written only by the thread that calls the control.
    std::vector<Access> writes;
    std::vector<Access> reads;

private:
    RTT::os::test::LockStepClock clock;
};

}  // namespace bustest
