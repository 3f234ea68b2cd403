#include <gtest/gtest.h>

#include <cmath>

#include "Reference.h"
#include "mbl/EigenMap.h"
#include "mbl/Matrix.h"

namespace {

using namespace v::mbl;

TEST(MatrixTest, ColumnMajorStorageAndReadingOrderInitialisation) {
    const Matrix<2, 3> m{1, 2, 3, 4, 5, 6};  // rows (1 2 3), (4 5 6)
    const double stored[6] = {1, 4, 2, 5, 3, 6};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.data()[k], stored[k]);
    EXPECT_EQ(m(1, 2), 6.0);
    EXPECT_EQ(m.transpose()(2, 1), 6.0);
    EXPECT_EQ((Matrix<2, 2>{1, 2}), (Matrix<2, 2>{1, 2, 0, 0}));
    EXPECT_EQ(Matrix3(), Matrix3::Zero());
}

TEST(MatrixTest, ArithmeticByHand) {
    const Matrix<2, 3> a{1, 2, 3, 4, 5, 6};
    const Matrix<3, 2> b{7, 8, 9, 10, 11, 12};
    EXPECT_EQ(a * b, (Matrix<2, 2>{58, 64, 139, 154}));
    const Vector3 x{1, 0, 0}, y{0, 1, 0};
    EXPECT_EQ(x.cross(y), (Vector3{0, 0, 1}));
    EXPECT_EQ((Vector3{3, 4, 12}).norm(), 13.0);
    EXPECT_EQ((Vector3{1, 2, 3}).dot(Vector3{4, 5, 6}), 32.0);
    EXPECT_EQ(Matrix3::Identity().trace(), 3.0);
    Matrix4 h = Matrix4::Identity();
    h.setBlock(0, 3, Vector3{1, 2, 3});
    EXPECT_EQ((h.block<3, 1>(0, 3)), (Vector3{1, 2, 3}));
    EXPECT_EQ(h.col(3), (Vector4{1, 2, 3, 1}));
    EXPECT_EQ(Vector3().normalized(), Vector3());
}

// Every element of a product is the sum of its terms added in the order of
// k to +0: the planners and the cycles repeat their results to the bit only
// while that order holds. Terms of 1, 1e16 and -1e16 sum to 0 in that order
// (1 + 1e16 rounds to 1e16) and to 1 backwards; 3, 1e16 and -1e16 to 4
// (3 + 1e16 rounds to 1e16 + 4) and to 3 backwards; terms of -0 alone give
// +0.
TEST(MatrixTest, ProductSumsEachElementFromZeroInTheOrderOfItsTerms) {
    const Matrix<2, 3> a{1.0, 1e16, -1e16, -0.0, -0.0, -0.0};
    const Matrix<3, 2> b{1.0, 3.0, 1.0, 1.0, 1.0, 1.0};
    const Matrix<2, 2> p = a * b;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double expected = 0.0;
            for (int k = 0; k < 3; ++k) expected += a(i, k) * b(k, j);
            EXPECT_EQ(std::signbit(p(i, j)), std::signbit(expected)) << i << ", " << j;
            EXPECT_EQ(p(i, j), expected) << i << ", " << j;
        }
    EXPECT_EQ(p(0, 0), 0.0);
    EXPECT_EQ(p(0, 1), 4.0);
    EXPECT_FALSE(std::signbit(p(1, 0)));
    EXPECT_FALSE(std::signbit(p(1, 1)));
}

TEST(MatrixTest, EigenViewsShareTheStorage) {
    Matrix<2, 3> m{1, 2, 3, 4, 5, 6};
    asEigen(m)(1, 0) = 40;
    EXPECT_EQ(m(1, 0), 40.0);
    const Matrix<3, 2> t = fromEigen(asEigen(m).transpose() * 2.0);
    EXPECT_EQ(t, m.transpose() * 2.0);
    Matrix<1, 3> row{1, 2, 3};
    EXPECT_EQ(asEigen(row).sum(), 6.0);
}

}  // namespace
