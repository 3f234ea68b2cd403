#include "tpl/path/JointOutputParams.h"

namespace v {
namespace tpl {

void JointOutputParams::clear() { *this = JointOutputParams(); }

}  // namespace tpl
}  // namespace v
