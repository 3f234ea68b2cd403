#include "tpl/path/BSplineOutputParams.h"

namespace v {
namespace tpl {

void BSplineOutputParams::clear() { *this = BSplineOutputParams(); }

}  // namespace tpl
}  // namespace v
