#include "tpl/path/LineOutputParams.h"

namespace v {
namespace tpl {

void LineOutputParams::clear() { *this = LineOutputParams(); }

}  // namespace tpl
}  // namespace v
