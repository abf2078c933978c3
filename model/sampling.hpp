// The models' own draws: whole numbers, permutations, row selections and splits. Each draw takes
// raw 32-bit outputs of the engine it is handed and nothing else, so a seed gives the same
// order with every standard library (the algorithms of std::shuffle and of the standard
// integer distributions are left to each library).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"  // utils::Matrix

namespace model {

// A whole number from [0, n), n from 1 to 2^32: outputs at or above the largest multiple of n
// that fits in 32 bits are drawn again, so every value is equally likely.
template <typename Engine>
std::size_t uniform_index(Engine& engine, std::size_t n) {
    static_assert(Engine::min() == 0 && Engine::max() == 0xFFFFFFFFu, "the engine must give 32-bit outputs");
    if (n == 0 || n > (std::size_t{1} << 32)) throw std::runtime_error("uniform_index: n out of range");
    const std::uint64_t range = n;
    const std::uint64_t limit = ((std::uint64_t{1} << 32) / range) * range;
    for (;;) {
        const std::uint64_t draw = static_cast<std::uint32_t>(engine());
        if (draw < limit) return static_cast<std::size_t>(draw % range);
    }
}

// Shuffles in place: for i from the last position down to 1, swap with a position from [0, i].
// n - 1 draws (more when one is rejected); nothing is drawn for fewer than two elements.
template <typename Engine, typename T>
void shuffle(std::vector<T>& values, Engine& engine) {
    for (std::size_t i = values.size(); i > 1; --i) {
        std::swap(values[i - 1], values[uniform_index(engine, i)]);
    }
}

// 0, 1, ..., n - 1.
inline std::vector<std::size_t> iota_indices(std::size_t n) {
    std::vector<std::size_t> indices(n);
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    return indices;
}

// The rows of a shuffled order lie anywhere in a table much larger than the caches, and a copy
// that only starts reading a row when it gets there waits for memory at every row: the rows a
// few places ahead are asked for (prefetched, a cache line at a time) while one is copied. They
// are asked for into the second-level cache (locality 2), not the first: four rows of a wide
// table are more lines than the first level's miss buffers hold, and the gather of 128 rows
// of 784 floats took about 0.6 of the time it took with prefetches into the first level.
inline constexpr std::size_t rows_fetched_ahead = 4;

template <typename T>
void prefetch_row(const T* row, std::size_t width) {
    const char* bytes = reinterpret_cast<const char*>(row);
    for (std::size_t offset = 0; offset < width * sizeof(T); offset += 64) __builtin_prefetch(bytes + offset, 0, 2);
}

// The rows of m named by rows, in that order, into selected, which keeps its storage when its
// size does not change (a training step's batch is selected into the buffer of the last one).
// selected must not be m.
template <typename T>
void select_rows_into(const utils::Matrix<T>& m, const std::vector<std::size_t>& rows, utils::Matrix<T>& selected) {
    selected.resize(rows.size(), m.cols(), T(0));
    const std::size_t width = m.cols();
    for (std::size_t r = 0; r < rows.size() && r < rows_fetched_ahead; ++r) prefetch_row(m.data.data() + rows[r] * width, width);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r + rows_fetched_ahead < rows.size()) prefetch_row(m.data.data() + rows[r + rows_fetched_ahead] * width, width);
        const auto from = m.data.begin() + static_cast<std::ptrdiff_t>(rows[r] * width);
        std::copy(from, from + static_cast<std::ptrdiff_t>(width), selected.data.begin() + static_cast<std::ptrdiff_t>(r * width));
    }
}

// The rows of m named by rows, in that order.
template <typename T>
utils::Matrix<T> select_rows(const utils::Matrix<T>& m, const std::vector<std::size_t>& rows) {
    utils::Matrix<T> selected;
    select_rows_into(m, rows, selected);
    return selected;
}

// A seeded, stratified split: of each class (in class order), the rows are shuffled and the
// first round(fraction * count) of them are held out, but at least one row of every class stays
// for training. Both parts list their rows in ascending order. labels are class indices.
struct Split {
    std::vector<std::size_t> training;
    std::vector<std::size_t> validation;
};

// round(fraction * rows), but at least one of the rows stays for training.
inline std::size_t held_out_count(double fraction, std::size_t rows) {
    const auto count = static_cast<std::size_t>(fraction * static_cast<double>(rows) + 0.5);
    return rows == 0 ? 0 : std::min(count, rows - 1);
}

// The split that holds out the rows marked.
inline Split split_of(const std::vector<bool>& held_out) {
    Split split;
    for (std::size_t r = 0; r < held_out.size(); ++r) (held_out[r] ? split.validation : split.training).push_back(r);
    return split;
}

// The rows the split holds out of a table of these class indices, counted without a draw.
inline std::size_t held_out_rows(const utils::Matrix<long>& labels, std::size_t classes, double fraction) {
    std::vector<std::size_t> rows_of_class(classes, 0);
    for (std::size_t r = 0; r < labels.rows(); ++r) ++rows_of_class[static_cast<std::size_t>(labels(r, 0))];
    std::size_t held = 0;
    for (const std::size_t rows : rows_of_class) held += held_out_count(fraction, rows);
    return held;
}

template <typename Engine>
Split stratified_split(const utils::Matrix<long>& labels, std::size_t classes, double fraction, Engine& engine) {
    std::vector<std::vector<std::size_t>> rows_of_class(classes);
    for (std::size_t r = 0; r < labels.rows(); ++r) rows_of_class[static_cast<std::size_t>(labels(r, 0))].push_back(r);
    std::vector<bool> held_out(labels.rows(), false);
    for (std::vector<std::size_t>& rows : rows_of_class) {
        if (rows.empty()) continue;
        shuffle(rows, engine);
        const std::size_t count = held_out_count(fraction, rows.size());
        for (std::size_t k = 0; k < count; ++k) held_out[rows[k]] = true;
    }
    return split_of(held_out);
}

// A seeded split of rows alike: the rows are shuffled and the first round(fraction * rows) of
// them are held out, but at least one row stays for training. Both parts list their rows in
// ascending order.
template <typename Engine>
Split random_split(std::size_t rows, double fraction, Engine& engine) {
    std::vector<std::size_t> order = iota_indices(rows);
    shuffle(order, engine);
    const std::size_t count = held_out_count(fraction, rows);
    std::vector<bool> held_out(rows, false);
    for (std::size_t k = 0; k < count; ++k) held_out[order[k]] = true;
    return split_of(held_out);
}

}  // namespace model
