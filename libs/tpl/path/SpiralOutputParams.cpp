#include "tpl/path/SpiralOutputParams.h"

namespace v {
namespace tpl {

void SpiralOutputParams::clear() { *this = SpiralOutputParams(); }

}  // namespace tpl
}  // namespace v
