#pragma once
// Test support for the recipe layer's process-wide state. The system register
// block and the two register hooks are shared by every recipe of the process,
// so a test that empties the hooks or writes the block puts them back when it
// ends; the guards below do that by their lifetime (as fixture members they
// span SetUp to TearDown). Also the byte helpers the frame tests share:
// expected bytes are written out by hand so a test never relies on the
// code's own copying.
//
// Ownership and threading: a guard owns only its saved copy; guards and
// helpers are for the test's thread, with no transport running cyclically
// on another thread.
#include <cstdint>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "TempDir.h"
#include "control/channels/remote/recipe/Recipe.h"

namespace rc::control::recipetest {

using Bytes = std::vector<std::uint8_t>;

// Little-endian bytes of f.
inline Bytes floatBytes(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// The parts one after the other.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A received frame holding b (at most OneBuffer::kCapacity bytes); id -1 as
// a byte-stream frame, or the CAN identifier.
inline Recipe::OneBuffer frameOf(const Bytes& b) {
    Recipe::OneBuffer f;
    f.len = static_cast<std::int32_t>(b.size());
    if (!b.empty()) std::memcpy(f.data, b.data(), b.size());
    return f;
}
inline Recipe::OneBuffer frameOf(std::int32_t id, const Bytes& b) {
    Recipe::OneBuffer f = frameOf(b);
    f.id = id;
    return f;
}

// The valid bytes of a frame.
inline Bytes payload(const Recipe::OneBuffer& f) { return Bytes(f.data, f.data + f.len); }

inline Recipe::OneData& reg(int slot) { return Recipe::s_system_data[slot]; }

// The first n value bytes of a register.
inline Bytes regBytes(int slot, int n) { return Bytes(reg(slot).value, reg(slot).value + n); }

// Zero values and updated flags in the whole block; the types stay as the
// recipes set them.
inline void clearRegisters() {
    for (int i = 0; i < Recipe::SystemData::size(); ++i) {
        reg(i).updated = 0;
        std::memset(reg(i).value, 0, sizeof reg(i).value);
    }
}

// Writes a recipe document into dir under name; its path (a failed write
// fails the test).
inline std::string writeRecipe(const brix::test::TempDir& dir, const char* name, const char* json) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(brix::test::writeText(path, json)) << path;
    return path;
}

// Empties both register hooks for its lifetime and puts the installed ones
// back when it ends.
class HooksGuard {
public:
    HooksGuard() : read_(Recipe::s_system_read_cycle_fun), write_(Recipe::s_system_write_cycle_fun) {
        Recipe::s_system_read_cycle_fun = nullptr;
        Recipe::s_system_write_cycle_fun = nullptr;
    }
    ~HooksGuard() {
        Recipe::s_system_read_cycle_fun = read_;
        Recipe::s_system_write_cycle_fun = write_;
    }
    HooksGuard(const HooksGuard&) = delete;
    HooksGuard& operator=(const HooksGuard&) = delete;

private:
    Recipe::ReadCycleFun read_;
    Recipe::WriteCycleFun write_;
};

// Keeps a copy of the whole register block (types, values, flags) and puts
// it back when it ends.
class SystemDataGuard {
public:
    SystemDataGuard() : saved_(Recipe::s_system_data) {}
    ~SystemDataGuard() { Recipe::s_system_data = saved_; }
    SystemDataGuard(const SystemDataGuard&) = delete;
    SystemDataGuard& operator=(const SystemDataGuard&) = delete;

private:
    Recipe::SystemData saved_;
};

}  // namespace rc::control::recipetest
