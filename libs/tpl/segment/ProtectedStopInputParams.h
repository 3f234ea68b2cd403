#pragma once
// Protective-stop ramp parameters handed from the arm cycle to the motion
// controller and on to every segment each slow cycle.
#include "tpl/law/MotionInputParams.h"

namespace v {
namespace tpl {

class ProtectedStopInputParams {
public:
    double stopTimeLimit = 0.0;      // s
    double stopDistanceLimit = 0.0;  // mm
    double stopJerk = 0.0;           // mm/s^3
    double stopDecel = 0.0;          // mm/s^2
    double jointStopJerk[kMaxAxes] = {};
    double jointStopDecel[kMaxAxes] = {};
};

}  // namespace tpl
}  // namespace v
