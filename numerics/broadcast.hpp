// Broadcast arithmetic: a matrix combined with a vector along its rows or its columns,
// element-wise division of two matrices, and division or multiplication by a scalar.
//
// A row broadcast treats v as one row (v has one element per column: m(r, c) op v[c]); a column
// broadcast treats v as one column (one element per row: m(r, c) op v[r]). Each in-place form
// does the work; the returning form of the same name copies its argument and runs it on the copy.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "containers/matrix.hpp"  // utils::Matrix
#include "containers/vector.hpp"  // utils::Vector

namespace numerics {

using utils::Matrix;
using utils::Vector;

namespace detail {

enum class Axis { row, col };

// How many elements of v a broadcast along axis reads.
template <typename T>
std::size_t broadcast_length(const Matrix<T>& m, Axis axis) {
    return axis == Axis::row ? m.cols() : m.rows();
}

// m(r, c) = op(m(r, c), v[c]) for a row broadcast or op(m(r, c), v[r]) for a column broadcast;
// the caller has tested v's length. Every element is touched once, so walking m row by row
// gives the same result as any other order, and a row's elements go in vectors (a vector never
// shares storage with a matrix; without the simd loop an -O2 build leaves them one at a time).
template <typename T, typename Op>
void apply_broadcast(Matrix<T>& m, const Vector<T>& v, Axis axis, Op op) {
    const std::size_t cols = m.cols();
    for (std::size_t r = 0; r < m.rows(); ++r) {
        T* row = m.data.data() + r * cols;
        if (axis == Axis::row) {
            const T* by_column = v.data.data();
            #pragma omp simd
            for (std::size_t c = 0; c < cols; ++c) row[c] = op(row[c], by_column[c]);
        } else {
            const T v_r = v[r];
            #pragma omp simd
            for (std::size_t c = 0; c < cols; ++c) row[c] = op(row[c], v_r);
        }
    }
}

// The four add and subtract kernels need exactly one vector element per row or column.
template <typename T, typename Op>
void inplace_broadcast(Matrix<T>& m, const Vector<T>& v, Axis axis, Op op, const char* mismatch) {
    if (v.size() != broadcast_length(m, axis)) throw std::runtime_error(mismatch);
    apply_broadcast(m, v, axis, op);
}

template <typename T>
void require_same_shape_for_div(const Matrix<T>& a, const Matrix<T>& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) {
        throw std::runtime_error("inplace_matdiv: rows and cols are not the same'");
    }
}

struct Add {
    template <typename T>
    T operator()(T x, T y) const { return x + y; }
};
struct Subtract {
    template <typename T>
    T operator()(T x, T y) const { return x - y; }
};
struct Divide {
    template <typename T>
    T operator()(T x, T y) const { return x / y; }
};

}  // namespace detail

template <typename T>
void inplace_matadd_rowvec(Matrix<T>& m, const Vector<T>& v) {
    detail::inplace_broadcast(m, v, detail::Axis::row, detail::Add{}, "inplace_matadd_rowvec: dimension mismatch");
}

template <typename T>
void inplace_matadd_colvec(Matrix<T>& m, const Vector<T>& v) {
    detail::inplace_broadcast(m, v, detail::Axis::col, detail::Add{}, "inplace_matadd_colvec: dimension mismatch");
}

template <typename T>
void inplace_matsubtract_rowvec(Matrix<T>& m, const Vector<T>& v) {
    detail::inplace_broadcast(m, v, detail::Axis::row, detail::Subtract{},
                              "inplace_matsubtract_rowvec: dimension mismatch");
}

template <typename T>
void inplace_matsubtract_colvec(Matrix<T>& m, const Vector<T>& v) {
    detail::inplace_broadcast(m, v, detail::Axis::col, detail::Subtract{},
                              "inplace_matsubtract_colvec: dimension mismatch");
}

template <typename T>
Matrix<T> matadd_rowvec(const Matrix<T>& m, const Vector<T>& v) {
    Matrix<T> result(m);
    inplace_matadd_rowvec(result, v);
    return result;
}

template <typename T>
Matrix<T> matadd_colvec(const Matrix<T>& m, const Vector<T>& v) {
    Matrix<T> result(m);
    inplace_matadd_colvec(result, v);
    return result;
}

template <typename T>
Matrix<T> matsubtract_rowvec(const Matrix<T>& m, const Vector<T>& v) {
    Matrix<T> result(m);
    inplace_matsubtract_rowvec(result, v);
    return result;
}

template <typename T>
Matrix<T> matsubtract_colvec(const Matrix<T>& m, const Vector<T>& v) {
    Matrix<T> result(m);
    inplace_matsubtract_colvec(result, v);
    return result;
}

namespace detail {

// The option rule shared by matadd and matsubtract. "auto" takes the direction from the
// shapes and refuses a square matrix, where both directions could fit; "row" and "col" are
// taken as said and left to the kernel's length test. name opens every message.
template <typename T, typename RowForm, typename ColForm>
Matrix<T> broadcast_by_option(const Matrix<T>& m, const Vector<T>& v, const std::string& option,
                              const std::string& name, RowForm row_form, ColForm col_form) {
    if (option == "auto") {
        if (m.rows() == m.cols()) throw std::runtime_error(name + ": too many options for dimensions");
        if (v.size() == m.rows()) return col_form(m, v);
        if (v.size() == m.cols()) return row_form(m, v);
        throw std::runtime_error(name + ": undefined fault - auto");
    }
    if (option == "row") return row_form(m, v);
    if (option == "col") return col_form(m, v);
    throw std::runtime_error(name + ": undefined fault - defined method");
}

}  // namespace detail

template <typename T>
Matrix<T> matadd(const Matrix<T>& m, const Vector<T>& v, std::string option) {
    return detail::broadcast_by_option(m, v, option, "matadd", matadd_rowvec<T>, matadd_colvec<T>);
}

template <typename T>
Matrix<T> matsubtract(const Matrix<T>& m, const Vector<T>& v, std::string option) {
    return detail::broadcast_by_option(m, v, option, "matsubtract", matsubtract_rowvec<T>, matsubtract_colvec<T>);
}

// m divided by v along "row" (m(i, j) / v[j]) or "col" (m(i, j) / v[i]). Only the first
// cols (or rows) elements of v are read, and a shorter v is refused rather than read past.
template <typename T>
void inplace_matdiv(Matrix<T>& m, const Vector<T>& v, std::string option) {
    detail::Axis axis;
    if (option == "row") {
        axis = detail::Axis::row;
    } else if (option == "col") {
        axis = detail::Axis::col;
    } else {
        throw std::runtime_error("matdiv: choose div by: 'row' or 'col'");
    }
    if (v.size() < detail::broadcast_length(m, axis)) throw std::runtime_error("matdiv: vector too short");
    detail::apply_broadcast(m, v, axis, detail::Divide{});
}

template <typename T>
Matrix<T> matdiv(const Matrix<T>& m, const Vector<T>& v, std::string option) {
    Matrix<T> result(m);
    inplace_matdiv(result, v, std::move(option));
    return result;
}

// a(i, j) = a(i, j) / b(i, j); the shapes must agree (rows compared first).
template <typename T>
void inplace_matdiv(Matrix<T>& a, const Matrix<T>& b) {
    detail::require_same_shape_for_div(a, b);
    for (std::size_t i = 0; i < a.rows(); ++i) {
        for (std::size_t j = 0; j < a.cols(); ++j) a(i, j) = a(i, j) / b(i, j);
    }
}

// The shape test comes before the copy, so a mismatch allocates nothing.
template <typename T>
Matrix<T> matdiv(const Matrix<T>& a, const Matrix<T>& b) {
    detail::require_same_shape_for_div(a, b);
    Matrix<T> result(a);
    inplace_matdiv(result, b);
    return result;
}

// Every element divided by s (a zero s gives infinities or NaN, never an exception).
template <typename T>
void inplace_matdiv(Matrix<T>& m, T s) {
    for (T& x : m.data) x = x / s;
}

// Every element multiplied by s.
template <typename T>
void inplace_matscalar(Matrix<T>& m, T s) {
    for (T& x : m.data) x = x * s;
}

}  // namespace numerics
