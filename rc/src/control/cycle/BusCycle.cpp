/*
 * Carries I/O state between the live robot record and the two board controls, then applies queued
 * tasks to the record. The order in executeOneCycle matters: the controls take in board inputs,
 * busUpdate copies inputs into the record and set-points out of it, runTasks edits the record, and
 * the controls send. Tasks and boards meet only in the record. Outgoing frames rest in members
 * that are handed over again on later runs, so the frame count, not the hand-over, marks a new
 * frame.
 */
#include "control/cycle/BusCycle.h"

#include <algorithm>
#include <cstring>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl.h"
#include "busdevice/control/io/TcpControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/cycle/RtCycle.h"
#include "control/model/DataBlock.h"
#include "control/task/io/GetIoTask.h"
#include "control/task/io/IoOperations.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"
#include "control/task/catalogue/TaskCatalogue.h"

namespace rc::control {

namespace {

using v::busdevice::EcSlave;

constexpr int kGenerationWithFunctionInputs = 0;

// Generations 1 and 2 share function channels 0 to 7 with standard channels 8 to 15, for inputs
// and outputs alike.
bool isMirroringGeneration(int generation) { return generation == 1 || generation == 2; }

// Both directions are watched because the 16-bit frame count wraps: going from 65535 to 0 is a
// fall, yet still a new frame.
void primeEveryChange(EdgeTrigger<unsigned short>& trigger) {
    trigger.mode = EdgeTrigger<unsigned short>::kBoth;
    trigger.last = 0;
    trigger.rise_count = 0;
    trigger.fall_count = 0;
    trigger.rise_confirmations = 1;
    trigger.fall_confirmations = 1;
}

// The bare pointer carries no size, so the caller must provide room for N flags.
template <std::size_t N>
void toFlags(const std::array<std::uint8_t, N>& from, bool* to) {
    for (std::size_t i = 0; i < N; ++i) to[i] = from[i] != 0;
}

template <std::size_t N>
void fromFlags(const bool* from, std::array<std::uint8_t, N>& to) {
    for (std::size_t i = 0; i < N; ++i) to[i] = from[i] ? 1 : 0;
}

// The whole data array is copied whatever the length says, and the length is taken over unchecked.
// Readers of the record must bound it themselves, as toBuffer does.
void mirror(const EcSlave::SerialData& from, SerialMirror& to) {
    to.changeCount = from.count;
    to.length = from.length;
    std::memcpy(to.data.data(), from.data, to.data.size());
}

void mirror(const EcSlave::CanData& from, CanMirror& to) {
    to.changeCount = from.changeCount;
    to.id = from.id;
    to.length = from.length;
    std::memcpy(to.data.data(), from.data, to.data.size());
}

// A receive frame as the transports take it; a length field beyond the
// frame's data is cut to the data.
template <std::size_t N>
void toBuffer(std::int32_t id, std::uint16_t length, const std::array<std::uint8_t, N>& data,
              BusCycle::FrameBuffer& buffer) {
    // For N = 8, a length of 12 gives 8 and a length of 5 gives 5. Bytes of the buffer past n keep
    // older content, so only the length tells what is valid.
    const std::size_t n = std::min<std::size_t>(length, N);
    buffer.id = id;
    std::memcpy(buffer.data, data.data(), n);
    buffer.length = static_cast<std::int32_t>(n);
}

// Bytes of a transport buffer that fit a board frame of `capacity` bytes; a
// negative length gives none.
std::size_t bytesFor(const BusCycle::FrameBuffer& buffer, std::size_t capacity) {
    // The sign has to be tested before the cast: -1 as an unsigned size would be huge, and the
    // minimum would then yield the full capacity.
    if (buffer.length <= 0) return 0;
    return std::min<std::size_t>(static_cast<std::size_t>(buffer.length), capacity);
}

// An empty buffer still counts as a new frame, with length 0. Bytes past n stay from the previous
// frame.
void fillSerial(const BusCycle::FrameBuffer& buffer, EcSlave::SerialData& frame) {
    const std::size_t n = bytesFor(buffer, sizeof frame.data);
    ++frame.count;  // 16 bits, wrapping: the board sees a new frame
    std::memcpy(frame.data, buffer.data, n);
    frame.length = static_cast<std::uint16_t>(n);
}

}  // namespace

BusCycle::BusCycle(RtCycle* cycle) : RtExecuteInterface(cycle) {
    if (cycle) cycle->ports()->addPort(bus_block).doc("bus_block output");
    // Registration does not depend on a cycle being given, so an instance built with null
    // registers the same task types.
    for (TaskKind kind : catalogueKindsOf(TaskHandler::kBusCycle)) registerType(kind.main(), kind.sub);
    source_from_set = {-1};
    device_set = {-1};
    primeEveryChange(rs485_in_edge);
    primeEveryChange(can_in_edge);
    primeEveryChange(tool_rs485_in_edge);
}

BusCycle::~BusCycle() = default;

// Looked up afresh at each call, so no pointer from an earlier run is kept. The emptiness test
// must precede front(), which is undefined on an empty list.
v::busdevice::IOControl* BusCycle::ioControl() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || bus->io_controls.empty()) return nullptr;
    return bus->io_controls.front();
}

v::busdevice::TcpControl* BusCycle::toolControl() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || bus->tcp_controls.empty()) return nullptr;
    return bus->tcp_controls.front();
}

// Either control may be null and the run goes on with the other. Tasks are run even with no board
// at all, so their callers still get an end state.
void BusCycle::executeOneCycle() {
    v::busdevice::IOControl* io = ioControl();
    v::busdevice::TcpControl* tool = toolControl();
    if (io) io->inputUpdate();
    // Reads the board only while it is bound and powered; decodes the tool
    // inputs and buttons every run.
    if (tool) tool->inputUpdate();
    busUpdate();
    // Runs after busUpdate so that a get-I/O request is answered from the inputs copied in this
    // run.
    runTasks(GlobalValue::s_data_robot);
    // Outputs leave only after every set-point of this run is in place.
    if (io) io->outputSend();
    if (tool) tool->outputSend();
}

// Function outputs are settled first because they may overwrite standard outputs in the record,
// which the next block hands to the board.
void BusCycle::busUpdate() {
    DataBlock& record = GlobalValue::s_data_robot;
    v::busdevice::IOControl* io = ioControl();
    v::busdevice::TcpControl* tool = toolControl();
    const int generation = GlobalValue::s_controller_type.load(std::memory_order_relaxed);

    // Refreshes the error code the tool control remembers.
    if (tool && GlobalValue::s_state_robot.load(std::memory_order_relaxed) != robot_state::kPoweroff) tool->getErrId();

    bool functionOut[kFunctionChannels] = {};
    if (links_) links_->functionOutputs(functionOut);
    if (io) io->setFunctionDigitalOutputs(functionOut);
    if (isMirroringGeneration(generation)) {
        // Channel 2 with a non-zero configuration entry writes digitalOutputs[10] on every run,
        // replacing whatever a task stored there. With a zero entry the output stays under the
        // control of tasks.
        for (int i = 0; i < kFunctionChannels; ++i)
            if (GlobalValue::s_io_out_config[static_cast<std::size_t>(i)] != 0)
                record.digitalOutputs[static_cast<std::size_t>(kFunctionMirrorBase + i)] = functionOut[i] ? 1 : 0;
    }

    if (io) {
        bool digital[kDigitalChannels] = {};
        toFlags(record.digitalOutputs, digital);
        io->setDigitalOutputs(digital);
        // The array is reused here, so the outputs have to be handed over before the inputs
        // overwrite it.
        io->getDigitalInputs(digital);
        fromFlags(digital, record.digitalInputs);

        bool functionIn[kFunctionChannels] = {};
        io->getFunctionDigitalInputs(functionIn);
        if (generation == kGenerationWithFunctionInputs) {
            fromFlags(functionIn, record.funDigitalInputs);
        } else if (isMirroringGeneration(generation)) {
            // Function input 3 is taken from digitalInputs[11], which is why the standard inputs
            // must be refreshed first. For generations other than 0, 1 and 2 the record's function
            // inputs keep their old values.
            for (int i = 0; i < kFunctionChannels; ++i)
                record.funDigitalInputs[static_cast<std::size_t>(i)] =
                    record.digitalInputs[static_cast<std::size_t>(kFunctionMirrorBase + i)];
        }
        bool functionWritten[kFunctionChannels] = {};
        // Read back from the control instead of copied from functionOut, so the record shows what
        // the control reports.
        io->getFunctionDigitalOutputsWriteValue(functionWritten);
        fromFlags(functionWritten, record.funDigitalOutputs);

        record.encoderCount = io->getIncAbCnt();
        mirror(io->getCANRx(), record.canReceive);
        // The transmit mirrors are taken before framesToBoards runs, so a frame handed over in
        // this run can appear in the record in the next run at the earliest.
        mirror(io->getCANTxWrite(), record.canTransmit);
        mirror(io->getRS485In(), record.rs485Receive);
        mirror(io->getRS485OutWrite(), record.rs485Transmit);
        mirror(io->getRS232In(), record.rs232Receive);
        mirror(io->getRS232OutWrite(), record.rs232Transmit);
    }

    if (tool) {
        mirror(tool->getRS485In(), record.toolRs485Receive);
        record.toolButtons[0] = tool->getTcpButtonT() ? 1 : 0;
        record.toolButtons[1] = tool->getTcpButtonS() ? 1 : 0;
        record.toolBoardTemperature = tool->getTemperature();
        bool toolIn[kToolChannels] = {};
        tool->getTcpDigitalIn(toolIn);
        fromFlags(toolIn, record.toolDigitalInputs);
        // The record keeps eight tool outputs as tasks and rules set them;
        // the board has the first two, its other outputs stay off.
        bool toolOut[kToolChannels] = {};
        for (std::size_t i = 0; i < kToolBoardOutputs; ++i) toolOut[i] = record.toolDigitalOutputs[i] != 0;
        tool->setTcpDigitalOut(toolOut);
        double analog[kToolAnalogInputs] = {};
        tool->getAnalogVoltageInputs(analog);
        std::copy(analog, analog + kToolAnalogInputs, record.toolAnalogInputs.begin());
        short acceleration[kAccelerationAxes] = {};
        tool->getAccelerationMg(acceleration);
        std::copy(acceleration, acceleration + kAccelerationAxes, record.toolAcceleration.begin());
    }

    if (io) {
        double analog[kAnalogChannels] = {};
        io->getAnalogCurrentInputs(analog);
        std::copy(analog, analog + kAnalogChannels, record.analogCurrentInputs.begin());
        io->getAnalogVoltageInputs(analog);
        std::copy(analog, analog + kAnalogChannels, record.analogVoltageInputs.begin());
        // Set-points persist in the record, so the last value stored is handed over on each run
        // until a task changes it.
        std::copy(record.analogCurrentOutputs.begin(), record.analogCurrentOutputs.end(), analog);
        io->setAnalogCurrentOutputs(analog);
        std::copy(record.analogVoltageOutputs.begin(), record.analogVoltageOutputs.end(), analog);
        io->setAnalogVoltageOutputs(analog);
    }

    // Must follow the receive mirrors above, whose counts it compares. Both hand-over steps share
    // scratch_frame, so each frame has to be consumed before the next one is fetched.
    framesToTransports(record, io, tool);
    framesToBoards(io, tool);
}

// ---- frame hand-over -------------------------------------------------------
// The transports themselves belong to the recipe exchange; until it exists
// (no links) the frames stay in the live record and the out frames at rest.

void BusCycle::framesToTransports(DataBlock& record, v::busdevice::IOControl* io, v::busdevice::TcpControl* tool) {
    if (io) {
        // The trigger comes before the links test so that it follows the count even without links;
        // frames seen during that time are not offered later as new.
        if (rs485_in_edge(record.rs485Receive.changeCount) != EdgeTrigger<unsigned short>::kNoEdge && links_) {
            toBuffer(-1, record.rs485Receive.length, record.rs485Receive.data, scratch_frame);
            links_->pushRs485(scratch_frame);
        }
        if (can_in_edge(record.canReceive.changeCount) != EdgeTrigger<unsigned short>::kNoEdge && links_) {
            toBuffer(static_cast<std::int32_t>(record.canReceive.id), record.canReceive.length,
                     record.canReceive.data, scratch_frame);
            links_->pushCan(scratch_frame);
        }
    }
    // Here the trigger comes last, so it is not stepped while the port is disabled. If the count
    // has moved on meanwhile, the first enabled run pushes the frame then in the record.
    if (tool && links_ && links_->toolRs485Enabled() &&
        tool_rs485_in_edge(record.toolRs485Receive.changeCount) != EdgeTrigger<unsigned short>::kNoEdge) {
        toBuffer(-1, record.toolRs485Receive.length, record.toolRs485Receive.data, scratch_frame);
        links_->pushToolRs485(scratch_frame);
    }
}

void BusCycle::framesToBoards(v::busdevice::IOControl* io, v::busdevice::TcpControl* tool) {
    // At most one frame of each kind is fetched per run. When there is none, the member keeps its
    // frame and its count.
    if (links_ && links_->getRs485(scratch_frame)) fillSerial(scratch_frame, rs485_out_frame);
    if (links_ && links_->getCan(scratch_frame)) {
        const std::size_t n = bytesFor(scratch_frame, kCanBytes);
        ++can_out_frame.changeCount;
        // The id was cast to signed for the buffer; casting back restores the same 32 bits.
        can_out_frame.id = static_cast<std::uint32_t>(scratch_frame.id);
        std::memcpy(can_out_frame.data, scratch_frame.data, n);
        can_out_frame.length = static_cast<std::uint16_t>(n);
    }
    if (io) {
        io->setRS485Out(rs485_out_frame);
        io->setCANTx(can_out_frame);
    }
    if (tool && links_ && links_->toolRs485Enabled()) {
        // The tool transport cuts its bytes to the board's slot; a longer
        // frame (a recipe's) is dropped whole rather than sent cut short.
        if (links_->getToolRs485(scratch_frame) && scratch_frame.length <= static_cast<int>(kSerialBytes))
            fillSerial(scratch_frame, tool_rs485_out_frame);
        tool->setRS485Out(tool_rs485_out_frame);
    }
}

// ---- task step -------------------------------------------------------------

void BusCycle::runTasks(DataBlock& record) {
    // Empties the queue within one run. If two tasks set the same output, the later one wins,
    // because both write the record before the next busUpdate reads it.
    while (takeTask(current_task)) {
        Task& task = *current_task;
        // Error is the starting value, so an unmatched task type or a failed range check needs no
        // branch of its own.
        Task::StateTask end = Task::Error;
        // What an output task that ends as an error here failed on: the
        // channels' own words, fixed texts (the cycle allocates nothing).
        const char* reason = io_text::kOutputOutOfRange;
        const int main = task.getMainTaskType();
        const int sub = task.getSubtaskType();
        // The main and sub type together identify the task's class, which is what makes the
        // static_cast valid.
        if (main == SetIOTask::s_main_type && sub == SetIOTask::s_sub_type) {
            const auto& t = static_cast<const SetIOTask&>(task);
            if (t.type == SetIOTask::kStandardOutput && t.num < record.digitalOutputs.size()) {
                record.digitalOutputs[t.num] = t.value ? 1 : 0;
                end = Task::Finished;
            }
        } else if (main == SetToolDOTask::s_main_type && sub == SetToolDOTask::s_sub_type) {
            const auto& t = static_cast<const SetToolDOTask&>(task);
            // The bound is the record's size, not the board's: output 5 is stored and the task
            // finishes, although only outputs 0 and 1 are passed on to the board.
            if (t.num < record.toolDigitalOutputs.size()) {
                record.toolDigitalOutputs[t.num] = t.value ? 1 : 0;
                end = Task::Finished;
            }
        } else if (main == SetAnalogOutputTask::s_main_type && sub == SetAnalogOutputTask::s_sub_type) {
            const auto& t = static_cast<const SetAnalogOutputTask&>(task);
            // The sign is tested before the cast to an unsigned index. The index is checked ahead
            // of the mode, so a task wrong in both reports the index.
            if (t.num >= 0 && static_cast<std::size_t>(t.num) < record.analogVoltageOutputs.size()) {
                const auto channel = static_cast<std::size_t>(t.num);
                if (t.type == SetAnalogOutputTask::kVoltage) {
                    record.analogVoltageOutputs[channel] = static_cast<float>(t.value);
                    end = Task::Finished;
                } else if (t.type == SetAnalogOutputTask::kCurrent) {
                    record.analogCurrentOutputs[channel] = static_cast<float>(t.value);
                    end = Task::Finished;
                } else {
                    reason = io_text::kModeOutOfRange;
                }
            }
        } else if (main == GetIoTask::s_main_type && sub == GetIoTask::s_sub_type) {
            end = static_cast<GetIoTask&>(task).readBack(record) ? Task::Finished : Task::Error;
        }
        // The reason must be in place before setToEnd, because ending the task wakes a caller who
        // may read it at once.
        if (end == Task::Error) task.setFixedErrorCode(reason);
        task.setToEnd(end);
        // Drops the cycle's reference now, so a finished task is not held until another arrives.
        current_task.reset();
    }
}

}  // namespace rc::control
