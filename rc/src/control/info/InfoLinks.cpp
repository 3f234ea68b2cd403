/*
 * Defines the three link pointers, each empty until an owner is registered.
 */
#include "control/info/InfoLinks.h"

namespace rc::control {

std::atomic<CloudLogSink*> InfoLinks::s_cloud_log{nullptr};
std::atomic<TransportLookup*> InfoLinks::s_transports{nullptr};
std::atomic<SrciServerLink*> InfoLinks::s_srci{nullptr};

}  // namespace rc::control
