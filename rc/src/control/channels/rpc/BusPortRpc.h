#pragma once
// The RS485 and CAN ports over RPC: raw bytes and recipe values taken from
// the receive side or put on the send side of the ports' transports, which
// the bus cycle exchanges with the boards. Nothing here waits for a device:
// reads see only what has arrived, writes only queue. Every failure answers
// false or an empty list and touches no buffer; a length, marker or
// identifier out of its bounds also leaves its refusal record, naming the
// field and the value, for get_last_error to read at once. The two
// baud-rate setters
// are a bus task each, submitted through the common task call.
//
// Byte lists travel as signed bytes; the values are copied unchanged.
//
// The handler holds one and every connection thread calls it at once.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class BusPortRpc {
public:
    bool writeRawData485(const std::vector<int8_t>& data) const;
    bool writeRawData485H(const std::vector<int8_t>& data, const std::vector<int8_t>& head) const;
    bool writeRawData485Ht(const std::vector<int8_t>& data, const std::vector<int8_t>& head,
                           const std::vector<int8_t>& tail) const;
    void readRawData485(std::vector<int8_t>& _return, const int32_t len) const;
    void readRawData485H(std::vector<int8_t>& _return, const std::vector<int8_t>& head, const int32_t len) const;
    void readRawData485Ht(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                          const std::vector<int8_t>& tail) const;
    bool writeData485(const std::vector<int8_t>& data) const;
    void readData485(std::vector<int8_t>& _return) const;
    bool toolWriteRawData485(const std::vector<int8_t>& data) const;
    bool toolWriteRawData485H(const std::vector<int8_t>& data, const std::vector<int8_t>& head) const;
    bool toolWriteRawData485Ht(const std::vector<int8_t>& data, const std::vector<int8_t>& head,
                               const std::vector<int8_t>& tail) const;
    void toolReadRawData485(std::vector<int8_t>& _return, const int32_t len) const;
    void toolReadRawData485H(std::vector<int8_t>& _return, const std::vector<int8_t>& head, const int32_t len) const;
    void toolReadRawData485Ht(std::vector<int8_t>& _return, const std::vector<int8_t>& head,
                              const std::vector<int8_t>& tail) const;
    bool toolWriteData485(const std::vector<int8_t>& data) const;
    void toolReadData485(std::vector<int8_t>& _return) const;
    bool writeRawDataCan(const int32_t id, const std::vector<int8_t>& data) const;
    void readRawDataCan(std::vector<int8_t>& _return) const;
    bool writeDataCan(const int32_t id, const std::vector<int8_t>& data) const;
    void readDataCan(std::vector<int8_t>& _return) const;
    int32_t setBaudrate485(const int32_t value, const bool block) const;
    int32_t setBaudrateCan(const int32_t value, const bool block) const;
};

}  // namespace rc::rpc
