// model::Trained_Model: everything a model file holds, the classifier and what names its
// inputs and outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/classifier.hpp"  // model::Classifier

namespace model {

struct Trained_Model {
    Classifier classifier;                  // settings, widths, parameters and standardisation
    std::vector<std::string> feature_names; // one per input, in the network's input order
    std::string label_name;                 // the label column of the training data
    std::vector<std::string> class_labels;  // class k's label, as it appeared in the data
    std::uint32_t seed = 0;                 // the seed of the generator the fit drew from
    std::string writer_version;             // the spiralnet that wrote the file read; "" when it does not say
};

}  // namespace model
