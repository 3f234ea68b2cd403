#include "tpl/path/WeldOutputParams.h"

namespace v {
namespace tpl {

void WeldOutputParams::clear() { *this = WeldOutputParams(); }

}  // namespace tpl
}  // namespace v
