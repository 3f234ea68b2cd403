#include "tpl/law/OTGStopPlanner.h"

namespace v {
namespace tpl {

OTGStopPlanner::OTGStopPlanner() {
    // The stop profile has the double-S layout and is evaluated as such.
    type_ = OTG_STOP;
    output_.type = DOUBLE_S;
    error_ = 0;
}

void OTGStopPlanner::reset() { error_ = 0; }

int OTGStopPlanner::execute() {
    // Scale 1: the stop starts exactly at the current state.
    error_ = type4SStopOTG(input_, 1.0, &output_, &interp_);
    return error_;
}

}  // namespace tpl
}  // namespace v
