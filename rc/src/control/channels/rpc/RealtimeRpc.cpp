// The real-time streaming operations: a client starts a stream move, feeds
// it set-point records through the streaming ring, ends it, and manages the
// ring. Every operation but the size query is a task submitted from the RPC
// source; the size query reads the ring's positions directly, without a
// lock, so it may be one record out while the stream runs.
//
// The records are converted here, on the connection's thread, so the task
// the arm cycle runs only copies fixed-size records into the ring's cells.
#include "control/channels/rpc/RealtimeRpc.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/model/RealtimeControlData.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "control/task/param/RealtimeDataQueueTasks.h"

namespace rc::rpc {

using rc::control::ClearRealtimeDataQueueTask;
using rc::control::RealtimeControlStream;
using rc::control::RealtimeControlTask;
using rc::control::RealtimeDataEnqueueTask;
using rc::control::SomeOneStopTask;
using rc::control::Task;
using rc::control::TaskFilter;

namespace {

// Copies `in`, the record's list `name`, into the first positions of `out`;
// why not, naming the list, when it is longer than the block or holds a
// value that is not finite (the first such, counted from 1). The positions
// a shorter list leaves keep what `out` holds.
template <std::size_t N>
std::string copyBlock(std::array<double, N>& out, const std::vector<double>& in, const char* name) {
    char why[96];
    if (in.size() > N) {
        std::snprintf(why, sizeof why, "%s has %zu values, more than its %zu", name, in.size(), N);
        return why;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!std::isfinite(in[i])) {
            std::snprintf(why, sizeof why, "%s[%zu] %g is not finite", name, i + 1, in[i]);
            return why;
        }
        out[i] = in[i];
    }
    return {};
}

}  // namespace

std::string convert_data(rc::control::RealtimeControlData& out, const RealTimeControlData& in) {
    out = rc::control::RealtimeControlData{};
    for (std::string why : {copyBlock(out.joint_pos_cmd, in.joint_pos_cmd, "joint_pos_cmd"),
                            copyBlock(out.joint_vel_cmd, in.joint_vel_cmd, "joint_vel_cmd"),
                            copyBlock(out.joint_torq_cmd, in.joint_torq_cmd, "joint_torq_cmd"),
                            copyBlock(out.cart_pos_tool_wobj_cmd, in.cart_pos_tool_wobj_cmd, "cart_pos_tool_wobj_cmd"),
                            copyBlock(out.cart_vel_tool_wobj_cmd, in.cart_vel_tool_wobj_cmd, "cart_vel_tool_wobj_cmd"),
                            copyBlock(out.cart_ft_cmd, in.cart_ft_cmd, "cart_ft_cmd")})
        if (!why.empty()) return why;
    out.status = in.status;
    return {};
}

int32_t RealtimeRpc::startRealtimeMode(const int32_t mode, const double fileter_bandwidth,
                                       const double com_lost_time) const {
    const rc::control::Built<RealtimeControlTask> built =
        rc::control::realtimeStream(mode, fileter_bandwidth, com_lost_time);
    if (!built.ok()) return refusedParameters("start_realtime_mode", built.refusal.reason);
    return callAndExtractTaskRet(built.task, false);
}

// Stops the stream moves started over RPC only; one started from another
// channel keeps running.
int32_t RealtimeRpc::endRealtimeMode() const {
    auto task = std::make_shared<SomeOneStopTask>();
    task->filters.push_back(
        TaskFilter{RealtimeControlTask::s_sub_type, RealtimeControlTask::s_main_type, Task::Rpc});
    return callAndExtractTaskRet(task, false);
}

int32_t RealtimeRpc::realtimeDataEnqueue(const std::vector<RealTimeControlData>& realtime_data,
                                         const bool block) const {
    constexpr const char* kMethod = "realtime_data_enqueue";
    if (RealtimeControlStream::s_real_data.size() >= rc::control::kRealtimeQueueProducerLimit)
        return refusedBecause(kMethod, "the queue holds its %d records", rc::control::kRealtimeQueueProducerLimit);
    if (realtime_data.empty()) return refusedParameters(kMethod, "realtime_data is empty");
    auto task = std::make_shared<RealtimeDataEnqueueTask>();
    task->realtime_data.resize(realtime_data.size());
    for (std::size_t i = 0; i < realtime_data.size(); ++i)
        if (const std::string why = convert_data(task->realtime_data[i], realtime_data[i]); !why.empty())
            return refusedBecause(kMethod, "realtime_data record %zu %s", i + 1, why.c_str());
    return callAndExtractTaskRet(task, block);
}

int32_t RealtimeRpc::clearRealtimeDataQueue() const {
    return callAndExtractTaskRet(std::make_shared<ClearRealtimeDataQueueTask>(), true);
}

int32_t RealtimeRpc::getRealtimeDataQueueSize() const { return RealtimeControlStream::s_real_data.size(); }

int32_t PRCRobotHandler::start_realtime_mode(const int32_t mode, const double fileter_bandwidth,
                                             const double com_lost_time) {
    return realtime_.startRealtimeMode(mode, fileter_bandwidth, com_lost_time);
}

int32_t PRCRobotHandler::end_realtime_mode() { return realtime_.endRealtimeMode(); }

int32_t PRCRobotHandler::realtime_data_enqueue(const std::vector<RealTimeControlData>& realtime_data,
                                               const bool block) {
    return realtime_.realtimeDataEnqueue(realtime_data, block);
}

int32_t PRCRobotHandler::clear_realtime_data_queue() { return realtime_.clearRealtimeDataQueue(); }

int32_t PRCRobotHandler::get_realtime_data_queue_size() { return realtime_.getRealtimeDataQueueSize(); }

}  // namespace rc::rpc
