#pragma once
// External axis on the EtherCAT bus (an extra CiA 402 drive such as a linear
// track or a rotary positioner): the cyclic axis of NCAxis unchanged, plus the
// axis's name and parameters and, for a linear axis, positions in length
// units converted through the screw lead. The joint-drive mailbox services
// work only on a drive of the two joint-drive families; on a plain CiA 402
// drive they refuse with kBadStep, and the drive-specific ones do nothing.
//
// Ownership: the bus control creates one per external-axis slave at start-up;
// it lives for the process and does not own its drive. The parameters come
// from the external-axis configuration document at start-up and from the
// external-axis calibration tasks.
// Threading: as AxisControl; setEAxisParam is called while the axis is not
// moving (start-up, calibration).
#include <array>
#include <cstdint>
#include <string>

#include "busdevice/control/AxisControl.h"

namespace v::busdevice {

class EAxisControl : public AxisControl {
public:
    // Field names are the keys of the external-axis configuration document.
    struct EAxisParam {
        std::int32_t type = 0;  // 0 linear (through screw_lead), 1 rotary (radians), other: no conversion
        std::int32_t mode = 0;
        double ref_velo = 1.0;
        double ref_acc = 2.0;
        double ref_jerk = 10.0;
        double max_velo = 0.25;
        double max_acc = 1.0;
        double derivedVelo = 0.0;  // derived by the axis control when applied; never stored
        std::int32_t encoder_type = 0;
        std::uint32_t encoder_resolution = 524288;  // counts per motor revolution
        double position_bias = 0.0;                 // rad
        double screw_lead = 0.01;                   // travel per motor revolution of a linear axis
        bool invert = false;
        std::array<double, 2> position_limit{-3.0, 3.0};  // lower, upper
    };

    static constexpr std::int32_t kLinear = 0;
    static constexpr std::int32_t kRotary = 1;

    // drive may be null; the name is the drive's device name.
    EAxisControl(Axis402* drive, double const& cycleTime);
    ~EAxisControl() override = default;

    // Stores the record and applies it to the axis's joint and encoder records.
    void setEAxisParam(EAxisParam const& param);
    const EAxisParam& getEAxisParam() const { return m_param; }
    const std::string& getName() const { return m_name; }

    // Length units for a linear axis, radians otherwise.
    double getPosition() override;
    double getVelocity() override;
    double getAcceleration() override;
    double getAuxiliaryPosition() override;
    double getAuxiliaryVelocity() override;
    double getAuxiliaryAcceleration() override;
    void setPosition(double p) override;
    void setVelocity(double v) override;
    void setAcceleration(double a) override;

    void setTorqueBand(double& lower, double& upper) override;
    int servoParamListDownload(bool run, bool& done) override;
    int getServoVersion(bool run, unsigned char* version, bool& done) override;
    int getServoMonitoringCode(bool run, double* values, bool& done) override;
    int setBrakeMode(bool run, BrakeMode mode, bool& done) override;
    int currentLoopControl(bool run, CurrentLoopMode mode, bool& done) override;
    int setAbsCompMode(bool run, bool on, bool& done) override;
    int setPositionControlLoop(bool run, PositionControlLoop loop, bool& done) override;
    void getServoErrMsg(char* text) override;
    int getTemperatureBySdo(bool run, double& t, bool& done) override;
    int getPeakVoltageBySdo(bool run, double& v, bool& done) override;
    int getValleyVoltageBySdo(bool run, double& v, bool& done) override;
    int getCurrentVoltageBySdo(bool run, double& v, bool& done) override;
    int servoSingleParamDownload(bool run, int const& id, int const& qfmt, double value, bool& done) override;
    int servoSingleParamUpload(bool run, int const& id, int const& qfmt, double& value, bool& done) override;
    int setAbsCompParam(bool run, unsigned char const& index, float const& value, bool& done) override;
    int writeAbsCompParamFlash(bool run, bool& done) override;

private:
    // The drive is of one of the two joint-drive families.
    bool jointDrive() const;
    // A bound drive that is not a joint drive: the mailbox services refuse.
    bool refusesServices() const;
    double toUser(double radians) const;
    double fromUser(double value) const;

    EAxisParam m_param;
    std::string m_name;
};

}  // namespace v::busdevice
