// cli::Team_Chooser: picks the OpenMP team size of a fit by timing its first steps.
//
// The bits of a fit do not depend on the team size, so the trials are the fit's own steps: a
// few steps at 1 thread, then at 2, 4, ... up to the processors there are, each team measured by
// the median time of its steps, and the search stops at the first team clearly slower than the
// best so far (more threads would only wait longer at each product's barrier). The rest of the
// fit runs on the fastest team. A team of every core can make a small network many times slower
// than one thread on a loaded machine; this way the threads are used only where they pay.
#pragma once

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace cli {

class Team_Chooser {
public:
    static constexpr std::size_t steps_per_trial = 5;
    static constexpr double slower_by = 1.15;  // a team this much slower than the best ends the search

    explicit Team_Chooser(int processors) {
        for (int threads = 1; threads < processors; threads *= 2) candidates_.push_back(threads);
        candidates_.push_back(std::max(processors, 1));
        candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
        omp_set_num_threads(candidates_.front());
        last_ = Clock::now();
    }

    // After every optimizer step. The first step of the fit is not timed: it allocates the stages.
    void on_step() {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        if (done_) return;
        if (warmed_up_) {
            samples_.push_back(seconds);
        } else {
            warmed_up_ = true;
        }
        if (samples_.size() < steps_per_trial) return;

        std::sort(samples_.begin(), samples_.end());
        medians_.push_back(samples_[samples_.size() / 2]);
        samples_.clear();
        const double best = *std::min_element(medians_.begin(), medians_.end());
        if (medians_.size() == candidates_.size() || medians_.back() > best * slower_by) {
            finish();
        } else {
            omp_set_num_threads(candidates_[medians_.size()]);
        }
    }

    // Settles on the best team measured so far (one thread if none was), if not done already.
    void finish() {
        if (done_) return;
        done_ = true;
        chosen_ = 1;
        if (!medians_.empty()) {
            chosen_ = candidates_[static_cast<std::size_t>(
                std::min_element(medians_.begin(), medians_.end()) - medians_.begin())];
        }
        omp_set_num_threads(chosen_);
    }

    int chosen() const { return chosen_; }

    // "1 thread (ms per step: 1: 0.21, 2: 0.35)"
    std::string summary() const {
        std::string text = std::to_string(chosen_) + (chosen_ == 1 ? " thread" : " threads");
        if (medians_.empty()) return text + " (too few steps to measure)";
        text += " (ms per step:";
        for (std::size_t i = 0; i < medians_.size(); ++i) {
            const auto hundredths = static_cast<long>(medians_[i] * 1e5 + 0.5);
            text += (i == 0 ? " " : ", ") + std::to_string(candidates_[i]) + ": " + std::to_string(hundredths / 100) +
                    "." + (hundredths % 100 < 10 ? "0" : "") + std::to_string(hundredths % 100);
        }
        return text + ")";
    }

private:
    using Clock = std::chrono::steady_clock;
    std::vector<int> candidates_;
    std::vector<double> medians_;  // seconds per step, one per team tried, in candidate order
    std::vector<double> samples_;
    Clock::time_point last_;
    bool warmed_up_ = false;
    bool done_ = false;
    int chosen_ = 1;
};

}  // namespace cli
