#pragma once
// The RPC service's real-time streaming operations: start and end of a
// stream move, the set-point records fed into the streaming ring, the ring's
// clearing and size (RealtimeRpc.cpp gives each rule). A refusal answers 8
// with the "Task refused" record naming the method.
//
// Threads: any connection thread, several at once; the class holds no state.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class RealTimeControlData;

class RealtimeRpc {
public:
    int32_t startRealtimeMode(const int32_t mode, const double fileter_bandwidth, const double com_lost_time) const;
    int32_t endRealtimeMode() const;
    int32_t realtimeDataEnqueue(const std::vector<RealTimeControlData>& realtime_data, const bool block) const;
    int32_t clearRealtimeDataQueue() const;
    int32_t getRealtimeDataQueueSize() const;
};

}  // namespace rc::rpc
