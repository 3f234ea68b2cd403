#pragma once
// The 8-parameter recursive least-squares estimator with forgetting (see
// RlsEstimator.h for the calling pattern, ownership and threading).
#include "rtl/observer/RlsEstimator.h"

namespace v {
namespace rtl {

class RLSF : public RlsEstimator<8> {};

}  // namespace rtl
}  // namespace v
