#include "tpl/law/SingleMotionParams.h"

namespace v {
namespace tpl {

SingleMotionParams::SingleMotionParams(const unsigned& n) : n(n) {}

}  // namespace tpl
}  // namespace v
