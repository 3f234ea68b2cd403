#pragma once
// The RS485 and CAN frame variables every I/O-board generation carries under
// the same names, in each direction, with the walks that bind, read and
// write them; each board walks them at its own place in its binding order.
//
// Ownership and threading: as the board that derives from it; the moves
// allocate nothing; a variable without a driver throws "BusDataDriver
// address is NULL:" and its name.
#include <cstdint>

#include "busdevice/image/IOBoardImages.h"
#include "busdevice/image/ProcessDataGroups.h"

namespace v::busdevice {

class IOBoardFrameVariables {
public:
    // f(handle, suffix, index) for the RS485 frame, then the CAN frame, of
    // one direction.
    template <class F>
    void forEachFrameInput(F& f) {
        f(rs485_input_count, ".rs485_input_count", pdo::kSingle);
        f(rs485_input_length, ".rs485_input_length", pdo::kSingle);
        pdo::numbered(f, rs485_input_data, ".rs485_input_data_");
        f(can_rx_change_count, ".can_rx_change_count", pdo::kSingle);
        f(can_rx_id, ".can_rx_id", pdo::kSingle);
        f(can_rx_length, ".can_rx_length", pdo::kSingle);
        pdo::numbered(f, can_input_data, ".can_input_data_");
    }
    template <class F>
    void forEachFrameOutput(F& f) {
        f(rs485_output_count, ".rs485_output_count", pdo::kSingle);
        f(rs485_output_length, ".rs485_output_length", pdo::kSingle);
        pdo::numbered(f, rs485_output_data, ".rs485_output_data_");
        f(can_tx_change_count, ".can_tx_change_count", pdo::kSingle);
        f(can_tx_id, ".can_tx_id", pdo::kSingle);
        f(can_tx_length, ".can_tx_length", pdo::kSingle);
        pdo::numbered(f, can_output_data, ".can_output_data_");
    }

    // The two frames, in the walks' order.
    void readFrames(IOBoardInputImage& into) const {
        pdo::readSerial(rs485_input_count, rs485_input_length, rs485_input_data, into.rs485_input);
        pdo::readCan(can_rx_change_count, can_rx_id, can_rx_length, can_input_data, into.can_rx);
    }
    // The generations' output records differ; both carry these two frames.
    void writeFrames(const EcSlave::SerialData& rs485, const EcSlave::CanData& can) const {
        pdo::writeSerial(rs485_output_count, rs485_output_length, rs485_output_data, rs485);
        pdo::writeCan(can_tx_change_count, can_tx_id, can_tx_length, can_output_data, can);
    }

    pdo::In<std::uint16_t> rs485_input_count;
    pdo::In<std::uint16_t> rs485_input_length;
    pdo::In<std::uint8_t> rs485_input_data[pdo::kSerialBytes];
    pdo::In<std::uint16_t> can_rx_change_count;
    pdo::In<std::int32_t> can_rx_id;
    pdo::In<std::uint16_t> can_rx_length;
    pdo::In<std::uint8_t> can_input_data[pdo::kCanBytes];

    pdo::Out<std::uint16_t> rs485_output_count;
    pdo::Out<std::uint16_t> rs485_output_length;
    pdo::Out<std::uint8_t> rs485_output_data[pdo::kSerialBytes];
    pdo::Out<std::uint16_t> can_tx_change_count;
    pdo::Out<std::int32_t> can_tx_id;
    pdo::Out<std::uint16_t> can_tx_length;
    pdo::Out<std::uint8_t> can_output_data[pdo::kCanBytes];
};

}  // namespace v::busdevice
