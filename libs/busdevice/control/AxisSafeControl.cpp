#include "busdevice/control/AxisSafeControl.h"

#include <cstring>

namespace v {
namespace busdevice {

AxisSafeControl::AxisSafeControl(AxisSafe* axis, double const& cycleTime)
    : AxisControl(axis, cycleTime), m_axis(axis) {}

void AxisSafeControl::setTorqueBand(double& lower, double& upper) {
    std::uint32_t word = 0;
    if (torqueBandWord(lower, upper, word)) m_axis->torqueBand = word;
}

int AxisSafeControl::writeAndApply(bool run, int id, double value, bool& done) {
    return paramWriteSequence(m_stLoopOrAbsMode, run, id, 0, value, done, AfterWrite::kApply);
}

int AxisSafeControl::setAbsCompMode(bool run, bool on, bool& done) {
    if (skipUnbound(run, done)) {
        m_keyParams.value[ServoKeyParam::kAbsCompIndex] = on ? 1.0 : 0.0;
        return 0;
    }
    const int r = writeAndApply(run, kParamAbsComp, on ? 1.0 : 0.0, done);
    if (r == 0 && done) m_keyParams.value[ServoKeyParam::kAbsCompIndex] = on ? 1.0 : 0.0;
    return r;
}

int AxisSafeControl::setPositionControlLoop(bool run, PositionControlLoop loop, bool& done) {
    if (skipUnbound(run, done)) return 0;
    const double value = loop == kPositionLoop1 ? 0.0 : m_keyParams.value[ServoKeyParam::kPositionLoopIndex];
    const int r = writeAndApply(run, kParamPositionLoop, value, done);
    if (r == 0 && done) m_positionLoop = loop;
    return r;
}

int AxisSafeControl::setAbsCompParam(bool run, unsigned char const& index, float const& value, bool& done) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return sdoWriteSequence(m_stAbsParam, run, kAbsCompIndex, index, bits, done);
}

int AxisSafeControl::writeAbsCompParamFlash(bool run, bool& done) {
    return sdoWriteSequence(m_stFlash, run, kAbsCompIndex, kAbsCompFlashSubIndex, kAbsCompFlashCommand, done);
}

}  // namespace busdevice
}  // namespace v
