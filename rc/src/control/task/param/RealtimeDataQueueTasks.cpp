#include "control/task/param/RealtimeDataQueueTasks.h"

#include <cstdio>

#include "control/task/DescribeText.h"

namespace rc::control {

namespace {

mpmc_bounded_queue<RealtimeControlData>& ring() { return RealtimeControlStream::s_real_data; }

template <std::size_t N>
void describeGroup(std::string& out, const char* label, const std::array<double, N>& values) {
    describetext::appendNumbers(out, label, values.data(), N);
}

}  // namespace

// The batch's size and its first record; an empty batch (a task made by
// name) shows the size alone.
std::string RealtimeDataEnqueueTask::getDescribe() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "RealtimeDataEnqueueTask:realtime_data_size:%lu",
                  static_cast<unsigned long>(realtime_data.size()));
    std::string out = buf;
    if (realtime_data.empty()) return out;
    const RealtimeControlData& first = realtime_data.front();
    describeGroup(out, "joint_pos_cmd:", first.joint_pos_cmd);
    describeGroup(out, "joint_vel_cmd:", first.joint_vel_cmd);
    describeGroup(out, "joint_torq_cmd:", first.joint_torq_cmd);
    describeGroup(out, "cart_pos_tool_wobj_cmd:", first.cart_pos_tool_wobj_cmd);
    describeGroup(out, "cart_vel_tool_wobj_cmd:", first.cart_vel_tool_wobj_cmd);
    describeGroup(out, "cart_ft_cmd:", first.cart_ft_cmd);
    return out;
}

// The limit is tested once, before the first record: other producers may
// append while the batch goes in, and the spare cells take that up.
void RealtimeDataEnqueueTask::run(void*) {
    if (ring().size() >= kRealtimeQueueProducerLimit) {
        setFixedErrorCode(kQueueAtLimit);
        setToEnd(Task::Error);
        return;
    }
    for (const RealtimeControlData& record : realtime_data) {
        if (!ring().enqueue_with([&record](RealtimeControlData& cell) { cell = record; })) {
            setFixedErrorCode(kQueueFilled);
            setToEnd(Task::Error);
            return;
        }
    }
    setToEnd(Task::Finished);
}

// A dequeue that finds nothing (the stream's consumer took the record
// first) still counts, so the loop is bounded by what was queued.
void ClearRealtimeDataQueueTask::run(void*) {
    if (ring().is_empty()) {
        setFixedErrorCode(kQueueEmpty);
        setToEnd(Task::Error);
        return;
    }
    const int queued = ring().size();
    for (int i = 0; i < queued; ++i) {
        ring().dequeue_with([](RealtimeControlData& cell) { cell = RealtimeControlData{}; });
    }
    setToEnd(Task::Finished);
}

}  // namespace rc::control
