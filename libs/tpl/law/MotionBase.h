#pragma once
// Legacy one-axis motion generator: holds the input of one move, chooses a
// law (double-S, online position law, online velocity-mode law or quintic)
// and plans it into its own profile record.
#include <cstdint>

#include "common/CyclePeriods.h"
#include "tpl/law/OTG.h"
#include "tpl/law/OTGB.h"
#include "tpl/law/OTGRecords.h"
#include "tpl/law/SingleMotionParams.h"

namespace v {
namespace tpl {

struct StopOTGInputs {
    double v0 = 0.0;
    double v1 = 0.0;  // requested end velocity (only checked)
    double a0 = 0.0;
    double p = 0.0;   // current position
    double pb = 0.0;  // position bound, start position at rest; may not exceed pe
    double pe = 0.0;  // end position
    double vmax = 0.0;
    double amax = 0.0;
    double jmax = 0.0;
};

struct StopOTGOutputs {
    double t0 = 0.0;
    double vs = 0.0;  // start velocity
    double ve = 0.0;  // end velocity
    double ps = 0.0;  // start position
    double pe = 0.0;  // end position
};

class MotionBase {
public:
    MotionBase();
    MotionBase(const MotionBase&) = delete;
    MotionBase& operator=(const MotionBase&) = delete;
    virtual ~MotionBase();

    // Status 0 and the profile from t0 onwards zeroed.
    virtual void reset();
    // Chooses and runs a law from params.
    void excute();
    // Double-S law into the profile: 0 success, 1 invalid input, -1 zero
    // length, 2/3 too short, 4 reduction exhausted, 5/6 one-part profile
    // failed, 7/8 no real solution.
    int normal4S();
    void calOTG();
    void quinticPoly();
    // Stop profile from the current state; never raises the limits.
    // 0 planned, -1 at rest, 1 invalid input.
    int type4SStopOTG(StopOTGInputs in, double dt, MotionOutputs& out, StopOTGOutputs& stop);
    // Stop position, or -1 when the stop cannot reach v1.
    double pos4Stop(StopOTGInputs in);

    static double v1AccCal4S(double const& L, double const& v0, double const& v1, double const& amax,
                             double const& jmax);
    static double v1DecCal4S(double const& L, double const& v0, double const& v1, double const& amax,
                             double const& jmax);
    static double v1DecCal4S_acc(double const& L, double const& v0, double const& v1, double const& a0,
                                 double const& amax, double const& jmax);
    static double chk4Traj(double const& L, double const& v0, double const& v1, double& amax, double& jmax,
                           bool& ok);
    static double chk4Traj_acc(double const& L, double const& v0, double const& v1, double const& a0,
                               double& amax, double& jmax, bool& ok);

    SingleMotionParams params{2u};
    // 0 success, -1 zero length, 1 invalid input, 2 planning failure, or the
    // status of the online position law.
    int32_t status = 0;
    int32_t otgKind = 0;
    // 0 double-S, 1 online position law, 2 velocity-mode law active,
    // 3 quintic from rest, 4 quintic from an accelerating start.
    int32_t profileKind = 0;
    // 0 double-S, 1 online position law, 2 quintic.
    int32_t lawChoice = 0;
    MotionOutputs profile;
    class OTGB velocityLaw{v::common::kArmCycle};
    OTGPlan positionLaw;
    bool otgFailed = false;
    // 1 double-S, 2 online position law, 3 velocity-mode initialisation
    // failed, 4 quintic.
    int32_t algorithm = 0;
    int32_t code = 0;
};

}  // namespace tpl
}  // namespace v
