#pragma once
// One external-axis scheme as the motion layers see it: up to three axes with
// their motion state and limits, the scheme's chain and its mounting.
#include <cstdint>
#include <string>

#include "tpl/law/MotionInputParams.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

enum EAxisSchemeType : int32_t {
    EAXIS_SCHEME_LINEAR = 0,
    EAXIS_SCHEME_POSITIONER = 1,
};

enum EAxisSchemeInstall : int32_t {
    EAXIS_INSTALL_INDEPENDENT = 0,
    EAXIS_INSTALL_SERIAL = 1,
};

constexpr int kSchemeAxes = 3;

struct EAxisSchemeAxis {
    SingleMotionInput motion;
    // As the axis configuration gives them, in either order.
    double positionLimit[2] = {};
    // 0 linear (mm), anything else rotary (deg).
    int32_t axisType = 0;
};

class EAxisSchemeParams {
public:
    EAxisSchemeParams() = default;
    EAxisSchemeParams(const EAxisSchemeParams&) = default;
    EAxisSchemeParams& operator=(const EAxisSchemeParams&) = default;

    // Back to the constructed values; the name's storage is kept so that
    // refilling a slot in the cycle does not allocate.
    void clear();

    EAxisSchemeAxis axes[kSchemeAxes];
    // Modified DH rows a, alpha, d, theta per axis link (m, rad).
    double dh[kSchemeAxes][4] = {};
    // x, y, z (mm), rx, ry, rz (deg).
    double base[v::common::kCartesianAxes] = {};
    std::string name;
    int32_t dof = 0;
    int32_t active = 0;
    int32_t type = EAXIS_SCHEME_LINEAR;
    int32_t install = EAXIS_INSTALL_INDEPENDENT;
};

}  // namespace tpl
}  // namespace v
