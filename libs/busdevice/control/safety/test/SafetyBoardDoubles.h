#pragma once
// Stand-ins for the safety board behind a safety control:
// - BoardImage: a board object bound to "hardware" whose process-data
//   variables lie in two small byte images the test reads and writes as the
//   board would;
// - ReduceImage: the same for the reduced controller's board, every
//   variable one byte (or its width) wide;
// - MailboxBoard: the board's mailbox on the simulated EtherCAT stack, with
//   an object dictionary, every SDO request recorded in order, and a clock
//   thread advancing the transfers while the control blocks on them;
// - Fast<Control>: a control whose pulse pause is recorded instead of slept.
// Nothing here runs in the controller.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "busdevice/control/test/ClockedMailboxStack.h"
#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/ethercat/EcStack.h"
#include "busdevice/ethercat/TypeTemplate.h"
#include "busdevice/image/ReduceBoard.h"
#include "busdevice/image/SafetyBoard.h"
#include "busdevice/image/SafetyBoard5in1.h"
#include "busdevice/sim/SimEcStack.h"

namespace brix::test {

using v::busdevice::BusDataDriver;
using v::busdevice::DataMapBase;
using v::busdevice::ECDataMap;
using v::busdevice::EC_T_MBXTFER;
using v::busdevice::SafetyBoard;
using v::busdevice::SafetyBoard5in1;
using v::busdevice::SimEcStack;

template <class Board>
class BoardImage {
public:
    static constexpr bool kHasHome = std::is_same<Board, SafetyBoard5in1>::value;

    explicit BoardImage(bool bound = true) : board(0, "safetyboard") {
        SafetyBoard::bindShared(board, &driver, nullptr);
        if constexpr (kHasHome) {
            board.safetyHomePositionSignal.driver = &driver;
            board.safetyHomePositionSignal.name = "safetyboard.safetyHomePositionSignal";
        }
        board.setDeviceBinding(bound);
        int byte = 0;
        for (const char* v : {"safetyState", "safetyEStopIO", "safetySourceInIO", "safetyVoltageIO",
                              "safetyOutputFeedback", "safetyModeIO", "safetyStopCommand", "safetyEnableIO",
                              "safetyConfigStatus", "safetyBootStatus", "safetyPowerFeedback"})
            addInput(v, byte++, 8);
        addInput("safetyTemperature", 12, 32);
        addInput("safetyGlobalErrorCode", 16, 32);
        if (kHasHome) addInput("safetyHomePositionSignal", 20, 8);
        byte = 0;
        for (const char* v : {"safetyControl", "safetyConfigCmd", "safetyBootCmd", "robotOpModeUi"})
            addOutput(v, byte++);
    }

    // Writes an input variable as the board reports it.
    void set(const std::string& var, std::uint32_t value) {
        const Slot& s = inputs.at(var);
        std::memcpy(in + s.byte, &value, static_cast<std::size_t>(s.bits / 8));
    }
    // The last value written to an output variable.
    std::uint8_t out(const std::string& var) const { return outImage[outputs.at(var)]; }
    // Writes every output byte, as the board's image before a cycle.
    void fillOutputs(std::uint8_t value) { std::memset(outImage, value, sizeof outImage); }

    Board board;
    std::uint8_t in[32] = {};
    std::uint8_t outImage[8] = {};

private:
    struct Slot {
        int byte;
        int bits;
    };
    void addInput(const std::string& var, int byte, int bits) {
        map.insert("safetyboard." + var, byte * 8, bits, reinterpret_cast<char*>(in), false);
        inputs[var] = {byte, bits};
    }
    void addOutput(const std::string& var, int byte) {
        map.insert("safetyboard." + var, byte * 8, 8, reinterpret_cast<char*>(outImage), true);
        outputs[var] = byte;
    }

    ECDataMap map;
    BusDataDriver<DataMapBase> driver{&map};
    std::map<std::string, Slot> inputs;
    std::map<std::string, int> outputs;
};

template <class H>
struct HandleTraits;
template <class T, class Raw, bool isOutput>
struct HandleTraits<v::busdevice::TypeTemplate<T, Raw, isOutput>> {
    static constexpr int kBytes = static_cast<int>(sizeof(Raw));
    static constexpr bool kOutput = isOutput;
};

class ReduceImage {
public:
    explicit ReduceImage(bool bound = true) : board(0, "io") {
        int inByte = 0;
        int outByte = 0;
        board.forEachVariable([&](auto& handle, const char* suffix, int index) {
            using Handle = std::decay_t<decltype(handle)>;
            std::string name = std::string("io") + suffix;
            if (index != 0) name += std::to_string(index);
            handle.driver = &driver;
            handle.name = name;
            const int bytes = HandleTraits<Handle>::kBytes;
            const bool output = HandleTraits<Handle>::kOutput;
            int& at = output ? outByte : inByte;
            map.insert(name, at * 8, bytes * 8, reinterpret_cast<char*>(output ? outImage : in), output);
            (output ? outputs : inputs)[name] = at;
            at += bytes;
        });
        board.setDeviceBinding(bound);
    }
    // var: the suffix without its point, as "safetyProtect1".
    void set(const std::string& var, std::uint8_t value) { in[inputs.at("io." + var)] = value; }
    std::uint32_t out(const std::string& var, int bytes = 1) const {
        std::uint32_t v = 0;
        std::memcpy(&v, outImage + outputs.at("io." + var), static_cast<std::size_t>(bytes));
        return v;
    }

    v::busdevice::ReduceBoard board;
    std::uint8_t in[256] = {};
    std::uint8_t outImage[256] = {};

private:
    ECDataMap map;
    BusDataDriver<DataMapBase> driver{&map};
    std::map<std::string, int> inputs;
    std::map<std::string, int> outputs;
};

// The board's mailbox (ClockedMailboxStack.h); the slave is named
// "safetyboard".
class MailboxBoard : public bustest::ClockedMailboxStack {
public:
    explicit MailboxBoard(bool silent = false, std::uint32_t timerPeriodUs = kTimerPeriodUs)
        : ClockedMailboxStack("safetyboard", silent, timerPeriodUs) {}
};

// A control whose pulse pause records how many downloads had been requested
// when it came, instead of sleeping.
template <class Control>
class Fast : public Control {
public:
    using Control::Control;
    const MailboxBoard* mailbox = nullptr;
    std::vector<std::size_t> pausesAfterWrites;

protected:
    void pulsePause() override { pausesAfterWrites.push_back(mailbox ? mailbox->writes.size() : 0); }
};

}  // namespace brix::test
