// Reductions: matrices to vectors along one axis (matsum, matmax), to one number (matsum_coeff,
// vecmean, vecmean_equal), and the arg-max of each row (matargmax_row). Includes the maps.
//
// The option words of the two axis reductions name opposite things:
//   matsum(m, "row")  one sum per column (the rows are summed away)
//   matsum(m, "col")  one sum per row
//   matmax(m, "rows") one maximum per row
//   matmax(m, "cols") one maximum per column
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "containers/matrix.hpp"  // utils::Matrix
#include "containers/vector.hpp"  // utils::Vector
#include "numerics/lanes.hpp"     // Float_Lanes, for the column sums
#include "numerics/maps.hpp"      // numerics::max and the element-wise maps

namespace numerics {

using utils::Matrix;
using utils::Vector;

namespace detail {

// Column sums of a vector of columns at a time: Vecs vectors of columns [c, c + Vecs *
// float_lanes) of the (rows, cols) row-major m, whose sums stay in registers down all the rows,
// each lane one column's sum from 0 in ascending row.
template <std::size_t Vecs>
void column_sums_of_lanes(const float* m, std::size_t rows, std::size_t cols, std::size_t c, float* sums) {
    Float_Lanes acc[Vecs] = {};
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = m + r * cols + c;
        #pragma GCC unroll 16
        for (std::size_t u = 0; u < Vecs; ++u) acc[u] = acc[u] + load_lanes(row + u * float_lanes);
    }
    #pragma GCC unroll 16
    for (std::size_t u = 0; u < Vecs; ++u) store_lanes(sums + c + u * float_lanes, acc[u]);
}

inline constexpr std::size_t column_sum_vecs = 4;

// sums[c] = the sum of column c of m, from 0, its terms in ascending row. Floats take whole
// vectors of columns down all the rows (a row at a time, every sum went through memory at
// every row), then their last columns together; other element types one column at a time.
template <typename T>
void column_sums(const Matrix<T>& m, T* sums) {
    const std::size_t rows = m.rows(), cols = m.cols();
    std::size_t c = 0;
    if constexpr (std::is_same_v<T, float>) {
        const float* data = m.data.data();
        for (; c + column_sum_vecs * float_lanes <= cols; c += column_sum_vecs * float_lanes) {
            column_sums_of_lanes<column_sum_vecs>(data, rows, cols, c, sums);
        }
        static_assert(column_sum_vecs == 4, "the switch below names every smaller number of vectors");
        switch ((cols - c) / float_lanes) {
            case 3: column_sums_of_lanes<3>(data, rows, cols, c, sums); c += 3 * float_lanes; break;
            case 2: column_sums_of_lanes<2>(data, rows, cols, c, sums); c += 2 * float_lanes; break;
            case 1: column_sums_of_lanes<1>(data, rows, cols, c, sums); c += float_lanes; break;
            default: break;
        }
        // The last columns, fewer than a vector (the 10 classes of an output layer), also
        // together down the rows: a column at a time, each sum waited for its previous term at
        // every row, and the rows' stride left a cache line per term.
        const std::size_t rest = cols - c;
        if (rest > 0) {
            float acc[float_lanes] = {};
            for (std::size_t r = 0; r < rows; ++r) {
                const float* row = data + r * cols + c;
                for (std::size_t u = 0; u < rest; ++u) acc[u] = acc[u] + row[u];
            }
            for (std::size_t u = 0; u < rest; ++u) sums[c + u] = acc[u];
            c = cols;
        }
    }
    for (; c < cols; ++c) {
        T sum = T(0);
        for (std::size_t r = 0; r < rows; ++r) sum = sum + m(r, c);
        sums[c] = sum;
    }
}

}  // namespace detail

// Column sums ("row") or row sums ("col"), each sum starting at 0 and taking its terms in
// ascending row or column.
//
// matsum_into gives the sums to a vector that keeps its storage when its size does not change
// (a layer's dbiases, from step to step); matsum returns a new one.
template <typename T>
void matsum_into(const Matrix<T>& m, const std::string& option, Vector<T>& sums) {
    const bool column_sums = option == "row";
    if (!column_sums && option != "col") throw std::runtime_error("matsum: choose sum by: 'row' or 'col'");
    sums.resize(column_sums ? m.cols() : m.rows(), T(0));
    if (column_sums) {
        detail::column_sums(m, sums.data.data());
        return;
    }
    for (std::size_t r = 0; r < m.rows(); ++r) {
        T sum = T(0);
        for (std::size_t c = 0; c < m.cols(); ++c) sum = sum + m(r, c);
        sums[r] = sum;
    }
}

template <typename T>
Vector<T> matsum(const Matrix<T>& m, std::string option) {
    Vector<T> sums;
    matsum_into(m, option, sums);
    return sums;
}

// Row maxima ("rows") or column maxima ("cols"). Each running value starts at the first
// element of its row or column, then becomes max(x, v) for each later element x: it stays only
// if it is greater, so a NaN is replaced by the next element. An empty row or column gives 0.
// matmax_into gives them to a vector that keeps its storage when its size does not change.
template <typename T>
void matmax_into(const Matrix<T>& m, const std::string& option, Vector<T>& maxima) {
    const bool column_maxima = option == "cols";
    if (!column_maxima && option != "rows") throw std::runtime_error("max: choose 'rows or 'cols'");
    maxima.resize(column_maxima ? m.cols() : m.rows(), T(0));
    std::fill(maxima.data.begin(), maxima.data.end(), T(0));
    for (std::size_t r = 0; r < m.rows(); ++r) {
        for (std::size_t c = 0; c < m.cols(); ++c) {
            T& running = column_maxima ? maxima[c] : maxima[r];
            const bool first = column_maxima ? r == 0 : c == 0;
            running = first ? m(r, c) : numerics::max(m(r, c), running);
        }
    }
}

template <typename T>
Vector<T> matmax(const Matrix<T>& m, std::string option) {
    Vector<T> maxima;
    matmax_into(m, option, maxima);
    return maxima;
}

// Every element added once, row by row, to an accumulator that starts at 0.
template <typename T>
T matsum_coeff(const Matrix<T>& m) {
    T accumulator = T(0);
    for (const T& x : m.data) accumulator = x + accumulator;
    return accumulator;
}

// The sum in index order divided by the count; an empty vector gives 0 / 0, NaN.
template <typename T>
T vecmean(const Vector<T>& v) {
    T sum = T(0);
    for (std::size_t i = 0; i < v.size(); ++i) sum = sum + v[i];
    return sum / static_cast<T>(v.size());
}

// The sum of weights, taken in index order in double.
template <typename T>
double weight_total(const Vector<T>& weights) {
    double sum = 0.0;
    for (std::size_t i = 0; i < weights.size(); ++i) sum += static_cast<double>(weights[i]);
    return sum;
}

// weight_total rounded once to T: for weights of one, the count as vecmean divides by it, at any
// length.
template <typename T>
T weight_sum(const Vector<T>& weights) {
    return static_cast<T>(weight_total(weights));
}

// sum(w[i] * v[i]) / sum(w), the products added in index order. With weights of one it is
// vecmean's bits (each product is v[i] itself, the divisor the count); a weight of zero adds a
// zero, which leaves every partial sum as it was (a sum that starts at +0 is never -0), so such
// a position changes nothing.
template <typename T>
T vecmean_weighted(const Vector<T>& v, const Vector<T>& weights) {
    if (v.size() != weights.size()) throw std::runtime_error("vecmean_weighted: dimension mismatch");
    T sum = T(0);
    for (std::size_t i = 0; i < v.size(); ++i) sum = sum + weights[i] * v[i];
    return sum / weight_sum(weights);
}

// The fraction of positions at which a and b agree; two empty vectors give NaN.
template <typename R, typename T>
R vecmean_equal(const Vector<T>& a, const Vector<T>& b) {
    if (a.size() != b.size()) throw std::runtime_error("vecmean_equal: dimension mismatch");
    long equal = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) ++equal;
    }
    return static_cast<R>(equal) / static_cast<R>(a.size());
}

// The weighted fraction of positions at which a and b agree: the weights of those positions,
// summed in index order in double and rounded once, over weight_sum. With weights of one, the
// bits of vecmean_equal.
template <typename R, typename T>
R vecmean_equal_weighted(const Vector<T>& a, const Vector<T>& b, const Vector<R>& weights) {
    if (a.size() != b.size() || a.size() != weights.size()) {
        throw std::runtime_error("vecmean_equal_weighted: dimension mismatch");
    }
    double equal = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) equal += static_cast<double>(weights[i]);
    }
    return static_cast<R>(equal) / weight_sum(weights);
}

// out[i] = the column of the largest element of row i: the running best starts at the row's
// first element with index 0 and moves only to a strictly greater element, so of equal maxima
// the lowest column wins. out is resized only when its size differs from the row count; every
// row's index is written, and a row with no columns gives 0.
template <typename I, typename T>
void inplace_matargmax_row(const Matrix<T>& m, Vector<I>& out) {
    if (out.size() != m.rows()) out.resize(m.rows(), I(0));
    for (std::size_t i = 0; i < m.rows(); ++i) {
        std::size_t best_column = 0;
        for (std::size_t j = 1; j < m.cols(); ++j) {
            if (m(i, j) > m(i, best_column)) best_column = j;
        }
        out[i] = static_cast<I>(best_column);
    }
}

template <typename I, typename T>
Vector<I> matargmax_row(const Matrix<T>& m) {
    Vector<I> out(m.rows(), I(0));
    inplace_matargmax_row(m, out);
    return out;
}

}  // namespace numerics
