#pragma once
// Base of the geometric paths: each path keeps its own copy of its command's
// path record and the error code of its last computation.
#include <cstdint>

#include "tpl/path/PathInputParams.h"

namespace v {
namespace tpl {

class PathBaseNew {
public:
    PathBaseNew() = default;
    PathBaseNew(const PathBaseNew&) = delete;
    PathBaseNew& operator=(const PathBaseNew&) = delete;
    virtual ~PathBaseNew() = default;

    virtual void setPathInputParams(const PathInputParams& in);
    // Clears the path record and the error code; returns 0.
    virtual int reset();
    virtual int getError();

    PathInputParams m_pathInput;
    int32_t m_error = 0;
};

}  // namespace tpl
}  // namespace v
