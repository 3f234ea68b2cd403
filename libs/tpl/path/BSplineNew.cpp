#include "tpl/path/BSplineNew.h"

namespace v {
namespace tpl {

BSplineNew::~BSplineNew() = default;

}  // namespace tpl
}  // namespace v
