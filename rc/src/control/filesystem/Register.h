#pragma once
// The locked accessor of the register areas of the status snapshot: function,
// bool, word and float registers, each with an input area (written from
// outside: field buses, Modbus) and an output area (written by the robot
// side: programs, RPC, event rules). Getters read an input area, setters
// write an output area, so a program reads what the outside wrote and writes
// what the outside reads.
//
// Indexes are 0-based (function 0..15, bool 0..63, word and float 0..31);
// a peer's register number is index + 1 and the translation, with the bounds
// check, is the caller's. An index outside its area is refused here too: a
// getter answers 0 (false, 0.0) and a setter writes nothing, so a caller's
// slip never reaches the neighbouring area.
//
// Threading: any non-real-time thread. Each operation takes the snapshot
// mutex for its one load or store and calls nothing while holding it; a
// failure to lock is std::system_error. The elements are read and written
// whole (relaxedLoad/relaxedStore), as the real-time and status-cycle
// readers of the same elements do without the mutex. No state of its own.
#include <cstdint>

namespace rc::control {

class Register {
public:
    static constexpr int kFunRegisters = 16;
    static constexpr int kBoolRegisters = 64;
    static constexpr int kWordRegisters = 32;
    static constexpr int kFloatRegisters = 32;

    bool getFunRegisters(int index) const;
    void setFunRegisters(int index, bool value);
    bool getBoolRegisters(int index) const;
    void setBoolRegisters(int index, bool value);
    std::uint16_t getWordRegisters(int index) const;
    void setWordRegisters(int index, std::uint16_t value);
    // The float's bits pass unchanged (NaN and infinities included).
    float getFloatRegisters(int index) const;
    void setFloatRegisters(int index, float value);
};

}  // namespace rc::control
