#pragma once
// Names the first value of a frame, offset, payload or inertia that the
// model's bounds refuse (model/PhysicalBounds.h), for the record of a task's
// refused submission check (UnusableValue.h). The bounds themselves decide
// whether a record holds; a walk only finds the value they refused, the
// first one in the order it is asked about.
//
// Threading: a value on the caller's stack; no lock, no allocation.
#include <array>
#include <cstddef>

#include "control/task/UnusableValue.h"

namespace rc::control {

class BoundsWalk {
public:
    // Lengths (m), within the frame and centre-of-mass bound; `first` the
    // place of values[0] in its field, less one.
    void lengths(const char* field, const double* values, std::size_t count, std::size_t first = 0);
    // Angles (rad) or other values that only need to be finite.
    void finite(const char* field, const double* values, std::size_t count, std::size_t first = 0);
    // A frame or offset of six values, x, y, z then rx, ry, rz.
    void pose(const char* field, const double* six);
    // A payload's mass (kg), from 0 to the heaviest the arm takes.
    void mass(const char* field, double kg);
    // Ixx, Ixy, Ixz, Iyy, Iyz, Izz: finite, the diagonal not below 0.
    void inertia(const char* field, const std::array<double, 6>& six);

    UnusableValue found() const { return found_; }

    // A tool frame with its payload as the frame setter and the work cell's
    // tools hold it (xyz in m, rpy in rad, mass in kg, the centre of mass in
    // m, the inertia): none found while it is within the bounds, else the
    // first value refused, in that order.
    static UnusableValue tool(const double* xyz3, const double* rpy3, double mass, const double* centroid3,
                              const std::array<double, 6>& inertia);

private:
    void note(const char* field, std::size_t element, double value, const char* rule);

    UnusableValue found_;
};

}  // namespace rc::control
