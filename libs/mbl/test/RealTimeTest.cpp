/*
 * Calls frame, filter, transfer function, decomposition, shape and polynomial operations between
 * the opening of a ThreadAllocScope and the reading of its count, which must be zero. Objects that
 * live across the cycle are built and configured before the scope opens, so their construction is
 * not measured. Many results are added to one sum, which must end up finite.
 */
#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "mbl/Filter.h"
#include "mbl/Frame.h"
#include "mbl/PolyEquation.h"
#include "mbl/SpaceShape.h"
#include "mbl/rmatrix.h"

namespace {

using namespace v::mbl;

// Everything the 4 ms cycle calls, run once under the allocation counter.
TEST(RealTimeTest, CycleOperationsAllocateNothing) {
    Filter filter(0.004);
    TransferFunction tf(0.004);
    derivate der;
    SpaceShapeCalculator calc;
    Sphere sphere;
    sphere.params[3] = 0.05;
    Cuboid box;
    box.params[6] = box.params[7] = box.params[8] = 1;
    Cylinder cyl;
    cyl.params[6] = 1;
    cyl.params[7] = 2;
    Plane plane;
    plane.params[2] = 1;
    plane.params[3] = -1;
    plane.params[4] = 1;
    Matrix10 jac;
    // Puts 1 to 6 on the diagonal of the leading 6x6 block and wraps the seventh column to row 0,
    // where the next line replaces the 7 with 0.5. The block stays regular, so neither inv call
    // below meets a singular input.
    for (int i = 0; i < 7; ++i) jac(i % 6, i) = 1.0 + i;
    jac(0, 6) = 0.5;
    // Collecting results here gives the calls a visible use and lets one check at the end catch a
    // NaN or infinity in whatever was added.
    double sink = 0.0;

    brix::test::ThreadAllocScope scope;
    {
        Frame chain;
        for (int k = 0; k < 6; ++k) {
            const Frame link = Frame::MDH(0.1 * k, 0.3, 0.05, 0.2, 0.1 * k, 0.0);
            chain = Frame(chain.homogeneous * link.homogeneous);
            sink += Frame::DH(0.1, 0.2, 0.3, 0.4, 0.5, 0.0).position[0];
        }
        const Vector6 pose = chain.toCartVector(XYZ_FIXED);
        const Frame back = Frame::fromCartVector(pose, XYZ_FIXED).Inverse();
        sink += (back * Vector3{1, 2, 3})[0];
        // Converts the same three angles to a rotation and back for the type values 0 to 23; only
        // the absence of allocations and the finite sum matter, not the angles returned.
        for (int type = 0; type < 24; ++type) {
            double a, b, c;
            Rotation::fromRPY(0.1, 0.2, 0.3, RpyType(type)).toRPY(a, b, c, RpyType(type));
            sink += a + b + c;
        }
        const Rotation r = Rotation::Identity();
        Vector3 axis;
        double angle;
        r.toAngleAxis(axis, angle);
        sink += Rotation::fromQuaternion(r.toQuaternion()).matrix(0, 0) + Rotation::RotX(0.1).toAngleAxis()[0];
        double wrapped = 9.0;
        AngularAdjust(wrapped);
        sink += wrapped;

        double out;
        filter.init(0.0);
        filter.lowPassFilter(10, 1, out);
        filter.secondLowPassFilter(10, 0.7, 1, out);
        filter.middleValueFilter(5, 1, out);
        filter.maxValueFilter(5, 1, out);
        filter.minValueFilter(5, 1, out);
        filter.averageFilter(50, 1, out);
        filter.notchFilter(50, 1, out);
        filter.kalmanFilter(0.1, 0.2, 0, 1, out);
        filter.autokalmanFilter_initialpara(0);
        filter.autokalmanFilter(0, 1, out);
        tf.init(0, 0);
        tf.generalTf(1, Vector10(), Vector10(), 1, out);
        tf.integral(1, out);
        tf.integral_limit_output(1, 2, -2, out);
        tf.trapIntegral(1, out);
        tf.diff(1, out);
        tf.invTrapDiff(0.5, 1, out);
        tf.delay(3, 1, out);
        tf.firstOrderTrans(5, 1, out);
        tf.secondOrderTrans(0.7, 5, 1, out);
        der.init(0.004);
        der.excute(1, out);
        // out is shared by the filter and transfer function calls above and added only here, so
        // the sum does not see their intermediate values.
        sink += out;

        Matrix10 U, V;
        Vector10 S;
        svd(jac, 7, U, V, S);
        svd(jac, 6, U, V, S);
        sink += inv(jac, 6)(0, 0) + inv(jac, 7)(0, 0);
        Matrix3 u3, v3;
        Vector3 s3;
        svd3_3(chain.rotation.matrix, u3, v3, s3);

        double distance;
        sink += calc.JudgeSpaceShapeRelation(&sphere, &box, 0.01, distance);
        sink += calc.JudgeSpaceShapeRelation(&sphere, &cyl, 0.01, distance);
        sink += calc.JudgeSpaceShapeRelation(&sphere, &plane, 0.01, distance);

        PolyEquation poly;
        // The cubic is (x-1)(x-2)(x-3) and the quadratic (x-1)(x-2), so both have real, distinct
        // roots.
        sink += poly.Cubic(1, -6, 11, -6)[0] + poly.Quadratic(1, -3, 2)[1] + poly.Linear(2, 1);
    }
    // Read after the inner block has closed, so the count also covers whatever its temporaries
    // did, and before the remaining gtest check.
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
