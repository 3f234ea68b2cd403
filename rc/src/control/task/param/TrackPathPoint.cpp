#include "control/task/param/TrackPathPoint.h"

namespace rc::control {

// Built with the other process-wide values at load and never released.
mpmc_bounded_queue<TrackPathPoint> MotionValues::s_move_track_path_points{MotionValues::kMoveTrackQueueSize};

}  // namespace rc::control
