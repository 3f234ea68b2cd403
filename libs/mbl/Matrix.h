#pragma once
// Fixed-size, column-major matrices of doubles without alignment requirement.
//
// This header is deliberately light (no Eigen): frames, rotations and filters
// are included almost everywhere. Code that needs Eigen's algorithms on these
// values includes "mbl/EigenMap.h" in its .cpp file and maps them in place.
#include <cmath>
#include <cstddef>
#include <initializer_list>

namespace v {
namespace mbl {

template <int R, int C>
class Matrix {
    static_assert(R > 0 && C > 0, "matrix dimensions must be positive");

public:
    static constexpr int RowsAtCompileTime = R;
    static constexpr int ColsAtCompileTime = C;
    static constexpr int SizeAtCompileTime = R * C;

    // All elements zero.
    Matrix() : m_data{} {}

    // Elements in reading order (row by row, as the matrix is written on
    // paper; for a vector simply in index order). Missing elements are zero,
    // surplus ones are ignored.
    Matrix(std::initializer_list<double> values) : m_data{} {
        int k = 0;
        for (double value : values) {
            if (k >= R * C) break;
            (*this)(k / C, k % C) = value;
            ++k;
        }
    }

    static Matrix Zero() { return Matrix(); }
    static Matrix Constant(double value) {
        Matrix m;
        m.setConstant(value);
        return m;
    }
    static Matrix Identity() {
        Matrix m;
        m.setIdentity();
        return m;
    }

    static constexpr int rows() { return R; }
    static constexpr int cols() { return C; }
    static constexpr int size() { return R * C; }

    double* data() { return m_data; }
    const double* data() const { return m_data; }

    double& operator()(int i, int j) { return m_data[i + R * j]; }
    double operator()(int i, int j) const { return m_data[i + R * j]; }
    // Linear (column-major) index; for vectors the element index.
    double& operator()(int k) { return m_data[k]; }
    double operator()(int k) const { return m_data[k]; }
    double& operator[](int k) { return m_data[k]; }
    double operator[](int k) const { return m_data[k]; }

    // Vector accessors, as commonly used for 3-vectors.
    double& x() { return m_data[0]; }
    double x() const { return m_data[0]; }
    double& y() { return m_data[1]; }
    double y() const { return m_data[1]; }
    double& z() { return m_data[2]; }
    double z() const { return m_data[2]; }

    Matrix& setZero() { return setConstant(0.0); }
    Matrix& setConstant(double value) {
        for (double& d : m_data) d = value;
        return *this;
    }
    // Ones on the main diagonal, zero elsewhere (also for non-square shapes).
    Matrix& setIdentity() {
        setZero();
        for (int i = 0; i < R && i < C; ++i) (*this)(i, i) = 1.0;
        return *this;
    }

    Matrix<C, R> transpose() const {
        Matrix<C, R> t;
        for (int j = 0; j < C; ++j)
            for (int i = 0; i < R; ++i) t(j, i) = (*this)(i, j);
        return t;
    }

    // The r x c block whose top-left element is (i, j); the block must lie
    // inside the matrix.
    template <int BR, int BC>
    Matrix<BR, BC> block(int i, int j) const {
        static_assert(BR <= R && BC <= C, "block larger than matrix");
        Matrix<BR, BC> b;
        for (int c = 0; c < BC; ++c)
            for (int r = 0; r < BR; ++r) b(r, c) = (*this)(i + r, j + c);
        return b;
    }
    template <int BR, int BC>
    Matrix& setBlock(int i, int j, const Matrix<BR, BC>& b) {
        static_assert(BR <= R && BC <= C, "block larger than matrix");
        for (int c = 0; c < BC; ++c)
            for (int r = 0; r < BR; ++r) (*this)(i + r, j + c) = b(r, c);
        return *this;
    }
    // Leading n elements of a vector.
    template <int N>
    Matrix<N, 1> head() const {
        return block<N, 1>(0, 0);
    }
    Matrix<R, 1> col(int j) const { return block<R, 1>(0, j); }
    Matrix<1, C> row(int i) const { return block<1, C>(i, 0); }
    Matrix& setCol(int j, const Matrix<R, 1>& v) { return setBlock(0, j, v); }
    Matrix& setRow(int i, const Matrix<1, C>& v) { return setBlock(i, 0, v); }

    double squaredNorm() const {
        double s = 0.0;
        for (double d : m_data) s += d * d;
        return s;
    }
    // Frobenius norm (the Euclidean length for vectors).
    double norm() const { return std::sqrt(squaredNorm()); }
    // Unit vector of the same direction; the zero vector stays zero.
    Matrix normalized() const {
        const double n = norm();
        return n > 0.0 ? *this / n : *this;
    }
    double dot(const Matrix& o) const {
        double s = 0.0;
        for (int k = 0; k < R * C; ++k) s += m_data[k] * o.m_data[k];
        return s;
    }
    Matrix cross(const Matrix& o) const {
        static_assert(R == 3 && C == 1, "cross product of 3-vectors only");
        return Matrix{y() * o.z() - z() * o.y(), z() * o.x() - x() * o.z(),
                      x() * o.y() - y() * o.x()};
    }
    double trace() const {
        double s = 0.0;
        for (int i = 0; i < R && i < C; ++i) s += (*this)(i, i);
        return s;
    }
    double maxAbsCoeff() const {
        double m = 0.0;
        for (double d : m_data) m = std::fabs(d) > m ? std::fabs(d) : m;
        return m;
    }
    bool allFinite() const {
        for (double d : m_data)
            if (!std::isfinite(d)) return false;
        return true;
    }
    // Largest element difference at most tol.
    bool isApprox(const Matrix& o, double tol) const {
        for (int k = 0; k < R * C; ++k)
            if (!(std::fabs(m_data[k] - o.m_data[k]) <= tol)) return false;
        return true;
    }

    Matrix& operator+=(const Matrix& o) {
        for (int k = 0; k < R * C; ++k) m_data[k] += o.m_data[k];
        return *this;
    }
    Matrix& operator-=(const Matrix& o) {
        for (int k = 0; k < R * C; ++k) m_data[k] -= o.m_data[k];
        return *this;
    }
    Matrix& operator*=(double s) {
        for (double& d : m_data) d *= s;
        return *this;
    }
    Matrix& operator/=(double s) {
        for (double& d : m_data) d /= s;
        return *this;
    }

    friend Matrix operator+(Matrix a, const Matrix& b) { return a += b; }
    friend Matrix operator-(Matrix a, const Matrix& b) { return a -= b; }
    friend Matrix operator-(Matrix a) { return a *= -1.0; }
    friend Matrix operator*(Matrix a, double s) { return a *= s; }
    friend Matrix operator*(double s, Matrix a) { return a *= s; }
    friend Matrix operator/(Matrix a, double s) { return a /= s; }
    friend bool operator==(const Matrix& a, const Matrix& b) {
        for (int k = 0; k < R * C; ++k)
            if (a.m_data[k] != b.m_data[k]) return false;
        return true;
    }
    friend bool operator!=(const Matrix& a, const Matrix& b) { return !(a == b); }

private:
    double m_data[R * C];
};

// Each element is summed from +0 in the order of k, in a local rather
// than in the product, which may be the caller's object and so would be
// stored and reloaded after every term. Columns of an even height are
// summed a column at a time (the compiler pairs their rows), odd ones an
// element at a time.
template <int R, int K, int C>
Matrix<R, C> operator*(const Matrix<R, K>& a, const Matrix<K, C>& b) {
    Matrix<R, C> p;
    for (int j = 0; j < C; ++j) {
        if constexpr (R % 2 == 0) {
            double sum[R];
            for (int i = 0; i < R; ++i) sum[i] = 0.0;
            for (int k = 0; k < K; ++k) {
                const double bkj = b(k, j);
                for (int i = 0; i < R; ++i) sum[i] += a(i, k) * bkj;
            }
            for (int i = 0; i < R; ++i) p(i, j) = sum[i];
        } else {
            for (int i = 0; i < R; ++i) {
                double sum = 0.0;
                for (int k = 0; k < K; ++k) sum += a(i, k) * b(k, j);
                p(i, j) = sum;
            }
        }
    }
    return p;
}

template <int N>
using Vector = Matrix<N, 1>;

using Vector2 = Vector<2>;
using Vector3 = Vector<3>;
using Vector4 = Vector<4>;
using Vector6 = Vector<6>;
using Vector7 = Vector<7>;
using Vector9 = Vector<9>;
using Vector10 = Vector<10>;
using Vector20 = Vector<20>;
using Vector50 = Vector<50>;
using Vector100 = Vector<100>;
using Vec2 = Vector2;
using Vec3 = Vector3;
using Vec4 = Vector4;
using Vec6 = Vector6;
using Vec10 = Vector10;
using Vec20 = Vector20;

using Matrix3 = Matrix<3, 3>;
using Matrix4 = Matrix<4, 4>;
using Matrix6 = Matrix<6, 6>;
using Matrix10 = Matrix<10, 10>;
using Matrix50 = Matrix<50, 50>;
using Matrix100 = Matrix<100, 100>;

}  // namespace mbl
}  // namespace v
