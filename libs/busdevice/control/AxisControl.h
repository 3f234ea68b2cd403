#pragma once
// The service side of a joint drive on top of its cyclic axis: the servo
// parameter list downloaded at power-on and the key parameters the control
// uses directly, single parameters, versions, monitoring codes, brake,
// current-loop and position-loop modes, absolute-encoder compensation, bus
// voltages and temperatures read through the drive's command mailbox, the
// torque band and the drive's error texts.
//
// Every mailbox service is one step of a non-blocking sequence: run = true
// performs the next step, run = false resets the sequence; done turns true
// when the sequence has finished; the result is 0 or the bus layer's error
// code (kBadStep when the sequence is in a state it does not have). A drive
// that is missing or not bound to hardware finishes every service at once
// with zero readings.
//
// Ownership: as NCAxis (the bus control creates it, it lives for the process,
// the drive is not owned). The servo parameter list is set at start-up.
// Threading: the services run on one task or mailbox thread at a time and
// share the drive's single mailbox, so a caller finishes or resets one
// sequence before starting the next; each step sleeps in the bus layer.
// getCurrent, getVoltage, getTemperature and setTorqueBand run on the arm
// cycle's thread and touch no mailbox.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "busdevice/control/NCAxis.h"

namespace v {
namespace busdevice {

class AxisControl : public NCAxis {
public:
    // One drive parameter as the joint document lists it.
    struct ServoParam {
        std::string name;
        std::int32_t id = 0;    // drive parameter number; -1 marks a free entry
        std::int32_t qfmt = 0;  // fraction bits of the parameter's fixed-point value on the drive
        float value = 0.0f;
    };

    // The configured values of the drive parameters 23, 18, 17, 10, 36, 33, 9,
    // 43, 45, 26, 95 and 24, in this order. Parameter 95 switches the
    // absolute-encoder compensation (non-zero: on) and is on by default;
    // parameter 24 is the position-loop value a position-loop change restores.
    struct ServoKeyParam {
        static constexpr std::size_t kCount = 12;
        static constexpr std::array<std::int32_t, kCount> kIds{23, 18, 17, 10, 36, 33, 9, 43, 45, 26, 95, 24};
        static constexpr std::size_t kAbsCompIndex = 10;
        static constexpr std::size_t kPositionLoopIndex = 11;

        std::array<double, kCount> value{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};

        // Position in the record of a drive parameter id, or -1.
        static int indexOf(std::int32_t id) {
            for (std::size_t i = 0; i < kCount; ++i)
                if (kIds[i] == id) return static_cast<int>(i);
            return -1;
        }
    };

    enum BrakeMode : std::int32_t {
        kBrakeEngaged = 0,   // parameter 60 = 1
        kBrakeMode1 = 1,     // parameter 60 = 0
        kBrakeReleased = 2,  // parameter 60 = 65535
    };

    enum CurrentLoopMode : std::int32_t {
        kCurrentLoopMode0 = 0,  // 0x6076 = 1
        kCurrentLoopMode1 = 1,  // any other mode: 0x6076 = 0
    };

    enum PositionControlLoop : std::int32_t {
        kPositionLoopConfigured = 0,  // any mode but 1 restores key parameter 24
        kPositionLoop1 = 1,           // parameter 24 = 0
    };

    // A step state the sequence does not have; also the bus layer's generic
    // failure, which callers print with "0x%X".
    static constexpr std::uint32_t kBadStep = 0x98110000;

    static constexpr std::size_t kMonitoringCodeCount = 15;
    static constexpr std::size_t kMonitoringValueCount = 16;
    // The longest error text with its terminator.
    static constexpr std::size_t kServoErrTextSize = 36;

    // Mailbox objects and drive parameters.
    static constexpr std::uint16_t kCommandIndex = 0x2020;  // request (write)
    static constexpr std::uint16_t kReplyIndex = 0x2030;    // reply (read)
    static constexpr std::uint16_t kCurrentLoopIndex = 0x6076;
    static constexpr std::uint16_t kAbsCompIndex = 0x7010;
    static constexpr std::uint8_t kAbsCompFlashSubIndex = 0x0B;
    static constexpr std::uint32_t kAbsCompFlashCommand = 2063;
    static constexpr std::int32_t kParamApply = 2;
    static constexpr std::int32_t kParamPositionLoop = 24;
    static constexpr std::int32_t kParamBrake = 60;
    static constexpr std::int32_t kParamMonitorValue = 62;
    static constexpr std::int32_t kParamMonitorSelect = 63;
    static constexpr std::int32_t kParamTemperature = 69;
    static constexpr std::int32_t kParamBusVoltage = 74;
    static constexpr std::int32_t kParamMonitorLast = 75;
    static constexpr std::int32_t kParamAbsComp = 95;
    static constexpr std::int32_t kSelectPeakVoltage = 35;
    static constexpr std::int32_t kSelectValleyVoltage = 34;
    static constexpr std::int32_t kSixFractionBits = 6;

    AxisControl(Axis402* drive, double const& cycleTime);

    // Torque band of the drive in N m at the joint, every cycle.
    virtual void setTorqueBand(double& lower, double& upper) = 0;
    virtual void setServoParamList(std::vector<ServoParam> const& list);
    virtual void setServoKeyParams(ServoKeyParam const& key);
    virtual ServoKeyParam getServoKeyParams() const;
    // Writes the whole list, then makes the drive apply it.
    virtual int servoParamListDownload(bool run, bool& done);
    // Three bytes: major, minor, patch.
    virtual int getServoVersion(bool run, unsigned char* version, bool& done);
    // kMonitoringValueCount doubles.
    virtual int getServoMonitoringCode(bool run, double* values, bool& done);
    virtual int setBrakeMode(bool run, BrakeMode mode, bool& done);
    // run = false leaves done as it is.
    virtual int currentLoopControl(bool run, CurrentLoopMode mode, bool& done);
    virtual int setAbsCompMode(bool run, bool on, bool& done) = 0;
    virtual int setPositionControlLoop(bool run, PositionControlLoop loop, bool& done) = 0;
    // text holds at least kServoErrTextSize characters.
    virtual void getServoErrMsg(char* text);
    virtual int getTemperatureBySdo(bool run, double& t, bool& done);
    virtual int getPeakVoltageBySdo(bool run, double& v, bool& done);
    virtual int getValleyVoltageBySdo(bool run, double& v, bool& done);
    virtual int getCurrentVoltageBySdo(bool run, double& v, bool& done);
    virtual int servoSingleParamDownload(bool run, int const& id, int const& qfmt, double value, bool& done);
    virtual int servoSingleParamUpload(bool run, int const& id, int const& qfmt, double& value, bool& done);
    virtual int setAbsCompParam(bool run, unsigned char const& index, float const& value, bool& done) = 0;
    virtual int writeAbsCompParamFlash(bool run, bool& done) = 0;

    // Text of drive error n (the highest set bit of the error code plus
    // one, 1 to 32); empty for any other n.
    static const char* servoErrorText(int n);
    // The mailbox value word that writes value with qfmt fraction bits.
    static std::uint32_t paramValueWord(double value, int qfmt);
    // Whether the word holds value whole: its magnitude with qfmt fraction
    // bits within the word's 16 bits (a larger one runs into the sign flag
    // and the drive takes another value).
    static bool paramValueFits(double value, int qfmt);
    // The value a mailbox reply word carries with qfmt fraction bits.
    static double paramReplyValue(std::uint32_t reply, int qfmt);

    PositionControlLoop positionControlLoop() const { return m_positionLoop; }
    // Stiffness compensation of the position set-point: 1 on, any other
    // value off (the start value 0). Set from any thread; the arm cycle
    // reads it every tick and then subtracts the joint's predicted
    // transmission twist from the position it sends.
    static constexpr int kStiffnessCompensationOn = 1;
    void setStiffnessCompensation(int on) { m_stiffnessCompensation.store(on, std::memory_order_relaxed); }
    int stiffnessCompensation() const { return m_stiffnessCompensation.load(std::memory_order_relaxed); }
    const std::vector<ServoParam>& servoParamList() const { return m_servoList; }

protected:
    // Step states of the sequences.
    enum SeqStep : int { kSeqIdle = 0, kSeq10 = 10, kSeq20 = 20, kSeq30 = 30, kSeq40 = 40, kSeq50 = 50,
                         kSeq60 = 60, kSeq70 = 70, kSeqDone = 99 };

    // The joint drives' readings from the process data.
    double driveCurrent() const;
    double driveVoltage() const;
    double driveTemperature();

    // One SDO step of a working state: polls the transfer; once it is done,
    // resets the drive's transfer and moves state to next. Returns the step
    // result.
    int sdoWrite(int& state, int next, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value);
    int sdoRead(int& state, int next, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value);
    void resetSdo();
    // The first lines of a sequence step. skipUnbound: an unbound drive is
    // done at once when run (true: nothing more to do). stopped: a step
    // called without run goes back to idle, resets the transfers the
    // sequence uses and clears done (true: nothing more to do). badStep: a
    // state the sequence does not have.
    bool skipUnbound(bool run, bool& done);
    bool stopped(int& state, bool run, bool& done, void (AxisControl::*reset)());
    static int badStep(bool& done);
    // Arms a sequence on its first run call: resets the transfer, clears done.
    void arm(int& state, bool& done);
    // The same for a sequence that nests single-parameter transfers, which
    // are reset too.
    void armNested(int& state, bool& done);
    // A nested single-parameter write or read inside a working state.
    int nestedDownload(int& state, int next, int id, int qfmt, double value);
    int nestedUpload(int& state, int next, int id, int qfmt, double& value);
    // The same, telling through finished that the parameter is through.
    int nestedDownload(bool& finished, int id, int qfmt, double value);
    int nestedUpload(bool& finished, int id, int qfmt, double& value);
    // Resets the single-parameter write and read that sequences nest.
    void resetSingleParam();
    // What a writing-only sequence does after its parameter write.
    enum class AfterWrite { kFinish, kApply };
    // A writing-only sequence: state 10 writes parameter id, then (kApply)
    // state 20 makes the drive apply it, then done.
    int paramWriteSequence(int& state, bool run, int id, int qfmt, double value, bool& done,
                           AfterWrite after = AfterWrite::kFinish);
    // A sequence of one raw SDO write: state 10 writes value to
    // index:subIndex, then done. An unbound drive is done at once.
    int sdoWriteSequence(int& state, bool run, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value,
                         bool& done);

    // The torque-band word for this cycle; false when nothing is written.
    bool torqueBandWord(double lower, double upper, std::uint32_t& word);

    std::vector<ServoParam> m_servoList;
    ServoKeyParam m_keyParams;
    std::array<std::int32_t, kMonitoringCodeCount> m_monitoringCodes{23, 24, 25, 26, 27, 28, 29, 30,
                                                                     31, 32, 21, 11, 33, 17, 3};
    std::array<double, kMonitoringValueCount> m_monitoringValues{};
    std::array<std::uint8_t, 3> m_version{};

    int m_stVersion = kSeqIdle;
    int m_stMonitoring = kSeqIdle;
    int m_stDownload = kSeqIdle;
    int m_stUpload = kSeqIdle;
    int m_stList = kSeqIdle;
    int m_stBrake = kSeqIdle;
    int m_stPeakVoltage = kSeqIdle;
    int m_stValleyVoltage = kSeqIdle;
    int m_stCurrentLoop = kSeqIdle;
    int m_stLoopOrAbsMode = kSeqIdle;  // position loop and abs-comp mode share it
    int m_stAbsParam = kSeqIdle;
    int m_stFlash = kSeqIdle;
    int m_monitoringIndex = 0;
    int m_listIndex = 0;

    double m_lowerBand = 0.0;  // per mille
    double m_upperBand = 0.0;
    mbl::Filter m_lowerBandFilter;
    mbl::Filter m_upperBandFilter;
    PositionControlLoop m_positionLoop = kPositionLoopConfigured;
    std::atomic<int> m_stiffnessCompensation{0};

private:
    int paramDownloadStep(bool run, int id, int qfmt, double value, bool& done);
    int paramUploadStep(bool run, int id, int qfmt, double& value, bool& done);
    int selectorRead(int& state, bool run, int selector, double& v, bool& done);
};

}  // namespace busdevice
}  // namespace v
