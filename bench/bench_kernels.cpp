// The three product kernels at the training run's six shapes and at square sizes, with a team
// size column. Each reports GFLOP/s, counting a multiply and an add per term (2 n m p).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstddef>
#include <cstdint>

#include "containers/matrix.hpp"
#include "numerics/matmul.hpp"  // matmul, matmul_rows_omp, matmul_collapse_omp, the read-in-place forms

namespace {

using utils::Matrix;

// Operands of normal magnitude, so the figures measure the kernels, not subnormal operands.
Matrix<float> operand(std::size_t rows, std::size_t cols) {
    Matrix<float> m(rows, cols, 0.0f);
    for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = static_cast<float>(i % 17) * 0.125f - 1.0f;
    return m;
}

template <Matrix<float> (*Kernel)(const Matrix<float>&, const Matrix<float>&)>
void product(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto m = static_cast<std::size_t>(state.range(1));
    const auto p = static_cast<std::size_t>(state.range(2));
    const int default_team = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(3)));
    const Matrix<float> a = operand(n, m);
    const Matrix<float> b = operand(m, p);
    for (auto _ : state) {
        Matrix<float> c = Kernel(a, b);
        benchmark::DoNotOptimize(c.data.data());
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(default_team);
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * static_cast<double>(n * m * p),
                                                  benchmark::Counter::kIsIterationInvariantRate,
                                                  benchmark::Counter::kIs1000);
}

// The run's products: forward of each layer, then the backward products of the second and
// the first layer (weight gradient transpose(inputs) . dvalues, input gradient
// dvalues . transpose(weights)).
void run_shapes(benchmark::internal::Benchmark* b, bool parallel) {
    const std::int64_t shapes[][3] = {{300, 2, 64}, {300, 64, 3}, {64, 300, 3}, {300, 3, 64}, {2, 300, 64}, {300, 64, 2}};
    for (const auto& s : shapes) {
        for (std::int64_t threads : {1, 2, 4, 8, 15}) {
            if (!parallel && threads > 1) continue;
            b->Args({s[0], s[1], s[2], threads});
        }
    }
    b->ArgNames({"n", "m", "p", "threads"});
}

// The layer's backward products as it makes them: an operand read in place from the matrix
// whose transpose it is, the result kept from call to call. Held_A: transpose(a) . b with a held
// (m, n), the weight gradient; otherwise a . transpose(b) with b held (p, m), the input gradient.
template <void (*Kernel)(const Matrix<float>&, const Matrix<float>&, Matrix<float>&), bool Held_A>
void product_in_place(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto m = static_cast<std::size_t>(state.range(1));
    const auto p = static_cast<std::size_t>(state.range(2));
    const Matrix<float> a = Held_A ? operand(m, n) : operand(n, m);
    const Matrix<float> b = Held_A ? operand(m, p) : operand(p, m);
    Matrix<float> c;
    for (auto _ : state) {
        Kernel(a, b, c);
        benchmark::DoNotOptimize(c.data.data());
        benchmark::ClobberMemory();
    }
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * static_cast<double>(n * m * p),
                                                  benchmark::Counter::kIsIterationInvariantRate,
                                                  benchmark::Counter::kIs1000);
}

// The run's backward products of each kind (n, m, p of the result's product).
void weight_gradient_shapes(benchmark::internal::Benchmark* b) {
    b->Args({64, 300, 3})->Args({2, 300, 64})->ArgNames({"n", "m", "p"});
}
void input_gradient_shapes(benchmark::internal::Benchmark* b) {
    b->Args({300, 3, 64})->Args({300, 64, 2})->ArgNames({"n", "m", "p"});
}

void square_sizes(benchmark::internal::Benchmark* b, bool parallel) {
    for (std::int64_t size : {64, 128, 256, 512, 1024}) {
        for (std::int64_t threads : {1, 2, 4, 8, 15}) {
            if (!parallel && threads > 1) continue;
            b->Args({size, size, size, threads});
        }
    }
    b->ArgNames({"n", "m", "p", "threads"});
}

// The classifier's products on the compared tables: the 784-input layer's weight gradient
// (transpose of a batch of 128 times its output gradient), the forward product of a batch of
// 784 rows, the digits-like table's hidden layer on its full batch, and its output layer of 10
// classes: the forward product (10 columns, a partial vector) and the input gradient (10 terms).
void table_shapes(benchmark::internal::Benchmark* b) {
    const std::int64_t shapes[][3] = {{128, 784, 128}, {784, 128, 128}, {1437, 64, 64}, {1437, 64, 10}, {1437, 10, 64}};
    for (const auto& s : shapes) b->Args({s[0], s[1], s[2], 1});
    b->ArgNames({"n", "m", "p", "threads"});
}

BENCHMARK(product<numerics::matmul<float>>)->Name("matmul/table")->Apply(table_shapes);
BENCHMARK(product<numerics::matmul<float>>)->Name("matmul/run")->Apply([](auto* b) { run_shapes(b, false); });
BENCHMARK(product<numerics::matmul_rows_omp<float>>)->Name("matmul_rows_omp/run")->Apply([](auto* b) { run_shapes(b, true); })->UseRealTime();
BENCHMARK(product<numerics::matmul_collapse_omp<float>>)->Name("matmul_collapse_omp/run")->Apply([](auto* b) { run_shapes(b, true); })->UseRealTime();
BENCHMARK(product_in_place<numerics::matmul_of_transpose_into<float>, true>)->Name("matmul/run_of_transpose")->Apply(weight_gradient_shapes);
BENCHMARK(product_in_place<numerics::matmul_by_transpose_into<float>, false>)->Name("matmul/run_by_transpose")->Apply(input_gradient_shapes);
BENCHMARK(product<numerics::matmul<float>>)->Name("matmul/square")->Apply([](auto* b) { square_sizes(b, false); });
BENCHMARK(product<numerics::matmul_rows_omp<float>>)->Name("matmul_rows_omp/square")->Apply([](auto* b) { square_sizes(b, true); })->UseRealTime();
BENCHMARK(product<numerics::matmul_collapse_omp<float>>)->Name("matmul_collapse_omp/square")->Apply([](auto* b) { square_sizes(b, true); })->UseRealTime();

}  // namespace
