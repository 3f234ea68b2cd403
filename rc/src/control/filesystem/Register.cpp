/*
 * Eight accessors share two templates, load and store, which refuse a bad index before taking the
 * snapshot mutex and then touch a single element. Getters use the input arrays and setters the
 * output arrays, so a value set here does not come back from the getter of the same index. Each
 * call locks for itself, so two calls in a row are not one atomic step.
 */
#include "control/filesystem/Register.h"

#include <array>
#include <cstddef>
#include <mutex>

#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace {

// These checks tie the public index ranges to the snapshot's constants; changing one side alone
// stops the build.
static_assert(Register::kFunRegisters == DataBlock::kFunBoolRegisters, "one accessor index per function register");
static_assert(Register::kBoolRegisters == DataBlock::kBoolRegisters, "one accessor index per bool register");
static_assert(Register::kWordRegisters == DataBlock::kWordRegisters, "one accessor index per word register");
static_assert(Register::kFloatRegisters == DataBlock::kFloatRegisters, "one accessor index per float register");

template <typename T, std::size_t N>
bool inArea(const std::array<T, N>&, int index) {
    // N comes from the array type: with 32 elements, 31 passes while 32 and -1 are refused.
    return index >= 0 && static_cast<std::size_t>(index) < N;
}

template <typename T, std::size_t N>
T load(const std::array<T, N>& area, int index) {
    if (!inArea(area, index)) return T{};
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return relaxedLoad(area[static_cast<std::size_t>(index)]);
}

template <typename T, std::size_t N>
void store(std::array<T, N>& area, int index, T value) {
    // T is deduced from both the array and the value, so the two types must match exactly; flag
    // therefore returns std::uint8_t.
    if (!inArea(area, index)) return;
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    relaxedStore(area[static_cast<std::size_t>(index)], value);
}

// Flag registers hold exactly 0 or 1.
std::uint8_t flag(bool value) { return value ? 1 : 0; }

DataBlock& snapshot() { return StatusSnapshot::s_data_block; }

}  // namespace

bool Register::getFunRegisters(int index) const { return load(snapshot().funBoolRegisterInputs, index) != 0; }
void Register::setFunRegisters(int index, bool value) { store(snapshot().funBoolRegisterOutputs, index, flag(value)); }
bool Register::getBoolRegisters(int index) const { return load(snapshot().boolRegisterInputs, index) != 0; }
void Register::setBoolRegisters(int index, bool value) { store(snapshot().boolRegisterOutputs, index, flag(value)); }
std::uint16_t Register::getWordRegisters(int index) const { return load(snapshot().wordRegisterInputs, index); }
void Register::setWordRegisters(int index, std::uint16_t value) { store(snapshot().wordRegisterOutputs, index, value); }
float Register::getFloatRegisters(int index) const { return load(snapshot().floatRegisterInputs, index); }
void Register::setFloatRegisters(int index, float value) { store(snapshot().floatRegisterOutputs, index, value); }

}  // namespace rc::control
