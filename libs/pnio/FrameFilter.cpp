#include "pnio/FrameFilter.h"

namespace v::pnio {

namespace {

// What a program answers for a frame it keeps: the whole frame.
constexpr std::uint32_t kKeep = 0xFFFF;

// Appends instructions; a jump names the index it goes to, and the
// builder turns that into the offset from the next instruction.
class Program {
public:
    std::size_t at() const { return filter_.length; }
    void load32(std::uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void load16(std::uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offset)); }
    void jumpTo(std::size_t to) { add(BPF_STMT(BPF_JMP | BPF_JA, static_cast<std::uint32_t>(to - at() - 1))); }
    // To `yes` when the accumulator is k, else to `no`.
    void ifEqual(std::uint32_t k, std::size_t yes, std::size_t no) { branch(BPF_JEQ, k, yes, no); }
    void ifAtLeast(std::uint32_t k, std::size_t yes, std::size_t no) { branch(BPF_JGE, k, yes, no); }
    void ifAbove(std::uint32_t k, std::size_t yes, std::size_t no) { branch(BPF_JGT, k, yes, no); }
    void answer(std::uint32_t keep) { add(BPF_STMT(BPF_RET | BPF_K, keep)); }
    FrameFilter done() const { return filter_; }

private:
    void branch(std::uint16_t test, std::uint32_t k, std::size_t yes, std::size_t no) {
        const std::size_t next = at() + 1;
        add(BPF_JUMP(static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), k, static_cast<std::uint8_t>(yes - next),
                     static_cast<std::uint8_t>(no - next)));
    }
    void add(sock_filter instruction) { filter_.code[filter_.length++] = instruction; }

    FrameFilter filter_;
};

// The accumulator gets the frame id, tagged or not; frames of another
// EtherType go to `drop`. Eight instructions.
void loadFrameId(Program& p, std::size_t drop) {
    const std::size_t start = p.at();
    p.load16(12);
    p.ifEqual(kEtherTypeProfinet, start + 2, start + 4);
    p.load16(14);
    p.jumpTo(start + 8);
    p.ifEqual(kEtherTypeVlan, start + 5, drop);
    p.load16(16);
    p.ifEqual(kEtherTypeProfinet, start + 7, drop);
    p.load16(18);
}

std::uint32_t high4(const MacAddress& m) {
    return static_cast<std::uint32_t>(m[0]) << 24 | static_cast<std::uint32_t>(m[1]) << 16 |
           static_cast<std::uint32_t>(m[2]) << 8 | m[3];
}
std::uint32_t low2(const MacAddress& m) { return static_cast<std::uint32_t>(m[4]) << 8 | m[5]; }

}  // namespace

FrameFilter dcpFrames() {
    // 0-7 the frame id, 8-9 its range, 10 keep, 11 drop.
    constexpr std::size_t kKeepAt = 10;
    constexpr std::size_t kDropAt = 11;
    Program p;
    loadFrameId(p, kDropAt);
    p.ifAtLeast(kFrameIdDcpHello, p.at() + 1, kDropAt);
    p.ifAbove(kFrameIdDcpIdentifyResponse, kDropAt, kKeepAt);
    p.answer(kKeep);
    p.answer(0);
    return p.done();
}

FrameFilter arFrames(const MacAddress& own, const MacAddress& controller, std::uint16_t outputFrameId) {
    // 0-7 the addresses, 8-15 the frame id, 16-17 the AR's ids, 18 keep, 19 drop.
    constexpr std::size_t kKeepAt = 18;
    constexpr std::size_t kDropAt = 19;
    Program p;
    p.load32(0);
    p.ifEqual(high4(own), 2, kDropAt);
    p.load16(4);
    p.ifEqual(low2(own), 4, kDropAt);
    p.load32(6);
    p.ifEqual(high4(controller), 6, kDropAt);
    p.load16(10);
    p.ifEqual(low2(controller), 8, kDropAt);
    loadFrameId(p, kDropAt);
    p.ifEqual(outputFrameId, kKeepAt, 17);
    p.ifEqual(kFrameIdAlarmLow, kKeepAt, kDropAt);
    p.answer(kKeep);
    p.answer(0);
    return p.done();
}

FrameFilter noFrames() {
    Program p;
    p.answer(0);
    return p.done();
}

}  // namespace v::pnio
