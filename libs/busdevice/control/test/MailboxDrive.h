#pragma once
// A joint drive's mailbox on the simulated EtherCAT stack: every SDO
// download the drive receives is recorded in order, and every upload is
// answered with the next reply the test queued (the drive's side of the
// command protocol). The stack is bound as master instance 0 for the life of
// the object; transfers advance when pump() runs the master timer.
#include <cstdint>
#include <deque>
#include <vector>

#include "busdevice/ethercat/EcStack.h"
#include "busdevice/sim/SimEcStack.h"

namespace brix::test {

using v::busdevice::EC_T_MBXTFER;
using v::busdevice::SimEcStack;

class MailboxDrive : public SimEcStack {
public:
    struct Access {
        std::uint16_t index;
        std::uint8_t subIndex;
        std::uint32_t value;
        bool operator==(const Access& o) const {
            return index == o.index && subIndex == o.subIndex && value == o.value;
        }
    };

    MailboxDrive() {
        v::busdevice::EC_T_INIT_MASTER_PARMS parms;
        emInitMaster(parms);
        addSlave(SlaveConfig{"axis1", 0, 0, 0, v::busdevice::eEcatState_UNKNOWN, false});
        emSetSlaveState(0, v::busdevice::eEcatState_PREOP, 0);
        for (std::uint16_t index : {std::uint16_t{0x2020}, std::uint16_t{0x2030}, std::uint16_t{0x6076}})
            setObject(0, index, 0, 0);
        for (std::uint8_t sub = 1; sub <= 0x10; ++sub) setObject(0, 0x7010, sub, 0);
        v::busdevice::EcStack::bind(0, this);
    }
    ~MailboxDrive() override { v::busdevice::EcStack::bind(0, nullptr); }

    void queueReply(std::uint32_t reply) { replies.push_back(reply); }
    void pump() { emExecJob(v::busdevice::EcJob::MasterTimer, nullptr); }

    // The values written to one object, in order.
    std::vector<std::uint32_t> writesTo(std::uint16_t index, std::uint8_t subIndex = 0) const {
        std::vector<std::uint32_t> out;
        for (const Access& a : writes)
            if (a.index == index && a.subIndex == subIndex) out.push_back(a.value);
        return out;
    }

    std::uint32_t emCoeSdoDownloadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                      std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t flags) override {
        std::uint32_t value = 0;
        if (tfer != nullptr && tfer->data != nullptr)
            value = std::uint32_t(tfer->data[0]) | std::uint32_t(tfer->data[1]) << 8 |
                    std::uint32_t(tfer->data[2]) << 16 | std::uint32_t(tfer->data[3]) << 24;
        writes.push_back({index, subIndex, value});
        return SimEcStack::emCoeSdoDownloadReq(tfer, slaveId, index, subIndex, timeoutMs, flags);
    }

    std::uint32_t emCoeSdoUploadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                    std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t flags) override {
        reads.push_back({index, subIndex, 0});
        if (!replies.empty()) {
            setObject(slaveId, index, subIndex, replies.front());
            replies.pop_front();
        }
        return SimEcStack::emCoeSdoUploadReq(tfer, slaveId, index, subIndex, timeoutMs, flags);
    }

    std::vector<Access> writes;
    std::vector<Access> reads;
    std::deque<std::uint32_t> replies;
};

// Runs one service from a reset until it reports done or fails, pumping the
// stack between steps, then resets it; the service's result (-1 when it
// neither finished nor failed within limit steps), done as it last reported.
template <class Step>
int runService(MailboxDrive& stack, Step step, bool& done, int limit = 20000) {
    done = false;
    step(false, done);
    for (int n = 0; n < limit; ++n) {
        const int r = step(true, done);
        if (r != 0 || done) {
            bool ignored = false;
            step(false, ignored);
            return r;
        }
        stack.pump();
    }
    return -1;
}

}  // namespace brix::test
