#include "busdevice/control/AxisControlOld.h"

namespace v {
namespace busdevice {

AxisControlOld::AxisControlOld(Axis* axis, double const& cycleTime) : AxisControl(axis, cycleTime), m_axis(axis) {}

void AxisControlOld::setTorqueBand(double& lower, double& upper) {
    std::uint32_t word = 0;
    if (torqueBandWord(lower, upper, word)) m_axis->setTorqueBandPdo(word);
}

int AxisControlOld::setAbsCompMode(bool, bool on, bool& done) {
    m_keyParams.value[ServoKeyParam::kAbsCompIndex] = on ? 1.0 : 0.0;
    done = true;
    return 0;
}

int AxisControlOld::setPositionControlLoop(bool, PositionControlLoop, bool& done) {
    done = true;
    return 0;
}

int AxisControlOld::setAbsCompParam(bool run, unsigned char const&, float const&, bool& done) {
    done = run;
    return 0;
}

int AxisControlOld::writeAbsCompParamFlash(bool run, bool& done) {
    done = run;
    return 0;
}

}  // namespace busdevice
}  // namespace v
