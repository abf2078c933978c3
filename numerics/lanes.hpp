// The vector registers the kernels compute with: the compiler's generic vector type of the
// build's width, and the loads and stores of whole and partial vectors. Every lane does what
// the plain loop does for its own element, so the width never changes a result's bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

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

#if defined(__AVX512F__)
// The mask of lanes [0, count), count at most float_lanes.
inline __mmask16 first_lanes_mask(std::size_t count) {
    return static_cast<__mmask16>((std::uint32_t{1} << count) - 1u);
}
#endif

inline Float_Lanes load_lanes(const float* from) {
    Float_Lanes v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

inline void store_lanes(float* to, const Float_Lanes& v) { std::memcpy(to, &v, sizeof v); }

// Lanes [0, count) of a vector from memory, the rest 0; and back. A partial vector serves the
// last columns of a result whose width is not a multiple of float_lanes: its idle lanes
// compute values that are never stored. With AVX-512 a masked load or store moves the lanes in
// one instruction and touches no byte past the last (a copy of a length known only at run time
// was a call of the C library's, 1.7 % of a fit whose output layer has 10 classes); elsewhere
// the copy.
inline Float_Lanes load_first_lanes(const float* from, std::size_t count) {
#if defined(__AVX512F__)
    return _mm512_maskz_loadu_ps(first_lanes_mask(count), from);
#else
    Float_Lanes v = {};
    std::memcpy(&v, from, count * sizeof(float));
    return v;
#endif
}

// v by value: the copy of a partial length needs an address, and the address of a tile's own
// accumulator would keep the whole tile in memory instead of registers.
inline void store_first_lanes(float* to, Float_Lanes v, std::size_t count) {
#if defined(__AVX512F__)
    _mm512_mask_storeu_ps(to, first_lanes_mask(count), v);
#else
    std::memcpy(to, &v, count * sizeof(float));
#endif
}

}  // namespace numerics::detail
