#include "tpl/path/OrientationBaseNew.h"

namespace v {
namespace tpl {

void OrientationBaseNew::reset() {
    m_pathInput.clear();
    m_error = 0;
}

}  // namespace tpl
}  // namespace v
