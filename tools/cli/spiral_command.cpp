// spiralnet spiral: the spiral data set as the training program draws it, as CSV.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>

#include "containers/matrix.hpp"      // utils::Matrix
#include "containers/random.hpp"      // utils::rng
#include "network/spiral_data.hpp"    // create_spital_data
#include "tools/cli/command.hpp"      // cli::add_spiral_command, cli::run_command
#include "tools/cli/output.hpp"       // cli::shortest

namespace cli {
namespace {

struct Spiral_Options {
    std::size_t points = 100;
    std::size_t classes = 3;
    std::optional<std::uint32_t> seed;
};

// The spiral set as the training program draws it: x, y and the class of each point.
void run_spiral(const Spiral_Options& options, std::ostream& out) {
    if (options.seed) utils::rng().seed(*options.seed);
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(options.points, options.classes, X, y);
    out << "x,y,class\n";
    for (std::size_t r = 0; r < X.rows(); ++r) out << shortest(X(r, 0)) << ',' << shortest(X(r, 1)) << ',' << y(r, 0) << '\n';
    out << std::flush;
}

}  // namespace

void add_spiral_command(CLI::App& app, int& status) {
    auto spiral = std::make_shared<Spiral_Options>();  // lives as long as the callback
    auto seed = std::make_shared<std::uint64_t>(0);
    CLI::App* command = app.add_subcommand("spiral", "Write the spiral data set as CSV (x, y, class)");
    command->add_option("--points", spiral->points, "Points per class")
        ->transform(whole_number_in(std::size_t{1}, std::size_t{10000000}))
        ->capture_default_str();
    command->add_option("--classes", spiral->classes, "Number of arms")
        ->transform(whole_number_in(std::size_t{1}, std::size_t{1000}))
        ->capture_default_str();
    CLI::Option* seed_option =
        command->add_option("--seed", *seed, "Seed of the generator (default: from the random device)")->transform(seed_range());
    command->callback([=, &status] {
        if (*seed_option) spiral->seed = static_cast<std::uint32_t>(*seed);
        run_command(status, [&](std::ostream& out) { run_spiral(*spiral, out); });
    });
}

}  // namespace cli
