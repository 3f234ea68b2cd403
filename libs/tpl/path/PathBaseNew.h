#pragma once
// Base of the geometric paths. A path keeps its own copy of its command's
// path record, computes its geometry once in calParams() into a result block
// it owns (created in its constructor, read through getResult() and a cast
// to the concrete block type), then answers point, tangent, speed and
// acceleration queries along its parameter. Owned by one segment or caller
// and used from that owner's thread only; nothing allocates after
// construction.
#include <cstdint>

#include "mbl/Matrix.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/path/PathOutputParams.h"

namespace v {
namespace tpl {

class PathBaseNew {
public:
    PathBaseNew() = default;
    PathBaseNew(const PathBaseNew&) = delete;
    PathBaseNew& operator=(const PathBaseNew&) = delete;
    virtual ~PathBaseNew() = default;

    virtual void setPathInputParams(const PathInputParams& in);
    // Clears the path record and the error code; returns 0.
    virtual int reset();
    // Geometry from the path record into the result block; the code (0, a
    // warning or an error) is also kept in m_error.
    virtual int calParams() = 0;

    // Queries at path parameter s: arc length in mm for lines and arcs, the
    // normalised parameter in [0, 1] for the spline family. The base answers
    // zeros; s is never clamped.
    virtual v::mbl::Vector3 pathPoint(double const& s);
    // Only the spiral reads the flag.
    virtual v::mbl::Vector3 pathPoint(double const& s, bool flag);
    virtual v::mbl::Vector3 pathTangent(double const& s);
    virtual v::mbl::Vector3 pathNormal(double const& s);
    // Cartesian velocity for path speed ds at s.
    virtual v::mbl::Vector3 pathVelo(double const& s, double const& ds);
    // Cartesian acceleration for path speed ds and path acceleration dds.
    virtual v::mbl::Vector3 pathAcc(double const& s, double const& ds, double const& dds);
    // Length of the piece between two normalised parameters.
    virtual double getLength(double const& u0, double const& u1);
    virtual int getError();
    virtual PathOutputParams* getResult() = 0;
    // Parameter step for a chord; only the corner curve has one.
    virtual double calUd(double const& u, double const& chord, double const& lower,
                         double const& upper);

    PathInputParams m_pathInput;
    int32_t m_error = 0;
};

}  // namespace tpl
}  // namespace v
