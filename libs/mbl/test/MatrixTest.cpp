#include <gtest/gtest.h>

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
