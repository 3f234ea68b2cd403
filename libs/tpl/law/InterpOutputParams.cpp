#include "tpl/law/InterpOutputParams.h"

namespace v {
namespace tpl {

void InterpOutputParams::clear() {
    for (int i = 0; i < 10; ++i) output[i].clear();
}

}  // namespace tpl
}  // namespace v
