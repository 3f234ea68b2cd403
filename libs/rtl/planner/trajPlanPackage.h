#pragma once
// One move as the motion controller's parsers build it from a move task and
// hand it to a planner (setCurTrajInfo): path, per-axis motion inputs, blend
// request and the external-axis schemes, in millimetres and degrees.
//
// Ownership: a value record; apart from the scheme-name strings it owns no
// memory. It is large (22 way-point tables of 500 doubles), so it lives
// inside long-lived objects (the controller, the planners) and is never
// built on a per-cycle path. No threading of its own: the slow planning
// cycle fills it and hands it over on its own thread.
#include <cstdint>

#include "mbl/Matrix.h"
#include "rtl/planner/ConveyInputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/BlendInputParams.h"
#include "tpl/segment/EAxisSchemeParams.h"
#include "tpl/segment/VeloScaleInputParams.h"

namespace v {
namespace rtl {

constexpr int kPackageSchemes = 3;
constexpr int kPackageOnlineSchemes = 9;

class trajPlanPackage {
public:
    // Tables and settings zero, blend level 1, speed scales 1.0, motion
    // inputs with the 0.004 s cycle, scheme names empty, id 0 (parsers add 1
    // before every hand-over, so a planner that has taken nothing yet still
    // takes the first parsed move).
    trajPlanPackage() = default;
    trajPlanPackage(const trajPlanPackage&) = default;
    trajPlanPackage& operator=(const trajPlanPackage&) = default;

    // Way-point writers for the parsers: the value in m and rad goes into
    // column `column` (0 .. 499) converted to mm and deg. A column, count,
    // scheme or axis out of range writes nothing and returns false.
    // Cartesian point: x, y, z, rx, ry, rz into rows 0 to 5.
    bool setCartesianPoint(int column, const v::mbl::Vector6& pose);
    // Joint point: the first `count` (at most 10) joints into rows 0 up.
    bool setJointPoint(int column, const double* joints, int count);
    // External axis `axis` of scheme `scheme`, converted by its axis type
    // (0 linear, any other rotary).
    bool setEAxisPoint(int column, int scheme, int axis, double value, int axisType);

    // The readers back, mm and deg to m and rad; false (out untouched) when
    // out of range.
    bool getCartesianPoint(int column, v::mbl::Vector6& pose) const;
    bool getJointPoint(int column, double* joints, int count) const;
    bool getEAxisPoint(int column, int scheme, int axis, int axisType, double& value) const;

    int32_t id = 0;
    v::tpl::PathInputParams path_params;
    // axis_count: 6 for joint-space moves, 4 for Cartesian ones.
    v::tpl::MotionInputParams motion_params;
    v::tpl::BlendInputParams blend_params;
    // Left at its defaults by the parsers: the speed scale reaches the
    // planner separately every cycle.
    v::tpl::VeloScaleInputParams velo_scale_params;
    ConveyInputParams convey_params;
    // Set by the external-axis jog parser only (0 or 1: the arm follows the
    // jogged axis).
    int32_t eaxis_jog_axis = 0;
    // Configured schemes (at most kPackageSchemes).
    int32_t eaxis_scheme_count = 0;
    // Per scheme slot: this move moves that scheme.
    bool eaxis_scheme_used[kPackageSchemes] = {};
    v::tpl::EAxisSchemeParams eaxis_schemes[kPackageSchemes];
    // Schemes of the moves the online planner runs (at most kPackageOnlineSchemes).
    int32_t online_eaxis_scheme_count = 0;
    v::tpl::EAxisSchemeParams online_eaxis_schemes[kPackageOnlineSchemes];
};

}  // namespace rtl
}  // namespace v
