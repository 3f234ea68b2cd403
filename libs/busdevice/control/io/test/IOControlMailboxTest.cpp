// The I/O-board controls' configuration by mailbox on the simulated stack:
// object sequences, values, defaults without a board, failures and the
// transfer time limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "IoBoardFixtures.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "busdevice/control/io/IOControlOld.h"
#include "busdevice/control/io/IOControlReduce.h"
#include "busdevice/ethercat/EcStackTypes.h"

using namespace v::busdevice;
using Access = iotest::MailboxStack::Access;
using Writes = std::vector<Access>;

namespace {

// The 5-in-1 and reduced controls keep their settings under this one index and tell them apart by
// sub-index. The legacy control tested further down does the opposite: one index per setting, with
// sub-index 0.
constexpr std::uint16_t kObj = 0x8000;

// A control whose power-signal pause records how many downloads had been
// requested when it came, instead of sleeping.
template <class Control>
class Fast : public Control {
public:
    using Control::Control;
    // Not owned. The fixture sets it after construction; while it is null, a pause is recorded as
    // 0.
    const iotest::MailboxStack* mailbox = nullptr;
    // One entry per pause, so the size gives the number of pauses and each value gives their place
    // among the writes. It keeps growing until a test clears it.
    std::vector<std::size_t> pausesAfterWrites;

protected:
    // Reads the number of requests at the moment of the call. An entry of 1 therefore means that
    // the signal value had gone out and the write that ends the pulse had not.
    void pulsePause() override { pausesAfterWrites.push_back(mailbox ? mailbox->writes.size() : 0); }
};

// Neighbouring settings get different values, so two swapped objects show up as a mismatch. The
// numbers follow the 5-in-1 sub-indices, which lets sampleDownload build most of its list in a
// loop.
IOControl::ConfigParameters sampleConfig() {
    IOControl::ConfigParameters p;
    p.rs485_baud_rate.value = 115200;
    p.can_baud_rate.value = 500000;
    p.mot_enc_per_rotata = 2500;
    p.analog_input_channel1_mode = static_cast<IOControl::AnalogIOMode>(1);
    p.analog_input_channel2_mode = static_cast<IOControl::AnalogIOMode>(2);
    p.analog_output_channel1_mode = static_cast<IOControl::AnalogIOMode>(3);
    p.analog_output_channel2_mode = static_cast<IOControl::AnalogIOMode>(4);
    // From here to restart_time each value is 100 plus its 5-in-1 sub-index: 108 belongs to
    // sub-index 8 and 119 to sub-index 19. A new field or a changed value in this run must keep
    // that rule, or sampleDownload no longer matches.
    p.over_voltage_48v = 108;
    p.under_voltage_48v = 109;
    p.over_current_48v = 110;
    p.over_voltage_24v = 111;
    p.under_voltage_24v = 112;
    p.over_current_24v = 113;
    p.over_temperature = 114;
    p.res_over_heat = 115;
    p.consecutive_failure_cnt = 116;
    p.test_mode = 117;
    p.delay_time = 118;
    p.restart_time = 119;
    p.can_data_mode = static_cast<IOControl::CANDataMode>(7);
    // These three differ from the defaults (plain, 10 and 50), so a test can tell a kept setting
    // from a reset one.
    p.digital_outputs_pulse_mode[0] = IOControl::kPulseOutput;
    p.digital_outputs_pulse_freq = 20;
    p.digital_outputs_duty_cycle = 30;
    return p;
}

// The 5-in-1 download of sampleConfig, worked out from the object table:
// sub-indices 1 to 19, then 21, then the complete flag on 20.
Writes sampleDownload() {
    Writes w = {{kObj, 1, 115200}, {kObj, 2, 500000}, {kObj, 3, 2500}, {kObj, 4, 1},
                {kObj, 5, 2},      {kObj, 6, 3},      {kObj, 7, 4}};
    // Relies on the numbering in sampleConfig: sub-index 8 gives 108, the 48 V over-voltage, and
    // sub-index 19 gives 119, the restart time.
    for (std::uint8_t sub = 8; sub <= 19; ++sub) w.push_back({kObj, sub, 100u + sub});
    // The CAN data mode goes before the lower-numbered flag, because the flag may only follow once
    // all settings are on the board. That makes 21 writes in total.
    w.push_back({kObj, 21, 7});
    w.push_back({kObj, 20, 1});
    return w;
}

// Both controls talk to the same simulated mailbox, so their requests land in one list and a test
// has to clear it before looking at a single call. Mailbox and boards are declared before the
// controls, which hold pointers to the boards: they are built first and destroyed last.
class FiveInOneMailbox : public ::testing::Test {
protected:
    FiveInOneMailbox() : five(&fiveBoard), reduced(&reduceBoard) {
        // An object that is not defined makes its transfer fail, so the whole range the controls
        // use has to exist. Without a given value an object reads as 0.
        for (std::uint8_t sub = 1; sub <= 26; ++sub) mailbox.define(kObj, sub);
        // An unbound board makes the control answer with defaults and send nothing, so without
        // these two calls no test here would see traffic.
        fiveBoard.setDeviceBinding(true);
        reduceBoard.setDeviceBinding(true);
        five.mailbox = &mailbox;
        reduced.mailbox = &mailbox;
    }
    iotest::MailboxStack mailbox;
    IOBoard5in1 fiveBoard{0, "ioboard"};
    ReduceBoard reduceBoard{0, "io"};
    Fast<IOControl5in1> five;
    Fast<IOControlReduce> reduced;
};

TEST_F(FiveInOneMailbox, DownloadWritesTheConfigurationInObjectOrder) {
    // The casts give the list one element type; the two Fast types are unrelated pointers and the
    // loop could not deduce a common one.
    for (IOControl5in1Base* c : {static_cast<IOControl5in1Base*>(&five), static_cast<IOControl5in1Base*>(&reduced)}) {
        // Without this the reduced control's writes would be appended to those of the 5-in-1 and
        // the comparison would fail on length.
        mailbox.writes.clear();
        c->setIOConfigParameters(sampleConfig());
        EXPECT_EQ(c->configParametersDownload(), 0);
        // Comparing the whole list checks order and values and also that no extra object is
        // written.
        EXPECT_EQ(mailbox.writes, sampleDownload());
        EXPECT_EQ(mailbox.value(kObj, 19), 119u);
        EXPECT_EQ(mailbox.value(kObj, 25), 0u) << "pulse settings are not downloaded";
    }
}

TEST_F(FiveInOneMailbox, DownloadStopsAtTheFirstFailingObject) {
    mailbox.define(kObj, 6, 0, false);  // analog output 1 mode refused
    five.setIOConfigParameters(sampleConfig());
    // The control returns the result code as an int; the cast brings it back to the unsigned form
    // of the constants.
    EXPECT_EQ(static_cast<std::uint32_t>(five.configParametersDownload()), ecresult::kSdoAbort);
    const Writes all = sampleDownload();
    // The refused request is recorded too, so six entries are expected: sub-indices 1 to 5, which
    // succeeded, and 6, which did not.
    EXPECT_EQ(mailbox.writes, Writes(all.begin(), all.begin() + 6));
    // What was written before the failure stays on the board; the download does not roll back.
    EXPECT_EQ(mailbox.value(kObj, 5), 2u);
    EXPECT_EQ(mailbox.value(kObj, 7), 0u);
    EXPECT_EQ(mailbox.value(kObj, 20), 0u) << "no complete flag";
}

TEST_F(FiveInOneMailbox, UploadReadsTheBoardIntoTheRecord) {
    // The position in the table is the sub-index, so entry 0 is only filler. Entries 8 to 19 are
    // 200 plus the sub-index, and 24 to 26 hold the pulse modes, frequency and duty cycle.
    const std::uint32_t board[27] = {0,   19200, 250000, 1024, 1,   0,   2,   1,      208,
                                     209, 210,   211,    212,  213, 214, 215, 216,    217,
                                     218, 219,   0,      3,    0,   0,   0x8001, 77, 33};
    for (std::uint8_t sub = 1; sub <= 26; ++sub) mailbox.define(kObj, sub, board[sub]);
    struct Case {
        const char* name;
        IOControl5in1Base* control;
        bool readsPulse;
    };
    // The reduced control succeeds without taking over the pulse settings: its record shows plain
    // outputs, 10 and 50 although the board holds 0x8001, 77 and 33.
    const Case cases[] = {{"5-in-1", &five, true}, {"reduced", &reduced, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.control->configParametersUpload(), 0);
        const IOControl::ConfigParameters& p = k.control->config_params;
        EXPECT_EQ(p.rs485_baud_rate.value, 19200u);
        EXPECT_EQ(p.can_baud_rate.value, 250000u);
        EXPECT_EQ(p.mot_enc_per_rotata, 1024);
        EXPECT_EQ(p.analog_input_channel1_mode, 1);
        EXPECT_EQ(p.analog_input_channel2_mode, 0);
        EXPECT_EQ(p.analog_output_channel1_mode, 2);
        EXPECT_EQ(p.analog_output_channel2_mode, 1);
        EXPECT_EQ(p.over_voltage_48v, 208);
        EXPECT_EQ(p.over_current_24v, 213);
        EXPECT_EQ(p.restart_time, 219);
        EXPECT_EQ(p.can_data_mode, 3);
        EXPECT_EQ(p.digital_outputs_pulse_mode[0], k.readsPulse ? IOControl::kPulseOutput : IOControl::kPlainOutput);
        // Bit n stands for output n, so 0x8001 sets outputs 0 and 15. Checking both ends and
        // output 1 catches a reversed or shifted mask.
        EXPECT_EQ(p.digital_outputs_pulse_mode[15], k.readsPulse ? IOControl::kPulseOutput : IOControl::kPlainOutput);
        EXPECT_EQ(p.digital_outputs_pulse_mode[1], IOControl::kPlainOutput);
        EXPECT_EQ(p.digital_outputs_pulse_freq, k.readsPulse ? 77 : 10);
        EXPECT_EQ(p.digital_outputs_duty_cycle, k.readsPulse ? 33 : 50);
    }
}

TEST_F(FiveInOneMailbox, PulseModesTravelAsOneBitPerOutput) {
    IOControl::DigitalOutputPulseMode modes[16] = {};
    modes[0] = IOControl::kPulseOutput;
    // Only kPulseOutput sets a bit. If any non-zero mode counted, the mask would be 0x000D instead
    // of 0x0009.
    modes[2] = static_cast<IOControl::DigitalOutputPulseMode>(2);  // not a pulse mode
    modes[3] = IOControl::kPulseOutput;
    EXPECT_EQ(five.setDigitalOutputsPulseMode(modes), 0);
    // Outputs 0 and 3 give 1 + 8 = 0x0009, sent as a single write for all sixteen outputs.
    EXPECT_EQ(mailbox.writes, (Writes{{kObj, 24, 0x0009}}));

    mailbox.define(kObj, 24, 0x8001);
    // The array still holds the modes set above, so outputs 2 and 3 must be overwritten with
    // plain: the getter has to fill all 16 entries, not just those whose bit is set.
    EXPECT_EQ(five.getDigitalOutputsPulseMode(modes), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(modes[i], (i == 0 || i == 15) ? IOControl::kPulseOutput : IOControl::kPlainOutput) << i;
}

TEST_F(FiveInOneMailbox, VersionsUnpackMajorMinorPatch) {
    struct Case {
        const char* name;
        std::uint32_t word;
        // The widest part is the 7-bit minor number, at most 127, which still fits a signed char.
        char major, minor, patch;
    };
    // bits 11-15, 4-10, 0-3, by hand: 0x1234 = 00010 0100011 0100.
    const Case cases[] = {{"0x1234", 0x1234, 2, 35, 4}, {"0x0823", 0x0823, 1, 2, 3}, {"all ones", 0xFFFF, 31, 127, 15}};
    // The second word worked out: 0x0823 = 00001 0000010 0011, which is 1, 2 and 3. All ones shows
    // that each part is masked to its own width.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Both version objects get the same word, so the software and the hardware getter must
        // unpack it alike.
        mailbox.define(kObj, 22, k.word);
        mailbox.define(kObj, 23, k.word);
        // No expected part is 9, so an element the getter leaves unwritten fails the check.
        char sw[3] = {9, 9, 9};
        char hw[3] = {9, 9, 9};
        EXPECT_EQ(five.getSoftwareVersion(sw), 0);
        EXPECT_EQ(reduced.getHardwareVersion(hw), 0);
        for (const char* v : {sw, hw}) {
            EXPECT_EQ(v[0], k.major);
            EXPECT_EQ(v[1], k.minor);
            EXPECT_EQ(v[2], k.patch);
        }
    }
}

TEST_F(FiveInOneMailbox, PowerSignalIsAPulseOnSubIndexThirteen) {
    // Sub-index 13 is also the 24 V over-current threshold: after the pulse
    // the configured threshold is back on the board, unless it would read as
    // a signal itself.
    struct Case {
        const char* name;
        std::function<int()> signal;
        std::uint16_t threshold;
        Writes writes;
    };
    // A pulse is the signal value (1 on, 2 off) followed by 0. A third write restores the
    // threshold, as with 350, but is left out for 0, which is already there, and for 1 and 2. The
    // value 3 is the smallest that is restored.
    const Case cases[] = {
        {"power on", [&] { return five.setPowerOnSignal(); }, 0, {{kObj, 13, 1}, {kObj, 13, 0}}},
        {"power off", [&] { return five.setPowerOffSignal(); }, 0, {{kObj, 13, 2}, {kObj, 13, 0}}},
        {"power on keeps the threshold", [&] { return five.setPowerOnSignal(); }, 350,
         {{kObj, 13, 1}, {kObj, 13, 0}, {kObj, 13, 350}}},
        {"power off keeps the threshold", [&] { return five.setPowerOffSignal(); }, 3,
         {{kObj, 13, 2}, {kObj, 13, 0}, {kObj, 13, 3}}},
        {"threshold 1 would switch on", [&] { return five.setPowerOffSignal(); }, 1, {{kObj, 13, 2}, {kObj, 13, 0}}},
        {"threshold 2 would switch off", [&] { return five.setPowerOnSignal(); }, 2, {{kObj, 13, 1}, {kObj, 13, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new record for each case, so the threshold under test is the only setting that differs
        // from the defaults.
        IOControl::ConfigParameters config;
        config.over_current_24v = k.threshold;
        five.setIOConfigParameters(config);
        mailbox.writes.clear();
        five.pausesAfterWrites.clear();
        EXPECT_EQ(k.signal(), 0);
        EXPECT_EQ(mailbox.writes, k.writes);
        EXPECT_EQ(five.pausesAfterWrites, std::vector<std::size_t>{1}) << "the pause comes between the first writes";
    }

    mailbox.writes.clear();
    five.pausesAfterWrites.clear();
    mailbox.define(kObj, 13, 0, false);
    // The first write is refused, so the call returns at once, with neither the pause nor the
    // write of 0.
    EXPECT_EQ(static_cast<std::uint32_t>(five.setPowerOnSignal()), ecresult::kSdoAbort);
    EXPECT_EQ(mailbox.writes, (Writes{{kObj, 13, 1}}));
    EXPECT_TRUE(five.pausesAfterWrites.empty()) << "a failed signal is not held";

    // The reduced board has no power signal.
    mailbox.writes.clear();
    // Sub-index 13 is still refused and the mailbox is shared, so any attempt to signal would show
    // up as an error or a recorded write. Success here means that nothing was done.
    EXPECT_EQ(reduced.setPowerOnSignal(), 0);
    EXPECT_EQ(reduced.setPowerOffSignal(), 0);
    EXPECT_TRUE(mailbox.writes.empty());
    EXPECT_TRUE(reduced.pausesAfterWrites.empty());
}

TEST_F(FiveInOneMailbox, BoardObjectsHaveTheirSubIndex) {
    struct Case {
        const char* name;
        std::function<int()> call;
        Access write;
    };
    // Each setter must produce exactly one write. The cases are split between the two controls,
    // and 0xFFFF checks that a large 16-bit value is widened without sign extension.
    const Case cases[] = {
        {"analog input 1 mode", [&] { return five.setAnalogInputChannel1Mode(IOControl::AnalogIOMode(5)); }, {kObj, 4, 5}},
        {"analog output 2 mode", [&] { return five.setAnalogOutputChannel2Mode(IOControl::AnalogIOMode(3)); }, {kObj, 7, 3}},
        {"48 V over-current", [&] { return five.set48VOverCurrent(480); }, {kObj, 10, 480}},
        {"24 V under-voltage", [&] { return five.set24VUnderVoltage(190); }, {kObj, 12, 190}},
        {"over-heat", [&] { return reduced.setResOverHeat(90); }, {kObj, 15, 90}},
        {"restart time", [&] { return reduced.setRestartTime(0xFFFF); }, {kObj, 19, 0xFFFF}},
        {"complete flag", [&] { return five.setParameterDownloadCompleteFlag(); }, {kObj, 20, 1}},
        {"CAN data mode", [&] { return five.setCANDataMode(IOControl::CANDataMode(2)); }, {kObj, 21, 2}},
        {"pulse frequency", [&] { return five.setDigitalOutputsPulseFreq(100); }, {kObj, 25, 100}},
        {"duty cycle", [&] { return five.setDigitalOutputsDutyCycle(75); }, {kObj, 26, 75}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        mailbox.writes.clear();
        EXPECT_EQ(k.call(), 0);
        EXPECT_EQ(mailbox.writes, Writes{k.write});
    }
    // A 16-bit parameter keeps the low 16 bits of the board's word.
    mailbox.define(kObj, 13, 0x0001FFFE);
    unsigned short v = 0;
    // The dropped upper bits are not an error: 0x0001FFFE is read as 0xFFFE and the call still
    // returns 0.
    EXPECT_EQ(five.get24VOverCurrent(v), 0);
    EXPECT_EQ(v, 0xFFFE);
}

TEST_F(FiveInOneMailbox, TheFiveInOneBoardHasNoRs232Port) {
    EcSlave::BaudRate rate{38400};
    // Both calls report success without any transfer, so a caller cannot tell from the result that
    // the port is absent. The getter leaves the caller's rate as it was.
    EXPECT_EQ(five.setRS232BaudRate(rate), 0);
    EXPECT_EQ(five.getRS232BaudRate(rate), 0);
    EXPECT_EQ(rate.value, 38400u);
    EXPECT_TRUE(mailbox.writes.empty());
    EXPECT_TRUE(mailbox.reads.empty());
}

TEST(IOControlMailboxFailure, AMissingObjectFailsTheUploadAndKeepsTheValue) {
    iotest::MailboxStack mailbox;
    mailbox.define(kObj, 1, 4800);  // no CAN bit-rate object on this board
    IOBoard5in1 board(0, "ioboard");
    board.setDeviceBinding(true);
    IOControl5in1 control(&board);
    EcSlave::BaudRate rate{1234};
    // A missing object gives a different code from a refused one, which ends in kSdoAbort. The
    // output value is written only after a successful read.
    EXPECT_EQ(static_cast<std::uint32_t>(control.getCANBaudRate(rate)), ecresult::kGenericError);
    EXPECT_EQ(rate.value, 1234u);

    // A marker for a setting that comes after the CAN bit rate in the sequence. The upload stops
    // at the first failure and leaves a mixed record: earlier settings from the board, later ones
    // unchanged.
    control.config_params.mot_enc_per_rotata = 42;
    EXPECT_EQ(static_cast<std::uint32_t>(control.configParametersUpload()), ecresult::kGenericError);
    EXPECT_EQ(control.config_params.rs485_baud_rate.value, 4800u) << "read before the failure";
    EXPECT_EQ(control.config_params.mot_enc_per_rotata, 42) << "not reached";
}

TEST(IOControlMailboxFailure, ASilentBoardEndsWithTheTransferTimeLimit) {
    // Each clock tick is 100 ms of bus time: the 10 s limit passes in about a
    // hundred ticks.
    iotest::MailboxStack mailbox(true, 100000);
    // The object exists, so the error below comes from the missing answer and not from a missing
    // object.
    mailbox.define(kObj, 1);
    IOBoard5in1 board(0, "ioboard");
    board.setDeviceBinding(true);
    IOControl5in1 control(&board);
    EXPECT_EQ(static_cast<std::uint32_t>(control.configParametersDownload()), ecresult::kTimeout);
    // The request is recorded when it is made, so the unanswered write counts as one.
    EXPECT_EQ(mailbox.writes.size(), 1u) << "the sequence stops at its first object";
}

// ---- legacy board ----

class LegacyMailbox : public ::testing::Test {
protected:
    // Defines sub-index 0 of ten indices except 0x8005. A control that tried to use that one would
    // fail with the missing-object error.
    LegacyMailbox() : control(&board) {
        for (std::uint16_t index = 0x8000; index <= 0x8009; ++index)
            if (index != 0x8005) mailbox.define(index, 0);
        board.setDeviceBinding(true);
    }
    iotest::MailboxStack mailbox;
    IOBoard board{0, "ioboard"};
    IOControlOld control;
};

TEST_F(LegacyMailbox, DownloadWritesFourObjects) {
    control.setIOConfigParameters(sampleConfig());
    EXPECT_EQ(control.configParametersDownload(), 0);
    // Only the two bit rates, the encoder pulses and the CAN data mode are sent, with no complete
    // flag at the end. The RS232 rate and pulse settings have objects of their own but are not
    // part of the download.
    EXPECT_EQ(mailbox.writes, (Writes{{0x8000, 0, 115200}, {0x8001, 0, 500000}, {0x8003, 0, 2500}, {0x8006, 0, 7}}));
}

TEST_F(LegacyMailbox, UploadClearsWhatTheBoardHasNoObjectFor) {
    mailbox.define(0x8000, 0, 57600);
    mailbox.define(0x8001, 0, 125000);
    mailbox.define(0x8003, 0, 4096);
    mailbox.define(0x8006, 0, 1);
    mailbox.define(0x8007, 0, 0x0002);
    mailbox.define(0x8008, 0, 12);
    mailbox.define(0x8009, 0, 40);
    // Fills the record with non-zero values first, so the zeros expected below prove that the
    // upload cleared them.
    control.setIOConfigParameters(sampleConfig());
    EXPECT_EQ(control.configParametersUpload(), 0);
    const IOControl::ConfigParameters& p = control.config_params;
    EXPECT_EQ(p.rs485_baud_rate.value, 57600u);
    EXPECT_EQ(p.can_baud_rate.value, 125000u);
    EXPECT_EQ(p.mot_enc_per_rotata, 4096);
    EXPECT_EQ(p.can_data_mode, 1);
    EXPECT_EQ(p.digital_outputs_pulse_mode[0], IOControl::kPlainOutput);
    // The board's mask 0x0002 has only bit 1 set, so output 1 pulses and output 0, which
    // sampleConfig had set to pulse, goes back to plain.
    EXPECT_EQ(p.digital_outputs_pulse_mode[1], IOControl::kPulseOutput);
    EXPECT_EQ(p.digital_outputs_pulse_freq, 12);
    EXPECT_EQ(p.digital_outputs_duty_cycle, 40);
    // The analog modes and thresholds go from 3, 108 and 119 to 0: after a successful upload the
    // record holds nothing the board did not report.
    EXPECT_EQ(p.analog_output_channel1_mode, 0);
    EXPECT_EQ(p.over_voltage_48v, 0);
    EXPECT_EQ(p.restart_time, 0);
}

TEST_F(LegacyMailbox, EachSettingHasItsOwnObject) {
    struct Case {
        const char* name;
        std::function<int()> call;
        Access write;
    };
    EcSlave::BaudRate rate{38400};
    // Only element 0 is set and the rest are zero, which gives the mask 1 expected in the pulse
    // modes case.
    IOControl::DigitalOutputPulseMode modes[16] = {IOControl::kPulseOutput};
    const Case cases[] = {
        {"RS485 bit rate", [&] { return control.setRS485BaudRate(rate); }, {0x8000, 0, 38400}},
        {"CAN bit rate", [&] { return control.setCANBaudRate(rate); }, {0x8001, 0, 38400}},
        {"RS232 bit rate", [&] { return control.setRS232BaudRate(rate); }, {0x8002, 0, 38400}},
        {"encoder pulses", [&] { return control.setMotEncPerRotata(2048); }, {0x8003, 0, 2048}},
        {"CAN data mode", [&] { return control.setCANDataMode(IOControl::CANDataMode(1)); }, {0x8006, 0, 1}},
        {"pulse modes", [&] { return control.setDigitalOutputsPulseMode(modes); }, {0x8007, 0, 1}},
        {"pulse frequency", [&] { return control.setDigitalOutputsPulseFreq(15); }, {0x8008, 0, 15}},
        {"duty cycle", [&] { return control.setDigitalOutputsDutyCycle(60); }, {0x8009, 0, 60}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        mailbox.writes.clear();
        EXPECT_EQ(k.call(), 0);
        EXPECT_EQ(mailbox.writes, Writes{k.write});
    }
}

TEST_F(LegacyMailbox, VersionsAndTheMissingPowerSignal) {
    mailbox.define(0x8004, 0, 0x1234);
    char sw[3] = {};
    EXPECT_EQ(control.getSoftwareVersion(sw), 0);
    EXPECT_EQ(sw[0], 2);
    EXPECT_EQ(sw[1], 35);
    EXPECT_EQ(sw[2], 4);
    // The software version has just been read; without clearing, that read would break the check
    // for no traffic at the end.
    mailbox.reads.clear();
    mailbox.writes.clear();
    char hw[3] = {7, 7, 7};
    EXPECT_EQ(control.getHardwareVersion(hw), 0);
    // The OR is 0 only if all three parts are 0, so the filled-in 7s must have been overwritten
    // even though no object was read.
    EXPECT_EQ(hw[0] | hw[1] | hw[2], 0);
    EXPECT_EQ(control.setPowerOnSignal(), 0);
    EXPECT_EQ(control.setPowerOffSignal(), 0);
    EXPECT_TRUE(mailbox.reads.empty());
    EXPECT_TRUE(mailbox.writes.empty());
}

// ---- without a board ----

TEST(IOControlWithoutBoard, MailboxReportsDefaultsWithoutTraffic) {
    // No board is bound to this stack; it is here so that any transfer the controls started would
    // be recorded.
    iotest::MailboxStack mailbox;
    IOBoard5in1 fiveBoard(0, "ioboard");  // simulated: never bound
    IOBoard legacyBoard(0, "ioboard");
    ReduceBoard reduceBoard(0, "io");
    IOControl5in1 five(&fiveBoard);
    IOControlOld legacy(&legacyBoard);
    IOControlReduce reduced(&reduceBoard);
    // A control without any board must behave like one whose board is not bound.
    IOControl5in1 none(nullptr);
    struct Case {
        const char* name;
        IOControl* control;
    };
    const Case cases[] = {{"5-in-1", &five}, {"legacy", &legacy}, {"reduced", &reduced}, {"no board", &none}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A reference into the control's own record, so assigning to it below sets the
        // configuration the control works with.
        IOControl::ConfigParameters& p = k.control->config_params;
        // Non-default values, so that the checks show the upload resetting the record and not just
        // leaving it alone.
        p = sampleConfig();
        EXPECT_EQ(k.control->configParametersUpload(), 0);
        // Both bit rates fall back to 9600, not to 0 like most of the other settings.
        EXPECT_EQ(p.rs485_baud_rate.value, 9600u);
        EXPECT_EQ(p.can_baud_rate.value, 9600u);
        EXPECT_EQ(p.mot_enc_per_rotata, 0);
        EXPECT_EQ(p.analog_input_channel1_mode, 0);
        EXPECT_EQ(p.over_voltage_48v, 0);
        EXPECT_EQ(p.restart_time, 0);
        EXPECT_EQ(p.can_data_mode, 0);
        // The reduced control's upload does not take pulse settings from a board, so no reset of
        // them is expected here.
        if (k.control != &reduced) {
            EXPECT_EQ(p.digital_outputs_pulse_mode[0], IOControl::kPlainOutput);
            EXPECT_EQ(p.digital_outputs_pulse_freq, 10);
            EXPECT_EQ(p.digital_outputs_duty_cycle, 50);
        }
        p = sampleConfig();
        EXPECT_EQ(k.control->configParametersDownload(), 0);
        EXPECT_EQ(k.control->setPowerOnSignal(), 0);
        char version[3] = {1, 1, 1};
        EXPECT_EQ(k.control->getSoftwareVersion(version), 0);
        EXPECT_EQ(version[0] | version[1] | version[2], 0);
        unsigned short freq = 0;
        EXPECT_EQ(k.control->getDigitalOutputsPulseFreq(freq), 0);
        // Holds for all four controls, the reduced one included: the getter itself supplies the
        // default 10, whatever the record contains (20 at this point).
        EXPECT_EQ(freq, 10);
    }
    // Checked once after the loop, so it covers every call of all four controls.
    EXPECT_TRUE(mailbox.writes.empty());
    EXPECT_TRUE(mailbox.reads.empty());
}

TEST(IOControlWithoutBoard, HandedOverConfigurationIsKeptWhole) {
    // Handing over a configuration only fills the record, so it works without a board.
    IOControl5in1 control(nullptr);
    // A newly made record already carries the values that an upload without a board reports: 9600,
    // 10 and 50.
    const IOControl::ConfigParameters fresh;
    EXPECT_EQ(fresh.rs485_baud_rate.value, 9600u);
    EXPECT_EQ(fresh.digital_outputs_pulse_freq, 10);
    EXPECT_EQ(fresh.digital_outputs_duty_cycle, 50);
    control.setIOConfigParameters(sampleConfig());
    EXPECT_EQ(control.config_params.restart_time, 119);
    EXPECT_EQ(control.config_params.digital_outputs_duty_cycle, 30);
}

}  // namespace
