#pragma once
// Joint vectors written as short lists; the rest of the ten joints stay 0.
#include <initializer_list>

#include "kdl/KdlTypes.h"

namespace kdltest {

inline v::kdl::Vector10 jointVector(std::initializer_list<double> values) {
    v::kdl::Vector10 q;
    int k = 0;
    for (double x : values) q[k++] = x;
    return q;
}

}  // namespace kdltest
