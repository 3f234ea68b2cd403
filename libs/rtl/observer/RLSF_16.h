#pragma once
// The 16-parameter recursive least-squares estimator with forgetting (see
// RlsEstimator.h for the calling pattern, ownership and threading).
#include "rtl/observer/RlsEstimator.h"

namespace v {
namespace rtl {

class RLSF_16 : public RlsEstimator<16> {};

}  // namespace rtl
}  // namespace v
