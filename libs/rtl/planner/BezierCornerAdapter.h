#pragma once
// The Bezier corner operations the blend decorator needs, served by the
// planner's Bezier segment. Owned by the planner next to the segment it
// forwards to (borrowed, must outlive this object); lent to the blend
// decorator. Called only on the planning thread; forwards without
// allocating or blocking.
#include "rtl/blend/BezierCornerOps.h"
#include "tpl/segment/BezierToNew.h"

namespace v {
namespace rtl {

class BezierCornerAdapter : public v::tpl::BezierCornerOps {
public:
    explicit BezierCornerAdapter(v::tpl::BezierToNew& segment) : segment_(segment) {}

    int CalBeizerAlfaBeta(const v::mbl::Vector3& p0, const v::mbl::Vector3& p1, const v::mbl::Vector2& distances,
                          v::mbl::Vector3& a, v::mbl::Vector3& b, v::mbl::Vector3& c,
                          v::mbl::Vector3& e) override {
        return segment_.CalBeizerAlfaBeta(p0, p1, distances, a, b, c, e);
    }
    void setLastPlannerOutput(const double& t, const int& type, const v::tpl::SingleInterpInput& in,
                              const v::tpl::SingleMotionOutput& law) override {
        segment_.setLastPlannerOutput(t, type, in, law);
    }
    void setLookAheadU(const double& u) override { segment_.setLookAheadU(u); }

private:
    v::tpl::BezierToNew& segment_;
};

}  // namespace rtl
}  // namespace v
