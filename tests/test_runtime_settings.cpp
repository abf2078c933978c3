// The OpenMP runtime's settings decide how many threads a product uses, never what the run
// prints: for one seed the whole training text is the same under every team size, with dynamic
// teams, and when the run itself executes inside an active parallel region.
#include <omp.h>

#include <algorithm>
#include <functional>
#include <map>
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

// The text with one thread, computed once per seed.
const std::string& one_thread_text(std::mt19937::result_type seed) {
    static std::map<std::mt19937::result_type, std::string> texts;
    auto found = texts.find(seed);
    if (found == texts.end()) {
        const Omp_Settings_Restorer restore;
        omp_set_dynamic(0);
        omp_set_num_threads(1);
        found = texts.emplace(seed, training_text(seed)).first;
    }
    return found->second;
}

struct Setting {
    const char* name;
    std::function<std::string(std::mt19937::result_type)> run;  // the text under this setting
};

void PrintTo(const Setting& setting, std::ostream* os) { *os << setting.name; }

std::string with_team_size(int threads, std::mt19937::result_type seed) {
    omp_set_dynamic(0);
    omp_set_num_threads(threads);
    return training_text(seed);
}

std::string case_name(const ::testing::TestParamInfo<Setting>& case_info) { return case_info.param.name; }

class Runtime_Settings : public ::testing::TestWithParam<Setting> {};

constexpr std::mt19937::result_type seeds[] = {7, 20240607};

TEST_P(Runtime_Settings, PrintSameTextAsOneThread) {
    for (const auto seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string& reference = one_thread_text(seed);
        ASSERT_EQ(12, std::count(reference.begin(), reference.end(), '\n'));
        const Omp_Settings_Restorer restore;
        EXPECT_EQ(reference, GetParam().run(seed));
    }
}

INSTANTIATE_TEST_SUITE_P(
    TeamSizes, Runtime_Settings,
    ::testing::Values(Setting{"threads_2", [](auto seed) { return with_team_size(2, seed); }},
                      Setting{"threads_3", [](auto seed) { return with_team_size(3, seed); }},
                      Setting{"threads_8", [](auto seed) { return with_team_size(8, seed); }},
                      Setting{"threads_64", [](auto seed) { return with_team_size(64, seed); }},
                      Setting{"dynamic_8", [](auto seed) {
                                  omp_set_num_threads(8);
                                  omp_set_dynamic(1);
                                  return training_text(seed);
                              }},
                      Setting{"dynamic_64", [](auto seed) {
                                  omp_set_num_threads(64);
                                  omp_set_dynamic(1);
                                  return training_text(seed);
                              }}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    InsideParallelRegion, Runtime_Settings,
    ::testing::Values(Setting{"one_active_level", [](auto seed) { return training_text_inside_region(seed, 1); }},
                      Setting{"two_active_levels", [](auto seed) { return training_text_inside_region(seed, 2); }}),
    case_name);

}  // namespace
