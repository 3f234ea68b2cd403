/*
 * Replaces the overridable steps of MoveControlNew with bodies that do nothing, so code that holds
 * a motion controller can run without planning a motion. The int steps report 0 and leave their
 * reference arguments unwritten, so a caller that goes on to read a plan package or a frame finds
 * its own earlier contents there. Two methods depart from this: the hang plan result is
 * overwritten with a default one, and the velocity scale is a neutral 1.0. The class adds no data
 * members, so any state lives in the base, and the steps may be called in any order.
 */
#pragma once
// The motion command controller as the arm cycle sees it, with nothing behind
// it: every step succeeds at once and changes nothing, the planners and
// solvers are absent (so the vibration shapers read as died out). A test
// derives from it and overrides only the steps whose calls it checks.
#include "control/motion/MoveControlNew.h"

namespace rc::control::cycletest {

// Methods of MoveControlNew that are not overridden here keep the base's behaviour, so the double
// is silent just for the steps listed. The override keyword makes a changed base signature fail to
// compile instead of quietly bringing the real step back.
class MoveControlDouble : public MoveControlNew {
public:
    // One slow period spans four fast ones: 0.016 / 0.004 = 4.
    static constexpr double kFastCycle = 0.004;  // s
    static constexpr double kSlowCycle = 0.016;  // s

    // The periods are static constants, so they can be passed to the base constructor, which runs
    // before this object's own part exists.
    MoveControlDouble() : MoveControlNew(nullptr, nullptr, kFastCycle, kSlowCycle) {}

    int config() override { return 0; }
    int reset() override { return 0; }
    int init(const std::shared_ptr<Task>&) override { return 0; }
    int executeSlow() override { return 0; }
    // The result stays as the caller passed it in; a test that needs a set-point has to override
    // this step and write one.
    int executeFast(PlanResult&) override { return 0; }
    int moveRecoveryInit(const std::shared_ptr<Task>&) override { return 0; }
    int moveRecoveryExecute() override { return 0; }
    void setMotionPara(const RobotMotionPara&) override {}
    int moveTaskInit(const std::shared_ptr<Task>&) override { return 0; }
    int moveTaskExecute() override { return 0; }
    int parseMoveJoint(std::shared_ptr<MovejTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveJoint2(std::shared_ptr<Movej2Task>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveJPose(std::shared_ptr<MovejPoseTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveJPose2(std::shared_ptr<MovejPose2Task>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMovel(std::shared_ptr<MovelTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveTcp(std::shared_ptr<MoveTcpTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveWobj(std::shared_ptr<MoveWobjTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveArc(std::shared_ptr<MoveArcTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveJog(std::shared_ptr<MoveJogTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveSpline(std::shared_ptr<MoveSPLineTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveTeachReplay(std::shared_ptr<MoveTeachReplayTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveTeachReplayCart(std::shared_ptr<MoveTeachReplayCartTask>, v::rtl::trajPlanPackage&) override {
        return 0;
    }
    int parseMoveSjoint(std::shared_ptr<MoveSJointTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveSpiral(std::shared_ptr<MoveSpiralTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveSplineConst(std::shared_ptr<MoveSplineConstTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveSpeed(std::shared_ptr<MoveSpeedTask>, v::rtl::trajPlanPackage&) override { return 0; }
    void parseTrajPlanLimit(v::rtl::TrajPlanLimit&) override {}
    // The flags and frames are not written, so the caller's initial values decide what it does
    // next.
    void parseMoveCoordinate(std::shared_ptr<Task>, bool&, Wobj&, bool&, Tool&, bool&) override {}
    // The first result is not copied to the second: a 0 here does not mean the output was
    // completed.
    int kinematicsCompletion(const PlanResult&, PlanResult&) override { return 0; }
    // No plan and no state behind it: the default set-point.
    void getHangPlanResult(PlanResult& out) override { out = PlanResult{}; }
    int parseMoveJEAxis(std::shared_ptr<MovejEAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveJ2EAxis(std::shared_ptr<Movej2EAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveJPoseEAxis(std::shared_ptr<MovejPoseEAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveJPose2EAxis(std::shared_ptr<MovejPose2EAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMovelEAxis(std::shared_ptr<MovelEAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveTcpEAxis(std::shared_ptr<MoveTcpEAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveArcEAxis(std::shared_ptr<MoveArcEAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveSPLineEAxis(std::shared_ptr<MoveSPLineEAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveJogEAxis(std::shared_ptr<MoveJogEAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveEAxis(std::shared_ptr<MoveEAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveSingleEAxis(std::shared_ptr<MoveSingleEAxisTask>, v::rtl::trajPlanPackage&) override { return 0; }
    int parseMoveFixed(std::shared_ptr<MoveFixedTask>, v::rtl::trajPlanPackage&) override { return 0; }
    // A factor of 1.0 leaves what it multiplies unchanged, where a 0 like that of the int steps
    // would cancel it.
    double trajVeloScaleFunction(v::mbl::Vector10, v::mbl::Vector10, v::mbl::Vector10, v::mbl::Vector10) override {
        return 1.0;
    }
};

}  // namespace rc::control::cycletest
