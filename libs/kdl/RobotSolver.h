#pragma once
// Base of the robot solvers: tool, user and base frames, the error state,
// and conversions between the user-tool pose and the flange pose (with
// velocities and accelerations). Plain forms in mm and deg, _standard_unit
// forms in m and rad.
#include <memory>
#include <string>

#include "kdl/KdlTypes.h"
#include "kdl/SolverI.h"
#include "mbl/Frame.h"

namespace v {
namespace kdl {

class RobotSolver {
public:
    explicit RobotSolver(double const& dt);
    RobotSolver(const RobotSolver&) = delete;
    RobotSolver& operator=(const RobotSolver&) = delete;

    // tool (relative to the flange), user (relative to the world), base (relative to the world).
    void setToolAndUserFrame(const Vector6& tool, const Vector6& user, const Vector6& base);
    void setToolAndUserFrame_standard_unit(const Vector6& tool, const Vector6& user,
                                           const Vector6& base);
    Vector6 getToolCoordinate() const;
    Vector6 getUserCoordinate() const;
    Vector6 getBaseCoordinate() const;

    // The frames in force, as the poses that set them (m, rad): put back by
    // restoreFrames, the solver converts exactly as before, to the bit. The
    // read-back coordinates above go through angles and units and need not
    // give the same frames again. A solver never set holds its identity
    // frames (`given` false).
    struct FrameSet {
        bool given = false;
        Vector6 tool, user, base;
    };
    FrameSet frames() const;
    void restoreFrames(const FrameSet& set);

    virtual double psi() { return 0.0; }
    virtual int init() { return 0; }
    virtual int fk() { return 0; }
    virtual int fk_standard_unit() { return 0; }
    virtual int ik() { return 0; }
    virtual int ik_standard_unit() { return 0; }
    virtual int fkvelo() { return 0; }
    virtual int fkvelo_standard_unit() { return 0; }
    virtual int ikvelo() { return 0; }
    virtual int ikvelo_standard_unit() { return 0; }
    virtual int fkacc() { return 0; }
    virtual int fkacc_standard_unit() { return 0; }
    virtual int ikacc() { return 0; }
    virtual int ikacc_standard_unit() { return 0; }
    virtual int idy() { return 0; }
    virtual int idy_standard_unit() { return 0; }
    virtual int idyChainCurrent(const Vector6&, const Vector6&, const Vector6&, const Vector6&,
                                const Vector6&, Vector3&, double&) {
        return 0;
    }
    virtual int idyChainTorque(const Vector6&, const Vector6&, const Vector6&, const Vector6&,
                               const Vector6&, Vector3&, Vector6&) {
        return 0;
    }
    virtual int checkSingular() { return 0; }
    virtual int checkSingular_SU() { return 0; }
    virtual void setSingularityOption(bool on) { singularityOption = on; }

    virtual void userToolToFlangeWorldFrame_Euler(Vector6& pose);
    virtual void userToolToFlangeWorldFrame_Euler(Vector6& pose, Vector6& vel);
    virtual void userToolToFlangeWorldFrame_Euler(Vector6& pose, Vector6& vel, Vector6& acc);
    virtual void userToolToFlangeBaseFrame_Euler(Vector6& pose);
    virtual void userToolToFlangeBaseFrame_Euler(Vector6& pose, Vector6& vel);
    virtual void userToolToFlangeBaseFrame_Euler(Vector6& pose, Vector6& vel, Vector6& acc);
    virtual void userToolToFlangeBaseFrame_Euler_standard_unit(Vector6& pose);
    virtual void userToolToFlangeBaseFrame_Euler_standard_unit(Vector6& pose, Vector6& vel);
    virtual void userToolToFlangeBaseFrame_Euler_standard_unit(Vector6& pose, Vector6& vel,
                                                               Vector6& acc);
    virtual void flangeBaseToUserToolFrame_Euler(Vector6& pose);
    virtual void flangeBaseToUserToolFrame_Euler(Vector6& pose, Vector6& vel);
    virtual void flangeBaseToUserToolFrame_Euler(Vector6& pose, Vector6& vel, Vector6& acc);
    virtual void flangeBaseToUserToolFrame_Euler_standard_unit(Vector6& pose);
    virtual void flangeBaseToUserToolFrame_Euler_standard_unit(Vector6& pose, Vector6& vel);
    virtual void flangeBaseToUserToolFrame_Euler_standard_unit(Vector6& pose, Vector6& vel,
                                                               Vector6& acc);
    virtual void flangeWorldToUserToolFrame_Euler(Vector6& pose);
    virtual void flangeWorldToUserToolFrame_Euler(Vector6& pose, Vector6& vel);
    virtual void flangeWorldToUserToolFrame_Euler(Vector6& pose, Vector6& vel, Vector6& acc);

    virtual int getError() const { return errorCode; }
    virtual const std::string& strError() const { return errorText; }
    virtual ~RobotSolver();
    virtual int getSolverType() { return 0; }

    // Global-form conversions (angular velocity vectors), mm and deg.
    void userToolToFlangeWorldFrame(Vector6& pose);
    void userToolToFlangeWorldFrame(Vector6& pose, Vector6& vel);
    void userToolToFlangeWorldFrame(Vector6& pose, Vector6& vel, Vector6& acc);
    void flangeWorldToUserToolFrame(Vector6& pose);
    void flangeWorldToUserToolFrame(Vector6& pose, Vector6& vel);
    void flangeWorldToUserToolFrame(Vector6& pose, Vector6& vel, Vector6& acc);
    void userToolToFlangeBaseFrame(Vector6& pose);
    void userToolToFlangeBaseFrame(Vector6& pose, Vector6& vel);
    void userToolToFlangeBaseFrame(Vector6& pose, Vector6& vel, Vector6& acc);
    void flangeBaseToUserToolFrame(Vector6& pose);
    void flangeBaseToUserToolFrame(Vector6& pose, Vector6& vel);
    void flangeBaseToUserToolFrame(Vector6& pose, Vector6& vel, Vector6& acc);

    enum Direction : int { UserToolToFlangeWorld, FlangeWorldToUserTool, UserToolToFlangeBase,
                           FlangeBaseToUserTool };

    // A flange motion in the robot base frame (m, rad, RPY rates) made ready
    // for conversions: its frame and its velocity and acceleration with the
    // angular parts as vectors. An observer that shows one motion in several
    // frames prepares it once; each conversion of it then gives exactly what
    // flangeBaseToUserToolFrame_Euler_standard_unit gives for the motion.
    struct FlangeMotion {
        Vector6 pose;
        Vector6 vel;
        Vector6 acc;
        mbl::Frame frame;
    };
    void prepareFlangeMotion_standard_unit(const Vector6& pose, const Vector6& vel, const Vector6& acc,
                                           FlangeMotion& out) const;
    // The same with the pose's SolverI::pitchYaw known already (the forward
    // pass that gave the pose has it): the same frame and rates.
    void prepareFlangeMotion_standard_unit(const Vector6& pose, const Vector6& vel, const Vector6& acc,
                                           const SolverI::PitchYaw& at, FlangeMotion& out) const;
    // The prepared motion in the tool and user frames set last (m, rad, RPY rates).
    void flangeMotionToUserTool_standard_unit(const FlangeMotion& in, Vector6& pose, Vector6& vel,
                                              Vector6& acc) const;
    // The pose alone from the flange pose's frame (mbl::Frame::fromCartVector,
    // RPY type 0, m): exactly what flangeBaseToUserToolFrame_Euler_standard_unit
    // gives for that pose, for a caller that has built the frame already.
    void flangeFrameToUserTool_standard_unit(const mbl::Frame& flange, Vector6& pose) const;
    // The other way, from the user-tool pose's frame: exactly what
    // userToolToFlangeBaseFrame_Euler_standard_unit gives for that pose.
    void userToolFrameToFlange_standard_unit(const mbl::Frame& userTool, Vector6& pose) const;
    // prepareFlangeMotion_standard_unit for a caller that reads velocities
    // alone: the same frame and velocity, out.acc zero.
    void prepareFlangeVelocity_standard_unit(const Vector6& pose, const Vector6& vel, FlangeMotion& out) const;
    // The linear velocity of the TCP (m/s) for a prepared motion, the user
    // and base frames set last and a tool whose position on the flange is
    // `toolPosition` (m; its orientation does not move the TCP): exactly the
    // first three of flangeMotionToUserTool_standard_unit's velocity with such
    // a tool set, without the pose and the rates that also works out.
    Vector3 flangeMotionTcpVelocity_standard_unit(const FlangeMotion& in, const Vector3& toolPosition) const;

    // The unit changes of the mm-and-degree forms, which take a pose or rate
    // to metres and radians and their results back: positions times 0.001
    // and 1000, angles times deg2rad and rad2deg, to the bit.
    static void toStandardUnit(Vector6& v);
    static void fromStandardUnit(Vector6& v);

protected:
    // One conversion in m and rad; vel and acc may be null.
    void convert(Direction dir, bool euler, Vector6& pose, Vector6* vel, Vector6* acc) const;
    // Its two halves: the given motion's frame and global rates (vel and
    // acc are turned in place), then the motion in the other frames.
    mbl::Frame convertIn(bool euler, const Vector6& pose, Vector6* vel, Vector6* acc) const;
    // The Euler form of convertIn with vel given and the pose's pitchYaw known.
    mbl::Frame convertIn(const Vector6& pose, const SolverI::PitchYaw& at, Vector6& vel, Vector6* acc) const;
    void convertOut(Direction dir, bool euler, const mbl::Frame& in, Vector6& pose, Vector6* vel,
                    Vector6* acc) const;

    mbl::Frame toolFrame;
    mbl::Frame userFrame;
    mbl::Frame baseFrame;

    // The frames of the last two poses given for one of tool, user and base:
    // the cycles set the same few frames (one of them often zero) many times
    // a cycle, and building a frame takes six sines and cosines. A pose is
    // matched by its bits, so the frame is always the one it builds.
    struct FrameMemo {
        Vector6 pose[2];
        mbl::Frame frame[2];
        int filled = 0;
        int next = 0;  // the entry the next new pose replaces
        // The entry that holds the frame of `pose`; `refilled` tells
        // whether it was built anew (so what was derived from it is gone).
        int of(const Vector6& pose, bool& refilled);
    };
    FrameMemo toolMemo, userMemo, baseMemo;
    // The memo entries of the frames in force; -1 before the first set.
    int toolEntry = -1, userEntry = -1, baseEntry = -1;

private:
    // What the conversions multiply by besides the motion: inverses and
    // products of the frames set last, worked out when a frame is set, once
    // for each pair of memo entries, and again only when one of the pair's
    // entries is built anew. Each is the very expression a conversion would
    // evaluate, so the results keep their bits.
    // The flags tell a frame that is the identity but for the signs of its
    // zeros (unitFrame in RobotSolver.cpp): a conversion takes its product
    // with such a frame as the other factor whenever that is the product's
    // result to the bit.
    struct UserBase {
        bool valid = false;
        mbl::Frame userInverseBase;  // user^-1 * base
        mbl::Frame baseInverseUser;  // base^-1 * user
        Matrix3 userToBase;          // user^T * base, rotations
        Matrix3 baseToUser;          // base^T * user, rotations
        bool userInverseBaseUnit = false, baseInverseUserUnit = false;
    };
    struct Inverse {
        mbl::Frame inverse;
        Matrix3 transposed;  // of the rotation
        bool frameUnit = false, inverseUnit = false;  // the frame derived from, its inverse
    };
    static void derive(const mbl::Frame& user, const mbl::Frame& base, UserBase& out);
    static void derive(const mbl::Frame& frame, Inverse& out);
    UserBase pairs[2][2];  // [user entry][base entry]
    Inverse toolInverses[2], userInverses[2];
    // The set in use; the defaults stand for the identity frames of a new
    // solver, before any set.
    UserBase defaultPair;
    Inverse defaultInverse;
    const UserBase* pair = &defaultPair;
    const Inverse* toolInverse = &defaultInverse;
    const Inverse* userInverse = &defaultInverse;

protected:
    std::unique_ptr<SolverI> rateConverter;
    int errorCode;
    std::string errorText;
    double dt;
    std::string kinematicsPrefix;
    std::string dynamicsPrefix;
    bool singularityOption;
};

}  // namespace kdl
}  // namespace v
