#pragma once
// Speed-override arbiter: once per planning cycle it decides whether the
// speed ratio of the running move must change, and to what. Lowering is
// immediate; a ratio lowered by the look-ahead is raised again only after it
// has been safe for a hold time while the segment cruises.
//
// Owned by the trajectory planner, built once with its planning cycle, and
// driven from the planning thread only. execute allocates nothing.
#include <cstdint>

#include "tpl/path/PathInputParams.h"
#include "tpl/segment/CmdInputParams.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "tpl/segment/VeloScaleInputParams.h"

namespace v {
namespace tpl {

// Which source limited the ratio last.
enum ArbiterState : int32_t {
    ARBITER_NONE = 0,
    ARBITER_USER = 1,
    ARBITER_USER_RAISED = 2,
    ARBITER_LOOK_AHEAD = 3,
    ARBITER_PROTECTIVE_LIMIT = 4,
};

constexpr int kScaleHistory = 20;

class VeloScaleStateMachine {
public:
    explicit VeloScaleStateMachine(double cycleTime);
    virtual ~VeloScaleStateMachine() = default;

    // At the start of a move and when a blend is cancelled; holdCount stays.
    void init(const VeloScaleInputParams& scale);
    // 1 when the ratio must change (the new one in scale->targetScale), else
    // 0. candidate is the ratio the planner's prediction says can be resumed;
    // lookAheadScale of scale may be adjusted.
    int execute(PathType pathType, bool speedFlag, const CmdInputParams& cmd, double candidate,
                TrajectoryBaseNew* segment, VeloScaleInputParams* scale);

    int32_t arbiterState = ARBITER_NONE;
    unsigned holdCount = 0;
    // s
    double cycleTime;
    // Newest first.
    double candidateHistory[kScaleHistory] = {};
};

}  // namespace tpl
}  // namespace v
