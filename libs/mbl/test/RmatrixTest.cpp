/*
 * Tests the singular value decompositions and the inverses built on them at three sizes: small
 * fixed matrices, the 6x6 or 6x7 joint block inside a 10x10 matrix, and an r x c block inside a
 * 50x50 one. Inputs come mostly from randomMatrix with fixed seeds. Factors are judged by
 * expectDecomposition and pseudo-inverses by expectPseudoInverse, so the checks rest on defining
 * properties rather than stored results. Singular, non-finite or wrongly sized input is expected
 * to give zero outputs.
 */
#include <gtest/gtest.h>

#include <Eigen/SVD>
#include <cmath>
#include <limits>
#include <random>

#include "Reference.h"
#include "mbl/EigenMap.h"
#include "mbl/rmatrix.h"

namespace {

using namespace v::mbl;

// Entries are filled through the single index k from a generator seeded on each call, so the same
// seed and shape repeat the same matrix, with values from -1 to 1.
template <int R, int C>
Matrix<R, C> randomMatrix(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Matrix<R, C> m;
    for (int k = 0; k < R * C; ++k) m[k] = dist(gen);
    return m;
}

// Checks block = U diag(S) V^T for the leading r x c block, U (r x r) and
// V (c x c) orthogonal, S descending and non-negative.
template <int R, int C, int UR, int VR, int SR>
void expectDecomposition(const Matrix<R, C>& a, int r, int c, const Matrix<UR, UR>& U, const Matrix<VR, VR>& V,
                         const Matrix<SR, 1>& S, double tol) {
    // A block has min(r, c) singular values. When it is 9x3, just the first three columns of U
    // enter the product below; the other six are covered by the orthogonality check alone.
    const int k = std::min(r, c);
    for (int i = 0; i + 1 < k; ++i) EXPECT_GE(S[i], S[i + 1]);
    for (int i = 0; i < k; ++i) EXPECT_GE(S[i], 0.0);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) {
            double sum = 0;
            for (int l = 0; l < k; ++l) sum += U(i, l) * S[l] * V(j, l);
            EXPECT_NEAR(sum, a(i, j), tol) << i << "," << j;
        }
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < r; ++j) {
            double dot = 0;
            // Dot product of columns i and j over the leading r rows: 1 for a column with itself
            // and 0 for two different ones. Entries outside the block are not looked at.
            for (int l = 0; l < r; ++l) dot += U(l, i) * U(l, j);
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, tol) << "U " << i << "," << j;
        }
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < c; ++j) {
            double dot = 0;
            for (int l = 0; l < c; ++l) dot += V(l, i) * V(l, j);
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, tol) << "V " << i << "," << j;
        }
}

TEST(SvdSmallTest, ThreeByThreeAndNineByThree) {
    const Matrix3 a = randomMatrix<3, 3>(1);
    Matrix3 U, V;
    Vector3 S;
    EXPECT_EQ(svd3_3(a, U, V, S), 0);
    expectDecomposition(a, 3, 3, U, V, S, 1e-13);

    // Negative, unordered diagonal.
    const Matrix3 d{-1, 0, 0, 0, 5, 0, 0, 0, -3};
    // Singular values are magnitudes in descending order, so -1, 5, -3 must come out as 5, 3, 1,
    // with the signs absorbed by U and V.
    svd3_3(d, U, V, S);
    EXPECT_TRUE(S.isApprox(Vector3{5, 3, 1}, 1e-14));

    const Matrix<9, 3> b = randomMatrix<9, 3>(2);
    Matrix<9, 9> U9;
    EXPECT_EQ(svd9_3(b, U9, V, S), 0);
    expectDecomposition(b, 9, 3, U9, V, S, 1e-13);

    // A non-finite input gives zero factors rather than undefined values.
    Matrix3 bad = a;
    bad(1, 2) = std::numeric_limits<double>::quiet_NaN();
    // The return value stays 0 for non-finite input here, so a caller has to recognise the case by
    // the zero factors; the joint version svd returns -1 instead.
    EXPECT_EQ(svd3_3(bad, U, V, S), 0);
    EXPECT_EQ(S, Vector3());
    EXPECT_EQ(U, Matrix3());
}

TEST(SvdJointTest, RejectsOtherJointCounts) {
    const Matrix10 a = randomMatrix<10, 10>(3);
    for (int n : {5, 8, 0, -1}) {
        // Filling the outputs with ones first proves that a refused call overwrites them with
        // zeros rather than leaving them alone.
        Matrix10 U = Matrix10::Constant(1), V = Matrix10::Constant(1);
        Vector10 S = Vector10::Constant(1);
        EXPECT_EQ(svd(a, n, U, V, S), -1);
        EXPECT_EQ(U, Matrix10());
        EXPECT_EQ(V, Matrix10());
        EXPECT_EQ(S, Vector10());
        EXPECT_EQ(inv(a, n), Matrix10());
    }
}

TEST(SvdJointTest, DecomposesTheLeadingSixByNBlock) {
    const Matrix10 a = randomMatrix<10, 10>(4);
    for (int n : {6, 7}) {
        Matrix10 U, V;
        Vector10 S;
        ASSERT_EQ(svd(a, n, U, V, S), 0);
        expectDecomposition(a, 6, n, U, V, S, 1e-13);
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                // U occupies 6x6 and V n x n whatever the 10x10 storage, and S has six values even
                // for n = 7. The rest must be exactly zero, not merely small.
                if (i >= 6 || j >= 6) {
                EXPECT_EQ(U(i, j), 0.0);
            }
                if (i >= n || j >= n) {
                EXPECT_EQ(V(i, j), 0.0);
            }
            }
        for (int i = 6; i < 10; ++i) EXPECT_EQ(S[i], 0.0);
    }
}

TEST(SvdJointTest, InverseOfTheSixBySixBlock) {
    Matrix10 a = randomMatrix<10, 10>(5);
    // Whatever the seventh column holds, six joints give the 6x6 inverse.
    for (double seventh : {0.0, 1.0}) {
        for (int i = 0; i < 10; ++i) a(i, 6) *= seventh;
        const Matrix10 x = inv(a, 6);
        // Only the leading blocks are multiplied, because a has random values outside its block
        // while x is zero there.
        const Matrix6 product = a.block<6, 6>(0, 0) * x.block<6, 6>(0, 0);
        EXPECT_TRUE(product.isApprox(Matrix6::Identity(), 1e-12)) << seventh;
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j)
                if (i >= 6 || j >= 6) {
                EXPECT_EQ(x(i, j), 0.0);
            }
    }
}

TEST(SvdJointTest, RightPseudoInverseOfSevenJoints) {
    const Matrix10 a = randomMatrix<10, 10>(6);
    const Matrix10 x = inv(a, 7);
    const Matrix<6, 7> j = a.block<6, 7>(0, 0);
    const Matrix<7, 6> xj = x.block<7, 6>(0, 0);
    // A 6x7 block of full row rank has a right inverse only: J X is the 6x6 identity, while X J is
    // a 7x7 projection and cannot be the identity.
    EXPECT_TRUE((j * xj).isApprox(Matrix6::Identity(), 1e-12));
    // Minimum-norm solution: X = J^T (J J^T)^-1, so X J is symmetric.
    const Matrix<7, 7> xjj = xj * j;
    EXPECT_TRUE(xjj.isApprox(xjj.transpose(), 1e-12));
    // The result has the transposed shape, 7 rows by 6 columns, so the zero region differs from
    // that of the input block.
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            if (r >= 7 || c >= 6) {
                EXPECT_EQ(x(r, c), 0.0);
            }
}

TEST(SvdJointTest, SingularBlocksGiveTheZeroMatrix) {
    Matrix10 a;
    for (int i = 0; i < 6; ++i) a(i, i) = 1.0;
    a(5, 5) = 1e-12;  // exactly at the threshold: singular
    EXPECT_EQ(inv(a, 6), Matrix10());
    a(5, 5) = 2e-12;
    // Just above the threshold the matrix counts as regular: 1 / 2e-12 = 5e11. The tolerance of
    // 1.0 is only about 2e-12 of that value.
    EXPECT_NEAR(inv(a, 6)(5, 5), 5e11, 1.0);

    Matrix10 b = randomMatrix<10, 10>(7);
    // Equal over all seven columns, so the block loses rank for six joints and for seven alike,
    // and one matrix serves both checks below.
    for (int j = 0; j < 7; ++j) b(3, j) = b(1, j);  // two equal rows
    EXPECT_EQ(inv(b, 6), Matrix10());
    EXPECT_EQ(inv(b, 7), Matrix10());

    Matrix10 c = randomMatrix<10, 10>(8);
    c(2, 2) = std::numeric_limits<double>::quiet_NaN();
    Matrix10 U, V;
    Vector10 S;
    EXPECT_EQ(svd(c, 6, U, V, S), -1);
    EXPECT_EQ(S, Vector10());
    EXPECT_EQ(inv(c, 6), Matrix10());
}

// The Moore-Penrose conditions for X of the leading r x c block of A.
void expectPseudoInverse(const Matrix50& a, const Matrix50& x, int r, int c) {
    // The caller's a may be filled far beyond the block, so both blocks are copied into zeroed
    // matrices; otherwise the 50x50 products would mix in entries that pinv was told to ignore. x
    // is read as c x r, the transposed shape.
    Matrix50 ab, xb;
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) ab(i, j) = a(i, j);
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < r; ++j) xb(i, j) = x(i, j);
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 50; ++j)
            if (i >= c || j >= r) {
                // Stops at the first stray entry instead of reporting up to 2500 of them; only
                // this helper is left, not the calling test.
                ASSERT_EQ(x(i, j), 0.0);
            }
    const Matrix50 ax = ab * xb, xa = xb * ab;
    // The four conditions are A X A = A, X A X = X, and symmetry of both A X and X A. Together
    // they determine the pseudo-inverse uniquely, so no reference matrix is needed.
    EXPECT_TRUE((ax * ab).isApprox(ab, 1e-12));
    EXPECT_TRUE((xa * xb).isApprox(xb, 1e-12));
    EXPECT_TRUE(ax.isApprox(ax.transpose(), 1e-12));
    EXPECT_TRUE(xa.isApprox(xa.transpose(), 1e-12));
}

// Static members outlive a single test, so their contents carry over to the next one. Each test
// therefore has to fill or clear a before using it.
class Svd50Test : public ::testing::Test {
protected:
    // 50x50 matrices are 20 kB each: keep them off the test's stack.
    static inline Matrix50 a, U, V, x;
    static inline Vector50 S;
};

TEST_F(Svd50Test, PseudoInverseOfFullRankBlocks) {
    struct Shape { int r, c; };
    const Shape shapes[] = {{3, 3}, {2, 4}, {4, 2}, {1, 1}, {1, 5}, {7, 1}, {12, 9}, {9, 12}, {50, 50}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.r) + "x" + std::to_string(s.c));
        // With c between 1 and 50, r * 50 + c differs for every shape, so each one gets its own
        // matrix, and a failing shape can be repeated alone.
        a = randomMatrix<50, 50>(10 + s.r * 50 + s.c);
        x = pinv(a, s.r, s.c);
        expectPseudoInverse(a, x, s.r, s.c);
    }
    // A regular 3x3 block: the inverse, by the adjugate of a known matrix.
    a.setZero();
    // The rows are (2, 1, 0), (0, 3, 1) and (1, 0, 2). Times the first column of adj, (6, 1, -3),
    // the first row gives 12 + 1 + 0 = 13, the determinant.
    a(0, 0) = 2; a(0, 1) = 1; a(1, 1) = 3; a(1, 2) = 1; a(2, 0) = 1; a(2, 2) = 2;
    x = pinv(a, 3, 3);
    // det = 2*6 - 1*(0 - 1) + 0 = 13; inverse = adj / 13.
    const double adj[3][3] = {{6, -2, 1}, {1, 4, -2}, {-3, 1, 6}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(x(i, j), adj[i][j] / 13.0, 1e-14);
}

TEST_F(Svd50Test, RankDeficientBlocks) {
    a.setZero();
    a(0, 0) = 1; a(0, 1) = 2; a(0, 2) = 3;  // 2x3, second row zero
    // The block has rank 1 where 2 is possible, and the expected answer is the zero matrix rather
    // than an inverse of the part that remains.
    EXPECT_EQ(pinv(a, 2, 3), Matrix50());

    a.setZero();
    a(0, 0) = 1; a(0, 1) = 2; a(2, 0) = 3; a(2, 1) = 1;  // 3x2, rows (1,2), (0,0), (3,1)
    // A zero row does no harm here, as the two columns are still independent. A^T A is (10, 5; 5,
    // 5) with determinant 25, and (A^T A)^-1 A^T gives the expected table, for instance 0.2 * 1 -
    // 0.2 * 2 = -0.2 in the first entry.
    x = pinv(a, 3, 2);
    const double expected[2][3] = {{-0.2, 0, 0.4}, {0.6, 0, -0.2}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(x(i, j), expected[i][j], 1e-14);

    // Rank 2 blocks still give complete orthogonal factors.
    for (int tall : {1, 0}) {
        a.setZero();
        const int r = tall ? 6 : 4, c = tall ? 4 : 6;
        const Matrix50 base = randomMatrix<50, 50>(99);
        // The sum of two outer products has rank 2, so the third singular value vanishes, and the
        // columns of U and V that belong to zero values must be completed some other way than by
        // dividing by them.
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) a(i, j) = base(i, 0) * base(0, j) + base(i, 1) * base(1, j);
        svd50(a, r, c, U, V, S);
        expectDecomposition(a, r, c, U, V, S, 1e-12);
        EXPECT_NEAR(S[2], 0.0, 1e-14);
    }
}

TEST_F(Svd50Test, SingularValuesAgreeWithAnIndependentDecomposition) {
    a = randomMatrix<50, 50>(42);
    for (int i = 0; i < 50; ++i) a(i, i) = (i % 2 ? -1.0 : 1.0) * (i % 7);  // negative, unordered
    for (int shape = 0; shape < 3; ++shape) {
        // The three passes use 37x23, 50x23 and 37x50, so tall and wide blocks are covered,
        // including ones that span the full storage in one direction.
        const int r = shape == 1 ? 50 : 37, c = shape == 2 ? 50 : 23;
        svd50(a, r, c, U, V, S);
        expectDecomposition(a, r, c, U, V, S, 1e-12);
        const Eigen::MatrixXd block = asEigen(a).topLeftCorner(r, c);
        // Eigen also returns singular values in decreasing order, which is why they can be
        // compared index by index. No U or V is requested from it.
        const Eigen::VectorXd ref = Eigen::JacobiSVD<Eigen::MatrixXd>(block).singularValues();
        for (int i = 0; i < std::min(r, c); ++i) EXPECT_NEAR(S[i], ref[i], 1e-12);
        for (int i = std::min(r, c); i < 50; ++i) EXPECT_EQ(S[i], 0.0);
    }
    // Diagonal with negative and unordered entries.
    a.setZero();
    a(0, 0) = -1; a(1, 1) = 5; a(2, 2) = -3; a(3, 3) = 0;
    svd50(a, 4, 4, U, V, S);
    EXPECT_TRUE(S.head<4>().isApprox(Vector4{5, 3, 1, 0}, 1e-15));
    expectDecomposition(a, 4, 4, U, V, S, 1e-14);
}

TEST_F(Svd50Test, InvalidInputGivesZeroOutputs) {
    a = randomMatrix<50, 50>(5);
    // Valid sizes run from 1 to 50, so each pair breaks the range in one dimension, from below or
    // from above.
    for (auto [r, c] : {std::pair<unsigned, unsigned>{0, 3}, {3, 0}, {51, 3}, {3, 51}}) {
        U = Matrix50::Constant(1);
        svd50(a, r, c, U, V, S);
        EXPECT_EQ(U, Matrix50());
        EXPECT_EQ(S, Vector50());
        EXPECT_EQ(pinv(a, r, c), Matrix50());
    }
    // The infinity lies inside the 3x3 block, so the size is acceptable and the value alone must
    // trigger the zero outputs.
    a(1, 1) = std::numeric_limits<double>::infinity();
    svd50(a, 3, 3, U, V, S);
    EXPECT_EQ(S, Vector50());
    EXPECT_EQ(pinv(a, 3, 3), Matrix50());
}

}  // namespace
