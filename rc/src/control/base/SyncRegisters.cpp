/*
 * Looks registers up by name and moves values through one array of atomic words, with a parallel
 * array of received flags. Local values enter through setFloat() and setWord(), which leave the
 * flags alone; a peer's values enter through deliver(), which stores the word and then raises its
 * flag. Readers can test received() before taking the value with getWord() or getFloat(). Frames
 * are counted apart from registers: deliver() never touches the frame count, so the caller has to
 * call countDeliveredFrame() itself.
 */
#include "control/base/SyncRegisters.h"

#include <cstring>

namespace rc::control {

namespace {

// A name's position is its register index, so the order must match the Index enum: 7 + 7 joint
// names and four groups of 6 put "__S2CSafetyStateIn__" at 38, which is kS2CSafetyState. A name
// left out would shift the later ones and leave a null last entry, which findName() must not
// compare.
constexpr const char* kInNames[SyncRegisters::kCount] = {
    "__JointPosCmdIn_1", "__JointPosCmdIn_2", "__JointPosCmdIn_3", "__JointPosCmdIn_4", "__JointPosCmdIn_5",
    "__JointPosCmdIn_6", "__JointPosCmdIn_7", "__JointVelCmdIn_1", "__JointVelCmdIn_2", "__JointVelCmdIn_3",
    "__JointVelCmdIn_4", "__JointVelCmdIn_5", "__JointVelCmdIn_6", "__JointVelCmdIn_7",
    "__CartPosToolWobjCmdIn_1", "__CartPosToolWobjCmdIn_2", "__CartPosToolWobjCmdIn_3",
    "__CartPosToolWobjCmdIn_4", "__CartPosToolWobjCmdIn_5", "__CartPosToolWobjCmdIn_6",
    "__CartVelToolWobjCmdIn_1", "__CartVelToolWobjCmdIn_2", "__CartVelToolWobjCmdIn_3",
    "__CartVelToolWobjCmdIn_4", "__CartVelToolWobjCmdIn_5", "__CartVelToolWobjCmdIn_6",
    "__CartPosFlangeBaseCmdIn_1", "__CartPosFlangeBaseCmdIn_2", "__CartPosFlangeBaseCmdIn_3",
    "__CartPosFlangeBaseCmdIn_4", "__CartPosFlangeBaseCmdIn_5", "__CartPosFlangeBaseCmdIn_6",
    "__CartVelFlangeBaseCmdIn_1", "__CartVelFlangeBaseCmdIn_2", "__CartVelFlangeBaseCmdIn_3",
    "__CartVelFlangeBaseCmdIn_4", "__CartVelFlangeBaseCmdIn_5", "__CartVelFlangeBaseCmdIn_6",
    "__S2CSafetyStateIn__", "__S2CRobotStateIn__", "__S2CSyncMoveStateIn__", "__C2SSafetyStateIn__",
    "__C2SRobotStateIn__", "__C2SSyncMoveStateIn__",
};

constexpr const char* kOutNames[SyncRegisters::kCount] = {
    "__JointPosCmdOut_1", "__JointPosCmdOut_2", "__JointPosCmdOut_3", "__JointPosCmdOut_4",
    "__JointPosCmdOut_5", "__JointPosCmdOut_6", "__JointPosCmdOut_7", "__JointVelCmdOut_1",
    "__JointVelCmdOut_2", "__JointVelCmdOut_3", "__JointVelCmdOut_4", "__JointVelCmdOut_5",
    "__JointVelCmdOut_6", "__JointVelCmdOut_7", "__CartPosToolWobjCmdOut_1", "__CartPosToolWobjCmdOut_2",
    "__CartPosToolWobjCmdOut_3", "__CartPosToolWobjCmdOut_4", "__CartPosToolWobjCmdOut_5",
    "__CartPosToolWobjCmdOut_6", "__CartVelToolWobjCmdOut_1", "__CartVelToolWobjCmdOut_2",
    "__CartVelToolWobjCmdOut_3", "__CartVelToolWobjCmdOut_4", "__CartVelToolWobjCmdOut_5",
    "__CartVelToolWobjCmdOut_6", "__CartPosFlangeBaseCmdOut_1", "__CartPosFlangeBaseCmdOut_2",
    "__CartPosFlangeBaseCmdOut_3", "__CartPosFlangeBaseCmdOut_4", "__CartPosFlangeBaseCmdOut_5",
    "__CartPosFlangeBaseCmdOut_6", "__CartVelFlangeBaseCmdOut_1", "__CartVelFlangeBaseCmdOut_2",
    "__CartVelFlangeBaseCmdOut_3", "__CartVelFlangeBaseCmdOut_4", "__CartVelFlangeBaseCmdOut_5",
    "__CartVelFlangeBaseCmdOut_6", "__S2CSafetyStateOut__", "__S2CRobotStateOut__",
    "__S2CSyncMoveStateOut__", "__C2SSafetyStateOut__", "__C2SRobotStateOut__", "__C2SSyncMoveStateOut__",
};

// Linear search for an exact, case-sensitive match. Taking the table by reference to an array of
// kCount entries makes the compiler reject a table of another size.
int findName(const char* const (&names)[SyncRegisters::kCount], std::string_view name) {
    for (int i = 0; i < SyncRegisters::kCount; ++i) {
        if (name == names[i]) return i;
    }
    return -1;
}

constexpr int kServerRole = 0;
constexpr int kClientRole = 1;

}  // namespace

SyncRegisters& SyncRegisters::process() {
    static SyncRegisters block;
    return block;
}

const char* SyncRegisters::inName(int index) { return inRange(index) ? kInNames[index] : nullptr; }
const char* SyncRegisters::outName(int index) { return inRange(index) ? kOutNames[index] : nullptr; }
int SyncRegisters::findIn(std::string_view name) { return findName(kInNames, name); }
int SyncRegisters::findOut(std::string_view name) { return findName(kOutNames, name); }

// Copies the bit pattern instead of converting the number: 1.0f is stored as 0x3F800000, not as 1.
void SyncRegisters::setFloat(int index, float value) {
    std::uint32_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    setWord(index, word);
}

// An index out of range gives word 0, whose bit pattern is 0.0f.
float SyncRegisters::getFloat(int index) const {
    const std::uint32_t word = getWord(index);
    float value = 0.0f;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// Relaxed order is enough because the store promises nothing about other cells; a reader gets a
// whole word but no consistent group.
void SyncRegisters::setWord(int index, std::uint32_t word) {
    if (inRange(index)) words_[static_cast<std::size_t>(index)].store(word, std::memory_order_relaxed);
}

std::uint32_t SyncRegisters::getWord(int index) const {
    return inRange(index) ? words_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed) : 0u;
}

void SyncRegisters::deliver(int index, std::uint32_t word) {
    if (!inRange(index)) return;
    // The word goes in before the flag. The release store below pairs with the acquire load in
    // received(), so a reader that sees the flag finds this word or a newer one. In the opposite
    // order it could see the flag and still read the old word.
    words_[static_cast<std::size_t>(index)].store(word, std::memory_order_relaxed);
    received_[static_cast<std::size_t>(index)].store(1, std::memory_order_release);
}

bool SyncRegisters::received(int index) const {
    return inRange(index) && received_[static_cast<std::size_t>(index)].load(std::memory_order_acquire) != 0;
}

// Lowers the flag only; the last delivered word stays readable.
void SyncRegisters::clearReceived(int index) {
    if (inRange(index)) received_[static_cast<std::size_t>(index)].store(0, std::memory_order_release);
}

void SyncRegisters::publishOwnState(int role, std::uint32_t safetyState, std::uint32_t robotState,
                                    std::uint32_t step) {
    int first = -1;
    if (role == kServerRole) first = kS2CSafetyState;
    if (role == kClientRole) first = kC2SSafetyState;
    if (first < 0) return;
    // Relies on the three states of a side having adjacent indexes: role 1 starts at 41 and fills
    // 41, 42 and 43.
    setWord(first, safetyState);
    setWord(first + 1, robotState);
    setWord(first + 2, step);
}

void SyncRegisters::clear() {
    for (std::size_t i = 0; i < static_cast<std::size_t>(kCount); ++i) {
        words_[i].store(0, std::memory_order_relaxed);
        received_[i].store(0, std::memory_order_relaxed);
    }
    // Stored last with release order, so a thread that reads this zero through deliveredFrames()
    // also sees the cells cleared.
    frames_.store(0, std::memory_order_release);
}

}  // namespace rc::control
