#pragma once
// The abstract base of the online speed and jog planner. It holds the storage
// that planner works on (slots for three online speed planners and three
// online vibration controls, their parameter records, the joint limits, the
// banks of transfer-function filters and the run flags of the online move),
// names the planner, drops a running move on stop and adds the operations
// the online planner needs: tool-frame jogging, the vibration-finished query
// and the inverse-kinematics step. It plans nothing itself.
//
// Ownership: the planner owns its 56 filters (built once in the constructor
// with the planner cycle time and kept for its lifetime). The objects behind
// speedPlanners and vibrationControls are created, kept and destroyed by the
// derived planner; this class only holds the pointers. The solver is never
// owned (see MoveBaseNew).
// Threading: every operation runs on the slow planning cycle's thread; no
// locks, no atomics of its own. After construction nothing allocates; the
// per-cycle operations are constant-time.
#include <memory>
#include <string>

#include "common/ArmJoints.h"
#include "rtl/planner/MoveBaseNew.h"
#include "tpl/segment/MaxJointMotion.h"
#include "tpl/segment/OnlineSpeedTo.h"

namespace rc {
namespace control {
// Input shaping of the online planner's set-points; built and owned by the
// derived planner.
class OnlineVibrationControl;
}  // namespace control
}  // namespace rc

namespace v {
namespace mbl {
class TransferFunction;
}  // namespace mbl

namespace rtl {

class OnlineMovePlanner : public MoveBaseNew {
public:
    // Number of online speed planners and of online vibration controls.
    static constexpr int kOnlineChannels = 3;
    // Per-joint differentiators (position to velocity, velocity to
    // acceleration).
    static constexpr int kJointFilters = v::common::kJointSlots;
    // Rows and columns of filterBankC and filterBankD.
    static constexpr int kBankCDSize = 3;
    // Filters in filterBankE and in filterBankF.
    static constexpr int kBankEFSize = 9;
    // Every filter the constructor builds.
    static constexpr int kFilterCount =
        2 * kJointFilters + 2 * kBankCDSize * kBankCDSize + 2 * kBankEFSize;

    // Answers whether one vibration control (never null) has finished (its
    // settling test). The vibration control is built by the derived planner, so its
    // owner registers the query once at start-up.
    using VibrationFinishedQuery = bool (*)(rc::control::OnlineVibrationControl* control);

    // Keeps `solver` (not owned); every filter gets `cycleTime` as its sample
    // period, and so does the planner.
    OnlineMovePlanner(v::kdl::RobotSolver* solver, const double& cycleTime);
    OnlineMovePlanner(const OnlineMovePlanner&) = delete;
    OnlineMovePlanner& operator=(const OnlineMovePlanner&) = delete;
    ~OnlineMovePlanner() override;

    // Plan nothing here; the derived planner overrides both. Always 0.
    int init() override;
    int excute() override;
    // Ends the online move: not active, exec state idle. The base's own
    // running flag (trajActive) is left as it is.
    void setCurTrajStop() override;

    // The online move is given in the tool frame.
    virtual void setMoveInTcp(const bool& inTcp);
    // true when all three vibration controls report finished, asked in
    // order 0, 1, 2 and stopping at the first that has not. A missing
    // control or no registered query counts as not finished (never as a
    // finished move).
    virtual bool getVibrationStatus();
    // The derived planner's inverse-kinematics step.
    virtual void inverseKinematice() = 0;

    // Process-wide query used by getVibrationStatus (null: none registered
    // yet; getVibrationStatus then answers false).
    static void setVibrationFinishedQuery(VibrationFinishedQuery query);

    std::string plannerName;

    v::tpl::OnlineSpeedTo* speedPlanners[kOnlineChannels] = {};
    rc::control::OnlineVibrationControl* vibrationControls[kOnlineChannels] = {};
    v::tpl::OnlineSpeedTo::OnlineSpeedToParam speedParams[kOnlineChannels];
    v::tpl::MaxJointMotion maxJointMotion;

    // Time since the running online move started, s.
    double moveElapsed = 0.0;
    // Duration taken from the accepted move's motion input (axis 0), s;
    // compared with moveElapsed only when above 0.
    double moveDuration = 0.0;
    // Package id current when the move was accepted.
    int movePackageId = 0;
    bool moveInTcp = false;
    // User speed ratio taken when the move was accepted.
    double moveSpeedScale = 0.0;
    // A move is running; the derived planner's cycle does nothing while false.
    bool moveActive = false;
    // Set when a move is accepted, cleared by the derived planner's cycle.
    bool moveStarting = false;

    std::unique_ptr<v::mbl::TransferFunction> jointVelDiff[kJointFilters];
    std::unique_ptr<v::mbl::TransferFunction> jointAccDiff[kJointFilters];
    std::unique_ptr<v::mbl::TransferFunction> filterBankC[kBankCDSize][kBankCDSize];
    std::unique_ptr<v::mbl::TransferFunction> filterBankD[kBankCDSize][kBankCDSize];
    std::unique_ptr<v::mbl::TransferFunction> filterBankE[kBankEFSize];
    std::unique_ptr<v::mbl::TransferFunction> filterBankF[kBankEFSize];
};

}  // namespace rtl
}  // namespace v
