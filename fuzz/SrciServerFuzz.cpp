// libFuzzer harness of the SRCI server as a PLC reaches it: the whole
// server (telegram cycle, handshake, fragment reassembly into the command
// register, the sequence payloads, the dispatch and its handlers over the
// server's own scheduler) on a robot side that accepts every operation.
// The input's first byte picks the robot side's answers (below), the rest
// is a run of records, each [op][offset][n][n bytes]: the bytes
// are written into the PLC's telegram at offset (the telegram stays from
// record to record, as the PLC's output buffer does), then the server steps
// (op & 3) + 1 times, the clocks moving by (op >> 2) milliseconds times ten
// each step. Like a PLC, the harness counts the lifesign on and writes the
// consistency byte before each step. A server is built afresh per input.
// A finding: a sanitizer report or an exception out of a step.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/channels/srci/SRCI.h"

namespace {

using namespace srci;
using api::SrciFunctionResult;

// The robot side answers every operation alike, as the input's first byte
// says: done, refused with a code, or busy every other call (so that
// commands get past the robot side into the rest of their handling, or
// take its refusals and waits). The arm powers on and off as asked, and a
// move reports itself buffered, active and done on three looks.
struct AcceptingRobot final : api::ISrciManager {
    std::uint8_t power = api::PowerState::Disabled;
    std::uint8_t style = 0;
    mutable unsigned calls = 0;
    mutable std::array<std::uint8_t, 256> looks{};
    SrciFunctionResult answer() const {
        ++calls;
        if (style == 1) return SrciFunctionResult::error(0x8C03);
        if (style == 2 && calls % 2 == 0) return SrciFunctionResult::busy();
        return SrciFunctionResult::done();
    }
    api::MoveCommandStateResult getMoveCmdState(std::uint16_t id) const override {
        api::MoveCommandStateResult r;
        std::uint8_t& n = looks[id & 0xFF];
        r.valid = 1;
        r.state = n == 0 ? api::MoveCommandState::Buffered
                         : n == 1 ? api::MoveCommandState::Active : api::MoveCommandState::Done;
        if (n < 2) ++n;
        r.progress = 50.0 * n;
        return r;
    }
    bool isFrameAvailable(std::uint8_t frame) const override { return frame < 4; }
    bool isToolAvailable(std::uint8_t tool) const override { return tool < 4; }
    bool isLoadAvailable(std::uint8_t load) const override { return load < 4; }
    SrciFunctionResult setDefaultDynamicsData(const api::SrciFunctionParameters&, const api::DynamicsData&) override {
        return answer();
    }
    SrciFunctionResult getDefaultDynamicsData(api::DynamicsData&) const override { return answer(); }
    SrciFunctionResult setReferenceDynamicsData(const api::SrciFunctionParameters&,
                                                const api::DynamicsData&) override {
        return answer();
    }
    SrciFunctionResult getReferenceDynamicsData(api::DynamicsData&) const override {
        return answer();
    }
    SrciFunctionResult getSoftwareLimits(api::SoftLimitsData&) const override { return answer(); }
    SrciFunctionResult getWorkingHours(api::WorkingHours& hours) const override {
        hours = {1000, 20};
        return answer();
    }
    SrciFunctionResult getActualPosition(std::uint8_t, std::uint8_t, api::PositionData&) const override {
        return answer();
    }
    SrciFunctionResult resetMessages() override { return answer(); }
    SrciFunctionResult setSpeedOverride(double) const override { return answer(); }
    SrciFunctionResult initiateEnable() override {
        power = api::PowerState::Enabled;
        return answer();
    }
    SrciFunctionResult initiateDisable() override {
        power = api::PowerState::Disabled;
        return answer();
    }
    SrciFunctionResult getPowerState(api::PowerState& state) const override {
        state.state = power;
        return SrciFunctionResult::done();
    }
    SrciFunctionResult initiateContinue() override { return answer(); }
    SrciFunctionResult initiateInterrupt() override { return answer(); }
    SrciFunctionResult initiateClearPathPlanner() override { return answer(); }
    SrciFunctionResult initiateMoveJoints(const api::JointPosition&, std::uint8_t,
                                          const api::MotionParameters&) const override {
        return answer();
    }
    SrciFunctionResult initiateMoveJoints(const api::CartesianPosition&, std::uint8_t, std::uint8_t,
                                          const api::MotionParameters&) const override {
        return answer();
    }
    SrciFunctionResult initiateMoveLinear(const api::CartesianPosition&, std::uint8_t, std::uint8_t,
                                          const api::MotionParameters&) const override {
        return answer();
    }
    SrciFunctionResult initiateReset() override { return answer(); }
    void writeLogs(const api::LogMessage&, api::Layer) const override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const api::SrciConfiguration configuration = api::robotConfiguration();
    if (size == 0) return 0;
    AcceptingRobot robot;
    robot.style = data[0] % 3;
    auto server = std::make_unique<SRCI>(robot, configuration);
    server->installScheduler();
    Telegram in{};
    Telegram out{};
    CycleTime now{std::chrono::steady_clock::time_point{} + std::chrono::hours(1),
                  from_plc_time(Timestamp{13000, 0})};
    std::uint8_t lifesign = 0;
    std::size_t at = 1;
    while (at + 3 <= size) {
        const std::uint8_t op = data[at];
        const std::size_t offset = data[at + 1];
        const std::size_t n = data[at + 2];
        at += 3;
        for (std::size_t k = 0; k < n && at < size; ++k, ++at) {
            if (offset + k < in.size()) in[offset + k] = data[at];
        }
        const auto dt = std::chrono::milliseconds(10 * (op >> 2));
        for (int s = 0; s <= (op & 3); ++s) {
            lifesign = static_cast<std::uint8_t>((lifesign + 1) & 0x0F);
            in[1] = static_cast<std::uint8_t>((in[1] & 0xF0) | lifesign);
            const std::size_t length = (std::size_t{in[2]} << 8) | in[3];
            if (length >= 1 && length <= in.size()) in[length - 1] = lifesign;
            now.steady += dt;
            now.system += dt;
            server->step(in, out, now);
        }
    }
    return 0;
}
