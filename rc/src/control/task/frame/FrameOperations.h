#pragma once
// The frame operations every channel offers, checked once: the payload of
// set_load_data (RPC's list, a script's table) as a point mass. A channel
// decodes its own wire form into the values below, calls the operation,
// submits the task its own way and answers a refusal in its own wire form.
//
// Arguments, in the controller's units:
//
// | operation   | 1: the payload                                               |
// |-------------|--------------------------------------------------------------|
// | setLoadData | mass kg 0 to bounds::kLoadDataMassMax, centre of mass m      |
//
// The mass limit is set_load_data's own; the model's bounds of a payload
// (model/PhysicalBounds.h) are the task's own check (SetLoadDataTask::
// checkValid), which the operation applies so that a refusal comes before
// any task is submitted. Every bound is inclusive and refuses a NaN.
//
// Threads: any. The operation allocates only the task it builds.
#include <array>

#include "control/task/OperationResult.h"

namespace rc::control {

class SetLoadDataTask;

namespace frame_text {
inline constexpr const char* kPayloadOutOfRange = "Payload out of range";
}  // namespace frame_text

Built<SetLoadDataTask> setLoadData(double mass, const std::array<double, 3>& centre);

}  // namespace rc::control
