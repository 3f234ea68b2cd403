#pragma once
// The Modbus TCP master over RPC: reads and the polling frequency go to the
// master directly; adding and deleting signals and the writes are Modbus
// tasks for the TCP master, submitted blocking, so the operation answers
// their end state. A refusal answers 8 with the "Task refused" record naming
// the operation, and builds no task. The slave_num of the multiple writes is
// not used: the signal's own device and slave decide where the values go.
//
// A write names its signal only; the master drops a write to a name no
// device has and its task still ends 4, so the writes refuse such a name:
// a client must not be told a value went out that went nowhere. The single
// write is the shared one (task/modbus/ModbusOperations.h, the service's
// rules: the TCP master, the value's low 16 bits).
//
// Stateless: the handler holds one and every connection thread calls it at
// once.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class ModbusRpc {
public:
    // read's answer for a signal no device has.
    static constexpr int32_t kNoSignal = 65536;

    // Signal types 0 to 3.
    int32_t addSignal(const std::string& ip, int32_t slave_number, int32_t signal_address, int32_t signal_type,
                      const std::string& signal_name) const;
    int32_t deleteSignal(const std::string& signal_name) const;
    int32_t read(const std::string& signal_name) const;
    // The low 16 bits of value.
    int32_t write(const std::string& signal_name, int32_t value) const;
    // Ignored for an empty name or a frequency of 0 or less.
    void setFrequency(const std::string& signal_name, int32_t frequency) const;
    // The first n of the list, n the smallest of len, its length and 256.
    int32_t writeMultipleCoils(const std::string& name, int32_t len, const std::vector<int8_t>& byte_list) const;
    int32_t writeMultipleRegs(const std::string& name, int32_t len, const std::vector<int16_t>& word_list) const;
};

}  // namespace rc::rpc
