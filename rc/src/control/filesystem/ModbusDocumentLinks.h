#pragma once
// The project's Modbus master document ("modbus.json": the TCP master
// devices and their signals), kept by the master manager in a folder listed
// after this one: the start-up puts the manager here, so that loading and
// saving the project read and write it with the project's other documents,
// and the status messages show it.
//
// A plain pointer read atomically, set before the documents are loaded and
// cleared at the stop (the manager lives for the process); empty: the
// document is neither read nor written (the loader and the saver log that).
#include <atomic>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

struct ModbusDocumentLinks {
    static constexpr const char* kFileName = "modbus.json";
    static inline std::atomic<SerializeInterface*> s_master{nullptr};
    // The RS485 ports' Modbus RTU document, kept by the RTU port manager.
    static constexpr const char* kRtuFileName = "modbus_rtu.json";
    static inline std::atomic<SerializeInterface*> s_rtu{nullptr};
};

}  // namespace rc::control
