#pragma once
// The register map every Modbus slave of the controller serves: holding
// registers 1 to 120 and coils 1 to 232 (reference numbers from 1; the wire
// address is the reference minus one). Reads come from the status snapshot
// and, for the simulation flag, the TCP linear speed, the global and the jog
// speed, from the arm cycle's live record; writes go straight into the
// snapshot's register input areas, or become blocking tasks (source 3,
// Modbus slave) whose ends come before the answer.
//
// The map is fixed: kHoldingMap and kCoilMap below are the whole of it, one
// row per range (first and last reference, access, source, factor).
//
// Results as MbusDataTableInterface: a request outside the table (first
// reference below 1, or beyond the last) is refused whole with
// kIllegalAddress and changes nothing. A write whose task does not finish
// answers kIllegalValue when the task's own check refused its value (end
// state 8), else kDeviceFailure; so does a global speed (register 91) above
// kMaxGlobalSpeed, read as unsigned (kIllegalValue, the speed unchanged).
// The request's other steps are still carried out, in the map's order.
//
// Threading: called on the slaves' threads, several at once; no state but
// the submit hook. The snapshot mutex is taken for each copy in or out and
// never while a task is waited for; the live record's four values are read
// as whole scalars without a lock.
#include <cstdint>
#include <memory>

#include "control/channels/modbus/kit/MbusDataTableInterface.h"
#include "control/task/Task.h"

namespace rc::control {

class DataProvider : public MbusDataTableInterface {
public:
    static constexpr int kHoldingRegisters = 120;
    static constexpr int kCoils = 232;
    // The highest global speed a write sets, percent.
    static constexpr int kMaxGlobalSpeed = 100;

    enum class Access { Read, ReadWrite };

    // Where a holding register's value comes from.
    enum class Source {
        OperationMode,     // plus 100 in simulation
        RobotState,
        ProgramState,
        SafetyState,
        Zero,
        TcpLinearSpeed,    // live record, m/s
        WordInput,
        WordOutput,
        AnalogCurrentInput,
        AnalogVoltageInput,
        AnalogCurrentOutput,
        AnalogVoltageOutput,
        ToolAnalogInput,
        GlobalSpeed,       // live record, percent
        JogSpeed,          // live record, percent
        JointPosition,
        JointSpeed,
        TcpPose,
        TcpSpeed,
    };

    struct HoldingRow {
        int first;
        int last;
        Access access;
        Source source;
        double factor;  // 0: unscaled
    };

    // Where a coil comes from.
    enum class CoilSource {
        FunBoolInput,
        FunBoolOutput,
        BoolInput,
        BoolOutput,
        FunDigitalInput,
        FunDigitalOutput,
        DigitalInput,
        DigitalOutput,     // a write raises a general-output task
        ToolDigitalInput,
        ToolDigitalOutput, // a write raises a tool-output task
        ToolButton2,
        ToolButton1,
        Zero,
    };

    struct CoilRow {
        int first;
        int last;
        Access access;
        CoilSource source;
    };

    static const HoldingRow kHoldingMap[];
    static const std::size_t kHoldingRows;
    static const CoilRow kCoilMap[];
    static const std::size_t kCoilRows;

    // How the map submits its tasks: RobotService::call unless a test
    // replaces it. Returns the task's end state.
    using Submit = int (*)(std::shared_ptr<Task> task, Task::SourceFrom source, int device, int index);
    explicit DataProvider(Submit submit = nullptr);

    int readHoldingRegistersTable(int startRef, short* regArr, int refCnt) override;
    int writeHoldingRegistersTable(int startRef, const short* regArr, int refCnt) override;
    int readCoilsTable(int startRef, char* bitArr, int refCnt) override;
    int writeCoilsTable(int startRef, const char* bitArr, int refCnt) override;
    int readInputDiscretesTable(int startRef, char* bitArr, int refCnt) override;

    // A scaled value as a register: value x factor (a float field's product
    // in single precision) truncated toward zero, held at -32768 and 32767
    // when it lies beyond them (infinities too); NaN gives 0.
    static std::int16_t scaled(double value, double factor);
    static std::int16_t scaled(float value, float factor);

private:
    // The result of a task's end state.
    int taskResult(int endState) const;
    int raise(std::shared_ptr<Task> task) const;

    Submit submit_;
};

}  // namespace rc::control
