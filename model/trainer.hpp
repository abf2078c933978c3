// model::Trainer<Head>: the one training loop of every model. A Network learns, by Adam, on
// the full training set at each step or on mini-batches drawn in a seeded order; the output
// head decides the rest:
//
//   Head::name         what the model is called in its messages ("Classifier", ...)
//   Head::Target       the element type of the targets a caller hands to fit
//   Head::Fit_Target   the element type of the targets the loss reads
//   Head::Score        what one scoring pass measures (the loss and the head's metric)
//   check(X, y)        refuses targets the head cannot learn, before anything is drawn
//   weighted(y, w, t)  the rows' weights as the loss reads them: the sample weights (none: an
//                      empty vector), times the class weights of a classifier that has them
//                      (balanced ones counted over the training targets t)
//   split(y, f, e)     the rows held out to validate (the head's split rule, seeded)
//   fit_targets(y, w)  the training targets as the loss reads them (the head may record a
//                      scaling of them first); targets_of(y) maps held-out ones the same way
//   outputs()          the width of the output layer
//   forward(scores, y, w) the output activation and the loss of a training pass, and its Score;
//                      backward(y, w) the gradient of that loss with respect to the scores
//   Tally              the Score of an epoch of mini-batches, from each batch's
//   output_stage()     what prediction makes of a chunk of scores (the output activation)
//   held_out(p, y, w)  the Score of predictions p (the output stage's) against targets y
//   metric_of(score)   the head's metric of a Score (accuracy, r2), as validation_scores hold it
//
// w are the rows' weights, or an empty vector for rows alike. A weighted fit's loss, gradient,
// standardisation and scores are weighted means, each term w times the unweighted one, so that
// weights of one give the unweighted bits and, on the full batch, a row of weight zero adds only
// zeros to every sum, which leave it as it was: the fit is that of the table without the row.
// A held-out part is drawn among the rows of positive weight alone (those of weight zero train,
// adding nothing), so it too is that of the table without them.
//
// Every draw (a held-out part, the initial weights, the order of mini-batches) comes from the
// engine handed to fit, in that order; a full-batch fit without a held-out part draws nothing
// but the weights.
//
// Early stopping scores the held-out part (a share of the rows, or a table of its own) after
// every epoch's steps, stops once n_iter_no_change epochs in a row have not lowered the best
// held-out loss by more than tol, and leaves the trainer in the whole state of the best epoch:
// its layers with their Adam moments, the optimizer's step count and rate, and the engine.
//
// A fit records where it ended (its Fit_State) so that a later call can go on from there, to the
// bits of a fit of all the epochs in one go.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"  // utils::Matrix
#include "model/network.hpp"      // Network, Adam_Settings
#include "model/sampling.hpp"     // shuffle, select_rows, select_rows_into, iota_indices, split_of
#include "model/training_settings.hpp"  // Training_Settings, check_settings
#include "numerics/reductions.hpp"  // weight_sum, weight_total

namespace model {

// Where a fit ended, beside what the network holds of it (the parameters, Adam's moments in the
// layers, the optimizer's step count and rate): what continuing it needs.
struct Fit_State {
    unsigned long epochs_done = 0;  // 0: nothing recorded (an untrained model, or one read from a file that keeps no state)
    std::string engine;             // the generator's state after the last epoch, in the engine's own text form

    bool recorded() const { return epochs_done > 0 && !engine.empty(); }
};

namespace trainer_detail {

// Whether an engine writes and reads its state as text, as the standard engines do.
template <typename Engine, typename = void>
struct Has_Text_State : std::false_type {};
template <typename Engine>
struct Has_Text_State<Engine, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const Engine&>()),
                                          decltype(std::declval<std::istream&>() >> std::declval<Engine&>())>>
    : std::true_type {};

}  // namespace trainer_detail

// Why a fit ended, in its report and its model file.
inline std::string no_improvement_text(unsigned long epochs) {
    return "no improvement for " + std::to_string(epochs) + (epochs == 1 ? " epoch" : " epochs");
}
constexpr const char* all_epochs_done = "all epochs done";

// The checks of a fit's sample weights: one per row, each a finite number, not negative, not
// all zero, and of a sum within float's range (the weighted means divide by their sum, in float).
inline void check_sample_weights(const utils::Vector<float>& weights, std::size_t rows, const std::string& model_name) {
    if (weights.size() == 0) return;
    if (weights.size() != rows) throw std::runtime_error(model_name + ": one sample weight per row is needed");
    for (const float weight : weights.data) {
        if (!std::isfinite(weight) || weight < 0.0f) {
            throw std::runtime_error(model_name + ": a sample weight is not a finite number of at least 0");
        }
    }
    const double total = numerics::weight_total(weights);
    if (!(total > 0.0)) throw std::runtime_error(model_name + ": the sample weights are all zero");
    if (total > static_cast<double>(std::numeric_limits<float>::max())) {
        throw std::runtime_error(
            model_name + ": the sample weights add up to more than the largest float; they weigh the rows against each other, so they can be scaled down");
    }
}

// Of `rows` rows, those of positive weight, in order (every row, without weights): a row of
// weight zero is as if it were not there, in a held-out draw, the L2 penalty's n and the
// samples a fit has seen.
inline std::vector<std::size_t> rows_of_positive_weight(std::size_t rows, const utils::Vector<float>& weights) {
    if (weights.size() == 0) return iota_indices(rows);
    std::vector<std::size_t> positive;
    for (std::size_t r = 0; r < weights.size(); ++r) {
        if (weights[r] > 0.0f) positive.push_back(r);
    }
    return positive;
}

// How many they are, without listing them (each step asks).
inline std::size_t count_of_positive_weight(std::size_t rows, const utils::Vector<float>& weights) {
    if (weights.size() == 0) return rows;
    std::size_t positive = 0;
    for (const float weight : weights.data) positive += weight > 0.0f ? 1 : 0;
    return positive;
}

// The elements of v at the positions named, in that order.
template <typename T>
utils::Vector<T> select_elements(const utils::Vector<T>& v, const std::vector<std::size_t>& positions) {
    utils::Vector<T> selected;
    selected.data.reserve(positions.size());
    for (const std::size_t p : positions) selected.data.push_back(v[p]);
    return selected;
}

// What a fit recorded of its course: the model file's "training" object. Empty (stopped == "")
// when nothing is recorded, as for a model read from a file of a version that had none.
struct Training_Record {
    std::vector<float> loss_curve;         // each epoch's training loss, as its report gives it
    std::vector<float> validation_scores;  // early stopping: each epoch's held-out metric (accuracy, r2)
    std::optional<unsigned long> best_epoch;  // early stopping: the epoch whose state the model holds
    float best_validation_loss = 0.0f;        // and its held-out loss
    std::string stopped;                   // why the fit ended: no_improvement_text(n) or all_epochs_done
    unsigned long epochs_run = 0;
    std::uint64_t samples_seen = 0;        // training rows times epochs run

    bool recorded() const { return !stopped.empty(); }
};

// The held-out rows of a fit given as a table of their own (a validation file), in place of a
// share of the training rows: features as read and the targets as fit takes them.
template <typename Target>
struct Validation_Table {
    utils::Matrix<float> X;
    utils::Matrix<Target> y;
    utils::Vector<float> weights = {};  // the rows' sample weights, by which its scores weigh them; empty: alike
};

// A row of a validation table that would not be a finite number once standardised by the
// training rows' scaling: `fault` names its row and column (from 0) in that table.
struct Validation_Overflow : std::domain_error {
    Feature_Overflow fault;
    explicit Validation_Overflow(const Feature_Overflow& fault_)
        : std::domain_error(std::string("validation ") + fault_.what()), fault(fault_) {}
};

// A target that would not be a finite number once scaled as the training targets are (one far
// beyond their range, near the float limit): its row (from 0) among the rows handed to fit, or
// in the validation table when `in_validation_table`, and its column (from 0).
struct Target_Overflow : std::domain_error {
    std::size_t row;
    std::size_t column;
    bool in_validation_table;
    Target_Overflow(const std::string& model_name, std::size_t row_, std::size_t column_, bool in_validation_table_)
        : std::domain_error(model_name + ": " + (in_validation_table_ ? "validation " : "") + "row " +
                            std::to_string(row_ + 1) + ", target " + std::to_string(column_ + 1) +
                            ": not a finite number once standardised"),
          row(row_),
          column(column_),
          in_validation_table(in_validation_table_) {}
};

// What fit tells its caller after each epoch.
template <typename Score>
struct Epoch_Report_Of {
    unsigned long epoch;               // from 0
    Score training;                    // full batch: the pass this epoch's step starts from; mini-batches:
                                       // the epoch's batches, each scored before its step
    std::optional<Score> validation;   // the held-out part, when there is one and this epoch is scored
    float learning_rate;               // the rate of the epoch's first step, as Adam holds it before it
    bool ends_fit = false;             // the fit's last epoch: of all its epochs, or where early stopping stops
};

template <typename Score>
struct Fit_Callbacks_Of {
    // Full batch: called after the epoch's forward pass and before its step, except for the last
    // epoch of a fit with a held-out part, which is reported after its step so that its held-out
    // score is the trained network's; with early stopping every epoch is reported after its step,
    // its held-out score that of the network the epoch leaves. Mini-batches: after the epoch's
    // last step. It may predict, but must not run the training stages.
    std::function<void(const Epoch_Report_Of<Score>&)> on_epoch;
    // Called after every optimizer step with the number of steps done.
    std::function<void(unsigned long)> on_step;
    // Called once the held-out part is split off and the training rows are standardised, before
    // the first epoch (a front end times the phases of a fit by it).
    std::function<void()> on_prepared;
    unsigned long validation_every = 1;  // score the held-out part every n-th epoch and at the last
                                         // (early stopping scores it at every epoch)
};

template <typename Head>
class Trainer {
public:
    using Target = typename Head::Target;
    using Fit_Target = typename Head::Fit_Target;
    using Score = typename Head::Score;
    using Report = Epoch_Report_Of<Score>;
    using Callbacks = Fit_Callbacks_Of<Score>;

    Training_Settings settings;
    Head head;
    Network network;
    Training_Record record;  // what the last fit recorded of its course
    Fit_State state;  // where the last fit (or resumed fit) ended
    bool sample_weighted = false;  // the last fit's rows came with weights of their own

    explicit Trainer(Training_Settings settings_ = {}, Head head_ = {})
        : settings(std::move(settings_)), head(std::move(head_)), network(settings.adam()) {}

    // n_features, the hidden widths, the outputs.
    std::vector<std::size_t> widths() const {
        std::vector<std::size_t> all{network.n_inputs};
        all.insert(all.end(), settings.hidden.begin(), settings.hidden.end());
        all.push_back(network.n_outputs);
        return all;
    }

    // Fresh layers for `features` inputs and the head's outputs, their weights drawn from the
    // engine (scaled when the settings say so), and a fresh optimizer.
    template <typename Engine>
    void initialize(std::size_t features, Engine& engine) {
        std::vector<std::size_t> all{features};
        all.insert(all.end(), settings.hidden.begin(), settings.hidden.end());
        all.push_back(head.outputs());
        network.initialize(all, settings.scale_initial_weights, settings.adam(), engine);
    }

    // The training stages, for fit and for a caller that runs its own steps.

    // Forward pass on a whole data set (standardised already) and its Score, weighted by row
    // when weights are given; leaves in the head what learn reads. With an L2 penalty
    // (alpha > 0) the Score's loss is the data loss plus the penalty of these rows (n: those of
    // positive weight), the loss the step descends; held-out scores stay data losses.
    Score forward_score(const utils::Matrix<float>& X, const utils::Matrix<Fit_Target>& y,
                        const utils::Vector<float>& weights = {}) {
        return score_of(network.forward(X), y, weights);
    }

    // forward_score of the rows of X named by rows, read where they lie in X (a batch, not
    // gathered); y and weights are those rows' own.
    Score forward_score_of_rows(const utils::Matrix<float>& X, const std::vector<std::size_t>& rows,
                                const utils::Matrix<Fit_Target>& y, const utils::Vector<float>& weights = {}) {
        return score_of(network.forward_rows(X, rows), y, weights);
    }

    // Backward pass from the last forward_score (of the same weights, with the penalty's
    // gradient), then one optimizer step.
    void learn(const utils::Matrix<Fit_Target>& y, const utils::Vector<float>& weights = {}) {
        network.backward(head.backward(y, weights), settings.alpha, count_of_positive_weight(y.rows(), weights));
        network.step();
    }

    // (rows, width of hidden layer `layer`): what that layer's ReLU gives the rows as read, the
    // same bits as the training's forward pass of the same parameters.
    utils::Matrix<float> hidden_activations(const utils::Matrix<float>& X, std::size_t layer) const {
        network.check_inputs(X, Head::name);
        if (layer >= network.activations.size()) {
            throw std::runtime_error(std::string(Head::name) + ": no hidden layer of that index");
        }
        return network.hidden_activations(X)[layer];
    }

    // The head's output stage applied to the network's scores for the rows as read; after_chunk
    // as Network::predict's.
    utils::Matrix<float> predict_outputs(const utils::Matrix<float>& X, const std::function<void()>& after_chunk = {}) const {
        network.check_inputs(X, Head::name);
        return network.predict(X, head.output_stage(), after_chunk);
    }

    // The rows a fit of these targets and weights (the head's, of weighted: an empty vector for
    // rows alike) holds out, drawn from the engine as the fit draws them first. The held-out part
    // of a weighted fit is drawn among the rows of positive weight, as the head would draw it
    // from a table of those rows alone; the rows of weight zero train.
    template <typename Engine>
    Split held_out_split(const utils::Matrix<Target>& y, const utils::Vector<float>& weights, Engine& engine) const {
        const std::vector<std::size_t> counted = rows_of_positive_weight(y.rows(), weights);
        if (counted.size() == y.rows()) return head.split(y, settings.validation_fraction, engine);
        const Split among = head.split(select_rows(y, counted), settings.validation_fraction, engine);
        std::vector<bool> held_out(y.rows(), false);
        for (const std::size_t r : among.validation) held_out[counted[r]] = true;
        return split_of(held_out);
    }

protected:
    // The heads' resume: at least one more epoch (0 would be no resumed fit at all). The model
    // keeps no rows, so a fit of sample weights goes on with the weights of the rows given again,
    // and a fit of rows alike with none.
    template <typename Engine>
    void resume_training(utils::Matrix<float> X, const utils::Matrix<Target>& y, unsigned long more_epochs, Engine& engine,
                         const Callbacks& callbacks, const Validation_Table<Target>* validation,
                         const utils::Vector<float>& sample_weights) {
        if (more_epochs == 0) throw std::runtime_error(std::string(Head::name) + ": epochs must be at least 1");
        if (sample_weighted && sample_weights.size() == 0) {
            throw std::runtime_error(std::string(Head::name) + ": a fit of sample weights goes on with the weights of its rows");
        }
        if (!sample_weighted && sample_weights.size() > 0) {
            throw std::runtime_error(std::string(Head::name) + ": a fit of rows alike goes on without sample weights");
        }
        train(std::move(X), y, engine, callbacks, validation, more_epochs, sample_weights);
    }

    // Trains a fresh network on X and y. X is taken by value: a caller that no longer needs its
    // table moves it in, and the training rows are then standardised in place. The held-out rows
    // are a share of X (settings.validation_fraction) or, when `validation` is given, that table.
    //
    // Resuming (`more_epochs` > 0) goes on from the recorded state for that many more epochs, on
    // an engine seeded as the first fit's was: the held-out part is drawn from it again (the
    // same rows for the same table), then the recorded engine state takes over. The network
    // keeps its standardisation, parameters and moments, settings.epochs becomes the epochs
    // done in all, as a fit of them in one go says, and the record goes on from the epochs done
    // (with early stopping, from the best epoch the model holds, its held-out loss the one to beat).
    template <typename Engine>
    void train(utils::Matrix<float> X, const utils::Matrix<Target>& y, Engine& engine, const Callbacks& callbacks,
               const Validation_Table<Target>* validation = nullptr, unsigned long more_epochs = 0,
               const utils::Vector<float>& sample_weights = {}) {
        const bool resuming = more_epochs > 0;
        Engine resumed_engine = engine;
        if (resuming) {
            check_resumable(X, more_epochs);
            restore_engine(resumed_engine);
        }
        Training_Settings checked_settings = settings;
        if (resuming) checked_settings.epochs = state.epochs_done + more_epochs;
        check_settings(checked_settings, Head::name);
        if (X.rows() == 0 || X.cols() == 0) throw std::runtime_error(std::string(Head::name) + ": no training rows");
        head.check(X, y);
        check_sample_weights(sample_weights, X.rows(), Head::name);
        const utils::Vector<float> weights = head.weighted(y, sample_weights, y);
        const bool weighted = weights.size() > 0;
        if (validation != nullptr) {
            if (settings.validation_fraction > 0.0) {
                throw std::runtime_error(std::string(Head::name) +
                                         ": a validation table and a validation fraction cannot both be given");
            }
            if (validation->X.rows() == 0 || validation->X.cols() != X.cols() || validation->y.cols() != y.cols()) {
                throw std::runtime_error(std::string(Head::name) +
                                         ": the validation table needs rows of the training table's columns");
            }
            head.check(validation->X, validation->y);
            check_sample_weights(validation->weights, validation->X.rows(), std::string(Head::name) + ": validation");
        }

        std::vector<std::size_t> widths{X.cols()};
        widths.insert(widths.end(), settings.hidden.begin(), settings.hidden.end());
        widths.push_back(head.outputs());
        check_sizes(widths, settings.batch_size == 0 ? X.rows() : std::min(settings.batch_size, X.rows()), Head::name);

        utils::Matrix<float> X_validation;
        utils::Matrix<Target> y_validation;
        utils::Matrix<Target> y_training = y;
        utils::Vector<float> w_training = weights, w_validation;
        Split split;
        if (validation != nullptr) {
            X_validation = validation->X;
            y_validation = validation->y;
            w_validation = head.weighted(validation->y, validation->weights, y);
        } else if (settings.validation_fraction > 0.0) {
            split = held_out_split(y, weights, engine);
            X_validation = select_rows(X, split.validation);
            y_validation = select_rows(y, split.validation);
            X = select_rows(X, split.training);
            y_training = select_rows(y, split.training);
            if (weighted) {
                w_validation = select_elements(weights, split.validation);
                w_training = select_elements(weights, split.training);
            }
        }
        if (settings.early_stopping && X_validation.rows() == 0) {
            std::ostringstream text;
            text << Head::name << ": early stopping needs held-out rows; a validation fraction of "
                 << settings.validation_fraction << " holds out none of the " << y.rows() << " rows";
            throw std::runtime_error(text.str());
        }
        // The held-out rows stay as they are: prediction standardises what it scores. They are
        // checked here too, so that a row that cannot be standardised is refused before training
        // (and before the model changes), by its place among the rows handed to fit, or in the
        // validation table.
        Standardization fitted = resuming ? network.standardization
                                          : settings.standardize ? Standardization::of(X, w_training) : Standardization{};
        // The training rows are standardised as they are checked, in one pass: a refusal
        // leaves only this function's own copy of them half done.
        const auto naming_rows_handed = [](const std::vector<std::size_t>& rows, auto&& work) {
            try {
                work();
            } catch (const Feature_Overflow& overflow) {
                throw Feature_Overflow(rows.empty() ? overflow.row : rows[overflow.row], overflow.column);
            }
        };
        naming_rows_handed(split.training, [&] { fitted.apply_or_refuse(X); });
        if (validation != nullptr) {
            try {
                fitted.check(X_validation);
            } catch (const Feature_Overflow& overflow) {
                throw Validation_Overflow(overflow);
            }
        } else {
            naming_rows_handed(split.validation, [&] { fitted.check(X_validation); });
        }
        // A resumed fit's targets are scaled as the first fit's were. A target that cannot be is
        // named as a feature is.
        const auto naming_targets = [&](const std::vector<std::size_t>& rows, bool in_validation_table, auto&& scaled) {
            try {
                return scaled();
            } catch (const Feature_Overflow& overflow) {
                throw Target_Overflow(Head::name, rows.empty() ? overflow.row : rows[overflow.row], overflow.column,
                                      in_validation_table);
            }
        };
        const utils::Matrix<Fit_Target> y_fit = naming_targets(split.training, false, [&] {
            return resuming ? head.targets_of(y_training) : head.fit_targets(y_training, w_training);
        });
        const utils::Matrix<Fit_Target> y_held_out =
            naming_targets(split.validation, validation != nullptr, [&] { return head.targets_of(y_validation); });
        network.standardization = std::move(fitted);
        if (resuming) {
            go_on_from_state(record);
        } else {
            record = Training_Record{};
        }
        sample_weighted = sample_weights.size() > 0;
        // The rows an epoch learns from: a row of weight zero is as if it were not there.
        const std::uint64_t rows_seen = count_of_positive_weight(X.rows(), w_training);
        if (callbacks.on_prepared) callbacks.on_prepared();

        unsigned long first_epoch = 0;
        const bool stopping = settings.early_stopping;
        Best_State<Engine> best;
        if (resuming) {
            engine = resumed_engine;
            first_epoch = state.epochs_done;
            settings.epochs = checked_settings.epochs;
            if (stopping && record.best_epoch) {  // the state held is the best epoch's: the loss to beat
                best.layers = network.layers;
                best.optimizer = network.optimizer;
                best.engine = engine;
                best.epoch = *record.best_epoch;
                best.loss = static_cast<double>(record.best_validation_loss);
            }
        } else {
            initialize(X.cols(), engine);
            state = Fit_State{};
        }
        const bool full_batch = settings.batch_size == 0 || settings.batch_size >= X.rows();
        // Every step of a full batch reads the same rows: they become the first layer's own
        // copy of its input once, and no step copies them again.
        if (full_batch) network.first_inputs() = std::move(X);
        const utils::Matrix<float>& X_full = full_batch ? network.first_inputs() : X;
        unsigned long steps = 0;
        unsigned long epochs_without_improvement = 0;
        unsigned long epochs_done = first_epoch;
        // A curve the record of the resumed fit does not hold whole (a file wrote none) stays none.
        const bool whole_curves = record.loss_curve.size() == first_epoch;
        record.stopped = all_epochs_done;
        for (unsigned long epoch = first_epoch; epoch < settings.epochs; ++epoch) {
            Report report{epoch, Score{}, std::nullopt, network.optimizer.current_learning_rate};
            const bool last = epoch + 1 == settings.epochs;
            const bool scores_validation = X_validation.rows() > 0 &&
                                           (stopping || (callbacks.validation_every > 0 &&
                                                         (epoch % callbacks.validation_every == 0 || last)));
            report.ends_fit = last;
            bool reported = false;
            if (full_batch) {
                report.training = forward_score(X_full, y_fit, w_training);
                check_loss(report.training, epoch);
                const bool reported_after_step = scores_validation && (last || stopping);
                if (!reported_after_step) {
                    if (scores_validation) report.validation = held_out_score(X_validation, y_held_out, w_validation);
                    if (callbacks.on_epoch) callbacks.on_epoch(report);
                    reported = true;
                }
                learn(y_fit, w_training);
                if (callbacks.on_step) callbacks.on_step(++steps);
                if (reported_after_step) report.validation = held_out_score(X_validation, y_held_out, w_validation);
            } else {
                report.training = mini_batch_epoch(X, y_fit, w_training, engine, steps, callbacks, epoch);
                if (scores_validation) report.validation = held_out_score(X_validation, y_held_out, w_validation);
            }
            record.loss_curve.push_back(report.training.loss);
            ++epochs_done;
            ++record.epochs_run;
            record.samples_seen += rows_seen;
            bool stop = false;
            if (stopping) {
                record.validation_scores.push_back(Head::metric_of(*report.validation));
                stop = keep_if_best(*report.validation, epoch, engine, best, epochs_without_improvement);
                report.ends_fit = last || stop;
            }
            if (callbacks.on_epoch && !reported) callbacks.on_epoch(report);
            if (stop) {
                record.stopped = no_improvement_text(settings.n_iter_no_change);
                break;
            }
        }
        if (!whole_curves) {
            record.loss_curve.clear();
            record.validation_scores.clear();
        }
        if (stopping) restore(best, engine);
        state.epochs_done = stopping && best.engine ? best.epoch + 1 : epochs_done;
        state.engine = engine_text(engine);
    }

private:
    // The head's score of the network's outputs for rows of these targets and weights, with the
    // penalty of the rows of positive weight.
    Score score_of(const utils::Matrix<float>& outputs, const utils::Matrix<Fit_Target>& y, const utils::Vector<float>& weights) {
        Score score = head.forward(outputs, y, weights);
        if (settings.alpha != 0.0f) score.loss = score.loss + network.l2_penalty(settings.alpha, count_of_positive_weight(y.rows(), weights));
        return score;
    }

    // The record of a resumed fit goes on from the epochs its state has done: with early
    // stopping, the epochs the fit ran past its best epoch are left out, as the state is the best's.
    void go_on_from_state(Training_Record& course) const {
        const unsigned long kept = state.epochs_done;
        if (course.epochs_run > kept) {
            const std::uint64_t rows_per_epoch = course.samples_seen / course.epochs_run;
            course.samples_seen -= rows_per_epoch * (course.epochs_run - kept);
            course.epochs_run = kept;
        }
        if (course.loss_curve.size() > kept) course.loss_curve.resize(kept);
        if (course.validation_scores.size() > kept) course.validation_scores.resize(kept);
    }

    // A resumed fit needs a recorded state and rows of the trained network's width, checked
    // before anything changes (the head checks the targets).
    void check_resumable(const utils::Matrix<float>& X, unsigned long more_epochs) const {
        const std::string name = Head::name;
        if (network.layers.empty() || !state.recorded()) {
            throw std::runtime_error(name + ": no recorded training state to resume from");
        }
        if (X.cols() != network.n_inputs) throw std::runtime_error(name + ": the data has the wrong number of features");
        if (more_epochs > std::numeric_limits<unsigned long>::max() - state.epochs_done) {
            throw std::runtime_error(name + ": too many epochs in all");
        }
    }

    template <typename Engine>
    static std::string engine_text(const Engine& engine) {
        if constexpr (trainer_detail::Has_Text_State<Engine>::value) {
            std::ostringstream text;
            text << engine;
            return text.str();
        } else {
            return {};  // an engine without a text form: a fit on it records no state and cannot be resumed
        }
    }

    // The engine as the state recorded it.
    template <typename Engine>
    void restore_engine(Engine& engine) const {
        if constexpr (trainer_detail::Has_Text_State<Engine>::value) {
            // The whole text is this engine's state: written back, it gives the same text.
            std::istringstream text(state.engine);
            Engine restored;
            text >> restored;
            if (text.fail() || engine_text(restored) != state.engine) {
                throw std::runtime_error(std::string(Head::name) + ": the recorded generator state is not one of this generator");
            }
            engine = restored;
        } else {
            throw std::runtime_error(std::string(Head::name) + ": no recorded training state to resume from");
        }
    }

    // The whole state a fit is in after an epoch: what early stopping keeps of its best one.
    template <typename Engine>
    struct Best_State {
        std::vector<neural_networks::Dense_Layer<float>> layers;
        neural_networks::Optimizer_Adam<float> optimizer{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        std::optional<Engine> engine;
        unsigned long epoch = 0;
        double loss = HUGE_VAL;
    };

    // Early stopping's rule, after each epoch: a held-out loss below the best so far is kept (the
    // whole state, for a resumed fit to go on from), and an epoch that does not bring it more
    // than tol below the best counts towards the stop. True when the fit stops here.
    template <typename Engine>
    bool keep_if_best(const Score& held_out, unsigned long epoch, const Engine& engine, Best_State<Engine>& best,
                      unsigned long& epochs_without_improvement) {
        const auto loss = static_cast<double>(held_out.loss);
        const bool improved = loss < best.loss - settings.tol;  // a loss that is not a number never improves
        epochs_without_improvement = improved ? 0 : epochs_without_improvement + 1;
        if (loss < best.loss) {
            best.layers = network.layers;
            best.optimizer = network.optimizer;
            best.engine = engine;
            best.epoch = epoch;
            best.loss = loss;
        }
        return epochs_without_improvement >= settings.n_iter_no_change;
    }

    // Back to the best epoch's state, and its record.
    template <typename Engine>
    void restore(Best_State<Engine>& best, Engine& engine) {
        if (!best.engine) return;  // no finite held-out loss was ever met: the last state stays
        network.layers = std::move(best.layers);
        network.optimizer = std::move(best.optimizer);
        engine = *best.engine;
        record.best_epoch = best.epoch;
        record.best_validation_loss = static_cast<float>(best.loss);
    }

    // A step from a loss that is not a finite number spreads it through every parameter: the fit
    // stops there, naming the epoch, and leaves nothing a caller could mistake for a model.
    void check_loss(const Score& score, unsigned long epoch) {
        if (std::isfinite(score.loss)) return;
        std::ostringstream text;
        text << Head::name << ": training stopped at epoch " << epoch << ": the loss is " << score.loss
             << ", not a finite number (features" << (sample_weighted ? " or sample weights" : "")
             << " too large, or a learning rate too high)";
        network.layers.clear();
        throw std::runtime_error(text.str());
    }

    // One epoch of steps on mini-batches: the rows are shuffled, then taken batch_size at a time
    // (the last batch may be smaller); the head's Tally makes the epoch's Score of the batches',
    // each counted by its rows' weight. A batch of weighted rows whose weights are all zero has
    // nothing to learn from (its weighted mean would be 0 / 0): it takes no step.
    template <typename Engine>
    Score mini_batch_epoch(const utils::Matrix<float>& X, const utils::Matrix<Fit_Target>& y,
                           const utils::Vector<float>& weights, Engine& engine, unsigned long& steps,
                           const Callbacks& callbacks, unsigned long epoch) {
        const bool weighted = weights.size() > 0;
        std::vector<std::size_t> order = iota_indices(X.rows());
        shuffle(order, engine);
        typename Head::Tally tally(head, y, weights);
        std::vector<std::size_t> batch_rows;
        utils::Matrix<Fit_Target> y_batch;
        for (std::size_t first = 0; first < order.size(); first += settings.batch_size) {
            const std::size_t last = std::min(first + settings.batch_size, order.size());
            batch_rows.assign(order.begin() + static_cast<std::ptrdiff_t>(first),
                              order.begin() + static_cast<std::ptrdiff_t>(last));
            const utils::Vector<float> w_batch = weighted ? select_elements(weights, batch_rows) : utils::Vector<float>{};
            const double batch_weight = weighted ? static_cast<double>(numerics::weight_sum(w_batch))
                                                 : static_cast<double>(batch_rows.size());
            if (!(batch_weight > 0.0)) continue;
            // The batch's features are read where they lie in X (the first layer keeps its copy
            // of them after its product); its targets are gathered.
            select_rows_into(y, batch_rows, y_batch);
            const Score batch = forward_score_of_rows(X, batch_rows, y_batch, w_batch);
            check_loss(batch, epoch);
            tally.add(head, batch, batch_weight);
            learn(y_batch, w_batch);
            if (callbacks.on_step) callbacks.on_step(++steps);
        }
        return tally.total();
    }

    // The held-out rows are kept as they were read: prediction standardises them.
    Score held_out_score(const utils::Matrix<float>& X, const utils::Matrix<Fit_Target>& y,
                         const utils::Vector<float>& weights) const {
        return head.held_out(predict_outputs(X), y, weights);
    }
};

}  // namespace model
