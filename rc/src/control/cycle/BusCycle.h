#pragma once
// The bus I/O cycle: the second participant of "RtCycle", right after the arm
// cycle. Every 4 ms run it refreshes the I/O board's and the tool board's
// input copies, exchanges the general I/O between the live robot record
// (GlobalValue::s_data_robot) and the two boards' controls, runs the I/O
// tasks queued at it (set a digital output, a tool digital output, an analog
// output) and sends the controls' outputs to the process image. A set-point a
// task stores reaches its board in the following run, because this run's
// set-points were handed to the controls before the task step.
//
// Serial and CAN frames: the boards' receive frames are kept in the live
// record, and each new one (a change of its frame count) is offered to the
// frame transports; frames the transports yield are sent to the boards. The
// transports are reached through `Links`, which the start-up sets once they
// exist; without links no frame moves and the function outputs sent to the
// board are all off.
//
// Task end states: 4 (Finished) when the set-point was stored (a get-I/O
// request is answered at once); 6 (Error) when the task addresses an output
// kind or index this controller does not have, so that nothing was stored.
// Every task taken is ended, so a blocking caller always wakes.
//
// Ownership: the start-up owns the cycle; it attaches to "RtCycle" at
// construction and is never detached. The board controls are the bus
// control's (first I/O-board control, first tool-board control); the links
// are not owned and must outlive the cycle.
// Threading: executeOneCycle runs on the "RtCycle" thread only; it takes no
// lock and allocates nothing. Producers on any thread add tasks through the
// lock-free queue of BaseHandler.
#include <array>
#include <cstdint>
#include <memory>

#include "busdevice/ethercat/EcSlave.h"
#include "control/base/EdgeTrigger.h"
#include "control/base/values/RobotStates.h"
#include "control/cycle/RtExecuteInterface.h"
#include "control/task/BaseHandler.h"
#include "rtt/Port.h"

namespace v::busdevice {
class IOControl;
class TcpControl;
}  // namespace v::busdevice

namespace rc::control {

class DataBlock;
class RtCycle;

// Placeholder record of the "bus_block" port; nothing fills or reads it.
struct BusBlock {
    std::int32_t reserved = 0;
};

class BusCycle : public BaseHandler, public RtExecuteInterface {
public:
    static constexpr int kDigitalChannels = 16;
    static constexpr int kFunctionChannels = 8;
    static constexpr int kToolChannels = 8;
    // Tool outputs the tool board has (the record keeps eight).
    static constexpr std::size_t kToolBoardOutputs = 2;
    static constexpr int kAnalogChannels = 4;
    static constexpr int kToolAnalogInputs = 2;
    static constexpr int kAccelerationAxes = 3;
    static constexpr std::size_t kSerialBytes = sizeof(v::busdevice::EcSlave::SerialData::data);
    static constexpr std::size_t kCanBytes = sizeof(v::busdevice::EcSlave::CanData::data);
    // First standard output that an output function may drive (generations 1
    // and 2), and the first standard input that mirrors a function input.
    static constexpr int kFunctionMirrorBase = 8;

    // One frame as the transports carry it.
    struct FrameBuffer {
        static constexpr std::size_t kBytes = 512;
        std::int32_t id = -1;  // CAN id; -1 for a serial frame
        std::uint8_t data[kBytes] = {};
        std::int32_t length = 0;
    };

    // What the cycle needs from the parts built above it: the function
    // outputs of the status snapshot and the frame transports. Every call is
    // made on the cycle's thread and must not block or allocate; `get*`
    // return true when they filled the buffer.
    class Links {
    public:
        virtual ~Links() = default;
        virtual void functionOutputs(bool (&out)[kFunctionChannels]) = 0;
        virtual void pushRs485(const FrameBuffer& frame) = 0;
        virtual bool getRs485(FrameBuffer& frame) = 0;
        virtual void pushCan(const FrameBuffer& frame) = 0;
        virtual bool getCan(FrameBuffer& frame) = 0;
        // True while the tool board's shared pins are its RS485 port.
        virtual bool toolRs485Enabled() = 0;
        virtual void pushToolRs485(const FrameBuffer& frame) = 0;
        virtual bool getToolRs485(FrameBuffer& frame) = 0;
    };

    // Attaches to `cycle` (null for none: tests run the cycle directly), adds
    // the "bus_block" port to it and registers the four I/O task types.
    explicit BusCycle(RtCycle* cycle);
    ~BusCycle() override;

    void executeOneCycle() override;
    bool executeconfigure() override { return true; }
    // The data exchange of a run; called only from executeOneCycle.
    virtual void busUpdate();

    // Set before the cycle runs.
    void setLinks(Links* links) { links_ = links; }

    const v::busdevice::EcSlave::SerialData& rs485OutFrame() const { return rs485_out_frame; }
    const v::busdevice::EcSlave::SerialData& toolRs485OutFrame() const { return tool_rs485_out_frame; }
    const v::busdevice::EcSlave::CanData& canOutFrame() const { return can_out_frame; }

protected:
    // The controls the run uses; null when the bus has no such board. Tests
    // override them.
    virtual v::busdevice::IOControl* ioControl();
    virtual v::busdevice::TcpControl* toolControl();

private:
    void runTasks(DataBlock& record);
    void framesToTransports(DataBlock& record, v::busdevice::IOControl* io, v::busdevice::TcpControl* tool);
    void framesToBoards(v::busdevice::IOControl* io, v::busdevice::TcpControl* tool);

    RTT::OutputPort<BusBlock> bus_block{"bus_block", true};
    std::shared_ptr<Task> current_task;
    v::busdevice::EcSlave::SerialData rs485_out_frame{};
    v::busdevice::EcSlave::SerialData tool_rs485_out_frame{};
    v::busdevice::EcSlave::CanData can_out_frame{};
    EdgeTrigger<unsigned short> rs485_in_edge;
    EdgeTrigger<unsigned short> can_in_edge;
    EdgeTrigger<unsigned short> tool_rs485_in_edge;
    FrameBuffer scratch_frame;  // one buffer for every hand-over: no frame on the stack
    Links* links_ = nullptr;
};

}  // namespace rc::control
