// model::Team_Chooser: picks the OpenMP team size of a piece of work made of like steps (a
// fit's optimizer steps, a prediction's chunks of rows) by timing its first steps.
//
// The bits of the results do not depend on the team size, so the trials are the work's own
// steps: a few steps at 1 thread, then at 2, 4, ... up to the processors there are, each team
// measured by the median time of its steps (at least 8 steps and 5 ms of them), and the search
// stops at the first team clearly slower than the best so far (more threads would only wait
// longer at each product's barrier). A larger team must beat the best so far by a tenth to be
// chosen: a team that is barely faster in a few steps is often slower over the whole work, and
// it keeps more cores busy. The rest of the work runs on the chosen team. A team of every core
// can make a small network many times slower than one thread on a loaded machine; this way the
// threads are used only where they pay.
#pragma once

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/network.hpp"  // model::prediction_chunk_rows

namespace model {

class Team_Chooser {
public:
    static constexpr std::size_t min_trial_steps = 8;
    static constexpr std::size_t max_trial_steps = 200;
    static constexpr double min_trial_seconds = 0.005;
    static constexpr double slower_by = 1.15;  // a team this much slower than the best ends the search
    static constexpr double faster_by = 0.9;   // a larger team is chosen when this much faster
    // Steps shorter than this at one thread are left to one thread: their products take a few
    // microseconds, about what starting and joining a team costs on an idle machine.
    static constexpr double min_step_for_teams = 0.0005;

    // `step` names the work's steps in the trials' text ("step", "chunk"). `steps`, when the
    // work knows it, is how many steps it has: a larger team is then tried only while its trial
    // and as many steps again remain, so that it can pay back a trial that goes badly (on a
    // loaded machine one step of a team can take ten of one thread's).
    explicit Team_Chooser(int processors, std::string step = "step", std::optional<std::size_t> steps = std::nullopt)
        : step_(std::move(step)), steps_(steps) {
        for (int threads = 1; threads < processors; threads *= 2) candidates_.push_back(threads);
        candidates_.push_back(std::max(processors, 1));
        candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
        omp_set_num_threads(candidates_.front());
        last_ = Clock::now();
    }

    // After every step. The first step is not timed: it allocates what the steps reuse (a fit's
    // stages, a prediction's chunk).
    void on_step() {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        ++taken_;
        if (done_) return;
        if (warmed_up_) {
            samples_.push_back(seconds);
            trial_seconds_ += seconds;
        } else {
            warmed_up_ = true;
            return;
        }
        const bool enough = samples_.size() >= min_trial_steps && trial_seconds_ >= min_trial_seconds;
        // A step four times the best team's median, or two of twice, end the trial early: a team
        // that waits for descheduled threads can cost more than the whole fit would.
        const double fastest = *std::min_element(samples_.begin(), samples_.end());
        const bool hopeless = !medians_.empty() && (fastest > 4 * medians_[best_] ||
                                                    (samples_.size() >= 2 && fastest > 2 * medians_[best_]));
        if (!enough && !hopeless && samples_.size() < max_trial_steps) return;

        std::sort(samples_.begin(), samples_.end());
        medians_.push_back(samples_[samples_.size() / 2]);
        samples_.clear();
        trial_seconds_ = 0.0;
        if (medians_.back() < medians_[best_] * faster_by) best_ = medians_.size() - 1;
        const bool too_short = medians_.size() == 1 && medians_.front() < min_step_for_teams;
        const bool too_few_left = steps_ && *steps_ < taken_ + 2 * min_trial_steps;
        if (too_short || too_few_left || medians_.size() == candidates_.size() ||
            medians_.back() > medians_[best_] * slower_by) {
            finish();
        } else {
            omp_set_num_threads(candidates_[medians_.size()]);
        }
    }

    // Settles on the team chosen so far (one thread if none was measured), if not done already.
    void finish() {
        if (done_) return;
        done_ = true;
        chosen_ = medians_.empty() ? 1 : candidates_[best_];
        omp_set_num_threads(chosen_);
    }

    int chosen() const { return chosen_; }

    // "1 thread"
    std::string chosen_text() const { return std::to_string(chosen_) + (chosen_ == 1 ? " thread" : " threads"); }

    // "(ms per step: 1: 0.21, 2: 0.35)": the median step of each team tried.
    std::string trials_text() const {
        if (medians_.empty()) return "(too few " + step_ + "s to measure)";
        std::string text = "(ms per " + step_ + ":";
        for (std::size_t i = 0; i < medians_.size(); ++i) {
            const auto hundredths = static_cast<long>(medians_[i] * 1e5 + 0.5);
            text += (i == 0 ? " " : ", ") + std::to_string(candidates_[i]) + ": " + std::to_string(hundredths / 100) +
                    "." + (hundredths % 100 < 10 ? "0" : "") + std::to_string(hundredths % 100);
        }
        return text + ")";
    }

    // "team of 2 threads (ms per chunk: 1: 1.40, 2: 0.74), chosen by timing the first chunks",
    // the trials' text only when asked for.
    std::string report(bool with_trials) const {
        return "team of " + chosen_text() + (with_trials ? " " + trials_text() : "") + ", chosen by timing the first " +
               step_ + "s";
    }

private:
    using Clock = std::chrono::steady_clock;
    std::string step_;
    std::optional<std::size_t> steps_;
    std::size_t taken_ = 0;  // steps so far
    std::vector<int> candidates_;
    std::vector<double> medians_;  // seconds per step, one per team tried, in candidate order
    std::vector<double> samples_;
    double trial_seconds_ = 0.0;
    std::size_t best_ = 0;  // index in medians_ of the team chosen so far
    Clock::time_point last_;
    bool warmed_up_ = false;
    bool done_ = false;
    int chosen_ = 1;
};

// Whether OMP_NUM_THREADS sets the team: then the runtime's team stands.
inline bool team_set_by_environment() {
    const char* value = std::getenv("OMP_NUM_THREADS");
    return value != nullptr && *value != '\0';
}

// The team of the work to come: `threads` when given, else OMP_NUM_THREADS's when it is set,
// else one chosen by timing the work's steps (of which there are `steps`, when known), by the
// chooser returned.
inline std::optional<Team_Chooser> team_for(const std::optional<int>& threads, const std::string& step,
                                            std::optional<std::size_t> steps = std::nullopt) {
    if (threads) {
        omp_set_num_threads(*threads);
        return std::nullopt;
    }
    if (team_set_by_environment()) return std::nullopt;
    return Team_Chooser(omp_get_num_procs(), step, steps);
}

// The team of a prediction of `rows` rows, whose steps are its chunks of rows.
inline std::optional<Team_Chooser> prediction_team(const std::optional<int>& threads, std::size_t rows) {
    return team_for(threads, "chunk", (rows + prediction_chunk_rows - 1) / prediction_chunk_rows);
}

// What the work calls after each step: the chooser's on_step, or nothing without a chooser.
inline std::function<void()> step_timer(std::optional<Team_Chooser>& chooser) {
    if (!chooser) return {};
    return [&chooser] { chooser->on_step(); };
}

}  // namespace model
