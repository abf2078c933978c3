// The OpenMP runtime's settings decide how many threads a product uses, never what the run
// prints: for one seed the whole training text is the same under every team size, with dynamic
// teams, and when the run itself executes inside an active parallel region.
#include <omp.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "containers/random.hpp"  // utils::rng
#include "training_run.hpp"       // training::run_training

namespace {

// The text of one whole run from a freshly seeded generator.
std::string training_text(std::mt19937::result_type seed) {
    utils::rng().seed(seed);
    std::ostringstream out;
    training::run_training(out);
    return out.str();
}

// Saves the runtime's settings that a case changes and puts them back, whatever the case did.
class Omp_Settings_Restorer {
public:
    Omp_Settings_Restorer()
        : threads_(omp_get_max_threads()), dynamic_(omp_get_dynamic()), levels_(omp_get_max_active_levels()) {}
    ~Omp_Settings_Restorer() {
        omp_set_num_threads(threads_);
        omp_set_dynamic(dynamic_);
        omp_set_max_active_levels(levels_);
    }
    Omp_Settings_Restorer(const Omp_Settings_Restorer&) = delete;
    Omp_Settings_Restorer& operator=(const Omp_Settings_Restorer&) = delete;

private:
    int threads_;
    int dynamic_;
    int levels_;
};

// Runs the training on thread 0 of an active team of two, while the other thread waits at the
// region's end. With one active level allowed the guard keeps every product serial there; with
// two the products open nested teams.
std::string training_text_inside_region(std::mt19937::result_type seed, int active_levels) {
    omp_set_num_threads(4);
    omp_set_max_active_levels(active_levels);
    std::string text;
    bool active = false;
    bool guard_allows_region = false;
#pragma omp parallel num_threads(2)
    {
#pragma omp master
        {
            active = omp_in_parallel() != 0;
            guard_allows_region = omp_config::omp_parallel_allowed();
            text = training_text(seed);
        }
    }
    EXPECT_TRUE(active);
    EXPECT_EQ(active_levels > 1, guard_allows_region);
    return text;
}

struct Setting {
    const char* name;
    std::function<std::string(std::mt19937::result_type)> run;  // the text under this setting
};

std::string with_team_size(int threads, std::mt19937::result_type seed) {
    omp_set_dynamic(0);
    omp_set_num_threads(threads);
    return training_text(seed);
}

std::string with_dynamic_teams(int threads, std::mt19937::result_type seed) {
    omp_set_num_threads(threads);
    omp_set_dynamic(1);
    return training_text(seed);
}

// One test walks the whole table, so the one-thread text is computed once per seed and the
// runs never compete with each other for the machine's cores.
TEST(Runtime_Settings, PrintTheSameTextAsOneThread) {
    const Setting settings[] = {
        {"2 threads", [](auto seed) { return with_team_size(2, seed); }},
        {"3 threads", [](auto seed) { return with_team_size(3, seed); }},
        {"8 threads", [](auto seed) { return with_team_size(8, seed); }},
        {"64 threads", [](auto seed) { return with_team_size(64, seed); }},
        {"dynamic teams of up to 8", [](auto seed) { return with_dynamic_teams(8, seed); }},
        {"dynamic teams of up to 64", [](auto seed) { return with_dynamic_teams(64, seed); }},
        {"inside a parallel region, one active level", [](auto seed) { return training_text_inside_region(seed, 1); }},
        {"inside a parallel region, two active levels", [](auto seed) { return training_text_inside_region(seed, 2); }},
    };
    for (const auto seed : {7u, 20240607u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string reference;
        {
            const Omp_Settings_Restorer restore;
            reference = with_team_size(1, seed);
        }
        ASSERT_EQ(12, std::count(reference.begin(), reference.end(), '\n'));
        for (const Setting& setting : settings) {
            SCOPED_TRACE(setting.name);
            const Omp_Settings_Restorer restore;
            EXPECT_EQ(reference, setting.run(seed));
        }
    }
}

}  // namespace
