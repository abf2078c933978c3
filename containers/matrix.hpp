// utils::Matrix<T>: a dense, owning, row-major two-dimensional array, and the free functions
// that bridge label and float matrices: matcast, inplace_matcast and the one-hot expansion eye.
//
// Element (r, c) is data[r * n_cols + c]; each row is n_cols consecutive elements.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "containers/random.hpp"      // utils::random, used by Matrix::random
#include "containers/size_limit.hpp"  // utils::checked_elements: every shape is checked before it is allocated
#include "containers/vector.hpp"      // utils::Vector, the result of get_col and the labels of eye

namespace utils {

template <typename T>
class Matrix {
public:
    std::size_t n_rows = 0;
    std::size_t n_cols = 0;
    std::vector<T> data;

    Matrix() = default;
    Matrix(std::size_t rows, std::size_t cols, const T& value)
        : n_rows(rows), n_cols(cols), data(checked_elements(rows, cols, "Matrix"), value) {}
    Matrix(const Matrix&) = default;
    Matrix(Matrix&&) noexcept = default;
    Matrix& operator=(Matrix&&) noexcept = default;

    // A deep copy of other's shape and elements. Into storage of the same size (a stage's copy
    // of its input, from step to step) the elements are copied by a vector loop: the C
    // library copies a block of this size with `rep movsb`, which is fast, but which valgrind
    // counts at one instruction per byte, and the project's instruction counts are valgrind's.
    // Storage of another size is replaced as std::vector replaces it, which leaves the matrix
    // as it was when the allocation fails.
    Matrix& operator=(const Matrix& other) {
        if (this == &other) return *this;
        if (data.size() == other.data.size()) {
            const T* from = other.data.data();
            T* to = data.data();
            #pragma omp simd
            for (std::size_t e = 0; e < data.size(); ++e) to[e] = from[e];
        } else {
            data = other.data;
        }
        n_rows = other.n_rows;
        n_cols = other.n_cols;
        return *this;
    }

    std::size_t rows() const { return n_rows; }
    std::size_t cols() const { return n_cols; }

    // Element access tests no bounds: one index computation and one load or store.
    T& operator()(std::size_t r, std::size_t c) { return data[r * n_cols + c]; }
    const T& operator()(std::size_t r, std::size_t c) const { return data[r * n_cols + c]; }

    // New shape over the same flat storage, exactly as std::vector::resize: the first
    // min(old, new) elements keep their flat index (no element moves to keep its row and
    // column), added elements are copies of value. The storage is resized before the shape
    // is set, so a failed allocation leaves the matrix as it was.
    void resize(std::size_t rows, std::size_t cols, const T& value) {
        data.resize(checked_elements(rows, cols, "Matrix::resize"), value);
        n_rows = rows;
        n_cols = cols;
    }

    Vector<T> get_col(std::size_t c) const {
        if (c >= n_cols) throw std::out_of_range("Matrix::get_col -> col index");
        Vector<T> column(n_rows, T(0));
        for (std::size_t r = 0; r < n_rows; ++r) column[r] = (*this)(r, c);
        return column;
    }

    // Reshape to rows x cols and fill row-major with one uniform draw from [lo, hi) per
    // element, from the given engine; whatever the matrix held before is overwritten. A shape
    // beyond the element limit is refused before anything is drawn.
    template <typename Engine>
    void random(std::size_t rows, std::size_t cols, const T& lo, const T& hi, Engine& engine) {
        data.resize(checked_elements(rows, cols, "Matrix::random"), T(0));
        n_rows = rows;
        n_cols = cols;
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j < cols; ++j) (*this)(i, j) = utils::random<T>(lo, hi, engine);
        }
    }

    // The same fill from the process-wide generator.
    void random(std::size_t rows, std::size_t cols, const T& lo, const T& hi) { random(rows, cols, lo, hi, rng()); }
};

// dst(i, j) = T(src(i, j)) for every element; the shapes must agree (rows compared first).
template <typename T, typename U>
void inplace_matcast(const Matrix<U>& src, Matrix<T>& dst) {
    if (src.rows() != dst.rows() || src.cols() != dst.cols()) {
        throw std::runtime_error("inplace_matcast: dimension mismatch");
    }
    for (std::size_t i = 0; i < src.rows(); ++i) {
        for (std::size_t j = 0; j < src.cols(); ++j) dst(i, j) = static_cast<T>(src(i, j));
    }
}

template <typename T, typename U>
Matrix<T> matcast(const Matrix<U>& m) {
    Matrix<T> result(m.rows(), m.cols(), T(0));
    inplace_matcast(m, result);
    return result;
}

// One-hot rows: row i holds a single 1, in the column named by label i, of n columns.
// Every label is checked first, so a label outside [0, n) allocates and writes nothing.
template <typename T>
Matrix<T> eye(T n, const Vector<T>& labels) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] < T(0) || !(labels[i] < n)) throw std::runtime_error("eye: label out of range");
    }
    Matrix<T> one_hot(labels.size(), static_cast<std::size_t>(n), T(0));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        one_hot(i, static_cast<std::size_t>(labels[i])) = T(1);
    }
    return one_hot;
}

}  // namespace utils
