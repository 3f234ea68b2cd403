#include "control/task/frame/FrameOperations.h"

#include <memory>
#include <utility>

#include "control/model/PhysicalBounds.h"
#include "control/task/frame/FrameTasks.h"

namespace rc::control {

Built<SetLoadDataTask> setLoadData(double mass, const std::array<double, 3>& centre) {
    constexpr int kPayloadArgument = 1;
    auto task = std::make_shared<SetLoadDataTask>();
    task->mass = mass;
    task->mass_centre = centre;
    if (!(mass >= 0.0 && mass <= bounds::kLoadDataMassMax) || !task->checkValid())
        return Built<SetLoadDataTask>::refused(kPayloadArgument, frame_text::kPayloadOutOfRange);
    return {std::move(task), {}};
}

}  // namespace rc::control
