#pragma once
// The common ground of the blends that run two segments side by side (the
// joint-space blend and the B-spline blend): they plan no motion law of their
// own, and every segment query that is not about the blend's own output is
// answered by the segment being left, with a neutral answer while none is
// wired.
//
// Ownership: both segments are borrowed (the planner owns them and wires
// them for each corner). Threading: none of its own; used only by the
// planner's planning thread; nothing here allocates or blocks.
#include "mbl/Matrix.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/SingleMotionOutput.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/StateNew.h"
#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace rtl {

class PairBlendBase : public v::tpl::TrajectoryBaseNew {
public:
    // ---- wiring ----
    // The segment being left; nothing else changes.
    virtual void setTrajectoryBaseNew(v::tpl::TrajectoryBaseNew* traj);
    void setNextTraj(v::tpl::TrajectoryBaseNew* next) override;

    // ---- given to both segments (those wired) ----
    void resetEAxis() override;
    void setDefaultMotionParams(const v::tpl::DefaultJointMotion& in) override;
    void setMaxMotionParams(const v::tpl::MaxJointMotion& joint, const v::tpl::MaxCartMotion& cart,
                            const v::tpl::MaxEAxisMotion& eaxis) override;
    void setVeloScaleInputParams(const v::tpl::VeloScaleInputParams& in) override;
    void setProtectedStopInputParams(const v::tpl::ProtectedStopInputParams& in) override;
    // The frames of the segment being left; the blend keeps them too.
    void setTrajCoordInfo(const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                          const v::mbl::Vector6& base) override;
    void setOpt(bool on) override;
    void setAccOpt(bool on) override;
    void setPostureOpt(bool on) override;
    void setEaxisInterp(bool on) override;
    // Both cycles floored at minimum; the segments floor their own.
    void setCycleTime(const double& lawCycle, const double& outputCycle, double minimum) override;
    void setInterpCycleTime(const double& cycle, const double& minimum) override;

    // ---- the blend's own output (trajInterpOutput, filled by excute) ----
    // The lead axis is the running segment's (0 without it); an axis past
    // the last gives a cleared output.
    void getCurLeadAxisInterpValues(v::tpl::SingleInterpOutput* out) override;
    int getCurInterpValuesBasedOnIndex(unsigned axis, v::tpl::SingleInterpOutput* out) override;
    double getCurLeadAxisPassedTime() override;
    // The running segment's; identity, and all-zero coefficients, without.
    v::mbl::Matrix4 getCurStateTrans() override;
    const double* getAxisSyncCoef() override;
    bool isInitAndTargetStateEqual() override;
    int calEachCycleInterpingValues() override;
    int calOptCycleInterpingValues(const v::tpl::SingleInterpOutput& lead) override;
    int calCurvePosCoeffs() override;
    int calCurveOriCoeffs() override;
    int calCurveEAxisCoeffs() override;
    int stopCurTrajMotionPlanner() override;
    int updateTrajectoryStoppingState() override;
    void calcInterpOriConstrain(const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                                const double& pathPos, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                                v::mbl::Vector3& acc, v::tpl::CalcInterpType type) override;

    // ---- no motion law of its own ----
    void calcMotionLawParam() override;
    bool calCurveCoeffs() override;
    void setInterpParams() override;
    void calcInterpSyncCoeffs() override;
    void updateReplanFailedParmas() override;
    void resumeCurRemainTrajMotionPlanner() override;
    void executeMotionPlan() override;
    void runInterp() override;
    void updateLeadingAxisPlanning() override;

    // ---- forwarded to the segment being left (neutral answer without) ----
    void setPathInputParams(const v::tpl::PathInputParams& in) override;
    void setMotionParams(const v::tpl::MotionInputParams& in) override;
    void setBlendInputParams(const v::tpl::BlendInputParams& in) override;
    void setConstVeloMove(bool on) override;
    void setLeadAxisDefined(bool defined, unsigned axis, double coeff) override;
    void getLeadAxisPosCoeff(double* out) override;
    void calOptCycleValues(const v::tpl::SingleInterpOutput& value, bool viaKind) override;
    void setOptInterpParams(const v::tpl::InterpInputParams& in, const v::tpl::MotionOutputParams& out) override;
    void getCurTrajectoryOutput(v::tpl::TrajectoryOutput* out) override;
    void getOptState(v::tpl::StateNew* out) override;
    void getLeadAxisMotionIn(v::tpl::SingleMotionInput* out) const override;
    void getMotionIn(v::tpl::MotionInputParams* out) override;
    void getTrajMotionParams(v::tpl::MotionInputParams* out) override;
    void getMotionOutOnIndex(unsigned axis, v::tpl::SingleMotionOutput* out) override;
    void getInterpInIndex(unsigned axis, v::tpl::SingleInterpInput* out) override;
    void calcOriInterpInfo(v::mbl::Vector3& a, v::mbl::Vector3& b, v::mbl::Vector3& c) override;
    int recalcPathInfo() override;
    void setStartTcpPos(const v::mbl::Vector6& pose) override;
    void setTrackPathLength(const double& length) override;
    // 11 (no law) without the segment.
    int getCurLeadAxisMotionPlanType() override;
    // The output is zeroed first in every case (a null output is ignored).
    int getCurLeadAxisPathLength(double* out) override;
    int getCurLeadAxisRemainLength(double* out) override;
    int getCurLeadAxisPassedLength(double* out) override;
    int getCurTrajPathLengthBaseOnIndex(unsigned axis, double* out) override;
    int getCurRemainLengthBasedOnIndex(unsigned axis, double* out) override;
    int getCurPassedLengthBaseOnIndex(unsigned axis, double* out) override;
    int getCurLeadAxisLengthDescribedAtU(double* out) override;
    int getCurLeadAxisRemainLengthDescribedAtU(double* out) override;
    int getCurLeadAxisPassedLengthDescribedAtU(double* out) override;
    unsigned getCurLeadAxis() override;
    int getCurLeadAxisInterpPhase() override;
    unsigned getTrajDof() override;
    int getCurrentTrajInterpPhase() override;
    int getCurLeadAxisDecPhaseLength(double* out) override;
    int getTrajectoryInterpPointIndex() const override;
    // time and axis are zeroed first in every case.
    void getLastPlannerOutput(double* time, int* axis, v::tpl::SingleInterpInput* in,
                              v::tpl::SingleMotionOutput* out) override;
    // true without the segment.
    bool isReplanCanceled() override;
    bool isLookAheadError() override;
    // The segment's look-ahead error: a blend has no target speed of its own.
    bool isTargetVeloChanged() override;
    // Without the segment the outputs stay untouched.
    void getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos, v::mbl::Vector20* vel,
                                v::mbl::Vector20* acc) override;

    // currentState (joints 0-9, external axes 10-19) into the per-axis law
    // and trajectory outputs of the motion axes.
    void publishStateOutputs();

    // Borrowed: the segment being left and the segment being entered.
    v::tpl::TrajectoryBaseNew* curTraj = nullptr;
    v::tpl::TrajectoryBaseNew* nextTraj = nullptr;
};

}  // namespace rtl
}  // namespace v
