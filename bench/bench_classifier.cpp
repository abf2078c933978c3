// The classifier's fit at the sizes of the tables people bring, each with a team size column:
//
//   fit_shipped/iris, fit_shipped/wine   read the shipped CSV, then fit as `spiralnet fit` does by
//                                        default (64 hidden, full batch, 1000 epochs), all rows
//   fit_2000x64    10 classes, 64 hidden, full batch, 1000 epochs: a small image table's size
//   fit_60000x784  10 classes, 128 hidden, mini-batches of 128, 5 epochs: a standard image set's
//
// The generated tables are drawn once, in memory; whole-process figures, which include reading
// a CSV of that size, are in the README.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "bench/team_size.hpp"      // Team_Size, the threads column
#include "io/csv_table.hpp"        // io::read_training_table
#include "model/classifier.hpp"    // model::Classifier
#include "model/labels.hpp"        // model::classes_of, model::encode_labels

namespace {

model::Classifier_Settings settings_of(std::size_t hidden, unsigned long epochs, std::size_t batch_size) {
    model::Classifier_Settings settings;
    settings.hidden = {hidden};
    settings.epochs = epochs;
    settings.learning_rate = 0.001f;
    settings.batch_size = batch_size;
    settings.validation_fraction = 0.0;
    return settings;
}

void fit_shipped(benchmark::State& state, const char* name) {
    const Team_Size team(state);
    const std::string path = std::string(SPIRALNET_DATA_DIR) + "/" + name + ".csv";
    for (auto _ : state) {
        io::Training_Table table = io::read_training_table(path, "", io::Csv_Options{});
        const std::vector<std::string> classes = model::classes_of(table.labels);
        const utils::Matrix<long> y = model::encode_labels(table.labels, classes);
        model::Classifier classifier(settings_of(64, 1000, 0));
        std::mt19937 engine(1);
        classifier.fit(std::move(table.features), y, classes.size(), engine);
        benchmark::DoNotOptimize(classifier.network.layers.back().weights.data.data());
    }
}

// Ten classes, each a blob around its own centre in [0, 1)^features.
struct Generated_Table {
    utils::Matrix<float> X;
    utils::Matrix<long> y;

    Generated_Table(std::size_t rows, std::size_t features) : X(rows, features, 0.0f), y(rows, 1, 0L) {
        std::mt19937 engine(5);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        utils::Matrix<float> centres(10, features, 0.0f);
        for (float& c : centres.data) c = unit(engine);
        for (std::size_t r = 0; r < rows; ++r) {
            const auto label = static_cast<long>(engine() % 10);
            y(r, 0) = label;
            for (std::size_t c = 0; c < features; ++c) {
                X(r, c) = centres(static_cast<std::size_t>(label), c) + 0.5f * (unit(engine) - 0.5f);
            }
        }
    }
};

void fit_generated(benchmark::State& state, std::size_t rows, std::size_t features, std::size_t hidden,
                   unsigned long epochs, std::size_t batch_size) {
    const Team_Size team(state);
    static std::map<std::size_t, Generated_Table> tables;
    const Generated_Table& table = tables.try_emplace(rows * 100000 + features, rows, features).first->second;
    for (auto _ : state) {
        model::Classifier classifier(settings_of(hidden, epochs, batch_size));
        std::mt19937 engine(1);
        classifier.fit(table.X, table.y, 10, engine);
        benchmark::DoNotOptimize(classifier.network.layers.back().weights.data.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void team_sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t threads : {1, 2, 4, 8, 15}) b->Arg(threads);
    b->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(fit_shipped, iris, "iris")->Apply(team_sizes);
BENCHMARK_CAPTURE(fit_shipped, wine, "wine")->Apply(team_sizes);
BENCHMARK_CAPTURE(fit_generated, 2000x64, 2000, 64, 64, 1000, 0)->Apply(team_sizes);
BENCHMARK_CAPTURE(fit_generated, 60000x784, 60000, 784, 128, 5, 128)->Apply(team_sizes)->Iterations(1);

}  // namespace
