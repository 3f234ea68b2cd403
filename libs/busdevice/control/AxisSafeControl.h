#pragma once
// Control of an arm joint on the newer servo drive with safety functions
// (device type 9): the joint-drive services of AxisControl plus the drive's
// absolute-encoder compensation (switch, parameters, flash) and its
// position-loop variant, each written through the mailbox and applied.
//
// Ownership and threading: as AxisControl. The drive belongs to the master's
// slave list; the torque-band word is stored straight into the drive object
// and goes out with its next output data. The abs-comp switch and the
// position loop share one sequence state: finish or reset one before the
// other.
#include "busdevice/control/AxisControl.h"
#include "busdevice/image/AxisSafe.h"

namespace v {
namespace busdevice {

class AxisSafeControl : public AxisControl {
public:
    // axis may be null (simulated joint).
    AxisSafeControl(AxisSafe* axis, double const& cycleTime);

    // Per mille of rated current, volts, degrees C (the model temperature).
    double getCurrent() const override { return driveCurrent(); }
    double getVoltage() const override { return driveVoltage(); }
    double getTemperature() override { return driveTemperature(); }

    void setTorqueBand(double& lower, double& upper) override;
    int setAbsCompMode(bool run, bool on, bool& done) override;
    int setPositionControlLoop(bool run, PositionControlLoop loop, bool& done) override;
    // Compensation parameter index (CoE sub-index) as the raw 32 bits of value.
    int setAbsCompParam(bool run, unsigned char const& index, float const& value, bool& done) override;
    int writeAbsCompParamFlash(bool run, bool& done) override;

private:
    // Writes parameter id = value, then makes the drive apply it.
    int writeAndApply(bool run, int id, double value, bool& done);

    AxisSafe* m_axis;
};

}  // namespace busdevice
}  // namespace v
