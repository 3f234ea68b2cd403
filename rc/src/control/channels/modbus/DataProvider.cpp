/*
 * Answers a Modbus master's reads and writes of holding registers and coils from the robot's
 * status and passes the writes on. A read copies the shared snapshot once under its mutex, finds
 * the table row of each reference and converts that row's source to a register or a bit. A write
 * does not use the tables: it goes through fixed reference ranges, storing input registers into
 * the snapshot, raising a blocking task for each output and setting the global speed in the robot
 * model. A write carries on after a failed step and reports the first failure.
 */
#include "control/channels/modbus/DataProvider.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RobotService.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/IoOperations.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control {

using A = DataProvider::Access;
using S = DataProvider::Source;
using C = DataProvider::CoilSource;

// Each row gives its first and last reference, both included and counted from 1, then the access,
// the source and the factor. The rows follow one another without a gap from 1 to 120. A factor of
// 100 turns 12.5 into 1250; rows with 0 are not scaled. The write method spells out its own ranges
// (9 to 40, 81 to 88 and 91), so moving one of these rows means changing it too.
const DataProvider::HoldingRow DataProvider::kHoldingMap[] = {
    {1, 1, A::Read, S::OperationMode, 0},
    {2, 2, A::Read, S::RobotState, 0},
    {3, 3, A::Read, S::ProgramState, 0},
    {4, 4, A::Read, S::SafetyState, 0},
    {5, 7, A::Read, S::Zero, 0},
    {8, 8, A::Read, S::TcpLinearSpeed, 10000},
    {9, 40, A::ReadWrite, S::WordInput, 0},
    {41, 72, A::Read, S::WordOutput, 0},
    {73, 76, A::Read, S::AnalogCurrentInput, 100},
    {77, 80, A::Read, S::AnalogVoltageInput, 1000},
    {81, 84, A::ReadWrite, S::AnalogCurrentOutput, 100},
    {85, 88, A::ReadWrite, S::AnalogVoltageOutput, 1000},
    {89, 90, A::Read, S::ToolAnalogInput, 1000},
    {91, 91, A::ReadWrite, S::GlobalSpeed, 0},
    {92, 92, A::Read, S::JogSpeed, 0},
    {93, 99, A::Read, S::JointPosition, 1000},
    {100, 106, A::Read, S::JointSpeed, 1000},
    {107, 112, A::Read, S::TcpPose, 10000},
    {113, 118, A::Read, S::TcpSpeed, 10000},
    // No field feeds 119 and 120: they read 0.
    {119, 120, A::Read, S::Zero, 0},
};
const std::size_t DataProvider::kHoldingRows = sizeof kHoldingMap / sizeof kHoldingMap[0];

// Laid out like the register table, from coil 1 to 232 without a gap and with no factor, since a
// coil is on or off. The writable ranges are repeated in the coil write method and have to stay in
// step with these rows.
const DataProvider::CoilRow DataProvider::kCoilMap[] = {
    {1, 16, A::ReadWrite, C::FunBoolInput},
    {17, 32, A::Read, C::FunBoolOutput},
    {33, 96, A::ReadWrite, C::BoolInput},
    {97, 160, A::Read, C::BoolOutput},
    {161, 168, A::Read, C::FunDigitalInput},
    {169, 176, A::Read, C::FunDigitalOutput},
    {177, 192, A::Read, C::DigitalInput},
    {193, 208, A::ReadWrite, C::DigitalOutput},
    {209, 216, A::Read, C::ToolDigitalInput},
    {217, 224, A::ReadWrite, C::ToolDigitalOutput},
    {225, 225, A::Read, C::ToolButton2},
    {226, 226, A::Read, C::ToolButton1},
    {227, 232, A::Read, C::Zero},
};
const std::size_t DataProvider::kCoilRows = sizeof kCoilMap / sizeof kCoilMap[0];

namespace {

// What a read needs of the snapshot, copied under its mutex in one go: the
// published block and the register areas (no strings, nothing allocated).
struct SnapshotCopy {
    DataBlockPrefix block;
    std::array<std::uint8_t, DataBlock::kFunBoolRegisters> funBoolIn, funBoolOut;
    std::array<std::uint8_t, DataBlock::kBoolRegisters> boolIn, boolOut;
    std::array<std::uint16_t, DataBlock::kWordRegisters> wordIn, wordOut;
};

// A register bank of the table, element by element (the interface cycle
// writes elements outside the mutex).
template <typename T, std::size_t N>
void copyRegisters(std::array<T, N>& out, const StatusBank<T>& bank) {
    // Each element is read whole, but the bank is not frozen as a unit: neighbouring registers may
    // come from different cycles. The copy stops at the shorter of the two lengths.
    for (std::size_t k = 0; k < out.size() && k < bank.size(); ++k) out[k] = relaxedLoad(bank[k]);
}

// The mutex is held for the copying alone; the conversion works on the copy afterwards, so a long
// request does not hold up the writers for longer than a short one.
void copySnapshot(SnapshotCopy& out) {
    const DataBlock& s = StatusSnapshot::s_data_block;
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    // Takes just the leading part of the block, which is what leaves its strings out.
    out.block = static_cast<const DataBlockPrefix&>(s);
    copyRegisters(out.funBoolIn, statusFlags(s, StatusField::FunctionRegisterIn));
    copyRegisters(out.funBoolOut, statusFlags(s, StatusField::FunctionRegisterOut));
    copyRegisters(out.boolIn, statusFlags(s, StatusField::BoolRegisterIn));
    copyRegisters(out.boolOut, statusFlags(s, StatusField::BoolRegisterOut));
    copyRegisters(out.wordIn, statusWords(s, StatusField::WordRegisterIn));
    copyRegisters(out.wordOut, statusWords(s, StatusField::WordRegisterOut));
}

// The four values of the arm cycle's live record, whole scalars.
struct LiveValues {
    bool simulation;
    double tcpLinearSpeed;
    double globalSpeed;
    double jogSpeed;
};

// Reads another record than the snapshot and takes no lock, so within one reply these values can
// be newer than the rest.
LiveValues liveValues() {
    const DataBlock& live = GlobalValue::s_data_robot;
    return {runsInSimulation(live), relaxedLoad(live.cartSpeedValue),
            relaxedLoad(statusReal(live, StatusField::GlobalSpeed)), relaxedLoad(statusReal(live, StatusField::JogSpeed))};
}

// Added to the operation mode in simulation, so that mode 2 reads as 102.
constexpr int kSimulationOffset = 100;

// Keeps the bit pattern, not the value: 40000 becomes -25536, which a master that reads the
// register as unsigned sees as 40000 again. This suits full 16-bit words; measured values go
// through saturated16 instead.
std::int16_t low16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF)); }

// Truncated toward zero into 32 bits; a value outside them (or not a number)
// saturates, NaN gives 0.
std::int32_t truncated32(double v) {
    // NaN is tested first because it fails both comparisons below and would reach the cast.
    // Casting a double that does not fit the integer is undefined, so the limits have to be
    // checked before it.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Truncated toward zero and held at the register's ends: a joint at 40 rad
// (40000 mrad) reads 32767, not the -25536 its low 16 bits would give, so a
// master never sees a far value as a near one of the other sign. NaN gives 0.
std::int16_t saturated16(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int16_t>::max()))
        return std::numeric_limits<std::int16_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int16_t>::min()))
        return std::numeric_limits<std::int16_t>::min();
    return static_cast<std::int16_t>(v);
}

// Searches in order, with both ends of a row included, and gives null for a reference that no row
// covers.
template <class Row>
const Row* rowOf(const Row* map, std::size_t rows, int reference) {
    for (std::size_t r = 0; r < rows; ++r)
        if (reference >= map[r].first && reference <= map[r].last) return &map[r];
    return nullptr;
}

// The last test is written as a subtraction so that a huge count cannot overflow a sum of first
// and count. With a size of 120 and a first of 119 it allows a count of 2 at most. It relies on
// first having been checked against size before it.
bool inTable(int first, int count, int size) {
    return first >= 1 && count >= 1 && first <= size && count <= size - first + 1;
}

std::int16_t holdingValue(const DataProvider::HoldingRow& row, int reference, const SnapshotCopy& s,
                          const LiveValues& live) {
    // The position within the row, which is also the index into the source: register 105 in the
    // row from 100 gives 5, the sixth joint.
    const std::size_t k = static_cast<std::size_t>(reference - row.first);
    // Values stored as float are scaled in float and those stored as double in double; the two
    // overloads of scaled round differently.
    const auto f = static_cast<float>(row.factor);
    const DataBlockPrefix& b = s.block;
    switch (row.source) {
        case S::OperationMode:
            return low16(statusValue(b, StatusField::OperationMode) + (live.simulation ? kSimulationOffset : 0));
        case S::RobotState: return low16(statusValue(b, StatusField::RobotState));
        case S::ProgramState: return low16(statusValue(b, StatusField::ProgramState));
        case S::SafetyState: return low16(statusValue(b, StatusField::SafetyState));
        case S::Zero: return 0;
        case S::TcpLinearSpeed: return DataProvider::scaled(live.tcpLinearSpeed, row.factor);
        case S::WordInput: return low16(s.wordIn[k]);
        case S::WordOutput: return low16(s.wordOut[k]);
        case S::AnalogCurrentInput: return DataProvider::scaled(statusValues(b, StatusField::AnalogCurrentIn)[k], f);
        case S::AnalogVoltageInput: return DataProvider::scaled(statusValues(b, StatusField::AnalogVoltageIn)[k], f);
        case S::AnalogCurrentOutput:
            return DataProvider::scaled(statusValues(b, StatusField::AnalogCurrentOut)[k], f);
        case S::AnalogVoltageOutput:
            return DataProvider::scaled(statusValues(b, StatusField::AnalogVoltageOut)[k], f);
        case S::ToolAnalogInput: return DataProvider::scaled(statusReals(b, StatusField::ToolAnalogIn)[k], row.factor);
        // The fraction is dropped and the low 16 bits are kept, so 87.9 reads 87. Unlike the
        // scaled values, this one is not held at the register's ends.
        case S::GlobalSpeed: return low16(truncated32(live.globalSpeed));
        case S::JogSpeed: return low16(truncated32(live.jogSpeed));
        case S::JointPosition: return DataProvider::scaled(statusJoint(b, StatusField::ActualJointPosition, k), f);
        case S::JointSpeed: return DataProvider::scaled(statusJoint(b, StatusField::ActualJointSpeed, k), f);
        case S::TcpPose: return DataProvider::scaled(statusPose(b, StatusField::TcpPose)[k], f);
        case S::TcpSpeed: return DataProvider::scaled(statusPose(b, StatusField::TcpSpeed)[k], f);
    }
    return 0;
}

char coilValue(const DataProvider::CoilRow& row, int reference, const SnapshotCopy& s) {
    const std::size_t k = static_cast<std::size_t>(reference - row.first);
    const DataBlockPrefix& b = s.block;
    // Makes exactly 0 or 1 of a flag byte, so a byte of 2 still reads as a single set bit.
    auto on = [](std::uint8_t v) -> char { return v != 0 ? 1 : 0; };
    switch (row.source) {
        case C::FunBoolInput: return on(s.funBoolIn[k]);
        case C::FunBoolOutput: return on(s.funBoolOut[k]);
        case C::BoolInput: return on(s.boolIn[k]);
        case C::BoolOutput: return on(s.boolOut[k]);
        case C::FunDigitalInput: return on(statusFlags(b, StatusField::FunctionDigitalIn)[k]);
        case C::FunDigitalOutput: return on(statusFlags(b, StatusField::FunctionDigitalOut)[k]);
        case C::DigitalInput: return on(statusFlags(b, StatusField::StandardDigitalIn)[k]);
        case C::DigitalOutput: return on(statusFlags(b, StatusField::StandardDigitalOut)[k]);
        case C::ToolDigitalInput: return on(statusFlags(b, StatusField::ToolDigitalIn)[k]);
        case C::ToolDigitalOutput: return on(statusFlags(b, StatusField::ToolDigitalOut)[k]);
        // Button 1 (the hand-guiding one) is the first of the two bytes.
        case C::ToolButton2: return on(statusFlags(b, StatusField::ToolButtons)[1]);
        case C::ToolButton1: return on(statusFlags(b, StatusField::ToolButtons)[0]);
        case C::Zero: return 0;
    }
    return 0;
}

// The default way to run a task; it gives back the end state that taskResult translates.
int submitThroughService(std::shared_ptr<Task> task, Task::SourceFrom source, int device, int index) {
    return RobotService::call(std::move(task), source, device, index);
}

// The request's result: its first failure, or served.
int firstFailure(int result, int step) { return result == MbusDataTableInterface::kServed ? step : result; }

}  // namespace

// A caller can pass its own function to receive the tasks in place of the service. Null selects
// the service, so submit_ can be called without a check.
DataProvider::DataProvider(Submit submit) : submit_(submit != nullptr ? submit : &submitThroughService) {}

std::int16_t DataProvider::scaled(double value, double factor) { return saturated16(value * factor); }

// The product is rounded to float before it is truncated, and that matters: 4.1f is slightly below
// 4.1, and times 1000 it rounds to 4100, whereas in double it would stay at 4099.9999 and be cut
// to 4099.
std::int16_t DataProvider::scaled(float value, float factor) {
    return saturated16(static_cast<double>(value * factor));
}

// Refuses the whole request if any part lies outside the table, before anything is written to the
// caller's array. One copy serves all the registers, so a pose is not put together from several
// snapshots.
int DataProvider::readHoldingRegistersTable(int startRef, short* regArr, int refCnt) {
    if (!inTable(startRef, refCnt, kHoldingRegisters)) return kIllegalAddress;
    SnapshotCopy s;
    copySnapshot(s);
    const LiveValues live = liveValues();
    for (int i = 0; i < refCnt; ++i) {
        const int reference = startRef + i;
        const HoldingRow* row = rowOf(kHoldingMap, kHoldingRows, reference);
        regArr[i] = row != nullptr ? holdingValue(*row, reference, s, live) : 0;
    }
    return kServed;
}

// Works like the register read but needs no live values, as no coil is fed from them.
int DataProvider::readCoilsTable(int startRef, char* bitArr, int refCnt) {
    if (!inTable(startRef, refCnt, kCoils)) return kIllegalAddress;
    SnapshotCopy s;
    copySnapshot(s);
    for (int i = 0; i < refCnt; ++i) {
        const int reference = startRef + i;
        const CoilRow* row = rowOf(kCoilMap, kCoilRows, reference);
        bitArr[i] = row != nullptr ? coilValue(*row, reference, s) : 0;
    }
    return kServed;
}

// There is no table of input discretes, so each request is refused; the digital inputs are read as
// coils, for example from 161 and 177.
int DataProvider::readInputDiscretesTable(int, char*, int) { return kIllegalAddress; }

// Parameters that the task rejects come back as an illegal value, which the master can correct;
// any other end short of finished is a device failure.
int DataProvider::taskResult(int endState) const {
    if (endState == Task::Finished) return kServed;
    return endState == Task::ParameterMismatch ? kIllegalValue : kDeviceFailure;
}

// Makes the task a blocking one, so that its end state can answer the request. The pointer is
// moved away in the call, so the task must be set up completely before that.
int DataProvider::raise(std::shared_ptr<Task> task) const {
    task->block = Task::Block;
    task->log = false;
    return taskResult(submit_(std::move(task), Task::ModbusSlave, -1, -1));
}

// The steps run in a fixed order and a failure does not stop the later ones, so a request that is
// answered with an error may still have been carried out in part. A request outside the table
// changes nothing.
int DataProvider::writeHoldingRegistersTable(int startRef, const short* regArr, int refCnt) {
    if (!inTable(startRef, refCnt, kHoldingRegisters)) return kIllegalAddress;
    const int last = startRef + refCnt - 1;
    // Looks a value up by its register number; valid just for numbers within the request, which
    // the clipped loops below ensure.
    auto value = [&](int reference) { return regArr[reference - startRef]; };
    // 1. Word input registers, straight into the snapshot.
    {
        // The block ends the lock before any task is raised. Those calls wait for the task, and
        // holding the mutex meanwhile would keep out readers and anything the task itself needs
        // from the snapshot.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        // Clips the range to the request. Writing 38 to 45 stores 38 to 40 at indexes 29 to 31 and
        // passes over the rest; a request that misses the range gives an empty loop.
        for (int r = std::max(startRef, 9); r <= std::min(last, 40); ++r)
            relaxedStore(StatusSnapshot::s_data_block.wordRegisterInputs[static_cast<std::size_t>(r - 9)],
                         static_cast<std::uint16_t>(value(r)));
    }
    int result = kServed;
    // 2. Analog outputs, one blocking task each, in ascending order.
    for (int r = std::max(startRef, 81); r <= std::min(last, 88); ++r) {
        auto task = std::make_shared<SetAnalogOutputTask>();
        const bool current = r <= 84;
        task->type = current ? SetAnalogOutputTask::kCurrent : SetAnalogOutputTask::kVoltage;
        // Each kind counts from 0. Register 86 with 2500 sets voltage output 1 to 2.5; the
        // divisors are the factors that the read multiplies by.
        task->num = current ? r - 81 : r - 85;
        task->value = static_cast<double>(value(r)) / (current ? 100.0 : 1000.0);
        result = firstFailure(result, raise(task));
    }
    // 3. The global speed, from register 91's own value. A speed beyond
    // kMaxGlobalSpeed is not set, and the master hears so: answered as
    // served, it would take the old speed for the one it wrote.
    if (startRef <= 91 && last >= 91) {
        // Taken as unsigned, so -1 is compared as 65535 and not as a speed below zero.
        const auto percent = static_cast<std::uint16_t>(value(91));
        // Loaded once, so the pointer that is tested is the one that is used.
        RobotModel* model = GlobalValue::s_robot_model.load();
        // The value is judged before the model, so a speed over the limit is an illegal value even
        // when there is no model.
        if (percent > kMaxGlobalSpeed) {
            result = firstFailure(result, kIllegalValue);
        } else if (model == nullptr) {
            result = firstFailure(result, kDeviceFailure);
        } else {
            relaxedStore(model->globalSpeed, static_cast<double>(percent));
            // The lookup gives null if no logger of that name is registered; the speed is set
            // either way.
            if (auto logger = spdlog::get("global_logger")) logger->info("modbus modified global speed: {}", percent);
        }
    }
    // 4. Every other register of the request is read-only: ignored.
    return result;
}

// Follows the register write: the input registers are stored under the mutex, the lock is
// released, and then the outputs are raised one at a time in ascending order.
int DataProvider::writeCoilsTable(int startRef, const char* bitArr, int refCnt) {
    if (!inTable(startRef, refCnt, kCoils)) return kIllegalAddress;
    const int last = startRef + refCnt - 1;
    // Any byte other than 0 switches the coil on, and what is stored is exactly 0 or 1.
    auto on = [&](int reference) { return bitArr[reference - startRef] != 0; };
    // 1. and 2. Function and boolean input registers, straight into the
    // snapshot.
    {
        DataBlock& s = StatusSnapshot::s_data_block;
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        for (int c = std::max(startRef, 1); c <= std::min(last, 16); ++c)
            relaxedStore(s.funBoolRegisterInputs[static_cast<std::size_t>(c - 1)], static_cast<std::uint8_t>(on(c)));
        for (int c = std::max(startRef, 33); c <= std::min(last, 96); ++c)
            relaxedStore(s.boolRegisterInputs[static_cast<std::size_t>(c - 33)], static_cast<std::uint8_t>(on(c)));
    }
    int result = kServed;
    // 3. General digital outputs, one blocking task each.
    for (int c = std::max(startRef, 193); c <= std::min(last, 208); ++c) {
        // Outputs count from 0, so coil 195 is output 2.
        const Built<SetIOTask> built = setStandardDigitalOutput(c - 193, on(c));
        if (built.ok()) result = firstFailure(result, raise(built.task));
    }
    // 4. Tool digital outputs, one blocking task each.
    for (int c = std::max(startRef, 217); c <= std::min(last, 224); ++c) {
        // Again counted from 0: coil 217 is tool output 0 and coil 224 is tool output 7.
        const Built<SetToolDOTask> built = setToolDigitalOutput(c - 217, on(c));
        if (built.ok()) result = firstFailure(result, raise(built.task));
    }
    // 5. Every other coil of the request is read-only: ignored.
    return result;
}

}  // namespace rc::control
