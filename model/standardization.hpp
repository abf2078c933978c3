// model::Standardization: x' = (x - mean) / scale per column, in single precision, and back.
// mean and scale are the column means and standard deviations (over n, not n - 1) of the
// training rows (weighted, when the rows have weights), summed in double in row order and then
// rounded; a column whose deviation is not
// a normal float (it does not vary, or varies by less than 2^-126, or by more than the float
// range) gets scale 1, since dividing by a tiny scale would carry ordinary values beyond the
// float range. The features of a network are scaled this way, and so are a regressor's targets.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "containers/matrix.hpp"  // utils::Matrix, utils::Vector

namespace model {

// A value that is not a finite number once standardised (one far beyond the range of the
// training rows, near the float limit): the row (from 0, of the rows handed to fit, predict or
// apply) and the column (from 0) travel with the exception, for a caller to name them where
// the rows came from. A value outside what the model can take, so a std::domain_error (which
// Python sees as ValueError).
struct Feature_Overflow : std::domain_error {
    std::size_t row;
    std::size_t column;
    Feature_Overflow(std::size_t row_, std::size_t column_)
        : std::domain_error("row " + std::to_string(row_ + 1) + ", feature " + std::to_string(column_ + 1) +
                             ": not a finite number once standardised"),
          row(row_),
          column(column_) {}
};

struct Standardization {
    std::vector<float> mean;  // empty: the values are used as they are
    std::vector<float> scale;

    bool enabled() const { return !mean.empty(); }

    // The scaling of X's rows; with weights (one per row, not all zero), the weighted mean and
    // deviation, sum(w x) / sum(w) and sqrt(sum(w (x - mean)^2) / sum(w)). Every term is
    // w times what the unweighted sums add, so weights of one give their bits, and a row of
    // weight zero adds zeros, which leave the sums as they were.
    static Standardization of(const utils::Matrix<float>& X, const utils::Vector<float>& weights = {}) {
        const std::size_t n = X.rows(), columns = X.cols();
        const bool weighted = weights.size() > 0;
        if (weighted && weights.size() != n) throw std::runtime_error("Standardization: one weight per row is needed");
        const auto weight = [&](std::size_t r) { return weighted ? static_cast<double>(weights[r]) : 1.0; };
        double total = 0.0;
        for (std::size_t r = 0; r < n; ++r) total += weight(r);
        std::vector<double> sums(columns, 0.0), squares(columns, 0.0);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < columns; ++c) sums[c] += weight(r) * static_cast<double>(X(r, c));
        }
        for (std::size_t c = 0; c < columns; ++c) sums[c] /= total;
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < columns; ++c) {
                const double deviation = static_cast<double>(X(r, c)) - sums[c];
                squares[c] += weight(r) * (deviation * deviation);
            }
        }
        Standardization result;
        for (std::size_t c = 0; c < columns; ++c) {
            const double deviation = std::sqrt(squares[c] / total);
            const auto scale = static_cast<float>(deviation);
            result.mean.push_back(static_cast<float>(sums[c]));
            result.scale.push_back(std::isnormal(scale) ? scale : 1.0f);
        }
        return result;
    }

    // Feature_Overflow for the first value of X (row by row) whose standardised value would not
    // be finite, with first_row added to its row.
    void check(const utils::Matrix<float>& X, std::size_t first_row = 0) const {
        if (!enabled()) return;
        for (std::size_t r = 0; r < X.rows(); ++r) {
            for (std::size_t c = 0; c < X.cols(); ++c) {
                if (!std::isfinite((X(r, c) - mean[c]) / scale[c])) throw Feature_Overflow(first_row + r, c);
            }
        }
    }

    // Standardises X in place, after check: a refused X is unchanged.
    void apply(utils::Matrix<float>& X, std::size_t first_row = 0) const {
        check(X, first_row);
        apply_checked(X);
    }

    // check and apply_checked in one pass, for rows the caller gives up if they are refused: a
    // row is standardised, then looked at, so a refusal leaves X standardised up to that row.
    // The refusal names the same element as check's: the first row holding one, its first
    // (first_row added to its row, as check adds it).
    void apply_or_refuse(utils::Matrix<float>& X, std::size_t first_row = 0) const {
        apply_or_refuse_from(X, 0, X, first_row);
    }

    // apply_or_refuse of the rows of X from `first` on, written into `into` (of X's width, its
    // rows the count taken), in one pass over them instead of a copy and a pass: prediction's
    // chunks of rows. `into` may be X itself, with `first` 0.
    void apply_or_refuse_from(const utils::Matrix<float>& X, std::size_t first, utils::Matrix<float>& into,
                              std::size_t first_row = 0) const {
        const std::size_t columns = X.cols();
        const float* source = X.data.data() + first * columns;
        if (!enabled()) {
            if (&into != &X) std::copy(source, source + into.rows() * columns, into.data.data());
            return;
        }
        const float* mean_of = mean.data();
        const float* scale_of = scale.data();
        for (std::size_t r = 0; r < into.rows(); ++r) {
            const float* from = source + r * columns;
            float* row = into.data.data() + r * columns;
            // Two loops over the row, which is in the cache still: each is vectorised, one loop
            // doing both is not.
            for (std::size_t c = 0; c < columns; ++c) row[c] = (from[c] - mean_of[c]) / scale_of[c];
            int all_finite = 1;  // a NaN fails the comparison, as an infinity does
            for (std::size_t c = 0; c < columns; ++c) {
                all_finite &= std::fabs(row[c]) <= std::numeric_limits<float>::max();
            }
            if (all_finite) continue;
            for (std::size_t c = 0; c < columns; ++c) {
                if (!std::isfinite(row[c])) throw Feature_Overflow(first_row + r, c);
            }
        }
    }

    // apply for an X that check has passed already (a fit checks its rows once, held-out ones too).
    void apply_checked(utils::Matrix<float>& X) const {
        if (!enabled()) return;
        for (std::size_t r = 0; r < X.rows(); ++r) {
            for (std::size_t c = 0; c < X.cols(); ++c) X(r, c) = (X(r, c) - mean[c]) / scale[c];
        }
    }

    // The inverse of apply: x = x' * scale + mean.
    void restore(utils::Matrix<float>& X) const {
        if (!enabled()) return;
        for (std::size_t r = 0; r < X.rows(); ++r) {
            for (std::size_t c = 0; c < X.cols(); ++c) X(r, c) = X(r, c) * scale[c] + mean[c];
        }
    }
};

}  // namespace model
