#pragma once
// Geometry of an external-axis scheme from points the robot's tool centre
// point recorded while the scheme's axes moved one at a time: for each axis a
// frame whose z axis is the axis of motion, the scheme's base frame and one
// modified-DH row per axis. A scheme is a linear track or a positioner of
// rotary axes, installed either independently (it moves the workpiece) or in
// series (it carries the robot).
//
// Units: points and axis origins in metres, rotary axis positions in
// radians, DH rows [a (m), alpha (deg), d (m), theta (deg)].
//
// Ownership and threading: one object per calibration task, used only on the
// thread that runs the task; no shared state, no locks. All storage is fixed
// size. Not called from the real-time cycles. Raises no error records and
// throws nothing: the calling task turns a non-zero status into its own
// error. The caller runs init before every execute.
#include <array>

#include "mbl/Frame.h"
#include "mbl/Matrix.h"
#include "tpl/segment/EAxisSchemeParams.h"

namespace v {
namespace rtl {

class EAxisCalibrate {
public:
    // Axis slots of the results and rows of the point table.
    static constexpr int kAxisSlots = 10;
    // Axes of a scheme: 1 to kMaxAxes.
    static constexpr int kMaxAxes = 9;
    // Axes an independent positioner can have: three points per axis fill
    // nine columns of a row, and the common normals need up to eight pairs.
    static constexpr int kMaxIndependentPositionerAxes = 8;
    // Shortest move of the recorded point while a linear axis moves (m).
    static constexpr double kMinLinearMove = 0.1;
    // Smallest turn of a rotary axis between recorded points (rad and deg).
    static constexpr double kMinTurn = 0.5235987755982988;
    static constexpr double kMinTurnDeg = 30.0;

    // Status of execute and of the four methods' errorCode.
    enum ErrorCode : int {
        EAXIS_CALIB_OK = 0,
        // Axis count outside 1 to kMaxAxes, a serial positioner of more than
        // one axis, or an independent positioner of more than
        // kMaxIndependentPositionerAxes.
        EAXIS_CALIB_DOF = 1,
        // A linear axis moved the recorded point by less than kMinLinearMove.
        EAXIS_CALIB_SHORT_MOVE = 2,
        // A rotary axis turned by less than kMinTurn between recorded points.
        EAXIS_CALIB_SMALL_TURN = 3,
        // Consecutive axes (nearly) parallel, a result that is not a finite
        // number, or a scheme type that is neither linear nor positioner.
        EAXIS_CALIB_FAILED = 4,
    };

    // One axis in the measuring frame (the robot base frame the points were
    // recorded in): the frame's axes, z along the axis of motion, and its
    // origin (m).
    struct AxisVectors {
        v::mbl::Vector3 x;
        v::mbl::Vector3 y;
        v::mbl::Vector3 z;
        v::mbl::Vector3 origin;
    };

    // Linear track: row r is the r-th recorded point, x, y, z in columns 0-2.
    // Positioner: row i belongs to axis i; columns 0-2, 3-5 and 6-8 hold
    // x, y, z of its points 1, 2 and 3.
    using PointTable = v::mbl::Matrix10;
    // Row = axis, column = recorded point.
    using AxisPositionTable = v::mbl::Matrix<4, 3>;
    // [a, alpha, d, theta].
    using DhRow = v::mbl::Vector4;
    using DhRows = std::array<DhRow, kAxisSlots>;

    EAxisCalibrate();

    // Back to the reset state: tables zero, frames identity, positioner,
    // independent, no axes, no error.
    void init();
    // referencePose: x, y, z (m), rx, ry, rz (rad, Rz Ry Rx) of the frame the
    // base is wanted in, seen from the measuring frame. Returns 0 or the
    // error code (also kept in errorCode; a success does not clear it).
    int execute(int dof, v::tpl::EAxisSchemeInstall install, v::tpl::EAxisSchemeType type,
                v::mbl::Vector6 referencePose, AxisPositionTable axisPositions,
                PointTable points);
    void getDHResult(v::mbl::Frame& base, DhRows& rows) const;
    int getError() const;

    // Centre of the circle through three points; not a number when they are
    // collinear (to within rounding).
    static v::mbl::Vector3 getCenter(const v::mbl::Vector3& p1, const v::mbl::Vector3& p2,
                                     const v::mbl::Vector3& p3);
    // Rotation about the unit axis k by angle degrees.
    static v::mbl::Matrix3 getRotation(const v::mbl::Vector3& k, double angle);
    // Unsigned angle between u and v, 0 to 180 degrees.
    static double getDecAngle(const v::mbl::Vector3& u, const v::mbl::Vector3& v);

    // The four methods work on the fields below; 0 on success, or 1 with
    // errorCode set.
    int LinearIndependent();
    int LinearSerial();
    int PositionerIndependent();
    int PositionerSerial();

    std::array<AxisVectors, kAxisSlots> axisVectors;
    PointTable pointTable;
    int installKind = v::tpl::EAXIS_INSTALL_INDEPENDENT;
    int schemeKind = v::tpl::EAXIS_SCHEME_POSITIONER;
    v::mbl::Frame baseFrame;
    v::mbl::Frame firstAxisFrame;
    DhRows dhRows;
    v::mbl::Vector6 referencePose;
    int dof = 0;
    int errorCode = EAXIS_CALIB_OK;
    AxisPositionTable axisPositions;

private:
    int linearTrack(bool carriesRobot);
    // Sets errorCode; execute returns the code, the methods return 1.
    int fail(ErrorCode code);
    int methodFail(ErrorCode code);
    // The frame of axis slot i.
    v::mbl::Frame axisFrame(int i) const;
    // Stores firstAxisFrame and the base frame it gives in referencePose.
    void setBaseFrame(const v::mbl::Frame& first);
    // Signed angles of DH row i: alpha from z of axis i-1 to z of axis i
    // about x of axis i-1, theta from x of axis i-1 to x of axis i about z of
    // axis i (degrees).
    void signedAngles(int i, double& alpha, double& theta) const;
    bool resultsFinite() const;
};

}  // namespace rtl
}  // namespace v
