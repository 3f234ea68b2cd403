/*
 * Builds the one process-wide ring, with room for 1024 records.
 */
#include "control/model/RealtimeControlData.h"

namespace rc::control {

mpmc_bounded_queue<RealtimeControlData> RealtimeControlStream::s_real_data(RealtimeControlStream::kCapacity);

}  // namespace rc::control
