// utils::max_elements and utils::checked_elements: the most elements one container holds, and
// the element count of a shape checked against it before anything is allocated.
//
// 2^32 elements are 16 GiB of float, far beyond any matrix of a small network and its data. A
// larger count is a mistake of sizes (a width, a class count or a row count that is not what
// was meant, or a product that wrapped around), so it is refused with a message that names
// the shape, rather than met later as an allocation failure or as storage of the wrong size.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace utils {

constexpr std::size_t max_elements = std::size_t{1} << 32;

// Whether rows x cols elements are within the limit; decided without forming the product, which
// may not fit in a std::size_t.
inline bool within_element_limit(std::size_t rows, std::size_t cols) { return cols == 0 || rows <= max_elements / cols; }

// "WHAT: ROWS x COLS elements, more than the limit of 2^32".
inline std::length_error element_limit_error(const std::string& what, std::size_t rows, std::size_t cols) {
    return std::length_error(what + ": " + std::to_string(rows) + " x " + std::to_string(cols) +
                             " elements, more than the limit of 2^32");
}

// rows x cols, or element_limit_error when that is above max_elements.
inline std::size_t checked_elements(std::size_t rows, std::size_t cols, const char* what) {
    if (!within_element_limit(rows, cols)) throw element_limit_error(what, rows, cols);
    return rows * cols;
}

}  // namespace utils
