#pragma once
// The kinematic chain of one configured external-axis scheme with its
// forward position, velocity and acceleration solvers, as the scheme list
// lends them to the planners. The scheme and every planner that took a share
// own them together. A plain holder; no threading of its own.
#include <memory>

#include "kdl/Chain.h"
#include "kdl/ChainFkSolver.h"

namespace v {
namespace rtl {

struct EAxisSchemeChains {
    // The scheme's configuration is valid.
    bool valid = false;
    std::shared_ptr<v::kdl::Chain> chain;
    std::shared_ptr<v::kdl::ChainFKSolverPos> fkPos;
    std::shared_ptr<v::kdl::ChainFKSolverVel> fkVel;
    std::shared_ptr<v::kdl::ChainFKSolverAcc> fkAcc;
};

}  // namespace rtl
}  // namespace v
