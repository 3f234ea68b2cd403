/*
 * Runs one server cycle under gtest in simulated time, between a fake PLC and a fake robot side.
 * Each step moves the time on, has the PLC build a telegram and lets the cycle answer into a
 * buffer that outlives the step. The cycle calls the robot side through its links, and the alarm
 * log sends its transactions to the same object, so an error that raises a transaction shows up as
 * a change of the fake's state. Tests set the PLC's fields before a step and afterwards read the
 * buffer, the cycle's data and the recorded calls.
 */
#pragma once
// A PLC stand-in and a command side stand-in around one server cycle, in
// simulated time: every step the PLC writes its telegram, the cycle
// answers into the persistent send buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PlcTelegram.h"
#include "control/channels/srci/ServerCycle.h"
#include "control/channels/srci/TelegramStates.h"

namespace srci::test {

namespace ACR = SRCITypes::ACR;

struct RecordingManager : api::ISrciManager {
    mutable std::vector<api::LogMessage> written;
    void writeLogs(const api::LogMessage& message, api::Layer) const override { written.push_back(message); }
};

// The robot-interface machine as the server's owner runs it, and a command
// side that finishes every new command at once, answering its CMD bytes
// behind a 4-byte header (id, state DONE, 0, 0).
struct FakeServerSide : ServerCycleLinks {
    std::uint8_t ri = 0;
    std::vector<std::uint8_t> transactions;
    int fastStopsServed = 0;
    int snapshots = 0;
    int resets = 0;
    int restores = 0;
    std::vector<double> overrides;
    LinkResult overrideResult{LinkResult::Status::Done, 0};
    LinkResult resetResult{LinkResult::Status::Done, 0};
    std::array<float, 6> joints{};

    std::uint8_t riState() const override { return ri; }
    std::uint16_t serverState(std::uint8_t t) override {
        transactions.push_back(t);
        // A transaction that does not fit the current state leaves next at 255: RI_INITIALIZE in
        // state 71, for example, moves ri to 255 and still returns 0.
        std::uint8_t next = 255;
        if (t == Transaction::RI_ERROR) next = 0;
        else if (t == Transaction::RI_INITIALIZE && ri == 0) next = 71;
        else if (t == Transaction::RI_SYNCHRONIZED && ri == 71) next = 72;
        else if (t == Transaction::RI_NOT_SYNCHRONIZED && ri == 72) next = 71;
        // No transaction but RI_ERROR leads out of 255; the others get 0x8C06 and leave ri as it
        // is.
        if (ri == 255 && t != Transaction::RI_ERROR) return 0x8C06;
        ri = next;
        return 0;
    }
    void robotTaskManager(ServerData& data, SequencePayload& responses) override {
        for (std::uint16_t id = 1; id <= ACR::kMaxCmdId; ++id) {
            ACR::ACREntries& e = data.acr[id];
            // Only a command in CREATED is answered, and it leaves that state at once, so the next
            // step does not answer it a second time.
            if (e.cmdActive.state != ACR::CREATED) continue;
            e.cmdActive.state = ACR::BUFFER_TAKEN;
            e.state = ACR::DONE;
            std::vector<std::uint8_t> rsp{static_cast<std::uint8_t>(id), ACR::DONE, 0, 0};
            // Echoes the command from byte 4 up to position, which must therefore be at least 4. A
            // 6-byte command gives a 6-byte response: four header bytes and two echoed ones.
            rsp.insert(rsp.end(), e.cmdActive.data.begin() + 4, e.cmdActive.data.begin() + e.cmdActive.position);
            responses.createRspMove(static_cast<std::uint8_t>(id), rsp.data(), static_cast<std::uint16_t>(rsp.size()));
        }
        while (data.pendingFastStops > 0) {
            --data.pendingFastStops;
            ++fastStopsServed;
        }
        data.sc.statusBits = {0x01, 0x00, 0x00};
        data.sc.speedOverride = static_cast<std::uint16_t>(data.speedOverride * 100);
        data.positions.shortJoint.joints = joints;
    }
    void restoreCommandSide() override {
        // Sets the state directly, so a restore leaves no entry in transactions.
        ++restores;
        ri = 0;
    }
    LinkResult setSpeedOverride(double percent) override {
        overrides.push_back(percent);
        return overrideResult;
    }
    LinkResult initiateReset() override {
        ++resets;
        return resetResult;
    }
    void provideInterpreterStates(const ServerData&) override { ++snapshots; }
};

// The PLC's side of the telegram.
struct Plc {
    std::uint8_t version = 0x20;
    std::uint8_t lifesign = 0;
    std::uint8_t fastStop = 0;
    std::uint16_t lengthCS = 256;
    std::uint16_t lengthSC = 256;
    std::uint8_t control = 0;
    std::uint8_t axes = 0;
    std::uint16_t numberCS = 0;
    std::uint16_t numberSC = 0;
    Timestamp time{13000, 0};
    bool advanceLifesign = true;
    bool consistent = true;
    Telegram body{};  // bytes 18.. as the test sets them

    // Copies body and lays the header over bytes 0 to 17, so anything a test puts there is lost.
    // Each call also moves the lifesign on unless advanceLifesign is off.
    Telegram telegram() {
        // The lifesign has four bits and shares its byte with the fast stop counter, so 15 is
        // followed by 0.
        if (advanceLifesign) lifesign = static_cast<std::uint8_t>((lifesign + 1) & 0x0F);
        Telegram t = body;
        t[0] = version;
        t[1] = static_cast<std::uint8_t>((fastStop << 4) | lifesign);
        putU16(t, 2, lengthCS);
        putU16(t, 4, lengthSC);
        t[6] = static_cast<std::uint8_t>((axes << 4) | control);
        t[7] = 0;
        putU16(t, 8, numberCS);
        putU16(t, 10, numberSC);
        putU16(t, 12, static_cast<std::uint16_t>(time.days));
        // The milliseconds go out as two 16-bit words, high word first: 3723004 is 0x0038CEFC and
        // becomes 0x0038 and 0xCEFC.
        putU16(t, 14, static_cast<std::uint16_t>(time.milliseconds >> 16));
        putU16(t, 16, static_cast<std::uint16_t>(time.milliseconds & 0xFFFF));
        // The last byte of the announced length repeats the lifesign. Flipping its four bits gives
        // a value that can never match, and the range check keeps the write inside the array.
        if (lengthCS >= 1 && lengthCS <= kTelegramBytes) {
            t[lengthCS - 1] = consistent ? lifesign : static_cast<std::uint8_t>(lifesign ^ 0x0F);
        }
        return t;
    }
    // A sequence area's header and payload at offset.
    void sequence(std::size_t offset, std::uint16_t counter, const std::vector<std::uint8_t>& payload) {
        // Writes into body, so the area is sent again with every later step until a test changes
        // it. Bytes left by a longer earlier payload stay behind the new one.
        putU16(body, offset, counter);
        putU16(body, offset + 2, static_cast<std::uint16_t>(payload.size()));
        std::copy(payload.begin(), payload.end(), body.begin() + offset + 4);
    }
};

struct ServerCycleFixture : ::testing::Test {
    // Order matters: log calls back into side, and cycle is built from log and side, so both must
    // exist first and are destroyed after it.
    RecordingManager manager;
    FakeServerSide side;
    AlarmLog log{&manager, [this](std::uint8_t t) { side.serverState(t); }};
    std::unique_ptr<ServerCycle> cycle = std::make_unique<ServerCycle>(log, side);
    Plc plc;
    Telegram out{};
    // The system time starts at the same day 13000 as the PLC's time, so the two clocks begin
    // without an offset. Only this one moves with the steps; the PLC's time stays where the test
    // puts it.
    CycleTime now{std::chrono::steady_clock::time_point{} + std::chrono::hours(1),
                  from_plc_time(Timestamp{13000, 0})};

    ServerCycleFixture() { log.setLogLevel(1); }

    void step(std::chrono::milliseconds dt = std::chrono::milliseconds(10)) {
        now.steady += dt;
        now.system += dt;
        // Built once per step, because building it again would move the lifesign a second time.
        const Telegram in = plc.telegram();
        cycle->step(in, out, now);
    }
    std::uint8_t telState() const { return cycle->data().sc.telState; }
    // Two steps: the server offers initialisation, the PLC initialises.
    void initialise() {
        plc.control = 0;
        step();
        // INITIALIZE is sent in exactly one telegram; the 0 set afterwards goes out with the
        // test's own next step.
        plc.control = TelControl::INITIALIZE;
        step();
        plc.control = 0;
        log.setLogLevel(1);
    }
    bool wrote(const std::string& text) const {
        return std::any_of(manager.written.begin(), manager.written.end(),
                           [&](const api::LogMessage& m) { return m.text == text; });
    }
    int countWritten(const std::string& text) const {
        return static_cast<int>(std::count_if(manager.written.begin(), manager.written.end(),
                                              [&](const api::LogMessage& m) { return m.text == text; }));
    }
};

}  // namespace srci::test
