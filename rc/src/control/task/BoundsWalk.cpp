/*
 * Checks run in the order they are called, and each refusal goes through note(), which keeps only
 * the first, so call order decides which value is reported. Elements count from 1, and 0 marks a
 * field that is a single number. tool() consults the bounds first and walks the fields only once
 * they refuse.
 */
#include "control/task/BoundsWalk.h"

#include <cmath>

#include "common/CartesianAxes.h"
#include "control/model/PhysicalBounds.h"

namespace rc::control {

// The rules' texts below state the bounds.
static_assert(bounds::kFrameLengthMax == 10.0 && bounds::kCentreOfMassMax == 10.0);
static_assert(bounds::kPayloadFactor == 10.0);

UnusableValue BoundsWalk::tool(const double* xyz3, const double* rpy3, double kg, const double* centroid3,
                               const std::array<double, 6>& inertia6) {
    if (bounds::framePose(xyz3, rpy3) && bounds::payload(kg, centroid3) && bounds::inertia(inertia6)) return {};
    BoundsWalk w;
    w.lengths("xyz", xyz3, 3);
    w.finite("rpy", rpy3, 3);
    w.mass("mass", kg);
    w.lengths("centroid", centroid3, 3);
    w.inertia("inertiatensor", inertia6);
    return w.found();
}

void BoundsWalk::lengths(const char* field, const double* values, std::size_t count, std::size_t first) {
    for (std::size_t i = 0; i < count; ++i) {
        const double v = values[i];
        // Finiteness comes first because a NaN compares false with the limit and would pass the
        // second test.
        if (!std::isfinite(v)) note(field, first + i + 1, v, "is not finite");
        else if (std::fabs(v) > bounds::kFrameLengthMax) note(field, first + i + 1, v, "is beyond +-10 m");
    }
}

void BoundsWalk::finite(const char* field, const double* values, std::size_t count, std::size_t first) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) note(field, first + i + 1, values[i], "is not finite");
}

void BoundsWalk::pose(const char* field, const double* six) {
    lengths(field, six, v::common::kTranslationAxes);
    // The offset keeps numbering within the whole pose: rx, at index 3, is reported as element 4.
    finite(field, six + v::common::kFirstRotationAxis, v::common::kRotationAxes, v::common::kFirstRotationAxis);
}

void BoundsWalk::mass(const char* field, double kg) {
    // Written as a negated range so that a NaN mass, which fails both comparisons, is refused too.
    if (!(kg >= 0.0 && kg <= bounds::payloadMassMax()))
        note(field, 0, kg, "is outside 0 to ten times the arm's rated payload (kg)");
}

void BoundsWalk::inertia(const char* field, const std::array<double, 6>& six) {
    finite(field, six.data(), six.size());
    // Indices 0, 3 and 5 are Ixx, Iyy and Izz; products of inertia may be negative.
    for (std::size_t i : {std::size_t{0}, std::size_t{3}, std::size_t{5}})
        if (six[i] < 0.0) note(field, i + 1, six[i], "is below 0");
}

void BoundsWalk::note(const char* field, std::size_t element, double value, const char* rule) {
    if (!found_.found()) found_ = UnusableValue{field, 0, element, value, rule};
}

}  // namespace rc::control
