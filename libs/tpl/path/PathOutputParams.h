#pragma once
// Base of the result blocks of the geometric paths; callers read a block
// through the concrete type of its path.

namespace v {
namespace tpl {

class PathOutputParams {
public:
    PathOutputParams() = default;
    PathOutputParams(const PathOutputParams&) = default;
    PathOutputParams& operator=(const PathOutputParams&) = default;
    virtual ~PathOutputParams() = default;

    virtual void clear() {}
};

}  // namespace tpl
}  // namespace v
