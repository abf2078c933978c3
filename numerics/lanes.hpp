// The vector registers the kernels compute with: the compiler's generic vector type of the
// build's width, and the loads and stores of whole and partial vectors. Every lane does what
// the plain loop does for its own element, so the width never changes a result's bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace numerics::detail {

// Floats per vector register of the build's target: 16 with AVX-512, 8 with AVX, else 4. The
// vectors are the compiler's generic vector type, so a portable build runs the same code on
// narrower registers.
#if defined(__AVX512F__)
inline constexpr std::size_t float_lanes = 16;
#elif defined(__AVX__)
inline constexpr std::size_t float_lanes = 8;
#else
inline constexpr std::size_t float_lanes = 4;
#endif
typedef float Float_Lanes __attribute__((vector_size(float_lanes * sizeof(float))));
typedef std::int32_t Lane_Indices __attribute__((vector_size(float_lanes * sizeof(std::int32_t))));

inline Float_Lanes load_lanes(const float* from) {
    Float_Lanes v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

inline void store_lanes(float* to, const Float_Lanes& v) { std::memcpy(to, &v, sizeof v); }

// Lanes [0, count) of a vector from memory, the rest 0; and back. A partial vector serves the
// last columns of a result whose width is not a multiple of float_lanes: its idle lanes
// compute values that are never stored.
inline Float_Lanes load_first_lanes(const float* from, std::size_t count) {
    Float_Lanes v = {};
    std::memcpy(&v, from, count * sizeof(float));
    return v;
}

// v by value: the copy of a partial length needs an address, and the address of a tile's own
// accumulator would keep the whole tile in memory instead of registers.
inline void store_first_lanes(float* to, Float_Lanes v, std::size_t count) {
    std::memcpy(to, &v, count * sizeof(float));
}

}  // namespace numerics::detail
