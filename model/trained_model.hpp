// model::Trained_Model: everything a model file holds, the trained model of its task and what
// names its inputs and outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/matrix.hpp"  // utils::Matrix
#include "model/classifier.hpp"  // model::Classifier
#include "model/network.hpp"     // model::Network
#include "model/regressor.hpp"   // model::Regressor
#include "model/trainer.hpp"     // model::Training_Settings, model::Fit_State

namespace model {

enum class Task { classification, regression };

struct Trained_Model {
    Task task = Task::classification;
    Classifier classifier;                   // the model of a classification: settings, widths, parameters
    Regressor regressor;                     // the model of a regression, its targets' scaling too
    std::vector<std::string> feature_names;  // one per input, in the network's input order
    std::string label_name;                  // classification: the label column of the training data
    std::vector<std::string> class_labels;   // classification: class k's label, as it appeared in the data
    std::vector<std::string> target_names;   // regression: the target columns, one per output
    std::uint32_t seed = 0;                  // the seed of the generator the fit drew from
    std::string writer_version;              // the spiralnet that wrote the file read; "" when it does not say
    std::uint64_t file_version = 0;          // the version of the file read; 0: not read from a file
    // When the file was read with its state deferred: the text of its "state" member, from the
    // colon after the key, which io::with_state reads in full when the state is needed (a
    // resume, a writing), and the file's name for its messages. Empty otherwise.
    std::string deferred_state;
    std::string deferred_state_where;

    const Network& network() const { return task == Task::classification ? classifier.network : regressor.network; }
    const Training_Settings& settings() const {
        return task == Task::classification ? classifier.settings : regressor.settings;
    }
    // Where the fit ended, for a resumed fit; nothing recorded in a model of a file that keeps no state.
    const Fit_State& state() const { return task == Task::classification ? classifier.state : regressor.state; }
    const Training_Record& record() const { return task == Task::classification ? classifier.record : regressor.record; }
    Training_Record& record() { return task == Task::classification ? classifier.record : regressor.record; }
    // Whether the fit's rows came with sample weights of their own.
    bool sample_weighted() const {
        return task == Task::classification ? classifier.sample_weighted : regressor.sample_weighted;
    }
    std::vector<std::size_t> widths() const {
        return task == Task::classification ? classifier.widths() : regressor.widths();
    }
    // (rows, outputs): a classification's class probabilities, a regression's predictions;
    // after_chunk, when set, is called after each chunk of rows.
    utils::Matrix<float> outputs(const utils::Matrix<float>& X, const std::function<void()>& after_chunk = {}) const {
        return task == Task::classification ? classifier.predict_proba(X, after_chunk) : regressor.predict(X, after_chunk);
    }
};

}  // namespace model
