// utils::Vector<T>: a dense, owning one-dimensional array.
//
// The vector is a thin value type: it owns one contiguous block, copies deeply, gives out
// unchecked references to its elements, and carries only the four small operations that the
// regularisation term of the losses needs (abs, sum, multiply, inplace_multiply).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "containers/size_limit.hpp"  // utils::checked_elements

namespace utils {

template <typename T>
class Vector {
public:
    std::vector<T> data;

    Vector() = default;
    Vector(std::size_t n, T value) : data(checked_elements(n, 1, "Vector"), value) {}

    std::size_t size() const { return data.size(); }

    // Element access tests no bounds: it sits in the innermost loop of every kernel.
    T& operator[](std::size_t i) { return data[i]; }
    const T& operator[](std::size_t i) const { return data[i]; }

    // Flat resize: the first min(old, n) elements stay, added elements are copies of value.
    void resize(std::size_t n, const T& value) { data.resize(checked_elements(n, 1, "Vector::resize"), value); }

    // Copy in which every element below zero is negated; -0 and NaN do not compare below
    // zero and are copied as they are.
    Vector abs() const {
        Vector result(*this);
        for (T& x : result.data) {
            if (x < T(0)) x = -x;
        }
        return result;
    }

    // Sum in index order, element 0 first, starting from 0.
    T sum() const {
        T accumulator = T(0);
        for (const T& x : data) accumulator = x + accumulator;
        return accumulator;
    }

    void inplace_multiply(const Vector& other) {
        if (other.size() != size()) {
            throw std::runtime_error("utill:Vector.inplace_multiply -> Dimensions does not fit");
        }
        for (std::size_t i = 0; i < size(); ++i) data[i] = data[i] * other.data[i];
    }

    Vector multiply(const Vector& other) const {
        Vector result(*this);
        result.inplace_multiply(other);
        return result;
    }
};

}  // namespace utils
