// Element-wise maps: the scalar functions exp, abs and max, and the matrix maps built on them:
// matexp, matabs, matclip and matclip_low, each with its in-place form where one exists.
#pragma once

#include <cmath>
#include <cstddef>

#include "containers/matrix.hpp"  // utils::Matrix

namespace numerics {

using utils::Matrix;

// The C library's exponential of the element type (expf for float).
template <typename T>
T exp(T x) {
    return std::exp(x);
}

// -x only when x < 0, so -0 stays -0 and a NaN passes unchanged.
template <typename T>
T abs(T x) {
    return x < T(0) ? -x : x;
}

// b only when b > a: of equal values, and when b is NaN, a is kept.
template <typename T>
T max(T a, T b) {
    return b > a ? b : a;
}

// exp of every element; overflow gives +inf and large negative arguments 0, without a report.
template <typename T>
void inplace_matexp(Matrix<T>& m) {
    for (T& x : m.data) x = numerics::exp(x);
}

template <typename T>
Matrix<T> matexp(const Matrix<T>& m) {
    Matrix<T> result(m);
    inplace_matexp(result);
    return result;
}

template <typename T>
void inplace_matabs(Matrix<T>& m) {
    for (T& x : m.data) x = numerics::abs(x);
}

template <typename T>
Matrix<T> matabs(const Matrix<T>& m) {
    Matrix<T> result(m);
    inplace_matabs(result);
    return result;
}

// The upper bound is tested first; values equal to a bound and NaN stay as they are. The
// bounds need not be ordered: with lo > hi, elements above hi become hi, others below lo, lo.
template <typename T>
void inplace_matclip(Matrix<T>& m, T lo, T hi) {
    for (T& x : m.data) {
        if (x > hi) {
            x = hi;
        } else if (lo > x) {
            x = lo;
        }
    }
}

template <typename T, typename U>
Matrix<T> matclip(const Matrix<T>& m, U lo, U hi) {
    Matrix<T> result(m);
    inplace_matclip(result, static_cast<T>(lo), static_cast<T>(hi));
    return result;
}

// Elements below lo become lo; NaN passes, and with lo = 0 a -0 stays -0.
template <typename T>
void inplace_matclip_low(Matrix<T>& m, T lo) {
    for (T& x : m.data) {
        if (lo > x) x = lo;
    }
}

// matclip_low of m into result, which keeps its storage when its size does not change; the
// one pass reads m and writes result (result may be m).
template <typename T>
void clip_low_into(const Matrix<T>& m, T lo, Matrix<T>& result) {
    result.resize(m.rows(), m.cols(), T(0));
    const T* from = m.data.data();
    T* to = result.data.data();
    for (std::size_t e = 0; e < result.data.size(); ++e) to[e] = lo > from[e] ? lo : from[e];
}

template <typename T, typename U>
Matrix<T> matclip_low(const Matrix<T>& m, U lo) {
    Matrix<T> result(m);
    inplace_matclip_low(result, static_cast<T>(lo));
    return result;
}

}  // namespace numerics
