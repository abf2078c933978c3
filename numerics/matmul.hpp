// The matrix product in three kernels that give the same bits, the dispatch between them,
// transpose and the row-wise dot product.
//
//   matmul              serial kernel
//   matmul_rows_omp     OpenMP: the rows of the result are divided among the threads
//   matmul_collapse_omp OpenMP: the whole grid of result elements is divided among the threads
//   matmul_auto         picks one of the three from the result's size and the team size
//
// For a (n, m) times b (m, p), every kernel computes each C(i, j) the same way: it starts at 0
// and receives the single-precision products a(i, k) * b(k, j) for k = 0, 1, ..., m - 1, in
// ascending k, each product rounded and then added on its own. Speed may come from doing
// independent elements at once, never from reordering one element's sum.
#pragma once

#include <omp.h>

#include <cstddef>
#include <stdexcept>

#include "containers/matrix.hpp"  // utils::Matrix
#include "containers/vector.hpp"  // utils::Vector, the result of matdot_row

namespace omp_config {

// May a new parallel region start here? Always outside an active region; inside one, only
// if the runtime would make one more level active (otherwise a nested region would run on
// a team of one and only cost its start-up).
inline bool omp_parallel_allowed() {
    if (!omp_in_parallel()) return true;
    return omp_get_active_level() < omp_get_max_active_levels();
}

}  // namespace omp_config

namespace numerics {

using utils::Matrix;
using utils::Vector;

// a (n, m) times b (m, p) into C (n, p): i outer, k middle, j inner, so that b and C are
// walked along their rows and a(i, k) stays in a local across the inner loop.
template <typename T>
Matrix<T> matmul(const Matrix<T>& a, const Matrix<T>& b) {
    if (a.cols() != b.rows()) throw std::runtime_error("matmul: dimension mismatch");
    const std::size_t n = a.rows(), m = a.cols(), p = b.cols();
    Matrix<T> c(n, p, T(0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < m; ++k) {
            const T a_ik = a(i, k);
            for (std::size_t j = 0; j < p; ++j) c(i, j) = c(i, j) + b(k, j) * a_ik;
        }
    }
    return c;
}

// a (n, m) times b (m, p): each thread takes a contiguous block of rows (static schedule)
// and computes each of its elements into a local sum, stored once.
template <typename T>
Matrix<T> matmul_rows_omp(const Matrix<T>& a, const Matrix<T>& b) {
    if (a.cols() != b.rows()) throw std::runtime_error("matmul_rows_omp: dim mismatch");
    const std::size_t n = a.rows(), m = a.cols(), p = b.cols();
    Matrix<T> c(n, p, T(0));
#pragma omp parallel for schedule(static)
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < p; ++j) {
            T sum = T(0);
            for (std::size_t k = 0; k < m; ++k) sum = sum + a(i, k) * b(k, j);
            c(i, j) = sum;
        }
    }
    return c;
}

// a (n, m) times b (m, p): the n * p elements, row-major, are one iteration space divided
// into contiguous blocks (static schedule); each element is a local sum, stored once.
template <typename T>
Matrix<T> matmul_collapse_omp(const Matrix<T>& a, const Matrix<T>& b) {
    if (a.cols() != b.rows()) throw std::runtime_error("matmul_collapse_omp: dim mismatch");
    const std::size_t n = a.rows(), m = a.cols(), p = b.cols();
    Matrix<T> c(n, p, T(0));
#pragma omp parallel for collapse(2) schedule(static)
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < p; ++j) {
            T sum = T(0);
            for (std::size_t k = 0; k < m; ++k) sum = sum + a(i, k) * b(k, j);
            c(i, j) = sum;
        }
    }
    return c;
}

enum class Matmul_Kernel { serial, rows_omp, collapse_omp };

// The dispatch rule as a pure function of the result's rows R and columns P, the team size T
// and whether a parallel region may start. A region pays off only with at least 4 result
// elements per thread; from 8 per thread the collapsed kernel balances any shape; in between
// only tall, narrow results (R >= T, P <= 4) go to the row kernel.
inline Matmul_Kernel choose_matmul_kernel(std::size_t R, std::size_t P, std::size_t T, bool allowed) {
    const std::size_t W = R * P;
    const bool worth_a_region = allowed && W >= 4 * T;
    const bool enough_for_collapse = W >= 8 * T;
    const bool fits_row_kernel = R >= T && P <= 4;
    if (!worth_a_region) return Matmul_Kernel::serial;
    if (enough_for_collapse) return Matmul_Kernel::collapse_omp;
    if (fits_row_kernel) return Matmul_Kernel::rows_omp;
    return Matmul_Kernel::serial;
}

// No dimension test of its own: the chosen kernel makes it, with its own message.
template <typename T>
Matrix<T> matmul_auto(const Matrix<T>& a, const Matrix<T>& b) {
    const bool allowed = omp_config::omp_parallel_allowed();
    const auto team = static_cast<std::size_t>(omp_get_max_threads());
    switch (choose_matmul_kernel(a.rows(), b.cols(), team, allowed)) {
        case Matmul_Kernel::collapse_omp: return matmul_collapse_omp(a, b);
        case Matmul_Kernel::rows_omp: return matmul_rows_omp(a, b);
        case Matmul_Kernel::serial: break;
    }
    return matmul(a, b);
}

// a (r, c) into its transpose (c, r).
template <typename T>
Matrix<T> transpose(const Matrix<T>& a) {
    Matrix<T> result(a.cols(), a.rows(), T(0));
    for (std::size_t i = 0; i < a.rows(); ++i) {
        for (std::size_t j = 0; j < a.cols(); ++j) result(j, i) = a(i, j);
    }
    return result;
}

// a and b both (n, m): element i is the dot product of row i of a with row i of b, its terms
// added in ascending column from 0. Against a one-hot b it picks a's value in b's 1 column.
template <typename T>
Vector<T> matdot_row(const Matrix<T>& a, const Matrix<T>& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) throw std::runtime_error("matmul: dimension mismatch");
    Vector<T> result(a.rows(), T(0));
    for (std::size_t i = 0; i < a.rows(); ++i) {
        T sum = T(0);
        for (std::size_t j = 0; j < a.cols(); ++j) sum = sum + a(i, j) * b(i, j);
        result[i] = sum;
    }
    return result;
}

}  // namespace numerics
