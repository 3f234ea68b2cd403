/*
 * Runs one scalar signal through the shaper form that the stored type selects. Setting parameters
 * and shaping both switch on the same param.type, so a step reads the tables that the last
 * applyParam built for that type. The tables and the input history live in the owned shaper, while
 * the parameters and the last output are kept here.
 */
#include "rtl/blend/TrajMotionInputShaper.h"

namespace v {
namespace rtl {

TrajMotionInputShaper::TrajMotionInputShaper() : shaper(std::make_unique<TrajMotionShaper>()) {}

// A fresh shaper has all-zero tables, which would shape every input to 0;
// the copy rebuilds the tables of the copied parameters instead.
TrajMotionInputShaper::TrajMotionInputShaper(const TrajMotionInputShaper& other)
    : shaper(std::make_unique<TrajMotionShaper>()), param(other.param), output(other.output) {
    // The delay is a required out-argument, but a copy has no caller waiting for it, so it is
    // dropped.
    double unused = 0.0;
    applyParam(unused);
}

TrajMotionInputShaper& TrajMotionInputShaper::operator=(const TrajMotionInputShaper& other) {
    // Without this return a self-assignment would swap in an empty shaper and lose the running
    // history.
    if (this == &other) return *this;
    shaper = std::make_unique<TrajMotionShaper>();
    param = other.param;
    output = other.output;
    double unused = 0.0;
    applyParam(unused);
    return *this;
}

TrajMotionInputShaper::~TrajMotionInputShaper() = default;

// The parameters, the built tables and the last output stay, so getOutput still gives the old
// value until the next shaped step.
void TrajMotionInputShaper::reset() { shaper->reset(); }

bool TrajMotionInputShaper::setShaperParam(const MotionShaperParam& newParam, double& delay) {
    param = newParam;
    return applyParam(delay);
}

bool TrajMotionInputShaper::applyParam(double& delay) {
    const double* w = param.frequency;
    const double* z = param.damping;
    const double ts = param.sampleTime;
    switch (param.type) {
        case MotionShaperParam::kZvd:
            return shaper->setZvdParameter(w[0], z[0], ts, delay);
        case MotionShaperParam::kZvdDouble:
            return shaper->setZvdDouble_parameter(w[0], w[1], z[0], z[1], ts, delay);
        case MotionShaperParam::kZvDouble:
            return shaper->setZvDouble_parameter(w[0], w[1], z[0], z[1], ts, delay);
        case MotionShaperParam::kSimulZvDouble:
            return shaper->setSimulZvDouble_parameter(w[0], w[1], z[0], z[1], ts, delay);
        // The tables of an earlier type remain in the shaper, but shaping takes its own default
        // branch and does not read them.
        default:
            return true;
    }
}

double TrajMotionInputShaper::shaping(double u, double u0) {
    switch (param.type) {
        case MotionShaperParam::kZvd:
            // The history inside the shaper makes u0 matter just on the first step after it was
            // emptied.
            shaper->zvd(u, u0, output);
            return output;
        case MotionShaperParam::kZvdDouble:
            shaper->zvdDouble(u, u0, output);
            return output;
        case MotionShaperParam::kZvDouble:
            shaper->zvDouble(u, u0, output);
            return output;
        case MotionShaperParam::kSimulZvDouble:
            shaper->simulZvDouble(u, u0, output);
            return output;
        default:
            return u;
    }
}

void TrajMotionInputShaper::conditon(bool& first, bool& zero) const { shaper->condition(first, zero); }

}  // namespace rtl
}  // namespace v
