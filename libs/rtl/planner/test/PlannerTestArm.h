#pragma once
// The arm, limits, packages and planner fixture shared by the planner's
// tests: a six-axis arm of the closed-form geometry and a main planner on
// it, with helpers that build joint and straight moves from its start
// joints.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kdl/ChainBuilder.h"
#include "kdl/test/IkArms.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/Solver6.h"
#include "mbl/Frame.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "mbl/Constants.h"

namespace plannertest {

using namespace v::rtl;
using v::mbl::Frame;
using v::mbl::Vector10;
using v::mbl::Vector6;
using v::tpl::PathInputParams;

// A six-axis arm of the closed-form geometry (a, alpha, d, theta0 per row;
// m and rad).
inline v::kdl::Chain buildArm() { return iktest::buildNominal(iktest::armA().nominal); }

// Flange pose of joints (deg) straight from the chain, in mm and deg.
inline Vector6 chainFlangePose(const v::kdl::Chain& chain, const double (&qDeg)[6]) {
    Vector10 q;
    for (int i = 0; i < 6; ++i) q[i] = qDeg[i] * v::mbl::deg2rad;
    v::kdl::ChainFKSolverPos fk(chain, 0.004);
    Frame f;
    fk.JntToCart(q, f, -1);
    const Vector6 p = f.toCartVector(v::mbl::XYZ_FIXED);
    Vector6 out;
    for (int c = 0; c < 3; ++c) out[c] = p[c] * 1000.0;
    for (int c = 3; c < 6; ++c) out[c] = p[c] / v::mbl::deg2rad;
    return out;
}

inline Frame frameMmDeg(const Vector6& p) {
    Vector6 si;
    for (int c = 0; c < 3; ++c) si[c] = p[c] / 1000.0;
    for (int c = 3; c < 6; ++c) si[c] = p[c] * v::mbl::deg2rad;
    return Frame::fromCartVector(si, v::mbl::XYZ_FIXED);
}

constexpr double kStartJoints[6] = {10, -80, 70, -60, -90, 20};

// Limits roomy enough for every test move.
inline TrajPlanLimit roomyLimits() {
    TrajPlanLimit l;
    l.tcpSpeedLimit = 1000.0;
    l.tcpAccLimit = 5000.0;
    l.elbowSpeedLimit = 1500.0;
    for (int j = 0; j < 6; ++j) {
        l.jointLimit.jointSpeedLimit[j] = 180.0;
        l.jointLimit.jointAccLimit[j] = 800.0;
        l.jointLimit.jointTorqueLimit[j] = 300.0;
    }
    return l;
}

inline void fillMotion(v::tpl::MotionInputParams& m, double vmax, double amax, double jmax) {
    for (int i = 0; i < v::tpl::kMaxAxes; ++i) {
        m.input[i].vmax = vmax;
        m.input[i].amax = amax;
        m.input[i].jmax = jmax;
    }
}

// One cycle as the controller sees it: the cycle's result, the planner's
// state and error after it, and the set-point.
struct CycleRecord {
    int result = 0;
    int execState = 0;
    int errorId = 0;
    TrajPlanResult point;
};

class PlannerFixture : public ::testing::Test {
protected:
    PlannerFixture() : chain(buildArm()), solver(chain, 0.004) {}

    void SetUp() override {
        planner = std::make_unique<TrajectoryPlanner>(&solver, true);
        planner->setCurTrajLimit(roomyLimits());
        for (int j = 0; j < 6; ++j) {
            planner->curDefaultJointMotion.defaultJerk[j] = 4000.0;
            planner->startState.joint_pos[j] = kStartJoints[j];
        }
    }

    // A joint move from the start joints by `delta` degrees on each joint.
    std::unique_ptr<trajPlanPackage> jointPackage(int id, const double (&delta)[6]) {
        auto p = std::make_unique<trajPlanPackage>();
        p->id = id;
        p->path_params.pathType = v::tpl::PATH_JOINT2;
        p->path_params.pointsType = 1;
        p->path_params.pointCount = 2;
        for (int j = 0; j < 6; ++j) {
            p->path_params.points[j][0] = kStartJoints[j];
            p->path_params.points[j][1] = kStartJoints[j] + delta[j];
        }
        p->motion_params.axis_count = 6;
        fillMotion(p->motion_params, 90.0, 400.0, 1.0);
        return p;
    }

    // A straight move whose start is the flange pose of the start joints
    // and whose target is `offset` mm away from it in the user frame.
    std::unique_ptr<trajPlanPackage> linePackage(int id, const double (&offset)[3]) {
        auto p = std::make_unique<trajPlanPackage>();
        p->id = id;
        p->path_params.pathType = v::tpl::PATH_LINE;
        p->path_params.pointsType = 1;
        p->path_params.rpyType = 2;
        p->path_params.pointCount = 2;
        const Vector6 start = chainFlangePose(chain, kStartJoints);
        for (int c = 0; c < 6; ++c) {
            p->path_params.points[c][0] = start[c];
            p->path_params.points[c][1] = start[c] + (c < 3 ? offset[c] : 0.0);
        }
        p->motion_params.axis_count = 4;
        fillMotion(p->motion_params, 250.0, 1000.0, 20000.0);
        return p;
    }

    // A Cartesian move of `type` through `points` (mm, user frame) at the
    // start joints' flange orientation, its axes under vmax, amax and jmax.
    std::unique_ptr<trajPlanPackage> cartesianPackage(int id, v::tpl::PathType type,
                                                      const std::vector<v::mbl::Vector3>& points, double vmax,
                                                      double amax, double jmax) {
        const Vector6 start = chainFlangePose(chain, kStartJoints);
        auto p = std::make_unique<trajPlanPackage>();
        p->id = id;
        p->path_params.pathType = type;
        p->path_params.pointsType = 1;
        p->path_params.rpyType = 2;
        p->path_params.pointCount = static_cast<int32_t>(points.size());
        for (size_t k = 0; k < points.size(); ++k) {
            for (int c = 0; c < 3; ++c) p->path_params.points[c][k] = points[k][c];
            for (int c = 3; c < 6; ++c) p->path_params.points[c][k] = start[c];
        }
        p->motion_params.axis_count = 4;
        fillMotion(p->motion_params, vmax, amax, jmax);
        return p;
    }

    void start(const trajPlanPackage& p, const trajPlanCoordinate& frames = trajPlanCoordinate()) {
        planner->setCurTrajCoordinate(frames);
        planner->setCurTrajInfo(p);
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->init();
    }

    // Gives limits, speed scale and command as the controller does before
    // every cycle, then runs the cycle.
    CycleRecord cycle(int cmd = v::tpl::CMD_RUN) {
        planner->setCurTrajLimit(roomyLimits());
        v::tpl::VeloScaleInputParams scale;
        planner->setCurTrajVeloScale(scale);
        v::tpl::CmdInputParams c;
        c.cmd = cmd;
        planner->setCurTrajCmd(c);
        CycleRecord r;
        r.result = planner->excute();
        r.execState = planner->getCurTrajExecState();
        r.errorId = planner->getErrorID();
        planner->getCurTrajExecResult(&r.point);
        return r;
    }

    // Runs cycles until the move is finished or fails, at most maxCycles.
    std::vector<CycleRecord> runToEnd(int maxCycles) {
        std::vector<CycleRecord> out;
        out.reserve(maxCycles);
        for (int i = 0; i < maxCycles; ++i) {
            out.push_back(cycle());
            const int s = out.back().execState;
            if (s == EXEC_FINISHED || s == EXEC_ERROR) break;
        }
        return out;
    }

    // Inputs and result of a cycle, held by the test so that cycles run
    // under an allocation count build nothing of their own.
    struct CycleInputs {
        TrajPlanLimit limits = roomyLimits();
        v::tpl::VeloScaleInputParams scale;
        v::tpl::CmdInputParams cmd;
        TrajPlanResult out;
    };

    // start(p) for a run whose cycles are counted for allocations. The
    // planner keeps the solver's text of the last inverse kinematics; the
    // solver hands it out as a new string, so the first text of a planner
    // is taken here, outside the cycles.
    void startCounted(const trajPlanPackage& p) {
        start(p);
        planner->errorMessage = solver.strError();
        planner->errorDetail = planner->errorMessage;
        planner->ikTextCode = solver.getError();
    }

    // One cycle fed from `in`; its set-point lands in `in.out`.
    void cycleWith(CycleInputs& in) {
        planner->setCurTrajLimit(in.limits);
        planner->setCurTrajVeloScale(in.scale);
        planner->setCurTrajCmd(in.cmd);
        planner->excute();
        planner->getCurTrajExecResult(&in.out);
    }

    // Whether the next move goes in with shaping off, as the controller
    // hands over every move.
    enum class Shaping { Keep, Off };

    // Hands `next` over as the move after the running one.
    void handNext(const trajPlanPackage& next, Shaping shaping = Shaping::Keep) {
        planner->setCurTrajCoordinate(trajPlanCoordinate());
        planner->setCurTrajInfo(next);
        if (shaping == Shaping::Off) planner->setVibrationControlOption(false, v::rtl::VIBRATION_TRAJECTORY);
    }

    // handNext once: in the first cycle whose state `execState` opens the
    // next-move window, with `given` telling whether it has been.
    void handNextInWindow(int execState, const trajPlanPackage& next, bool& given, Shaping shaping = Shaping::Keep) {
        if (given || execState != EXEC_BLEND_WINDOW) return;
        handNext(next, shaping);
        given = true;
    }

    // Cycles from `in` while the move runs, at most `maxCycles`, calling
    // `each()` after every cycle.
    template <class Each>
    void runWhileActive(int maxCycles, CycleInputs& in, Each&& each) {
        for (int i = 0; i < maxCycles && planner->trajActive; ++i) {
            cycleWith(in);
            each();
        }
    }

    v::kdl::Chain chain;
    v::kdl::Solver6 solver;
    std::unique_ptr<TrajectoryPlanner> planner;
};


}  // namespace plannertest
