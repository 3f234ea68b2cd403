#pragma once
// The operations of a Bezier corner segment that the corner blend needs
// beyond the segment interface: building the corner's control data and
// continuing the law of the segment it takes over from. The planner that
// owns the Bezier segment supplies an object implementing them; without one
// a Cartesian corner is not prepared ahead.
//
// Ownership: borrowed by BlendToNew, owned by the planner.
// Threading: called only from the planner's planning thread, inside its
// cycle: implementations neither allocate nor block.
#include "mbl/Matrix.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/SingleMotionOutput.h"

namespace v {
namespace tpl {

class BezierCornerOps {
public:
    virtual ~BezierCornerOps() = default;

    // From the first two way points of the corner curve and the two blend
    // distances, updates the start and end tangents (a, b) and the start and
    // end normals (c, e) in place. 0 on success, non-zero when the corner
    // cannot be built.
    virtual int CalBeizerAlfaBeta(const v::mbl::Vector3& p0, const v::mbl::Vector3& p1,
                                  const v::mbl::Vector2& distances, v::mbl::Vector3& a, v::mbl::Vector3& b,
                                  v::mbl::Vector3& c, v::mbl::Vector3& e) = 0;
    // The Bezier segment continues the given lead-axis law from time t (s).
    virtual void setLastPlannerOutput(const double& t, const int& type, const SingleInterpInput& in,
                                      const SingleMotionOutput& law) = 0;
    // Start parameter of the Bezier segment's look-ahead.
    virtual void setLookAheadU(const double& u) = 0;
};

}  // namespace tpl
}  // namespace v
