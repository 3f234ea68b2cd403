#pragma once
// The function registers: the PLC's function inputs and outputs. Sixteen
// input registers command the robot on their edges and sixteen output
// registers report its state, with the function inputs' engine (FunctionIO)
// and this channel set: the registers of the status snapshot, the project's
// "register_input", "register_fun_input_path" and "register_output", task
// source 11 (function registers) with the register number (from 1) as the
// index, the "fun_reg_run_resume_program_active" permission, an abort task
// that nobody waits for but whose end is handled (block 2), and output type
// 10 reporting exactly Poweroff.
//
// A PLC writes the inputs through the field-bus images (PROFINET, EtherNet/IP)
// or the Modbus slave and reads the outputs the same way. Threading: as the
// engine, the status publisher's thread; register elements are single-byte
// relaxed loads and stores.
#include "control/info/FunctionIO.h"

namespace rc::control {

struct FunctionRegisters {
    static constexpr int kChannels = 16;
    // The only robot state output type 10 reports on a register.
    static constexpr int kPoweroff = 4;
    static constexpr const char* kRefusal =
        "Function register is not allowed to run program in current operation mode";

    static FunctionIO::ChannelSet channelSet();
};

}  // namespace rc::control
