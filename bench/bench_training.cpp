// The training run in pieces: each stage's forward and backward pass, Adam's step, one whole
// epoch, and the whole run with its output discarded, each with a team size column. The stages
// start from a network trained for 300 epochs with a fixed seed, so their operands have the
// magnitudes (and the subnormal gradients) of a run in progress.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <ostream>

#include "bench/team_size.hpp"      // Team_Size, the threads column
#include "training_run.hpp"  // training::spiral_classifier, run_training and the run's constants

namespace {

constexpr unsigned seed = 7;

// The training set and a network after a few hundred epochs, with one forward and backward
// pass of the stages done so that every member a stage reads is filled.
struct Trained_Network {
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    model::Classifier network = training::spiral_classifier();

    static Trained_Network& instance() {
        static Trained_Network trained = [] {
            utils::rng().seed(seed);
            Trained_Network t;
            neural_networks::create_spital_data(training::points, training::classes, t.X, t.y);
            t.network.initialize(training::input_width, training::classes, utils::rng());
            for (int epoch = 0; epoch < 300; ++epoch) {
                t.network.forward_score(t.X, t.y);
                t.network.learn(t.y);
            }
            // The stages by hand, so that every member a stage reads is filled: the network's
            // own passes leave out the ReLU's and the second layer's copies of their inputs.
            t.network.network.layers[0].forward(t.X);
            t.network.network.activations[0].forward(t.network.network.layers[0].output);
            t.network.network.layers[1].forward(t.network.network.activations[0].output);
            t.network.head.loss_activation.forward(t.network.network.layers[1].output, t.y);
            t.network.head.loss_activation.backward(t.network.head.loss_activation.output, t.y);
            t.network.network.layers[1].backward(t.network.head.loss_activation.dinputs);
            t.network.network.activations[0].backward(t.network.network.layers[1].dinputs);
            t.network.network.layers[0].backward(t.network.network.activations[0].dinputs);
            return t;
        }();
        return trained;
    }
};

template <typename Stage>
void stage(benchmark::State& state, Stage run_stage) {
    const Team_Size team(state);
    Trained_Network& t = Trained_Network::instance();
    for (auto _ : state) {
        run_stage(t);
        benchmark::ClobberMemory();
    }
}

void dense1_forward(benchmark::State& s) { stage(s, [](Trained_Network& t) { t.network.network.layers[0].forward(t.X); }); }
void relu_forward(benchmark::State& s) {
    stage(s, [](Trained_Network& t) { t.network.network.activations[0].forward(t.network.network.layers[0].output); });
}
void dense2_forward(benchmark::State& s) {
    stage(s, [](Trained_Network& t) { t.network.network.layers[1].forward(t.network.network.activations[0].output); });
}
void softmax_loss_forward(benchmark::State& s) {
    stage(s, [](Trained_Network& t) {
        benchmark::DoNotOptimize(t.network.head.loss_activation.forward(t.network.network.layers[1].output, t.y));
    });
}
void softmax_loss_backward(benchmark::State& s) {
    stage(s, [](Trained_Network& t) { t.network.head.loss_activation.backward(t.network.head.loss_activation.output, t.y); });
}
void dense2_backward(benchmark::State& s) {
    stage(s, [](Trained_Network& t) { t.network.network.layers[1].backward(t.network.head.loss_activation.dinputs); });
}
void relu_backward(benchmark::State& s) {
    stage(s, [](Trained_Network& t) { t.network.network.activations[0].backward(t.network.network.layers[1].dinputs); });
}
void dense1_backward(benchmark::State& s) {
    stage(s, [](Trained_Network& t) { t.network.network.layers[0].backward(t.network.network.activations[0].dinputs); });
}

// One epoch of the run: the scoring pass and the learning step (Adam included).
void epoch(benchmark::State& s) {
    stage(s, [](Trained_Network& t) {
        benchmark::DoNotOptimize(t.network.forward_score(t.X, t.y));
        t.network.learn(t.y);
    });
}

// The whole run as the program makes it, from the same seed each time; the lines go nowhere.
void whole_run(benchmark::State& state) {
    const Team_Size team(state);
    std::ostream discard(nullptr);
    for (auto _ : state) {
        utils::rng().seed(seed);
        training::run_training(discard);
    }
}

void team_sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t threads : {1, 2, 4, 8, 15}) b->Arg(threads);
    b->ArgName("threads")->UseRealTime();
}

BENCHMARK(dense1_forward)->Apply(team_sizes);
BENCHMARK(relu_forward)->Apply(team_sizes);
BENCHMARK(dense2_forward)->Apply(team_sizes);
BENCHMARK(softmax_loss_forward)->Apply(team_sizes);
BENCHMARK(softmax_loss_backward)->Apply(team_sizes);
BENCHMARK(dense2_backward)->Apply(team_sizes);
BENCHMARK(relu_backward)->Apply(team_sizes);
BENCHMARK(dense1_backward)->Apply(team_sizes);
BENCHMARK(epoch)->Apply(team_sizes);
BENCHMARK(whole_run)->Apply(team_sizes)->Unit(benchmark::kMillisecond);

}  // namespace
