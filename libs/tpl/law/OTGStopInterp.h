#pragma once
// The jerk-limited stop is interpolated exactly as a double-S profile.
#include "tpl/law/DoubleSInterp.h"

namespace v {
namespace tpl {

class OTGStopInterp : public DoubleSInterp {
public:
    OTGStopInterp() { interp_type_ = OTG_STOP; }
};

}  // namespace tpl
}  // namespace v
