#pragma once
// Control of an arm joint on the older servo drive (device type 3): the
// joint-drive services of AxisControl, with the current, bus voltage and
// temperature taken from the drive's process data. This drive keeps no
// absolute-encoder compensation or position-loop objects, so those services
// finish without a transfer.
//
// Ownership and threading: as AxisControl. The drive belongs to the master's
// slave list; the torque-band word reaches it through its accessor and goes
// out with its next output data.
#include "busdevice/control/AxisControl.h"
#include "busdevice/image/Axis.h"

namespace v {
namespace busdevice {

class AxisControlOld : public AxisControl {
public:
    // axis may be null (simulated joint).
    AxisControlOld(Axis* axis, double const& cycleTime);

    // Per mille of rated current, volts, degrees C (the model temperature).
    double getCurrent() const override { return driveCurrent(); }
    double getVoltage() const override { return driveVoltage(); }
    double getTemperature() override { return driveTemperature(); }

    void setTorqueBand(double& lower, double& upper) override;
    int setAbsCompMode(bool run, bool on, bool& done) override;
    int setPositionControlLoop(bool run, PositionControlLoop loop, bool& done) override;
    int setAbsCompParam(bool run, unsigned char const& index, float const& value, bool& done) override;
    int writeAbsCompParamFlash(bool run, bool& done) override;

private:
    Axis* m_axis;
};

}  // namespace busdevice
}  // namespace v
