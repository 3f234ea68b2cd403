#pragma once
// Orientation interpolator of the Cartesian segments; it plans on its own
// copy of the move's path record.
#include <cstdint>

#include "tpl/path/PathInputParams.h"

namespace v {
namespace tpl {

class OrientationBaseNew {
public:
    OrientationBaseNew() = default;
    OrientationBaseNew(const OrientationBaseNew&) = delete;
    OrientationBaseNew& operator=(const OrientationBaseNew&) = delete;
    virtual ~OrientationBaseNew() = default;

    // Clears the path record and the error code.
    virtual void reset();

    PathInputParams m_pathInput;
    int32_t m_error = 0;
};

}  // namespace tpl
}  // namespace v
