#include "tpl/law/SingleMotionOutput.h"

namespace v {
namespace tpl {

void SingleMotionOutput::clear() { *this = SingleMotionOutput(); }

}  // namespace tpl
}  // namespace v
