#pragma once
// Jerk-limited stop (or slow-down to the end speed) from the current state.
#include "tpl/law/AbstractPlanner.h"

namespace v {
namespace tpl {

class OTGStopPlanner : public AbstractPlanner {
public:
    OTGStopPlanner();
    ~OTGStopPlanner() override = default;

    // Only the error is forgotten; the stop law keeps no other state.
    void reset() override;
    int execute() override;
};

}  // namespace tpl
}  // namespace v
