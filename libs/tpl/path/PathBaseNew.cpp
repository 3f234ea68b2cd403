#include "tpl/path/PathBaseNew.h"

namespace v {
namespace tpl {

void PathBaseNew::setPathInputParams(const PathInputParams& in) { m_pathInput = in; }

int PathBaseNew::reset() {
    m_pathInput.clear();
    m_error = 0;
    return 0;
}

int PathBaseNew::getError() { return m_error; }

}  // namespace tpl
}  // namespace v
