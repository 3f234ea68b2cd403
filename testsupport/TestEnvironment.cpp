// Every test executable runs as a simulation, whatever the caller's
// environment: machine-wide operations (network, clock, power, kernel
// modules) must never reach the developer's machine or the CI host.
#include <cstdlib>

namespace {
struct SimulationEnvironment {
    SimulationEnvironment() { ::setenv("BRIX_SIMULATION", "1", 1); }
} const g_simulation_environment;
}  // namespace
