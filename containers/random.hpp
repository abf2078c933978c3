// The process-wide random source: one MT19937 generator, created and seeded on first use
// from the platform's random device, and the scalar draw built on it.
//
// Every random value of the system (the spiral noise, the initial weights) comes from
// utils::rng(), so a value depends only on the seed and on how many draws came before it.
#pragma once

#include <random>

namespace utils {

// The two objects are function-local statics: created once, thread-safely, by the first call;
// a construction that throws leaves its object uncreated, and the next call tries again.
// The random device is read exactly once, for the seed.
inline std::mt19937& rng() {
    static std::random_device device;
    static std::mt19937 generator(device());
    return generator;
}

// One value drawn uniformly from [lo, hi) from the given engine. A fresh distribution per call
// keeps each draw independent of any state but the engine's: for float it consumes exactly one
// output.
template <typename T, typename Engine>
T random(T lo, T hi, Engine& engine) {
    std::uniform_real_distribution<T> distribution(lo, hi);
    return distribution(engine);
}

// The same draw from the process-wide generator.
template <typename T>
T random(T lo, T hi) {
    return random<T>(lo, hi, rng());
}

}  // namespace utils
