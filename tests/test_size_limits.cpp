// Shapes beyond the element limit of a container (2^32 elements), or whose element count does
// not fit in a std::size_t at all, are refused with std::length_error naming the shape, before
// anything is allocated or drawn: by the containers themselves, by a dense layer, by the spiral
// data set and by a classifier's fit, which checks its whole network against the rows it takes
// at a time before it starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "containers/matrix.hpp"
#include "model/classifier.hpp"
#include "network/dense_layer.hpp"
#include "network/spiral_data.hpp"

namespace {

constexpr std::size_t limit = utils::max_elements;  // 2^32
// A check that multiplied first and compared afterwards would see 0 elements for this shape and
// let it through.
constexpr std::size_t wraps_to_zero = std::size_t{1} << 62;  // 4 x 2^62 is 2^64, 0 modulo 2^64

// Each run gets the engine of its case, so the test can tell afterwards whether anything was
// drawn; shapes that need no random numbers ignore it.
struct Size_Case {
    const char* name;
    std::function<void(std::mt19937&)> run;
    // Compared in full, so it fixes the name in front, the order of the two factors and their
    // decimal values.
    std::string message;
};

// A batch size of 0 means the full batch. The hidden widths are taken by value and moved into the
// settings.
model::Classifier_Settings settings_with(std::vector<std::size_t> hidden, std::size_t batch_size) {
    model::Classifier_Settings settings;
    settings.hidden = std::move(hidden);
    settings.epochs = 1;
    settings.batch_size = batch_size;
    return settings;
}

// Three rows of four features, of classes 0, 1, 1.
void fit_of(const model::Classifier_Settings& settings, std::size_t classes, std::mt19937& engine) {
    // The 4 columns are the inputs of layer 1, which is why the expected messages give its weights
    // as 4 x the hidden width. With 3 rows, a full batch has 3 rows of outputs.
    utils::Matrix<float> X(3, 4, 0.5f);
    utils::Matrix<long> y(3, 1, 1L);
    y(0, 0) = 0;
    model::Classifier classifier(settings);
    classifier.fit(X, y, classes, engine);
}

TEST(Size_Limits, ShapesBeyondTheLimitAreRefusedBeforeAnythingIsAllocated) {
    // The shapes cover counts just over the limit, such as 65536 x 65537 = 2^32 + 65536, and
    // counts that wrap, such as 2^33 x 2^31 = 2^64. A layer of 0 inputs has no weights at all, so
    // its neurons must be checked by themselves. With 2 hidden units and 2^31 classes the weights
    // are exactly 2^32 and pass, so the 3 rows of outputs are what is refused; one class more
    // gives 2^32 + 2 weights.
    const Size_Case cases[] = {
        {"a matrix one element over", [](std::mt19937&) { utils::Matrix<float>(limit + 1, 1, 0.0f); },
         "Matrix: 4294967297 x 1 elements, more than the limit of 2^32"},
        {"a matrix whose count wraps to zero", [](std::mt19937&) { utils::Matrix<float>(4, wraps_to_zero, 0.0f); },
         "Matrix: 4 x 4611686018427387904 elements, more than the limit of 2^32"},
        {"a resize", [](std::mt19937&) { utils::Matrix<long>().resize(limit, 2, 0L); },
         "Matrix::resize: 4294967296 x 2 elements, more than the limit of 2^32"},
        {"a random fill",
         [](std::mt19937& engine) { utils::Matrix<float>().random(65536, 65537, -1.0f, 1.0f, engine); },
         "Matrix::random: 65536 x 65537 elements, more than the limit of 2^32"},
        {"a vector", [](std::mt19937&) { utils::Vector<float>(limit + 1, 0.0f); },
         "Vector: 4294967297 x 1 elements, more than the limit of 2^32"},
        {"one-hot rows of too many classes",
         [](std::mt19937&) { utils::eye<long>(long{1} << 40, utils::Vector<long>(8, 0L)); },
         "Matrix: 8 x 1099511627776 elements, more than the limit of 2^32"},
        {"a dense layer whose weights wrap",
         [](std::mt19937& engine) { neural_networks::Dense_Layer<float>(4, wraps_to_zero, engine); },
         "Dense_Layer: inputs x neurons: 4 x 4611686018427387904 elements, more than the limit of 2^32"},
        {"a dense layer of no inputs and too many neurons",
         [](std::mt19937& engine) { neural_networks::Dense_Layer<float>(0, limit + 1, engine); },
         "Dense_Layer: neurons: 4294967297 x 1 elements, more than the limit of 2^32"},
        {"a spiral whose sample count wraps",
         [](std::mt19937&) {
             utils::Matrix<float> X;
             utils::Matrix<long> y;
             neural_networks::create_spital_data(std::size_t{1} << 33, std::size_t{1} << 31, X, y);
         },
         "create_spital_data: points x classes: 8589934592 x 2147483648 elements, more than the limit of 2^32"},
        {"a spiral of 2^31 points in each of 2 arms: 2^32 samples, 2^33 coordinates",
         [](std::mt19937&) {
             // The 2^32 samples are allowed by themselves; it is their two coordinates each that
             // exceed the limit, so the samples and the coordinates need separate checks.
             utils::Matrix<float> X;
             utils::Matrix<long> y;
             neural_networks::create_spital_data(std::size_t{1} << 31, 2, X, y);
         },
         "create_spital_data: samples x coordinates: 4294967296 x 2 elements, more than the limit of 2^32"},
        {"a spiral of 10^7 points in each of 1000 arms",
         [](std::mt19937&) {
             // 10^10 samples fit easily in 64 bits, so this case is refused for its size alone and
             // not because the product wraps.
             utils::Matrix<float> X;
             utils::Matrix<long> y;
             neural_networks::create_spital_data(10000000, 1000, X, y);
         },
         "create_spital_data: points x classes: 10000000 x 1000 elements, more than the limit of 2^32"},
        {"a hidden width whose weights wrap", [](std::mt19937& e) { fit_of(settings_with({wraps_to_zero}, 0), 2, e); },
         "Classifier: layer 1's weights: 4 x 4611686018427387904 elements, more than the limit of 2^32"},
        {"a second hidden layer too wide for the first",
         [](std::mt19937& e) { fit_of(settings_with({1 << 17, 1 << 16}, 0), 2, e); },
         "Classifier: layer 2's weights: 131072 x 65536 elements, more than the limit of 2^32"},
        {"outputs of the full batch (three rows of 2^31 classes)",
         [](std::mt19937& e) { fit_of(settings_with({2}, 0), std::size_t{1} << 31, e); },
         "Classifier: layer 2's output: 3 x 2147483648 elements, more than the limit of 2^32"},
        {"an output layer too wide on mini-batches",
         [](std::mt19937& e) { fit_of(settings_with({2}, 2), (std::size_t{1} << 31) + 1, e); },
         "Classifier: layer 2's weights: 2 x 2147483649 elements, more than the limit of 2^32"},
    };
    for (const Size_Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 engine(7);
        // A copy of the engine's state before the run, to compare with afterwards.
        const std::mt19937 untouched = engine;
        try {
            c.run(engine);
            // Reached only when run returns normally. An exception of another type, such as
            // std::bad_alloc from an attempted allocation, is not caught here and fails the test
            // as well.
            ADD_FAILURE() << "no exception";
        } catch (const std::length_error& error) {
            // One side is a std::string, so the texts are compared and not the pointers.
            EXPECT_EQ(error.what(), c.message);
        }
        // Equality of two std::mt19937 engines compares their states, so a single draw would show.
        EXPECT_TRUE(engine == untouched) << "nothing was drawn";
    }
}

// The limit itself is allowed: the check is on the count, not on memory a test can afford, so
// a shape of exactly 2^32 elements passes the check (and only then meets the allocator).
TEST(Size_Limits, TheLimitItselfPassesTheCheck) {
    EXPECT_EQ(utils::checked_elements(limit, 1, "x"), limit);
    EXPECT_EQ(utils::checked_elements(65536, 65536, "x"), limit);
    // A zero factor makes the count 0 however large the other one is. Both orders are tried
    // because a check that divides by one factor has to treat zero separately.
    EXPECT_EQ(utils::checked_elements(0, wraps_to_zero, "x"), 0u);
    EXPECT_EQ(utils::checked_elements(wraps_to_zero, 0, "x"), 0u);
    // 2 x 2^31 is exactly the limit, and one more column makes 2^32 + 2, so these two lines pin
    // the boundary from both sides.
    EXPECT_TRUE(utils::within_element_limit(2, limit / 2));
    EXPECT_FALSE(utils::within_element_limit(2, limit / 2 + 1));
}

}  // namespace
