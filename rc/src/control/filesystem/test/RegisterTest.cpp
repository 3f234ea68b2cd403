// The register accessor: each getter reads its input area and each setter
// its output area, element by element and in bounds, under the snapshot's
// mutex.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Register.h"
#include "control/model/StatusSnapshot.h"

namespace {

using rc::control::DataBlock;
using rc::control::Register;
using rc::control::StatusSnapshot;

// Checks the register accessor from both sides of one static data block, which snap() returns by
// reference. The tests plant values straight into the input arrays and look straight into the
// output arrays, so an accessor call is compared with memory and not with another accessor call.
// areas() turns the eight arrays into a byte string that can be compared before and after a call.
// Because the block outlives a test, the fixture zeroes the arrays on both sides of it. The last
// test holds the block's mutex itself and runs the accessor on other threads.
DataBlock& snap() { return StatusSnapshot::s_data_block; }

void clearRegisters() {
    DataBlock& d = snap();
    d.funBoolRegisterInputs.fill(0);
    d.funBoolRegisterOutputs.fill(0);
    d.boolRegisterInputs.fill(0);
    d.boolRegisterOutputs.fill(0);
    d.wordRegisterInputs.fill(0);
    d.wordRegisterOutputs.fill(0);
    d.floatRegisterInputs.fill(0.0f);
    d.floatRegisterOutputs.fill(0.0f);
}

// The eight areas as bytes, to see that a write touched exactly one element.
std::string areas() {
    // The order of the appends is fixed, so strings from two calls can be compared byte by byte.
    // sizeof covers a whole bank because the arrays keep their elements in place; a container with
    // its elements elsewhere would need size() times the element size.
    const DataBlock& d = snap();
    std::string bytes;
    // The explicit length matters: the banks are mostly zero bytes, and an append without it would
    // stop at the first one.
    auto add = [&](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
    add(d.funBoolRegisterInputs.data(), sizeof d.funBoolRegisterInputs);
    add(d.funBoolRegisterOutputs.data(), sizeof d.funBoolRegisterOutputs);
    add(d.boolRegisterInputs.data(), sizeof d.boolRegisterInputs);
    add(d.boolRegisterOutputs.data(), sizeof d.boolRegisterOutputs);
    add(d.wordRegisterInputs.data(), sizeof d.wordRegisterInputs);
    add(d.wordRegisterOutputs.data(), sizeof d.wordRegisterOutputs);
    add(d.floatRegisterInputs.data(), sizeof d.floatRegisterInputs);
    add(d.floatRegisterOutputs.data(), sizeof d.floatRegisterOutputs);
    return bytes;
}

class RegisterTest : public ::testing::Test {
protected:
    void SetUp() override { clearRegisters(); }
    void TearDown() override { clearRegisters(); }
    // Bound while the fixture object is constructed, before SetUp runs, so the registry must
    // already hand out an accessor that is not null at that point.
    Register& reg = *rc::control::FileSystem::getInstance()->getRegister();
};

TEST_F(RegisterTest, TheRegistryHandsOutOneAccessor) {
    auto fs = rc::control::FileSystem::getInstance();
    ASSERT_NE(fs->getRegister(), nullptr);
    EXPECT_EQ(fs->getRegister(), fs->getRegister());
}

// Setters write the output area only; getters read the input area only.
TEST_F(RegisterTest, SettersWriteOutputsAndGettersReadInputs) {
    struct Case {
        const char* name;
        std::function<void(Register&)> set;
        std::function<bool()> landed;  // the output element holds the value
        std::function<void()> putInput;
        // True only when the getter returns what putInput wrote. Those values are nonzero, so the
        // same check must give false while the input area is still cleared.
        std::function<bool(Register&)> readsInput;
    };
    // NaN compares unequal even to itself, so the NaN case compares the stored bytes with memcmp
    // instead of using ==.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"function 0", [](Register& r) { r.setFunRegisters(0, true); },
         [] { return snap().funBoolRegisterOutputs[0] == 1; }, [] { snap().funBoolRegisterInputs[0] = 1; },
         [](Register& r) { return r.getFunRegisters(0); }},
        {"function 15 (last)", [](Register& r) { r.setFunRegisters(15, true); },
         [] { return snap().funBoolRegisterOutputs[15] == 1; }, [] { snap().funBoolRegisterInputs[15] = 1; },
         [](Register& r) { return r.getFunRegisters(15); }},
        {"bool 3", [](Register& r) { r.setBoolRegisters(3, true); }, [] { return snap().boolRegisterOutputs[3] == 1; },
         [] { snap().boolRegisterInputs[3] = 1; }, [](Register& r) { return r.getBoolRegisters(3); }},
        {"bool 63 (last)", [](Register& r) { r.setBoolRegisters(63, true); },
         [] { return snap().boolRegisterOutputs[63] == 1; }, [] { snap().boolRegisterInputs[63] = 1; },
         [](Register& r) { return r.getBoolRegisters(63); }},
        {"word 0 = 65535 unsigned", [](Register& r) { r.setWordRegisters(0, 65535); },
         [] { return snap().wordRegisterOutputs[0] == 65535u; }, [] { snap().wordRegisterInputs[0] = 65535; },
         [](Register& r) { return r.getWordRegisters(0) == 65535u; }},
        {"word 31 (last)", [](Register& r) { r.setWordRegisters(31, 40000); },
         [] { return snap().wordRegisterOutputs[31] == 40000u; }, [] { snap().wordRegisterInputs[31] = 32768; },
         [](Register& r) { return r.getWordRegisters(31) == 32768u; }},
        {"float 0 = -1.5", [](Register& r) { r.setFloatRegisters(0, -1.5f); },
         [] { return snap().floatRegisterOutputs[0] == -1.5f; }, [] { snap().floatRegisterInputs[0] = 2.25f; },
         [](Register& r) { return r.getFloatRegisters(0) == 2.25f; }},
        {"float 31 NaN keeps its bits", [nan](Register& r) { r.setFloatRegisters(31, nan); },
         [nan] { return std::memcmp(&snap().floatRegisterOutputs[31], &nan, sizeof nan) == 0; },
         [] { snap().floatRegisterInputs[31] = std::numeric_limits<float>::infinity(); },
         [](Register& r) { return std::isinf(r.getFloatRegisters(31)); }},
    };
    for (const Case& c : cases) {
        // The inputs a former case planted must go, or a later case on the same bank would not
        // start from a record of zeros.
        clearRegisters();
        const std::string before = areas();
        c.set(reg);
        EXPECT_TRUE(c.landed()) << c.name;
        // Exactly one element changed: its bytes differ, no others.
        const std::string after = areas();
        // Counts differing bytes, not elements. Setting word 0 to 65535 turns two zero bytes into
        // FF, so changed is 2; a flag gives 1, and -1.5f (BFC00000) gives 2. The upper limit is
        // therefore the widest element, a float of 4 bytes, while landed() has already shown that
        // the right index was hit.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i] ? 1 : 0;
        EXPECT_GE(changed, 1u) << c.name;
        EXPECT_LE(changed, sizeof(float)) << c.name;
        // The getter of the same index still reads the input area (0).
        EXPECT_FALSE(c.readsInput(reg)) << c.name << ": the getter read back the output";
        // The input is planted only after the setter was checked, so the same getter is seen to
        // give false with just the output set and true once the input holds its value.
        c.putInput();
        EXPECT_TRUE(c.readsInput(reg)) << c.name;
    }
}

TEST_F(RegisterTest, FlagRegistersHoldOneOrZero) {
    reg.setBoolRegisters(5, true);
    reg.setFunRegisters(2, true);
    EXPECT_EQ(snap().boolRegisterOutputs[5], 1);
    EXPECT_EQ(snap().funBoolRegisterOutputs[2], 1);
    reg.setBoolRegisters(5, false);
    EXPECT_EQ(snap().boolRegisterOutputs[5], 0);
    // The getter has to treat a flag as zero or nonzero; a comparison with 1 would read this 2 as
    // false.
    snap().boolRegisterInputs[7] = 2;  // a foreign writer's byte reads as true
    EXPECT_TRUE(reg.getBoolRegisters(7));
}

// An index outside its area reads 0 and writes nothing, also not into the
// neighbouring area that follows it in the record.
TEST_F(RegisterTest, OutOfRangeIndexesTouchNothing) {
    DataBlock& d = snap();
    // The planted inputs are nonzero so that a getter running past its bank would show:
    // getFunRegisters(16) reading on into this element would return true instead of false.
    d.boolRegisterInputs[0] = 1;  // the element after the function inputs' end
    d.wordRegisterInputs[0] = 7;
    d.floatRegisterInputs[0] = 3.0f;
    d.boolRegisterOutputs[0] = 0;
    // Taken after the planting, so the planted values belong to the expected image. One image
    // serves the whole table because none of the calls may change a byte.
    const std::string before = areas();
    struct Bad {
        const char* name;
        std::function<void(Register&)> call;
    };
    const Bad bad[] = {
        {"function 16", [](Register& r) { r.setFunRegisters(16, true); }},
        {"function -1", [](Register& r) { r.setFunRegisters(-1, true); }},
        {"bool 64", [](Register& r) { r.setBoolRegisters(64, true); }},
        {"bool -1", [](Register& r) { r.setBoolRegisters(-1, true); }},
        {"word 32", [](Register& r) { r.setWordRegisters(32, 1); }},
        {"float 32", [](Register& r) { r.setFloatRegisters(32, 1.0f); }},
        {"float large", [](Register& r) { r.setFloatRegisters(1 << 20, 1.0f); }},
    };
    for (const Bad& b : bad) {
        b.call(reg);
        EXPECT_EQ(areas(), before) << b.name;
    }
    EXPECT_FALSE(reg.getFunRegisters(16));
    EXPECT_FALSE(reg.getFunRegisters(-1));
    EXPECT_FALSE(reg.getBoolRegisters(64));
    EXPECT_EQ(reg.getWordRegisters(32), 0u);
    EXPECT_EQ(reg.getFloatRegisters(32), 0.0f);
}

// Every access takes the snapshot's mutex: while another thread holds it,
// neither a getter nor a setter completes.
TEST_F(RegisterTest, AccessWaitsForTheSnapshotMutex) {
    // Taken before the tasks start, so neither of them can get through the accessor before the
    // waits below begin.
    std::unique_lock<std::mutex> held(StatusSnapshot::s_data_mutex);
    // launch::async forces a thread of its own. A deferred task would make wait_for report
    // deferred instead of timeout, and would then run on the thread that already holds the mutex.
    auto setter = std::async(std::launch::async, [this] { reg.setWordRegisters(4, 1234); });
    auto getter = std::async(std::launch::async, [this] { return reg.getBoolRegisters(1); });
    EXPECT_EQ(setter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // One millisecond is enough here, since the getter was started before the 100 ms wait on the
    // setter.
    EXPECT_EQ(getter.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
    EXPECT_EQ(snap().wordRegisterOutputs[4], 0u);
    // The unlock must come before both get() calls: the tasks wait for this mutex, so waiting for
    // them while holding it would never end.
    held.unlock();
    setter.get();
    EXPECT_FALSE(getter.get());
    EXPECT_EQ(snap().wordRegisterOutputs[4], 1234u);
    // Released again: the mutex is free for the next one.
    EXPECT_TRUE(StatusSnapshot::s_data_mutex.try_lock());
    // Gives back the lock that the try_lock above has just taken, so later users of the snapshot
    // can go on.
    StatusSnapshot::s_data_mutex.unlock();
}

}  // namespace
