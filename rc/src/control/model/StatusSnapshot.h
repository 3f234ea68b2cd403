#pragma once
// The process-wide status snapshot: the record every outside interface (web
// and TCP servers, RPC, Modbus, scripts, field buses, cloud) answers from.
//
// Writer: the status publisher ("info_reader", 10 ms, non-real-time) copies
// the arm cycle's newest published block into `s_data_block` under
// `s_data_mutex` and fills the fields behind it; the register setters write
// their registers under the same mutex.
// Readers: every non-real-time reader of the published block takes
// `s_data_mutex` for the copy it needs and releases it before any wait, send
// or task call. Real-time threads never take the mutex: what they need from
// the snapshot (the function digital outputs, register elements) goes through
// `relaxedLoad`/`relaxedStore`, which every reader and writer of those
// elements uses.
//
// The storage sits in the model so that folders below the status publisher
// (tasks, cycles, the interface cycle) can write it without including it.
#include <array>
#include <cstdint>
#include <mutex>

#include "control/model/DataBlock.h"

namespace rc::control {

struct StatusSnapshot {
    static DataBlock s_data_block;
    static std::mutex s_data_mutex;
    // Function digital outputs as the status publisher keeps them; the bus
    // cycle reads them every 4 ms without the mutex.
    static std::array<std::uint8_t, 8> s_fun_digital_output;
};

// One element shared between a real-time thread and the rest, read or
// written whole without a lock. For trivially copyable scalars of 1, 2, 4 or
// 8 bytes (flags, integers, floats, doubles).
template <typename T>
inline T relaxedLoad(const T& element) {
    T value;
    __atomic_load(&element, &value, __ATOMIC_RELAXED);
    return value;
}

template <typename T>
inline void relaxedStore(T& element, T value) {
    __atomic_store(&element, &value, __ATOMIC_RELAXED);
}

}  // namespace rc::control
