// Small helpers shared by the test suites: building matrices from literals, comparing bits,
// checking an exact exception message, and setting the OpenMP team size for one scope.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "containers/matrix.hpp"
#include "containers/vector.hpp"

namespace test_support {

template <typename T>
utils::Matrix<T> matrix(std::initializer_list<std::initializer_list<T>> rows) {
    utils::Matrix<T> m;
    m.n_rows = rows.size();
    m.n_cols = rows.size() == 0 ? 0 : rows.begin()->size();
    for (const auto& row : rows) m.data.insert(m.data.end(), row.begin(), row.end());
    return m;
}

template <typename T>
utils::Vector<T> vector(std::initializer_list<T> values) {
    utils::Vector<T> v;
    v.data.assign(values.begin(), values.end());
    return v;
}

// A matrix of the given shape filled with reproducible values in [-2, 2), none of them zero.
inline utils::Matrix<float> patterned(std::size_t rows, std::size_t cols, unsigned salt = 1) {
    utils::Matrix<float> m(rows, cols, 0.0f);
    unsigned state = 2463534242u ^ salt;
    for (float& x : m.data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        x = static_cast<float>(state % 4001u) / 1000.0f - 2.0005f;
    }
    return m;
}

// Same shape and the same bits in every element (so -0 differs from 0, and NaN equals itself).
template <typename T>
::testing::AssertionResult same_bits(const utils::Matrix<T>& a, const utils::Matrix<T>& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) {
        return ::testing::AssertionFailure() << "shapes " << a.rows() << "x" << a.cols() << " and " << b.rows() << "x"
                                             << b.cols();
    }
    if (a.data.size() != b.data.size()) return ::testing::AssertionFailure() << "storage sizes differ";
    if (!a.data.empty() && std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(T)) != 0) {
        return ::testing::AssertionFailure() << "elements differ";
    }
    return ::testing::AssertionSuccess();
}

template <typename T>
::testing::AssertionResult same_bits(const utils::Vector<T>& a, const utils::Vector<T>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    if (a.size() != 0 && std::memcmp(a.data.data(), b.data.data(), a.size() * sizeof(T)) != 0) {
        return ::testing::AssertionFailure() << "elements differ";
    }
    return ::testing::AssertionSuccess();
}

// The C library's logf and expf at run time. With a constant argument the compiler would fold
// the call itself, correctly rounded, which can differ from the library in the last place.
inline float library_log(float x) {
    volatile float argument = x;
    return std::log(argument);
}

inline float library_exp(float x) {
    volatile float argument = x;
    return std::exp(argument);
}

inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// EXPECT_THAT(call, throws_exactly<std::runtime_error>("message")).
template <typename E>
auto throws_exactly(const std::string& message) {
    return ::testing::ThrowsMessage<E>(::testing::StrEq(message));
}

// The OpenMP team size for the rest of a scope; the previous one comes back at its end.
class Team_Size {
public:
    explicit Team_Size(int threads) : previous_(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~Team_Size() { omp_set_num_threads(previous_); }
    Team_Size(const Team_Size&) = delete;
    Team_Size& operator=(const Team_Size&) = delete;

private:
    int previous_;
};

}  // namespace test_support
