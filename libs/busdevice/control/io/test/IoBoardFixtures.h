#pragma once
// Fixtures for the I/O and tool board controls:
// - the variable tables of the boards (BoardRows.h), for the name-map and ENI
//   layouts of BoardLayout.h, and put/take of one variable's bits in a
//   layout's images;
// - MailboxStack: the board's mailbox on the simulated EtherCAT stack
//   (ClockedMailboxStack.h).
// Nothing here runs in the controller.
#include <cstdint>
#include <string>
#include <vector>

#include "busdevice/control/test/ClockedMailboxStack.h"
#include "busdevice/image/test/BoardLayout.h"
#include "busdevice/image/test/BoardRows.h"

namespace iotest {

using boardtest::Kind;
using boardtest::Layout;
using boardtest::Row;

using boardtest::fiveInOneInputs;
using boardtest::fiveInOneOutputs;
using boardtest::fiveInOneRows;
using boardtest::kReduceSafetyInputs;
using boardtest::legacyRows;
using boardtest::reduceRows;
using boardtest::toolRows;

inline const boardtest::Var& varOf(const Layout& l, const std::string& item) {
    for (const boardtest::Var& v : l.vars)
        if (v.item == item) return v;
    ADD_FAILURE() << "no variable " << item;
    return l.vars.front();
}

// Packs the low bits of value into the input image as the board would.
inline void put(Layout& l, const std::string& item, std::uint64_t value) {
    const boardtest::Var& v = varOf(l, item);
    boardtest::pack(v.output ? l.out : l.in, v.bitOffset, boardtest::bitsOf(v.kind), value);
}

// The raw bits of one variable as they stand in its image.
inline std::uint64_t take(const Layout& l, const std::string& item) {
    const boardtest::Var& v = varOf(l, item);
    return boardtest::unpack(v.output ? l.out : l.in, v.bitOffset, boardtest::bitsOf(v.kind));
}

// The board's mailbox; the slave is named "board".
class MailboxStack : public bustest::ClockedMailboxStack {
public:
    explicit MailboxStack(bool silent = false, std::uint32_t timerPeriodUs = kTimerPeriodUs)
        : ClockedMailboxStack("board", silent, timerPeriodUs) {}
};

}  // namespace iotest
