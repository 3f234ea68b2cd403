#pragma once
// A Modbus TCP master device and its polling thread.
//
// The device talks to port 502 of its address (BRIX_MODBUS_MASTER_PORT,
// 1 to 65535, names another port for every device: tests run their peers on
// free ports of the loopback addresses), through the kit's TCP master with
// its 1 s time-outs and no retries; the address text is neither checked nor
// resolved here.
//
// The thread ("mb_master", normal priority, one per enabled device; a pass
// every 10 ms plus 1 ms per successful exchange plus the exchanges, a
// reconnection attempt every 2 s while the device cannot be reached): opens
// the connection when it is closed; each pass copies the signal list, sends
// the pending writes (a failed write is dropped, not repeated), then reads
// every signal whose countdown runs out. A closed connection (the kit's 69)
// ends the pass at once, marks every value unknown (also those the pass did
// not read yet: their device is gone) and reconnects on the next pass;
// other failures (time-outs, exception answers)
// mark only that signal unknown and keep the connection. The thread ends
// before the next exchange once it finds the device deleted or disabled (so
// at most one reply time-out later), closes the connection and releases its
// polling claim; every wait is on the process clock (simulated time in a
// simulation).
#include <functional>
#include <memory>
#include <string>

#include "control/channels/modbus/master/MbMasterNodeFun.h"

namespace rc::control {

class MbusTcpMasterProtocol;

class MbMasterNode : public MbMasterNodeFun {
public:
    static constexpr const char* kPortEnv = "BRIX_MODBUS_MASTER_PORT";
    static constexpr const char* kThreadName = "mb_master";

    explicit MbMasterNode(const std::string& ip);

    // The port every device connects to: BRIX_MODBUS_MASTER_PORT when it
    // holds 1 to 65535, else 502.
    static int configuredPort();

    using Loop = void (*)(std::shared_ptr<MbMasterNodeFun> device);

    // The polling thread's body; the caller has set `polling` for it.
    static void mb_loop(std::shared_ptr<MbMasterNodeFun> device);

    // Starts a detached polling thread running `loop` for `device` unless
    // one runs: false when the thread could not be created (the claim is
    // released then, so a later enable tries again).
    static bool startPolling(const std::shared_ptr<MbMasterNodeFun>& device, Loop loop = &MbMasterNode::mb_loop);

    // The loop every kind of device runs, on its polling thread: `open`
    // opens the kit's connection (the kit's result). `forgetOnEnd` marks
    // every value unknown once the thread has let go of the device.
    static void runLoop(const std::shared_ptr<MbMasterNodeFun>& device, const std::function<int()>& open,
                        bool forgetOnEnd);

    // One pass over an open connection: the kit's result of the last failed
    // exchange, 0 when none failed; kClosed as soon as the device closed the
    // connection (the kit is closed then, so nothing more of the pass could
    // be sent). A failed write is counted in the device's failedWrites and
    // logged with its signal and result; it is not repeated.
    static int pass(MbMasterNodeFun& device);
};

}  // namespace rc::control
