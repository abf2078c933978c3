// The team size column of a benchmark: the OpenMP team is set from the benchmark's first
// argument for its run and the default team restored afterwards.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

class Team_Size {
public:
    explicit Team_Size(const benchmark::State& state) { omp_set_num_threads(static_cast<int>(state.range(0))); }
    ~Team_Size() { omp_set_num_threads(default_team); }
    Team_Size(const Team_Size&) = delete;
    Team_Size& operator=(const Team_Size&) = delete;

private:
    const int default_team = omp_get_max_threads();
};
