// Model files as a program meets them: real files in a fresh folder, models fitted on small
// seeded data, the loaded model's probabilities compared bit for bit with the saved one's, and
// every fault a file may hold checked for its exact one-line message.
#include <stdlib.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/files.hpp"  // read_file, write_file
#include "io/model_file.hpp"        // io::save_model_file, load_model_file, model_to_json, model_from_json
#include "io/replace_file.hpp"      // io::replace_files
#include "model/classifier.hpp"     // model::Classifier, layer_with
#include "model/trained_model.hpp"  // model::Trained_Model
#include "tests/test_support.hpp"   // same_bits, throws_exactly, Team_Size

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;
using nlohmann::json;
using test_support::same_bits;
using test_support::throws_exactly;

// A table of `rows` points in `features` dimensions whose class is the index of the largest
// coordinate sum over a slice of the features: learnable, and every class appears.
struct Data {
    // One row per point. X holds the coordinates and y the class index in a single column, so X(r,
    // ...) and y(r, 0) belong together and both matrices must keep the same number of rows.
    utils::Matrix<float> X;
    utils::Matrix<long> y;
};

// The label is the row number, plus one when the row's first coordinate exceeds 1, modulo the
// class count: row 4 of three classes gets (4 + 1) % 3 = 2 with a first coordinate of 2.0 and 4 %
// 3 = 1 with 0.5. The other coordinates play no part in it. `classes` must not be 0, the divisor
// here.
Data make_data(std::size_t rows, std::size_t features, std::size_t classes, std::uint32_t seed) {
    // Coordinates are drawn row after row from an engine of its own, and the class count draws
    // nothing. The same seed, rows and features therefore give the same X for two classes or
    // three, and a test can rebuild the table a model was fitted on just by repeating the
    // arguments.
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> coordinate(-3.0f, 5.0f);
    Data data{utils::Matrix<float>(rows, features, 0.0f), utils::Matrix<long>(rows, 1, 0)};
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < features; ++c) data.X(r, c) = coordinate(engine);
        data.y(r, 0) = static_cast<long>((r + static_cast<std::size_t>(data.X(r, 0) > 1.0f)) % classes);
    }
    return data;
}

// Builds a whole classifier model, names included, and fits it on the 60 rows of make_data under
// the same seed. The table itself is not kept, so tests that resume the model call make_data(60,
// features, classes, seed) again. Callers pass 60 sample weights, or none for rows that weigh
// alike.
model::Trained_Model fitted(const model::Classifier_Settings& settings, std::size_t features, std::size_t classes,
                            std::uint32_t seed, const utils::Vector<float>& sample_weights = {}) {
    model::Trained_Model trained;
    trained.classifier = model::Classifier(settings);
    // The reader checks the names against the network: as many feature names as inputs, as many
    // labels as outputs, none repeated. Numbering them keeps that true for whatever size a test
    // asks for.
    for (std::size_t c = 0; c < features; ++c) trained.feature_names.push_back("feature " + std::to_string(c));
    trained.label_name = "species";
    for (std::size_t k = 0; k < classes; ++k) trained.class_labels.push_back("class_" + std::to_string(k));
    trained.seed = seed;
    const Data data = make_data(60, features, classes, seed);
    // A second engine from the same seed, apart from the one inside make_data, so the fit's draws
    // do not depend on how many numbers the table took.
    std::mt19937 engine(seed);
    trained.classifier.fit(data.X, data.y, classes, engine, {}, nullptr, sample_weights);
    return trained;
}

// The common starting point of the fits here. Several tests rest on these values: 40 epochs is the
// count the state tests expect, and the rate 0.02 is quoted in a parser message further down. A
// change here changes the text of the good file and with it those messages.
model::Classifier_Settings small_settings(std::vector<std::size_t> hidden, bool standardize) {
    model::Classifier_Settings settings;
    settings.hidden = std::move(hidden);
    settings.epochs = 40;
    settings.learning_rate = 0.02f;
    settings.standardize = standardize;
    return settings;
}

// Directory iteration has no fixed order, so the names are sorted to be compared with a plain
// list. Comparing the full list is how the saving tests notice a temporary left behind, since one
// extra entry makes the lists differ.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder per test, removed with everything in it afterwards.
class Model_File : public ::testing::Test {
protected:
    // mkdtemp writes the name it chose over the six X's, so the pattern has to be a modifiable
    // string, and `folder` is taken from it only after the call.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "spiralnet-model-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // A test may have taken the write permission from the folder, and then nothing in it could
        // be deleted. The permission is added back first, and both calls report into an error
        // code, so a failing clean-up does not throw out of TearDown.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder, ignored);
    }
    // The only place the tests write to. Paths under it are also part of the expected messages,
    // which is why those are put together at run time from path.string().
    fs::path folder;

    // Each case's edit of the good file's text is refused with its one line. A reading of the
    // state's summary alone refuses it with the same line, but for a fault inside what it passes
    // over (the state's moments, rate and generator): then the model predicts the good file's
    // bits, and a deferred reading's state, once it is needed, is refused with that line.
    template <typename Cases>
    void expect_faults(const std::string& good, const Cases& cases) const {
        // The same path serves each case, rewritten in turn, and the expected messages start with
        // it.
        const fs::path path = folder / "model.json";
        // The reference is read from the good text, not passed in as a fitted model, so the helper
        // needs only the text and serves classifiers and regressors alike through network(),
        // outputs() and state().
        const model::Trained_Model reference = io::model_from_json(good, "good");
        // One row as wide as the network's input is enough to compare outputs. It is built from
        // the model because the good files passed in have different numbers of features.
        const utils::Matrix<float> row(1, reference.network().n_inputs, 0.75f);
        // The loop needs only the members of a case, and the template puts off looking them up
        // until it is called. That lets this fixture stand above Fault_Case, which is declared
        // further down.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string text = good;
            // The order matters to the messages. An edit of the JSON goes first and dump() then
            // puts the whole file on one line with sorted keys; the edit of the text works on
            // that. A case without a JSON edit keeps the writer's own lines, which the messages
            // with a line and column count on.
            if (c.edit_json) {
                json file = json::parse(text);
                c.edit_json(file);
                text = file.dump();
            }
            if (c.edit_text) c.edit_text(text);
            write_file(path, text);
            const std::string message = path.string() + ": " + c.message;
            EXPECT_THAT([&] { io::load_model_file(path.string()); }, throws_exactly<io::Model_Error>(message));
            for (const io::State_Reading reading : {io::State_Reading::summary, io::State_Reading::deferred}) {
                SCOPED_TRACE(reading == io::State_Reading::summary ? "summary" : "deferred");
                // A fault outside the passed-over part must be refused at once by both shorter
                // readings, with the same words as the whole reading, so a caller choosing one of
                // them loses no check of what it does read.
                if (!c.passed_over) {
                    EXPECT_THAT([&] { io::load_model_file(path.string(), reading); }, throws_exactly<io::Model_Error>(message));
                    continue;
                }
                // Here the loading has to succeed despite the fault. The outputs and the number of
                // epochs done then match the good file's, which shows that the damage did not
                // reach anything the shorter reading took.
                const model::Trained_Model loaded = io::load_model_file(path.string(), reading);
                EXPECT_TRUE(same_bits(loaded.outputs(row), reference.outputs(row)));
                EXPECT_EQ(loaded.state().epochs_done, reference.state().epochs_done);
                // Writing is what asks for the state. The deferred model reads it now and meets
                // the fault, still named with the path it was loaded from. The summary model has
                // no state to go back to, so it is refused for that reason whatever the fault is.
                EXPECT_THAT([&] { io::model_to_json(loaded); }, throws_exactly<io::Model_Error>(
                    reading == io::State_Reading::deferred ? message : "model: state: read as its summary alone, so the model cannot be written"));
            }
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Round trips

struct Round_Trip_Case {
    // Shown by SCOPED_TRACE when a check in the loop fails, to tell which row of the table it was.
    const char* name;
    std::vector<std::size_t> hidden;
    bool standardize;
    // 0 stands for the full batch, as the names of the resume cases below put it.
    std::size_t batch_size;
    double validation_fraction;
};

// Goes through a real file: fit, save, load, then compare what the two models predict, their
// names, their settings and finally their text.
TEST_F(Model_File, LoadedModelPredictsTheSameBitsAndSavesTheSameText) {
    const Round_Trip_Case cases[] = {
        {"two hidden layers, standardised", {7, 5}, true, 0, 0.0},
        {"two hidden layers, raw features and raw initial weights", {7, 5}, false, 0, 0.0},
        {"one hidden layer, mini-batches and a validation part", {6}, true, 16, 0.25},
    };
    for (const Round_Trip_Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Classifier_Settings settings = small_settings(c.hidden, c.standardize);
        settings.batch_size = c.batch_size;
        settings.validation_fraction = c.validation_fraction;
        // Tied to `standardize`, so the raw-feature case turns both off and the other two turn
        // both on.
        settings.scale_initial_weights = c.standardize;
        model::Trained_Model saved = fitted(settings, 4, 3, 11);
        // Settings of no default, which the file records as it records the others.
        model::Classifier_Settings& recorded = saved.classifier.settings;
        // These are changed after the fit, so they have no effect on the weights and only need to
        // be carried by the file. Values unlike the defaults matter: a setting the writer forgot
        // would come back at its default and fail the comparison below.
        recorded.learning_rate_decay = 0.00125f;
        recorded.alpha = 0.3f;
        // Turned on only for the case that has a held-out part, whose loss is what early stopping
        // watches.
        recorded.early_stopping = c.validation_fraction > 0.0;
        recorded.n_iter_no_change = 7;
        recorded.tol = 0.003;
        const fs::path path = folder / "model.json";
        io::save_model_file(path.string(), saved);
        const model::Trained_Model loaded = io::load_model_file(path.string());

        // A seed other than the fit's gives rows the model was not trained on; the width of 4 has
        // to match the fit's.
        const Data probe = make_data(25, 4, 3, 99);
        EXPECT_TRUE(same_bits(loaded.classifier.predict_proba(probe.X), saved.classifier.predict_proba(probe.X)));
        EXPECT_EQ(loaded.feature_names, saved.feature_names);
        EXPECT_EQ(loaded.label_name, saved.label_name);
        EXPECT_EQ(loaded.class_labels, saved.class_labels);
        EXPECT_EQ(loaded.seed, saved.seed);
        // Every row of the table comes back to its bits.
        model::for_each_setting([&](const auto& row) {
            // The table gives each setting's name and pointer to member, which is applied to both
            // sets of settings. A setting added to the table is thus compared here without another
            // line in this test.
            const auto& value = loaded.classifier.settings.*row.member;
            const auto& expected = recorded.*row.member;
            // Floating-point settings are compared by their bits, because == takes -0 and +0 for
            // equal. decay_t strips the const reference from the type of `value`; the trait is
            // false for a reference, and without it the floats would fall into the == branch.
            if constexpr (std::is_floating_point_v<std::decay_t<decltype(value)>>) {
                EXPECT_TRUE(same_bits(value, expected)) << row.name;
            } else {
                EXPECT_EQ(value, expected) << row.name;
            }
        });
        EXPECT_EQ(loaded.classifier.network.standardization.enabled(), c.standardize);
        // Loading and saving again changes nothing.
        EXPECT_EQ(io::model_to_json(loaded), read_file(path));
    }
}

// Every file names the version of spiralnet that wrote it; a file written before that was
// recorded loads all the same.
TEST_F(Model_File, TheWriterVersionIsRecordedAndOptional) {
    // The text serves twice: its own version is checked, and it is what the model read from the
    // reduced file must write again. The writer adds its version whether or not the file it read
    // had one, so the last comparison holds for the full text.
    const std::string text = io::model_to_json(fitted(small_settings({3}, true), 2, 2, 5));
    json file = json::parse(text);
    EXPECT_EQ(file["writer_version"], io::spiralnet_version);
    file.erase("writer_version");
    const model::Trained_Model older = io::model_from_json(file.dump(), "older.json");
    EXPECT_EQ(io::model_to_json(older), text);
}

// Values whose text is easy to get wrong: -0 (an integer -0 would read back as +0), the
// smallest subnormal, the extremes of float, an integer beyond 2^24, thirds and tenths, and the
// one positive float whose shortest text, read as a double and then rounded to float, gives its
// neighbour (7.038531e-26: the file holds the double's text instead).
TEST_F(Model_File, EveryFloatReadsBackToItsBits) {
    // Each value is used as a weight in both layers and as a bias of the first, so the writer and
    // the reader meet it in the weights and in the biases.
    const float awkward[] = {-0.0f,
                             0.0f,
                             std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::min(),
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::lowest(),
                             16777217.0f,
                             123456789012.0f,
                             1.0f / 3.0f,
                             0.1f,
                             -2.5e-30f,
                             0x1.5c87fap-84f,
                             -0x1.5c87fap-84f};
    // Fourteen values, which makes the network 1-14-2: one weight and one bias of the first layer
    // for each.
    const std::size_t count = sizeof awkward / sizeof awkward[0];
    // Put together by hand, since a fit could not be made to end in these values. The parts have
    // to agree as a fit's would: hidden width, inputs, outputs, layer shapes and scaling are
    // checked against each other when the file is read.
    model::Trained_Model trained;
    trained.classifier = model::Classifier(small_settings({count}, true));
    trained.classifier.network.n_inputs = 1;
    trained.classifier.network.n_outputs = 2;
    utils::Matrix<float> first(1, count, 0.0f), second(count, 2, 0.0f);
    utils::Vector<float> first_biases(count, 0.0f), second_biases(2, 0.0f);
    // The biases take the list from its end, so weight i and bias i mostly differ and a mix-up of
    // the two arrays would show. In the second layer row i uses column i % 2, for instance row 3
    // column 1, and the other column stays 0.
    for (std::size_t i = 0; i < count; ++i) {
        first.data[i] = awkward[i];
        first_biases.data[i] = awkward[count - 1 - i];
        second(i, i % 2) = awkward[i];
    }
    trained.classifier.network.layers = {model::layer_with(first, first_biases), model::layer_with(second, second_biases)};
    // One activation, for the single hidden layer between the two weight matrices.
    trained.classifier.network.activations.resize(1);
    // A mean of -0 checks that the sign of zero also survives in the scaling, not just in the
    // layers.
    trained.classifier.network.standardization.mean = {-0.0f};
    trained.classifier.network.standardization.scale = {std::numeric_limits<float>::min()};  // the smallest normal scale
    // Names that need escapes, and text beyond ASCII.
    trained.feature_names = {"width \"cm\"\n"};
    // The literal is split because a hexadecimal escape takes all the hex digits that follow:
    // written in one piece, \x9f and the e after it would be read as one escape, \x9fe.
    trained.label_name = "Gr\xc3\xb6\xc3\x9f" "e\\";
    // A label made of a control character and an empty one. Both are allowed; labels only have to
    // be valid UTF-8 and differ from each other.
    trained.class_labels = {"\t", ""};

    const fs::path path = folder / "awkward.json";
    io::save_model_file(path.string(), trained);
    const model::Trained_Model loaded = io::load_model_file(path.string());
    // Compared by bits, since with == a -0 that came back as +0 would pass.
    for (std::size_t l = 0; l < 2; ++l) {
        EXPECT_TRUE(same_bits(loaded.classifier.network.layers[l].weights, trained.classifier.network.layers[l].weights)) << l;
        EXPECT_TRUE(same_bits(loaded.classifier.network.layers[l].biases, trained.classifier.network.layers[l].biases)) << l;
    }
    EXPECT_TRUE(same_bits(loaded.classifier.network.standardization.mean[0], -0.0f));
    EXPECT_TRUE(same_bits(loaded.classifier.network.standardization.scale[0], std::numeric_limits<float>::min()));
    EXPECT_EQ(loaded.feature_names, trained.feature_names);
    EXPECT_EQ(loaded.label_name, trained.label_name);
    EXPECT_EQ(loaded.class_labels, trained.class_labels);
    EXPECT_EQ(io::model_to_json(loaded), read_file(path));
}

// The whole file text is compared, so weights, optimizer state and recorded losses all have to be
// identical, not just close.
TEST_F(Model_File, TheSameFitGivesTheSameBytesAtAnyTeamSize) {
    const model::Classifier_Settings settings = small_settings({8, 6}, true);
    std::vector<std::string> texts;
    // The second run with one thread separates two causes. If it differs from the first, the fit
    // does not repeat at all; if only the run with four threads differs, the result depends on how
    // the work was split.
    for (const int threads : {1, 4, 1}) {
        // Lives for one pass of the loop, so the fit on the next line runs inside it.
        test_support::Team_Size team(threads);
        texts.push_back(io::model_to_json(fitted(settings, 5, 3, 21)));
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(texts[0], texts[2]);
    // A file of another seed differs: the text does hold the parameters.
    EXPECT_NE(texts[0], io::model_to_json(fitted(settings, 5, 3, 22)));
}

// ---------------------------------------------------------------------------------------------
// Faults in a file

struct Fault_Case {
    const char* name;
    std::function<void(json&)> edit_json;            // applied to the good file's JSON, when set
    std::function<void(std::string&)> edit_text;     // applied to the text after that, when set
    std::string message;                             // after "<path>: "
    // False unless a row ends in `true`, so only the faults deep inside the state need to mention
    // it.
    bool passed_over = false;                        // inside the state, where its summary does not look
};

// Edits of a file's JSON: a value set at a pointer, a key erased from the object at one.
std::function<void(json&)> set(const char* pointer, json value) {
    // The value is copied into the closure, while the pointer is kept as it is, which suits the
    // string literals passed here. Assigning through a JSON pointer also creates a key that is not
    // there: set("/weights", ...) adds that entry to a regressor's file that has none.
    return [pointer, value](json& file) { file[json::json_pointer(pointer)] = value; };
}
// An empty parent is the pointer to the whole document, so erase("", "format") removes a top-level
// key, and erase("/layers/0", "biases") one of the first layer.
std::function<void(json&)> erase(const char* parent, const char* key) {
    return [parent, key](json& file) { file[json::json_pointer(parent)].erase(key); };
}

// The good file: widths [2, 3, 2], standardised, fitted.
std::string good_file_text() {
    // The tests of faults quote numbers, lines and columns from this very text. Another seed,
    // width or setting here would change what the file holds and so the messages expected of it.
    model::Trained_Model trained = fitted(small_settings({3}, true), 2, 2, 5);
    // Labels are only names for the class indices 0 and 1, so they can be replaced after the fit
    // as long as there are still two different ones.
    trained.class_labels = {"setosa", "virginica"};
    return io::model_to_json(trained);
}

// Covers the whole file except the state and the fit's record, which have tests of their own
// below.
TEST_F(Model_File, EveryFaultIsOneLineNamingItsField) {
    const std::string good = good_file_text();
    // 2^63 is chosen so that a product wraps: two inputs times 2^63 is 2^64, which is 0 in 64
    // bits. A limit compared with the wrapped product would let these widths through.
    const std::uint64_t half_of_all = std::uint64_t{1} << 63;
    // Each row asks for one exact message, which also fixes the order of the checks where an edit
    // upsets several. Setting the middle width to 0, for instance, also makes it differ from
    // settings.hidden, but the file is refused for the width itself.
    const Fault_Case cases[] = {
        {"not JSON", nullptr, [](std::string& t) { t = "not json"; },
         "not JSON: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'"},
        {"cut short", nullptr, [](std::string& t) { t.resize(t.find("\"seed\"")); },
         "not JSON: parse error at line 10, column 3: syntax error while parsing object key - unexpected end of input; "
         "expected string literal"},
        {"a number beyond double", nullptr,
         [](std::string& t) { t.replace(t.find("\"seed\": ") + 8, 1, "1e400, \"x\": "); },
         "not JSON: number overflow parsing '1e400'"},
        {"not an object", [](json& f) { f = json::array({1}); }, nullptr, "top level: expected an object, found an array"},
        {"another format", set("/format", "other"), nullptr, "format: expected \"spiralnet-model\", found \"other\""},
        {"no format", erase("", "format"), nullptr, "format: missing"},
        {"a newer version", set("/version", 4), nullptr, "version: the file is version 4, this program reads versions 1 to 3"},
        {"no task", erase("", "task"), nullptr, "task: missing"},
        // Version 3's settings are required of its files; older files name the decay "decay".
        {"no alpha", erase("/settings", "alpha"), nullptr, "settings.alpha: missing"},
        {"no tolerance", erase("/settings", "tol"), nullptr, "settings.tol: missing"},
        {"the decay under its old name",
         [](json& f) {
             // The value is copied before its new key is erased. The file still says version 3,
             // where only the new name counts, so the old one does not stand in for it.
             f["settings"]["decay"] = f["settings"]["learning_rate_decay"];
             f["settings"].erase("learning_rate_decay");
         },
         nullptr, "settings.learning_rate_decay: missing"},
        {"version 2 with the decay under its new name",
         [](json& f) {
             // A version 2 file is searched for "decay". The edit leaves learning_rate_decay in
             // place, which does not count at that version, and takes out alpha, which belongs to
             // version 3.
             f["version"] = 2;
             f["settings"].erase("alpha");
         },
         nullptr, "settings.decay: missing"},
        {"an alpha out of range", set("/settings/alpha", -1), nullptr,
         "settings: Classifier: alpha must be a finite number in [0, 1000000]"},
        {"patience of no epochs", set("/settings/n_iter_no_change", 0), nullptr,
         "settings: Classifier: n_iter_no_change must be a whole number in [1, inf)"},
        {"early stopping as a number", set("/settings/early_stopping", 1), nullptr,
         "settings.early_stopping: expected true or false, found 1"},
        {"version 0", set("/version", 0), nullptr, "version: expected a version from 1, found 0"},
        {"version as text", set("/version", "1"), nullptr, "version: expected a whole number, found a string"},
        {"a writer version that is a number", set("/writer_version", 1), nullptr,
         "writer_version: expected a string, found 1"},
        {"two widths", set("/widths", {2, 2}), nullptr,
         "widths: expected at least 3 widths (features, a hidden layer, outputs), found 2"},
        {"a zero width", set("/widths/1", 0), nullptr, "widths[1]: a layer of no width"},
        {"a fractional width", set("/widths/0", 2.5), nullptr, "widths[0]: expected a whole number, found 2.5"},
        {"hidden widths that differ", set("/widths", {2, 4, 2}), nullptr,
         "settings.hidden: [3] differs from the hidden widths [4]"},
        {"a layer too few",
         [](json& f) {
             // The hidden widths are changed along with the widths, or the file would be refused
             // earlier because the two disagree. Four widths call for three layers and the file
             // has two.
             f["widths"] = {2, 3, 3, 2};
             f["settings"]["hidden"] = {3, 3};
         },
         nullptr, "layers: expected 3 layers, found 2"},
        {"widths beyond the arrays",
         [](json& f) {
             // 1 << 20 is 1048576, so the first layer would need 2 x 1048576 = 2097152 weights.
             // That is under the element limit, and the fault is found by comparing with the
             // array, which still has its 2 x 3 = 6 numbers.
             f["widths"] = {2, 1 << 20, 2};
             f["settings"]["hidden"] = {1 << 20};
         },
         nullptr, "layers[0].weights: expected 2097152 numbers, found 6"},
        {"widths beyond the element limit",
         [](json& f) {
             // With 2^31 hidden units the first layer has 2 x 2^31 = 2^32 weights, exactly the
             // limit and so still allowed. The output width is raised to 3 to push the second
             // layer over it, which is why the message names layer 2.
             f["widths"] = {2, std::uint64_t{1} << 31, 3};
             f["settings"]["hidden"] = {std::uint64_t{1} << 31};
         },
         nullptr, "widths: Classifier: layer 2's weights: 2147483648 x 3 elements, more than the limit of 2^32"},
        {"widths beyond any count",
         [=](json& f) {
             // Here the first layer is already too large, and the message must give both factors,
             // since their product does not fit in 64 bits.
             f["widths"] = {2, half_of_all, 2};
             f["settings"]["hidden"] = {half_of_all};
         },
         nullptr, "widths: Classifier: layer 1's weights: 2 x 9223372036854775808 elements, more than the limit of 2^32"},
        {"a weight too few", [](json& f) { f["layers"][1]["weights"].erase(5); }, nullptr,
         "layers[1].weights: expected 6 numbers, found 5"},
        {"no biases", erase("/layers/0", "biases"), nullptr, "layers[0].biases: missing"},
        {"a layer that is a number", set("/layers/1", 5), nullptr, "layers[1]: expected an object, found 5"},
        {"null for a weight (how NaN is written)", set("/layers/0/weights/4", nullptr), nullptr,
         "layers[0].weights[4]: expected a finite number, found null"},
        {"text for a bias", set("/layers/0/biases/1", "0.5"), nullptr,
         "layers[0].biases[1]: expected a finite number, found a string"},
        {"a weight beyond float", set("/layers/1/weights/0", 1e39), nullptr,
         "layers[1].weights[0]: 1e+39 is beyond float's range"},
        {"a repeated class label", set("/class_labels/1", "setosa"), nullptr, "class_labels[1]: repeats \"setosa\""},
        {"a repeated feature name", set("/feature_names", {"x", "x"}), nullptr, "feature_names[1]: repeats \"x\""},
        {"a class label too many", [](json& f) { f["class_labels"].push_back("versicolor"); }, nullptr,
         "class_labels: expected 2 class labels, found 3"},
        {"a feature name too few", set("/feature_names", {"x"}), nullptr,
         "feature_names: expected 2 feature names, found 1"},
        {"a feature name that is a number", set("/feature_names/0", 7), nullptr,
         "feature_names[0]: expected a string, found 7"},
        {"no label name", erase("", "label_name"), nullptr, "label_name: missing"},
        {"a mean too few", [](json& f) { f["standardization"]["mean"].erase(1); }, nullptr,
         "standardization.mean: expected 2 numbers, found 1"},
        {"a zero scale", set("/standardization/scale/1", 0), nullptr, "standardization.scale[1]: not a positive normal float"},
        {"a negative scale", set("/standardization/scale/0", -1.5), nullptr,
         "standardization.scale[0]: not a positive normal float"},
        {"a scale below the normal floats", set("/standardization/scale/0", 1e-45), nullptr,
         "standardization.scale[0]: not a positive normal float"},
        {"a key twice at the top", nullptr,
         [](std::string& t) { t.replace(t.find("\"seed\""), 0, "\"class_labels\": [\"b\", \"a\"], "); },
         "class_labels: the key appears twice"},
        {"a key twice in the settings", nullptr,
         [](std::string& t) { t.replace(t.find("\"learning_rate_decay\""), 0, "\"epochs\": 3, "); }, "settings.epochs: the key appears twice"},
        {"a key twice in a layer", nullptr,
         [](std::string& t) { t.replace(t.rfind("\"biases\""), 0, "\"weights\": [], "); },
         "layers[1].weights: the key appears twice"},
        {"a string beyond a mebibyte", nullptr,
         [](std::string& t) { t.replace(t.find("\"seed\""), 0, "\"extra\": [1, \"" + std::string((1 << 20) + 1, 'x') + "\"], "); },
         "extra[1]: a string longer than the limit of 1 MiB"},
        {"a number beyond a mebibyte", nullptr,
         [](std::string& t) { t.replace(t.find("\"seed\""), 0, "\"extra\": " + std::string((1 << 20) + 1, '7') + ", "); },
         "extra: a number or word longer than the limit of 1 MiB"},
        {"lists nested too deep", nullptr,
         [](std::string& t) { t.replace(t.find("\"seed\""), 0, "\"extra\": " + std::string(20, '[') + std::string(20, ']') + ", "); },
         "extra[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]: lists and objects nested deeper than the limit of 16"},
        {"no standardisation while it is on", set("/standardization", nullptr), nullptr,
         "standardization: missing, but settings.standardize is true"},
        {"standardisation while it is off", set("/settings/standardize", false), nullptr,
         "standardization: present, but settings.standardize is false"},
        {"a standardisation that is a list", set("/standardization", json::array()), nullptr,
         "standardization: expected an object or null, found an array"},
        {"settings refused by the classifier", set("/settings/beta_1", 1), nullptr,
         "settings: Classifier: beta_1 must be a finite number in [0, 1)"},
        {"zero epochs", set("/settings/epochs", 0), nullptr, "settings: Classifier: epochs must be a whole number in [1, 100000000]"},
        {"no epochs", erase("/settings", "epochs"), nullptr, "settings.epochs: missing"},
        {"negative epochs", set("/settings/epochs", -1), nullptr,
         "settings.epochs: expected a whole number from 0 to 18446744073709551615, found -1"},
        {"standardize as text", set("/settings/standardize", "yes"), nullptr,
         "settings.standardize: expected true or false, found a string"},
        {"settings that are a list", set("/settings", json::array()), nullptr,
         "settings: expected an object, found an array"},
        {"a seed beyond 32 bits", set("/seed", std::uint64_t{1} << 32), nullptr,
         "seed: expected a whole number from 0 to 4294967295, found 4294967296"},
    };
    expect_faults(good, cases);
}

// Two targets of the features of make_data's two: a line of the first, a product of both.
utils::Matrix<float> regression_targets(const Data& data) {
    // Needs two features or more, as only the first two are read. With coordinates from -3 to 5,
    // the first target runs from about -303 to 497 and the second from about -15 to 25, so the two
    // columns differ widely in scale.
    utils::Matrix<float> y(data.X.rows(), 2, 0.0f);
    for (std::size_t r = 0; r < data.X.rows(); ++r) {
        y(r, 0) = 100.0f * data.X(r, 0) - 3.0f;
        y(r, 1) = data.X(r, 1) * data.X(r, 0);
    }
    return y;
}

// A regressor of two targets on the features of make_data, trained briefly.
model::Trained_Model fitted_regressor(bool standardize_targets, std::uint32_t seed,
                                      const model::Training_Settings& settings = small_settings({3}, true),
                                      const utils::Vector<float>& sample_weights = {}) {
    // The regression counterpart of fitted: the same 60 rows of two features under the same seed,
    // with target names in place of a label name and class labels.
    model::Trained_Model trained;
    // The task has to be set by hand. It decides whether the model is written as a classifier or a
    // regressor, and fitted leaves it at its default.
    trained.task = model::Task::regression;
    trained.regressor = model::Regressor(settings, standardize_targets);
    trained.feature_names = {"feature 0", "feature 1"};
    trained.target_names = {"y0", "y1"};
    trained.seed = seed;
    // Only X is used. The class column that comes with it is ignored, and the targets are worked
    // out from the coordinates.
    const Data data = make_data(60, 2, 2, seed);
    std::mt19937 engine(seed);
    trained.regressor.fit(data.X, regression_targets(data), engine, {}, nullptr, sample_weights);
    return trained;
}

// The counterpart of the classifier's round trip, run with and without scaled targets, because the
// file holds a target_standardization object in one case and null in the other.
TEST_F(Model_File, ARegressorRoundTripsToItsBitsAndItsBytes) {
    const Data probe = make_data(30, 2, 2, 99);
    for (const bool standardize_targets : {true, false}) {
        SCOPED_TRACE(standardize_targets);
        const model::Trained_Model saved = fitted_regressor(standardize_targets, 7);
        const fs::path path = folder / "regressor.json";
        io::save_model_file(path.string(), saved);
        const model::Trained_Model loaded = io::load_model_file(path.string());
        // Asserted, not just expected: for a model of the other task the comparisons of the
        // regressor below would mean nothing.
        ASSERT_EQ(loaded.task, model::Task::regression);
        EXPECT_EQ(loaded.target_names, saved.target_names);
        EXPECT_EQ(loaded.regressor.head.standardize_targets, standardize_targets);
        EXPECT_TRUE(same_bits(loaded.regressor.predict(probe.X), saved.regressor.predict(probe.X)));
        EXPECT_EQ(io::model_to_json(loaded), read_file(path));
        EXPECT_EQ(json::parse(read_file(path))["version"], 3);
    }
}

TEST_F(Model_File, EveryFaultOfARegressionFileNamesItsField) {
    // Scaled targets are needed here, since several cases edit target_standardization. In the last
    // case the file claims version 1, whose files are all classifications, so its "task" is not
    // considered and the classifier's label_name is what is found missing.
    const std::string good = io::model_to_json(fitted_regressor(true, 3));
    const Fault_Case cases[] = {
        {"an unknown task", set("/task", "clustering"), nullptr,
         "task: expected \"classification\" or \"regression\", found \"clustering\""},
        {"a task that is a number", set("/task", 2), nullptr, "task: expected a string, found 2"},
        {"no target names", erase("", "target_names"), nullptr, "target_names: missing"},
        {"a target name too few", [](json& f) { f["target_names"].erase(1); }, nullptr,
         "target_names: expected 2 target names, found 1"},
        {"a target name twice", set("/target_names/1", "y0"), nullptr, "target_names[1]: repeats \"y0\""},
        {"no standardize_targets", erase("/settings", "standardize_targets"), nullptr, "settings.standardize_targets: missing"},
        {"standardize_targets as text", set("/settings/standardize_targets", "yes"), nullptr,
         "settings.standardize_targets: expected true or false, found a string"},
        {"no target scaling while it is on", set("/target_standardization", nullptr), nullptr,
         "target_standardization: missing, but settings.standardize_targets is true"},
        {"target scaling while it is off", set("/settings/standardize_targets", false), nullptr,
         "target_standardization: present, but settings.standardize_targets is false"},
        {"a target scale of 0", set("/target_standardization/scale/1", 0), nullptr,
         "target_standardization.scale[1]: not a positive normal float"},
        {"a target mean beyond float", set("/target_standardization/mean/0", 1e39), nullptr,
         "target_standardization.mean[0]: 1e+39 is beyond float's range"},
        {"a target mean too few", [](json& f) { f["target_standardization"]["mean"].erase(1); }, nullptr,
         "target_standardization.mean: expected 2 numbers, found 1"},
        {"target scaling that is a list", set("/target_standardization", json::array()), nullptr,
         "target_standardization: expected an object or null, found an array"},
        {"settings refused by the regressor", set("/settings/epochs", 0), nullptr,
         "settings: Regressor: epochs must be a whole number in [1, 100000000]"},
        {"a regression in a file of version 1", set("/version", 1), nullptr, "label_name: missing"},
    };
    expect_faults(good, cases);
}

// A fit's weights: the file records whether the rows had sample weights and how the classes
// weighed, reads them back, and writes them again to the same bytes; a fit of rows alike has no
// "weights" line.
TEST_F(Model_File, TheWeightsOfAFitRoundTripAndTheirFaultsNameTheirField) {
    // The table comes from seed 4, while the model first gets its names from a fit under seed 5;
    // the fit that counts is the one inside the loop.
    const Data data = make_data(60, 2, 2, 4);
    utils::Vector<float> sample_weights(60, 1.0f);
    // Rows 0, 3, 6 up to 57 weigh half: 20 of the 60. Weights that were all 1 could hardly be told
    // from no weights.
    for (std::size_t r = 0; r < 60; r += 3) sample_weights[r] = 0.5f;
    const struct {
        const char* name;
        bool sample;
        // Two parts in order: whether the weights are balanced by the classes' frequencies, and
        // the weights given one per class. Both false and empty means classes that weigh alike.
        model::Class_Weights class_weights;
        const char* line;  // the file's "weights" line; none for rows alike
    } cases[] = {
        {"rows alike", false, {}, nullptr},
        {"sample weights", true, {}, R"("weights": {"sample": true, "class": null})"},
        {"balanced classes", false, {true, {}}, R"("weights": {"sample": false, "class": "balanced"})"},
        {"both, classes given", true, {false, {2.5f, 0.125f}}, R"("weights": {"sample": true, "class": [2.5, 0.125]})"},
    };
    std::string weighted_text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::Trained_Model trained = fitted(small_settings({3}, true), 2, 2, 5);
        // The class weights belong to the head and count during the fit, so they are set first and
        // the model is then fitted again. The earlier fit only supplied the names and labels.
        trained.classifier.head.class_weights = c.class_weights;
        std::mt19937 engine(5);
        trained.classifier.fit(data.X, data.y, 2, engine, {}, nullptr, c.sample ? sample_weights : utils::Vector<float>{});
        const std::string text = io::model_to_json(trained);
        // The opening brace in the search matters. Each layer also has a "weights" key, but that
        // one is followed by a bracket, so only the fit's own entry is found.
        EXPECT_EQ(text.find("\"weights\": {") != std::string::npos, c.line != nullptr);
        if (c.line) {
            // The two spaces in front and the comma and line break behind pin the entry to a line
            // of its own at the top level. On a failure only the first 900 characters are printed,
            // not the whole file.
            EXPECT_NE(text.find(std::string("  ") + c.line + ",\n"), std::string::npos) << text.substr(0, 900);
        }
        const model::Trained_Model loaded = io::model_from_json(text, "model.json");
        // The file records only that there were sample weights, not the weights themselves.
        // Whoever resumes such a fit has to supply them again, as the resume test does.
        EXPECT_EQ(loaded.sample_weighted(), c.sample);
        EXPECT_EQ(loaded.classifier.head.class_weights.balanced, c.class_weights.balanced);
        EXPECT_EQ(loaded.classifier.head.class_weights.given, c.class_weights.given);
        EXPECT_EQ(io::model_to_json(loaded), text);
        // The faults below need a file with both a sample flag and an array of class weights,
        // which is the last case of the table.
        if (c.sample && !c.class_weights.given.empty()) weighted_text = text;
    }

    const Fault_Case faults[] = {
        {"weights that are a list", set("/weights", json::array()), nullptr, "weights: expected an object, found an array"},
        {"no sample flag", erase("/weights", "sample"), nullptr, "weights.sample: missing"},
        {"a sample flag as text", set("/weights/sample", "yes"), nullptr, "weights.sample: expected true or false, found a string"},
        {"another mode", set("/weights/class", "even"), nullptr, "weights.class: expected \"balanced\", found \"even\""},
        {"a class weight that is a number", set("/weights/class", 2), nullptr,
         "weights.class: expected null, \"balanced\" or an array, found 2"},
        {"a class weight too few", [](json& f) { f["weights"]["class"].erase(1); }, nullptr,
         "weights.class: expected 2 numbers, found 1"},
        {"a negative class weight", set("/weights/class/1", -1), nullptr, "weights.class[1]: a negative weight"},
        {"a class weight beyond float", set("/weights/class/0", 1e39), nullptr, "weights.class[0]: 1e+39 is beyond float's range"},
    };
    // The good text is the last case's, with the class weights 2.5 and 0.125, so the array has
    // elements to erase, to make negative and to put beyond float's range.
    expect_faults(weighted_text, faults);
    const Fault_Case regression_faults[] = {
        {"class weights of a regressor", set("/weights", json{{"sample", true}, {"class", "balanced"}}), nullptr,
         "weights.class: a regressor has no class weights"},
    };
    expect_faults(io::model_to_json(fitted_regressor(true, 3)), regression_faults);
}

// The text today's writer makes of a file an older program wrote: the same model at version 3,
// which names its task, calls the decay of the rate "learning_rate_decay" and records the
// settings of version 3 at their defaults; and the writer's version, for the file of before it
// was recorded.
std::string as_written_now(std::string text) {
    // A fatal assertion returns from the function it stands in and so works only in one that
    // returns nothing. That is the reason for the lambda: as_written_now returns a string. After a
    // failure the outer function goes on with the text unchanged by that step.
    const auto replace = [&text](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        // Replaces the first match only, so each search text must be long enough to meet the
        // intended place first.
        text.replace(at, from.size(), to);
    };
    const bool regression = text.find("\"task\": \"regression\"") != std::string::npos;
    // Inserted while the text still says version 1, which is what the replacement looks for; after
    // the step to version 3 it would find nothing. A file that already has this line keeps it as
    // it stands.
    if (text.find("\"writer_version\"") == std::string::npos) {
        replace("  \"version\": 1,\n", "  \"version\": 1,\n  \"writer_version\": " + json(io::spiralnet_version).dump() + ",\n");
    }
    // A regression file is at version 2 and already names its task. A classification file is at
    // version 1 and gets the task line too, directly after the writer's version, where today's
    // writer puts it.
    if (regression) {
        replace("  \"version\": 2,\n", "  \"version\": 3,\n");
    } else {
        replace("  \"version\": 1,\n", "  \"version\": 3,\n");
        const std::string writer = "  \"writer_version\": " + json(io::spiralnet_version).dump() + ",\n";
        replace(writer, writer + "  \"task\": \"classification\",\n");
    }
    // The opening quote is part of the search, so "decay" is matched only as a whole key and not
    // as the end of a longer one.
    replace("\"decay\": ", "\"learning_rate_decay\": ");
    // The four newer settings follow scale_initial_weights on the same line. This expects the old
    // files to have that setting at true; with false the search would fail.
    replace("\"scale_initial_weights\": true", "\"scale_initial_weights\": true, \"alpha\": 0, \"early_stopping\": false, "
                                              "\"n_iter_no_change\": 10, \"tol\": 0.0001");
    return text;
}

// Files of older versions (tests/fixtures/README.md says how each was made) load as the models
// they were, predict the bits they predicted (the command-line tests compare their text), and
// are written again as today's writer writes them, which reads back to the same bytes.
TEST_F(Model_File, FilesOfOlderVersionsLoadAndAreWrittenAsTheyWere) {
    // A test-only row: the file, the task it must load as, and the names of its outputs, which are
    // kept in class_labels or target_names depending on that task.
    struct Fixture {
        const char* file;
        model::Task task;
        std::vector<std::string> outputs;  // class labels, or target names
    };
    const Fixture cases[] = {
        {"iris_version_1.json", model::Task::classification, {"setosa", "versicolor", "virginica"}},
        {"wine_version_1.json", model::Task::classification, {"1", "2", "3"}},
        {"wine_regression_version_2.json", model::Task::regression, {"alcohol", "proline"}},
    };
    for (const Fixture& c : cases) {
        SCOPED_TRACE(c.file);
        // The fixtures are read where they lie, in a folder the build passes in as a macro. The
        // test writes nothing there.
        const std::string path = std::string(SPIRALNET_FIXTURE_DIR) + "/" + c.file;
        const model::Trained_Model loaded = io::load_model_file(path);
        EXPECT_EQ(loaded.task, c.task);
        EXPECT_EQ(c.task == model::Task::regression ? loaded.target_names : loaded.class_labels, c.outputs);
        const std::string written = io::model_to_json(loaded);
        // Compared as text, so the older file's numbers must also be written digit for digit as
        // they were, and not only be equal once read.
        EXPECT_EQ(written, as_written_now(read_file(path)));
        EXPECT_EQ(io::model_to_json(io::model_from_json(written, "rewritten")), written);
    }
}

// Four ways a path can fail before there is any model to check: nothing there, a folder, a source
// without end, and a file that is too large.
TEST_F(Model_File, AFileThatCannotBeReadIsNamedWithItsReason) {
    const std::string missing = (folder / "absent.json").string();
    EXPECT_THAT([&] { io::load_model_file(missing); },
                throws_exactly<io::Model_Error>("cannot read " + missing + ": No such file or directory"));
    // On Linux a folder can be opened for reading and it is the read that fails, so looking only
    // at the result of opening would miss it.
    EXPECT_THAT([&] { io::load_model_file(folder.string()); },
                throws_exactly<io::Model_Error>("cannot read " + folder.string() + ": Is a directory"));
    // Refused where it stops being JSON, not read until memory runs out.
    EXPECT_THAT([&] { io::load_model_file("/dev/zero"); },
                throws_exactly<io::Model_Error>("/dev/zero: not JSON: parse error at line 1, column 1: syntax error while "
                                                "parsing value - unexpected end of input; expected '[', '{', or a literal"));
    // A regular file beyond the limit is refused by its size, before a byte of it is read.
    const fs::path large = folder / "large.json";
    write_file(large, "{}");
    // The limit is 1 << 30 = 1073741824 bytes and the file gets one more, the smallest size that
    // has to be refused.
    fs::resize_file(large, (std::uintmax_t{1} << 30) + 1);  // sparse: no disk space used
    EXPECT_THAT([&] { io::load_model_file(large.string()); },
                throws_exactly<io::Model_Error>(large.string() + ": top level: larger than the limit of 1 GiB of a model file"));
}

// ---------------------------------------------------------------------------------------------
// Resuming: the file keeps what a fit needs to go on

struct Resume_Case {
    // One kind of fit to be cut in two. Each row is run under two team sizes.
    const char* name;
    model::Task task;
    std::size_t batch_size;
    double validation_fraction;
    bool weighted = false;  // each row weighed by a sample weight of its own, zeros among them
};

// 15 epochs saved, loaded and resumed for 25 more give the text of 40 epochs in one go, for
// either task, with or without mini-batches and a held-out part, at any team size.
TEST_F(Model_File, AFitResumedFromItsFileIsTheFitOfAllItsEpochs) {
    // The held-out part and the mini-batches both depend on random draws, so these rows show
    // whether the generator is carried over as well as the weights. Batches of 7 do not divide the
    // 60 rows evenly: 60 = 8 x 7 + 4.
    const Resume_Case cases[] = {
        {"classifier, full batch", model::Task::classification, 0, 0.0},
        {"classifier, mini-batches and a held-out part", model::Task::classification, 16, 0.25},
        {"regressor, full batch and a held-out part", model::Task::regression, 0, 0.25},
        {"regressor, mini-batches", model::Task::regression, 7, 0.0},
        {"classifier of sample weights, mini-batches and a held-out part", model::Task::classification, 16, 0.25, true},
        {"regressor of sample weights, full batch", model::Task::regression, 0, 0.0, true},
    };
    const std::uint32_t seed = 13;
    // The same arguments as inside fitted and fitted_regressor for two features, so this is the
    // table the first 15 epochs saw. Any other would make the resumed fit a different one.
    const Data data = make_data(60, 2, 2, seed);
    utils::Vector<float> sample_weights(data.X.rows(), 0.0f);
    // Weights 0, 0.5, 1 and 1.5 in turn, so a quarter of the rows weigh nothing at all.
    for (std::size_t r = 0; r < sample_weights.size(); ++r) sample_weights[r] = static_cast<float>(r % 4) * 0.5f;
    const fs::path path = folder / "part.json";
    for (const Resume_Case& c : cases) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            test_support::Team_Size team(threads);
            model::Training_Settings settings = small_settings({5}, true);
            settings.batch_size = c.batch_size;
            settings.validation_fraction = c.validation_fraction;
            const bool regression = c.task == model::Task::regression;
            const utils::Vector<float> weights = c.weighted ? sample_weights : utils::Vector<float>();
            // Captures the settings by reference and changes their epochs at each call, so the
            // long and the short fit differ in nothing else.
            const auto fit = [&](unsigned long epochs) {
                settings.epochs = epochs;
                return regression ? fitted_regressor(true, seed, settings, weights) : fitted(settings, 2, 2, seed, weights);
            };
            // The text to reach. It is made anew for each team size, within the same scope as the
            // fit it is compared with.
            const std::string whole = io::model_to_json(fit(40));
            io::save_model_file(path.string(), fit(15));
            model::Trained_Model resumed = io::load_model_file(path.string());
            // Checked first, because a wrong starting point would make the difference between two
            // long texts hard to read.
            ASSERT_EQ(resumed.state().epochs_done, 15u);
            // Seeded from the start again, which is not where the generator stood after 15 epochs.
            // The state recorded in the file has to bring it there, or the draws from the 16th
            // epoch on would differ.
            std::mt19937 engine(seed);
            if (regression) {
                resumed.regressor.resume(data.X, regression_targets(data), 25, engine, {}, nullptr, weights);
            } else {
                resumed.classifier.resume(data.X, data.y, 25, engine, {}, nullptr, weights);
            }
            // Covers more than the weights: the settings must say 40 epochs, that is 15 + 25, and
            // the recorded losses of both parts must join into those of the single fit.
            EXPECT_EQ(io::model_to_json(resumed), whole);
        }
    }
}

// An early-stopped fit keeps its best epoch's state; resumed, it goes on from there: its record
// is that epoch's course and the resumed epochs', and the held-out loss to beat is the kept one's.
TEST_F(Model_File, AnEarlyStoppedFitResumesFromItsKeptEpoch) {
    // A high rate and a patience of 5 make the held-out loss stop improving long before 400 epochs
    // are done.
    model::Training_Settings settings = small_settings({16}, true);
    settings.epochs = 400;
    settings.learning_rate = 0.1f;
    settings.early_stopping = true;
    settings.n_iter_no_change = 5;
    settings.validation_fraction = 0.25;
    const model::Trained_Model stopped = fitted(settings, 2, 2, 8);
    const model::Training_Record& first = stopped.record();
    ASSERT_TRUE(first.best_epoch.has_value());
    // best_epoch counts from 0, so best_epoch + 1 is a number of epochs: a best epoch of 11 means
    // 12 epochs done. If the fit ended on its best epoch, the kept state would also be the last
    // one and this test would show nothing.
    ASSERT_LT(*first.best_epoch + 1, first.epochs_run) << "the fit should stop past its best epoch";
    EXPECT_EQ(stopped.state().epochs_done, *first.best_epoch + 1);

    const fs::path path = folder / "stopped.json";
    io::save_model_file(path.string(), stopped);
    model::Trained_Model resumed = io::load_model_file(path.string());
    // The table of the first fit again, with the same 60 rows, features, classes and seed.
    const Data data = make_data(60, 2, 2, 8);
    std::mt19937 engine(8);
    resumed.classifier.resume(data.X, data.y, 30, engine);
    const model::Training_Record& course = resumed.record();
    // The epochs the resumed fit starts with. Those run after the best one were given up together
    // with their weights.
    const std::size_t kept = *first.best_epoch + 1;
    // The new total is counted from the kept epoch, not from the 400 first asked for: with 12 kept
    // it would be 42.
    EXPECT_EQ(resumed.settings().epochs, kept + 30);
    // One entry per epoch that counts, so the given-up epochs must have been taken out of both
    // curves before the new ones were added.
    EXPECT_EQ(course.loss_curve.size(), course.epochs_run);
    EXPECT_EQ(course.validation_scores.size(), course.epochs_run);
    // Guards the comparison below, which reads the first `kept` entries of the new curve.
    ASSERT_GT(course.epochs_run, kept);
    EXPECT_TRUE(std::equal(first.loss_curve.begin(), first.loss_curve.begin() + static_cast<std::ptrdiff_t>(kept),
                           course.loss_curve.begin()));
    ASSERT_TRUE(course.best_epoch.has_value());
    // The earlier best stays in force until it is beaten, so the best epoch can only stay or move
    // later and its loss can only stay or fall.
    EXPECT_GE(*course.best_epoch, *first.best_epoch);
    EXPECT_LE(course.best_validation_loss, first.best_validation_loss);
    // The rule that held after the first fit holds again: what is kept is the state of the best
    // epoch, here possibly one of the new ones.
    EXPECT_EQ(resumed.state().epochs_done, *course.best_epoch + 1);
    const std::string text = io::model_to_json(resumed);
    EXPECT_EQ(io::model_to_json(io::model_from_json(text, "resumed")), text);
}

// A file that keeps no state (written before fits recorded it) loads and predicts as ever, is
// written again without one, and cannot be resumed; each refusal of a resume leaves the model
// as it was.
TEST_F(Model_File, AModelIsResumedOnlyFromItsStateAndOnlyOnItsKindOfData) {
    // Starts from one good file and makes a second from it without the state, so any difference
    // between the two models comes from that alone.
    const std::string good = good_file_text();
    json stateless = json::parse(good);
    // If the writer used another key, erasing "state" would do nothing and the checks below would
    // be run on a complete file.
    ASSERT_TRUE(stateless.contains("state"));
    stateless.erase("state");
    const model::Trained_Model with_state = io::model_from_json(good, "good");
    model::Trained_Model without = io::model_from_json(stateless.dump(), "stateless");
    EXPECT_FALSE(without.state().recorded());
    const Data probe = make_data(25, 2, 2, 99);
    EXPECT_TRUE(same_bits(without.classifier.predict_proba(probe.X), with_state.classifier.predict_proba(probe.X)));
    EXPECT_FALSE(json::parse(io::model_to_json(without)).contains("state"));

    // The rows the good file's model was fitted on, so the refusals below are due to what each
    // case changes and not to the data.
    const Data data = make_data(60, 2, 2, 5);
    std::mt19937 engine(5);
    // Taken before the refused call, to be compared with the model's text after it.
    const std::string stateless_text = io::model_to_json(without);
    EXPECT_THAT([&] { without.classifier.resume(data.X, data.y, 10, engine); },
                throws_exactly<std::runtime_error>("Classifier: no recorded training state to resume from"));
    EXPECT_EQ(io::model_to_json(without), stateless_text);

    struct Refusal {
        const char* name;
        std::function<void(model::Trained_Model&)> resume;
        std::string message;
    };
    // Three features where the model has two, the only thing wrong with it.
    const Data wider = make_data(60, 3, 2, 5);
    const Refusal refusals[] = {
        {"no more epochs", [&](model::Trained_Model& m) { m.classifier.resume(data.X, data.y, 0, engine); },
         "Classifier: epochs must be at least 1"},
        {"another width of rows", [&](model::Trained_Model& m) { m.classifier.resume(wider.X, wider.y, 10, engine); },
         "Classifier: the data has the wrong number of features"},
        {"a class the model has not", [&](model::Trained_Model& m) {
             // The labels now reach index 2, while the model knows only 0 and 1. The coordinates
             // are the same as in `data`, because the class count has no influence on the draws.
             const Data three = make_data(60, 2, 3, 5);
             m.classifier.resume(three.X, three.y, 10, engine);
         },
         "Classifier: class index out of range"},
        {"an engine of another kind", [&](model::Trained_Model& m) {
             // Produces 32-bit numbers as std::mt19937 does, so it can be used in its place, but
             // it keeps a different state inside and the recorded text does not fit it.
             std::independent_bits_engine<std::mt19937_64, 32, std::uint32_t> other(5);
             m.classifier.resume(data.X, data.y, 10, other);
         },
         "Classifier: the recorded generator state is not one of this generator"},
        {"epochs past any count", [&](model::Trained_Model& m) {
             // Added to the 40 epochs already done, the largest unsigned long would wrap round to
             // a small number, so the sum has to be checked before it is used.
             m.classifier.resume(data.X, data.y, std::numeric_limits<unsigned long>::max(), engine);
         },
         "Classifier: too many epochs in all"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // A new copy for each case. Its text is compared with the good file afterwards, so a
        // refusal that came only after something had been changed would be noticed.
        model::Trained_Model refused = with_state;
        EXPECT_THAT([&] { r.resume(refused); }, throws_exactly<std::runtime_error>(r.message));
        EXPECT_EQ(io::model_to_json(refused), good);
    }
    model::Trained_Model regressor = fitted_regressor(true, 3);
    const std::string regressor_text = io::model_to_json(regressor);
    // The model has two targets and this matrix one column. The rows and features are right, so
    // nothing but the targets can be refused.
    EXPECT_THAT([&] { regressor.regressor.resume(data.X, utils::Matrix<float>(60, 1, 0.0f), 10, engine); },
                throws_exactly<std::runtime_error>("Regressor: the targets are not the model's columns"));
    EXPECT_EQ(io::model_to_json(regressor), regressor_text);
}

TEST_F(Model_File, EveryFaultOfTheStateNamesItsField) {
    const std::string good = good_file_text();  // 40 full-batch epochs: 40 steps
    // The `true` at the end marks the faults a reading of the summary does not see. The epochs and
    // the steps are what the summary takes from the state, so faults in those two are refused by
    // each reading.
    const Fault_Case cases[] = {
        {"a state that is a list", set("/state", json::array()), nullptr, "state: expected an object or null, found an array"},
        {"no epochs done", set("/state/epochs_done", 0), nullptr, "state.epochs_done: expected at least 1 epoch, found 0"},
        {"more epochs done than the settings'", set("/state/epochs_done", 41), nullptr,
         "state.epochs_done: 41 is more than settings.epochs, 40"},
        {"fewer steps than epochs", set("/state/iterations", 39), nullptr,
         "state.iterations: 39 steps, fewer than the 40 epochs done"},
        {"no iterations", erase("/state", "iterations"), nullptr, "state.iterations: missing"},
        {"a negative rate", set("/state/learning_rate", -0.5), nullptr, "state.learning_rate: not a finite number, 0 or more", true},
        {"a layer's state too few", [](json& f) { f["state"]["layers"].erase(1); }, nullptr,
         "state.layers: expected 2 layers, found 1", true},
        {"a layer's state that is a number", set("/state/layers/0", 3), nullptr,
         "state.layers[0]: expected an object, found 3", true},
        {"no weight cache", erase("/state/layers/1", "weight_cache"), nullptr, "state.layers[1].weight_cache: missing", true},
        {"a bias momentum too few", [](json& f) { f["state"]["layers"][0]["bias_momentums"].erase(2); }, nullptr,
         "state.layers[0].bias_momentums: expected 3 numbers, found 2", true},
        {"null for a moment (how NaN is written)", set("/state/layers/1/weight_momentums/4", nullptr), nullptr,
         "state.layers[1].weight_momentums[4]: expected a finite number, found null", true},
        {"an engine state cut short", [](json& f) {
             // The generator's state is a row of numbers with spaces between them. Cutting at the
             // last space drops exactly one number and leaves text that still looks right up to
             // its end.
             const std::string text = f["state"]["engine"];
             f["state"]["engine"] = text.substr(0, text.rfind(' '));
         },
         nullptr, "state.engine: not the state of the generator (std::mt19937) as it writes it", true},
        {"an engine state with more after it", [](json& f) { f["state"]["engine"] = f["state"]["engine"].get<std::string>() + " 7"; },
         nullptr, "state.engine: not the state of the generator (std::mt19937) as it writes it", true},
        {"an engine state that is a number", set("/state/engine", 5489), nullptr, "state.engine: expected a string, found 5489", true},
        // The parser quotes the token it stopped in, here a string of thousands of bytes: cut short.
        {"a line break in the engine state", nullptr, [](std::string& t) { t.insert(t.rfind("\"\n  }"), "\n"); },
         "not JSON: parse error at line 48, column 0: syntax error while parsing value - invalid string: control "
         "character U+000A (LF) must be escaped to \\u000A or \\n; last read: "
         "'\"4081643083 713234725 1676298141 2703880759 1938010282 29616...'"},
    };
    expect_faults(good, cases);
}

// A reading of the state's summary predicts the whole reading's bits and knows its epochs and
// steps; a deferred one writes the file's text again, its state read when it is written. So
// for the file as written, and for forms the quick pass leaves to the parser: an escape in
// the generator's text, a state before the layers, the file on one line.
TEST_F(Model_File, AModelReadWithoutItsStatePredictsAndWritesAsTheWholeReading) {
    // All forms below are made from this text and must lead back to it.
    const std::string good = good_file_text();
    const model::Trained_Model whole = io::model_from_json(good, "good");
    const std::string escaped = [&] {
        std::string t = good;
        // The search text is 11 characters long, up to and including the quote that opens the
        // value, so `engine` is the index of the first digit.
        const std::size_t engine = t.find("\"engine\": \"") + 11;
        t.replace(engine, 1, "\\u00" + std::to_string(30 + (t[engine] - '0')));  // the same digit, escaped
        return t;
    }();
    const std::string state_first = [&] {
        std::string t = good;
        // Works because the state is the last member of the file as written: it runs from its key
        // to the last brace indented by two spaces.
        const std::size_t state = t.find("  \"state\"");
        std::string member = t.substr(state, t.rfind("  }") + 3 - state);
        // The two extra characters are the comma and line break that joined the state to the
        // member before it. Left there, the comma would stand before the closing brace and the
        // text would no longer be JSON.
        t.erase(state - 2, member.size() + 2);  // with the comma before it
        // The comma now goes behind the state, since another member follows it.
        t.insert(t.find("  \"layers\""), member + ",\n");
        return t;
    }();
    struct Form {
        const char* name;
        std::string text;
    };
    const Form forms[] = {{"as written", good}, {"an escape in the generator", escaped}, {"the state first", state_first},
                          {"on one line", json::parse(good).dump()}};
    const utils::Matrix<float> row(1, 2, -1.25f);
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        // Shows that each rearranged text still means the same model. If it did not, the
        // comparisons below would be testing the rearranging and not the readings.
        ASSERT_EQ(io::model_to_json(io::model_from_json(form.text, "form")), good);
        for (const io::State_Reading reading : {io::State_Reading::summary, io::State_Reading::deferred}) {
            const model::Trained_Model read = io::model_from_json(form.text, "form", reading);
            EXPECT_TRUE(same_bits(read.outputs(row), whole.outputs(row)));
            // The two numbers the summary does give: 40 epochs, with one step each for the full
            // batch.
            EXPECT_EQ(read.state().epochs_done, 40u);
            EXPECT_EQ(read.network().optimizer.iterations, 40u);
            // Only the deferred reading can write the model again; after the summary alone,
            // writing is refused, as expect_faults checks.
            if (reading == io::State_Reading::deferred) {
                EXPECT_EQ(io::model_to_json(read), good);
            }
        }
    }
    // A resume needs the state: a deferred model gives it, read whole.
    const model::Trained_Model deferred = io::model_from_json(good, "good", io::State_Reading::deferred);
    // recorded() is false here although epochs_done is known. It is recorded() that tells whether
    // a resume has something to start from.
    EXPECT_FALSE(deferred.state().recorded());
    // Returns a complete model and leaves the deferred one, which is const, as it is.
    const model::Trained_Model with_state = io::with_state(deferred);
    EXPECT_TRUE(with_state.state().recorded());
    EXPECT_EQ(with_state.state().engine, whole.state().engine);
    EXPECT_TRUE(same_bits(with_state.network().layers[0].weight_cache, whole.network().layers[0].weight_cache));
}

// A state passed over is still the parser's to judge as text: a fault in it or after it is
// named as a whole reading names it, in the file's lines and columns.
TEST_F(Model_File, AFaultOfTheTextInOrAfterTheStateIsNamedAlikeByEveryReading) {
    const std::string good = good_file_text();
    // The last brace indented by two spaces belongs to the state, because the state is the last
    // member and the file's own closing brace has no indent.
    const auto state_end = [](const std::string& t) { return t.rfind("  }"); };  // the state's closing brace
    const auto no_edit = [](json&) {};  // the file on one line, as the JSON library writes it
    const Fault_Case cases[] = {
        {"a word after the end", nullptr, [](std::string& t) { t += "x"; },
         "not JSON: parse error at line 50, column 1: syntax error while parsing value - invalid literal; last read: "
         "'\"4081643083 713234725 1676298141 2703880759 1938010282 29616...'; expected end of input"},
        {"a word after the state, on its last line", nullptr,
         [&](std::string& t) { t.insert(state_end(t) + 3, " x"); },
         "not JSON: parse error at line 48, column 5: syntax error while parsing object - invalid literal; last read: "
         "'\"4081643083 713234725 1676298141 2703880759 1938010282 29616...'; expected '}'"},
        {"a word after a state that ends in a literal", nullptr,
         [&](std::string& t) {
             // The position is found once, and the later place is changed first. The insertion
             // behind the brace does not move what lies before it, so end - 1, the line break in
             // front of the brace, is still right for the second one.
             const std::size_t end = state_end(t);
             t.insert(end + 3, " x");
             t.insert(end - 1, ",\n    \"kept\": true");
         },
         "not JSON: parse error at line 49, column 5: syntax error while parsing object - invalid literal; last read: "
         "'\"kept\": true<U+000A>  } x'; expected '}'"},
        {"a word after the state of a file on one line", no_edit, [](std::string& t) { t.insert(t.find(",\"task\""), " x"); },
         "not JSON: parse error at line 1, column 8163: syntax error while parsing object - invalid literal; last read: "
         "'0.02} x'; expected '}'"},
        {"the state cut short", nullptr, [](std::string& t) { t.resize(t.find("\"bias_cache\"")); },
         "not JSON: parse error at line 38, column 9: syntax error while parsing object key - unexpected end of input; "
         "expected string literal"},
        {"a moment of two points", nullptr,
         [](std::string& t) { t.insert(t.find(",", t.find("\"weight_cache\"")), ".5"); },
         "not JSON: parse error at line 36, column 39: syntax error while parsing array - invalid literal; last read: "
         "'6.0289615e-08.'; expected ']'"},
        {"a moment beyond double's range", nullptr,
         [](std::string& t) { t.insert(t.find("[", t.find("\"weight_cache\"")) + 1, "1e400, "); },
         "not JSON: number overflow parsing '1e400'"},
        {"a layer's state of a key twice", nullptr,
         [](std::string& t) { t.insert(t.find("\"weight_cache\""), "\"bias_cache\": [], "); },
         "state.layers[0].bias_cache: the key appears twice"},
        {"lists nested past the limit in a moment", nullptr,
         [](std::string& t) {
             // The limit is 16 levels. The file, the state, its layers, one layer and the cache
             // are 5, and the 14 lists put in would reach 19. The message stops at the first one
             // too deep, the 17th level, which is why it shows twelve indices after bias_cache.
             const std::size_t at = t.find("[", t.find("\"bias_cache\"")) + 1;
             t.insert(at, std::string(14, '[') + "1" + std::string(14, ']') + ", ");
         },
         "state.layers[0].bias_cache[0][0][0][0][0][0][0][0][0][0][0][0]: lists and objects nested deeper than the limit "
         "of 16"},
    };
    expect_faults(good, cases);
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST_F(Model_File, AModelNoFileMayHoldIsRefusedBeforeAnythingIsWritten) {
    // Fitted without standardisation and good in every other way, so each case below has a single
    // thing wrong.
    const model::Trained_Model good = fitted(small_settings({3}, false), 2, 2, 5);
    struct Refusal {
        const char* name;
        // Changes a copy of the good model in memory. These faults come from a program's own
        // model, not from a file, and the writer has to find them.
        std::function<void(model::Trained_Model&)> spoil;
        std::string message;  // after "<path>: "
    };
    const Refusal cases[] = {
        {"not trained", [](model::Trained_Model& m) { m.classifier = model::Classifier(); },
         "widths[0]: a layer of no width"},
        {"a NaN weight",
         [](model::Trained_Model& m) { m.classifier.network.layers[1].weights.data[2] = std::numeric_limits<float>::quiet_NaN(); },
         "layers[1].weights[2]: not a finite number"},
        {"a label that is not UTF-8", [](model::Trained_Model& m) { m.class_labels[1] = "\xff"; },
         "class_labels[1]: not valid UTF-8 text"},
        {"names that do not match the widths", [](model::Trained_Model& m) { m.feature_names.pop_back(); },
         "feature_names: expected 2 feature names, found 1"},
    };
    const fs::path path = folder / "model.json";
    // An older file is in place so that a save which opened or emptied its target before checking
    // the model would be noticed.
    write_file(path, "the older file");
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        model::Trained_Model spoiled = good;
        c.spoil(spoiled);
        EXPECT_THAT([&] { io::save_model_file(path.string(), spoiled); },
                    throws_exactly<io::Model_Error>(path.string() + ": " + c.message));
        // Without a file there is no path to name, so the same message starts with "model"
        // instead.
        EXPECT_THAT([&] { io::model_to_json(spoiled); }, throws_exactly<io::Model_Error>("model: " + c.message));
        EXPECT_EQ(read_file(path), "the older file");
        // Rules out a temporary as well: the check comes before anything is created in the folder.
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"model.json"});
    }
}

// The file-size limit makes the write fail as on a full disk, for root as for anyone.
class File_Size_Limit {
public:
    // The limit holds for the whole process, so an object of this class should live only around
    // the call that is meant to fail.
    explicit File_Size_Limit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
        // Starting from the previous values keeps the hard limit. Only the soft one is lowered,
        // and a process may raise that again up to the hard limit without privileges, which the
        // destructor depends on.
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the signal's handler is put back. The other way round, a write
    // past the limit in between would meet the default action of SIGXFSZ, which ends the process.
    ~File_Size_Limit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    // A copy would restore the old limit a second time, possibly while another object still needs
    // its own.
    File_Size_Limit(const File_Size_Limit&) = delete;
    File_Size_Limit& operator=(const File_Size_Limit&) = delete;

private:
    rlimit previous_{};
    // What std::signal returned, kept as it is so that a handler set by someone else is put back
    // too.
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(Model_File, AFailedSaveLeavesNothingBehindAndTheOlderFileAsItWas) {
    // Two hidden layers of 16 give 370 weights and biases, and the state adds more, so the text is
    // far longer than the 1024 bytes allowed below and the write must fail partway.
    const model::Trained_Model trained = fitted(small_settings({16, 16}, true), 3, 2, 8);
    const std::string older = "an older model file";
    {
        SCOPED_TRACE("a missing folder");
        const std::string path = (folder / "absent" / "model.json").string();
        EXPECT_THAT([&] { io::save_model_file(path, trained); },
                    throws_exactly<io::Model_Error>("cannot write " + path + ": No such file or directory"));
        // Runs before anything else is put into the folder, so an empty list shows that neither
        // the missing folder nor a temporary was made.
        EXPECT_TRUE(names_in(folder).empty());
    }
    {
        SCOPED_TRACE("a full disk");
        const fs::path path = folder / "model.json";
        write_file(path, older);
        {
            // Confined to this inner block, so the limit is gone again before the checks that
            // follow it.
            File_Size_Limit limit(1024);
            EXPECT_THAT([&] { io::save_model_file(path.string(), trained); },
                        throws_exactly<io::Model_Error>("cannot write " + path.string() + ": File too large"));
        }
        EXPECT_EQ(read_file(path), older);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"model.json"});
    }
    {
        // Renamed over, a pipe or a folder would be replaced by the model instead of receiving it.
        SCOPED_TRACE("a pipe and a folder");
        const fs::path pipe = folder / "pipe", sub = folder / "sub";
        // Opening a pipe for writing waits for a reader and there is none here, so a save that
        // opened its target before looking at its kind would hang instead of failing.
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        fs::create_directory(sub);
        EXPECT_THAT([&] { io::save_model_file(pipe.string(), trained); },
                    throws_exactly<io::Model_Error>("cannot write " + pipe.string() + ": it is not a regular file"));
        EXPECT_THAT([&] { io::save_model_file(sub.string(), trained); },
                    throws_exactly<io::Model_Error>("cannot write " + sub.string() + ": it is a folder"));
        // Being refused is not enough: the pipe must still be a pipe and the folder still be there
        // and empty, with nothing new beside them.
        EXPECT_TRUE(fs::is_fifo(pipe));
        EXPECT_TRUE(fs::is_empty(sub));
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"model.json", "pipe", "sub"}));
    }
}

// Files put in place together: when one of them cannot be written, none is replaced and no
// temporary is left; when all can, each holds its text.
TEST_F(Model_File, FilesReplacedTogetherAreAllWrittenOrNoneIs) {
    const fs::path first = folder / "model.json", second = folder / "picture.svg", pipe = folder / "pipe";
    write_file(first, "older model");
    write_file(second, "older picture");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // In the sorted order names_in returns. The pipe is among them because it has to survive the
    // attempts as well.
    const std::vector<std::string> entries = {"model.json", "picture.svg", "pipe"};
    const struct {
        std::string failing, message;
    } cases[] = {
        {(folder / "absent" / "page.html").string(), ": No such file or directory"},
        {pipe.string(), ": it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // The place of the bad file matters. At the end, both good ones have been dealt with
        // before it fails and have to be undone; in the middle, one of them has and the other has
        // not.
        for (const bool failing_last : {true, false}) {
            std::vector<std::pair<std::string, std::string>> files = {{first.string(), "new model"}, {second.string(), "new picture"}};
            files.insert(failing_last ? files.end() : files.begin() + 1, {c.failing, "page"});
            EXPECT_THAT([&] { io::replace_files(files); }, throws_exactly<std::runtime_error>("cannot write " + c.failing + c.message));
            // Both targets are read after each attempt, since replacing just the first would
            // already break the promise to change all or none.
            EXPECT_EQ(read_file(first), "older model");
            EXPECT_EQ(read_file(second), "older picture");
            EXPECT_EQ(names_in(folder), entries);
        }
    }
    // The same two files without the bad one, to show that it alone held them back.
    io::replace_files({{first.string(), "new model"}, {second.string(), "new picture"}});
    EXPECT_EQ(read_file(first), "new model");
    EXPECT_EQ(read_file(second), "new picture");
    EXPECT_EQ(names_in(folder), entries);
}

// A replaced file keeps its permission bits; a new one gets 0666 less the umask.
TEST_F(Model_File, AReplacedFileKeepsItsPermissions) {
    const model::Trained_Model trained = fitted(small_settings({3}, true), 2, 2, 8);
    const fs::path path = folder / "model.json";
    // The umask belongs to the whole process, so it is fixed for the test and the old one is put
    // back at the end. With 022 a new file gets 0666 less 022, which is 0644.
    const mode_t mask = ::umask(022);
    io::save_model_file(path.string(), trained);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
    // 0444 is the telling case. The file itself may not be written, yet it is replaced, since
    // renaming over it needs write permission on the folder and not on the file.
    for (const unsigned mode : {0600u, 0640u, 0444u}) {
        SCOPED_TRACE(mode);
        fs::permissions(path, fs::perms(mode));
        io::save_model_file(path.string(), trained);
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(mode));
    }
    ::umask(mask);
}

// A write removes the temporaries of its own target left by a crash over a day ago, and nothing
// else: not a fresh one (a write may be running), not another target's, not another name.
TEST_F(Model_File, AWriteRemovesOnlyItsOwnStaleTemporaries) {
    const model::Trained_Model trained = fitted(small_settings({3}, true), 2, 2, 8);
    // The form that is cleaned up: a dot, the target's name, six letters or digits, and the
    // suffix.
    const std::vector<std::string> stale = {".model.json.aB3dE9.partial", ".model.json.000000.partial"};
    // Each name misses exactly one condition, so a rule that is too loose in one point loses the
    // matching file.
    const std::vector<std::string> kept = {
        ".model.json.fresh1.partial",  // written just now
        ".model.json.aB3dE.partial",   // five characters
        ".model.json.aB3dE_.partial",  // not a letter or digit
        ".other.json.aB3dE9.partial",  // another target's
        ".model.json.aB3dE9",          // no suffix
        "model.json.aB3dE9.partial",   // not hidden
        ".model.json.dir123.partial",  // a folder
    };
    const auto two_days_ago = [](const fs::path& file) {
        // 2 x 24 x 3600 = 172800 seconds back, well past the one day after which a temporary
        // counts as left over. The pair sets the access time and the modification time.
        const timespec times[2] = {{::time(nullptr) - 2 * 24 * 3600, 0}, {::time(nullptr) - 2 * 24 * 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    for (const std::string& name : stale) write_file(folder / name, "{\"format\": ");
    for (const std::string& name : kept) {
        // The folder bears a name that would otherwise qualify, so only its kind keeps it.
        if (name.find("dir") != std::string::npos) {
            fs::create_directory(folder / name);
        } else {
            write_file(folder / name, "{\"format\": ");
        }
    }
    // Done after the files are written, because writing sets the modification time to now.
    for (const std::string& name : stale) two_days_ago(folder / name);
    for (const std::string& name : kept) {
        // Everything but the fresh one is aged. The others are then kept for their name or their
        // kind, and the fresh one, whose name does qualify, only for its age.
        if (name.find("fresh") == std::string::npos) two_days_ago(folder / name);
    }
    io::save_model_file((folder / "model.json").string(), trained);
    // What was kept and the model just saved, sorted as names_in sorts. The stale names are
    // missing from it, and the save's own temporary must be gone too.
    std::vector<std::string> expected = kept;
    expected.push_back("model.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
}

TEST_F(Model_File, AReadOnlyFolderKeepsItsOlderFile) {
    // Root is not held back by permission bits, so the save would succeed and the test would fail
    // for no fault of the code.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    const model::Trained_Model trained = fitted(small_settings({3}, true), 2, 2, 8);
    const fs::path path = folder / "model.json";
    write_file(path, "an older model file");
    // Reading and entering are still allowed, so the checks below can list the folder and read the
    // file, but no temporary can be created in it. TearDown gives the write permission back.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THAT([&] { io::save_model_file(path.string(), trained); },
                throws_exactly<io::Model_Error>("cannot write " + path.string() + ": Permission denied"));
    EXPECT_EQ(read_file(path), "an older model file");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"model.json"});
}

}  // namespace

namespace {

// A fit that early stopping ends before its epochs are done.
model::Trained_Model early_stopped() {
    // The patience of 4 also appears in the recorded reason, "no improvement for 4 epochs", so the
    // tests below that use this fit depend on it.
    model::Classifier_Settings settings = small_settings({16}, true);
    settings.epochs = 400;
    settings.learning_rate = 0.05f;
    settings.validation_fraction = 0.25;
    settings.early_stopping = true;
    settings.n_iter_no_change = 4;
    settings.tol = 0.001;
    return fitted(settings, 4, 3, 11);
}

}  // namespace

// What the fit recorded comes back from its file to the bits, with early stopping's settings; a
// file without it (written before fits were recorded) loads with nothing recorded and is
// written again without it.
TEST_F(Model_File, TheFitsRecordRoundTripsAndAFileWithoutItHasNone) {
    // The test fits with one thread, so that it asks only what the file does with the record.
    test_support::Team_Size team(1);
    const model::Trained_Model saved = early_stopped();
    const model::Training_Record& record = saved.record();
    // Makes sure the fit did end early and has a best epoch. A fit that ran all 400 epochs would
    // give another reason for stopping than the one expected below.
    ASSERT_TRUE(record.best_epoch);
    ASSERT_LT(record.epochs_run, 400u);
    const fs::path path = folder / "model.json";
    io::save_model_file(path.string(), saved);
    const model::Trained_Model loaded = io::load_model_file(path.string());
    const model::Training_Record& read = loaded.record();
    EXPECT_EQ(read.stopped, "no improvement for 4 epochs");
    EXPECT_EQ(read.epochs_run, record.epochs_run);
    EXPECT_EQ(read.samples_seen, record.samples_seen);
    EXPECT_EQ(read.best_epoch, record.best_epoch);
    // The loss and both curves are compared by their bits, as the weights are, since a resumed fit
    // measures new losses against the recorded ones.
    EXPECT_TRUE(same_bits(read.best_validation_loss, record.best_validation_loss));
    EXPECT_TRUE(test_support::same_floats(read.loss_curve, record.loss_curve));
    EXPECT_TRUE(test_support::same_floats(read.validation_scores, record.validation_scores));
    EXPECT_TRUE(loaded.settings().early_stopping);
    EXPECT_EQ(loaded.settings().n_iter_no_change, 4u);
    EXPECT_EQ(loaded.settings().tol, 0.001);
    EXPECT_EQ(io::model_to_json(loaded), read_file(path));

    // Made from a current file by taking the record out, which leaves the rest of the model as it
    // was.
    json file = json::parse(read_file(path));
    file.erase("training");
    const model::Trained_Model older = io::model_from_json(file.dump(), "older.json");
    EXPECT_FALSE(older.record().recorded());
    // The key must be absent, not null: the writer leaves the whole entry out when there is
    // nothing to record.
    EXPECT_EQ(json::parse(io::model_to_json(older)).count("training"), 0u);
}

TEST_F(Model_File, EveryFaultOfTheFitsRecordNamesItsField) {
    test_support::Team_Size team(1);
    // Where the fit stops is a result of the training, so the messages take the number of epochs
    // from this text instead of spelling it out.
    const std::string good = io::model_to_json(early_stopped());
    // The epoch 400 is past the end because the fit stops before that many, and the score at index
    // 2 exists because a patience of 4 needs at least that many epochs to run out.
    const Fault_Case cases[] = {
        {"a record that is a list", set("/training", json::array()), nullptr, "training: expected an object, found an array"},
        {"no reason", erase("/training", "stopped"), nullptr, "training.stopped: missing"},
        {"another reason", set("/training/stopped", "tired"), nullptr,
         "training.stopped: expected \"all epochs done\" or \"no improvement for N epochs\", found \"tired\""},
        {"a reason of no number", set("/training/stopped", "no improvement for ten epochs"), nullptr,
         "training.stopped: expected \"all epochs done\" or \"no improvement for N epochs\", found \"no improvement "
         "for ten epochs\""},
        {"no epochs run", set("/training/epochs_run", 0), nullptr, "training.epochs_run: expected at least 1 epoch, found 0"},
        {"a curve of another length", [](json& f) { f["training"]["loss_curve"].erase(0); }, nullptr,
         "training.loss_curve: expected " + std::to_string(json::parse(good)["training"]["epochs_run"].get<int>()) +
             " numbers, found " + std::to_string(json::parse(good)["training"]["epochs_run"].get<int>() - 1)},
        {"a score that is text", set("/training/validation_scores/2", "high"), nullptr,
         "training.validation_scores[2]: expected a finite number, found a string"},
        {"a curve that is a number", set("/training/loss_curve", 3), nullptr,
         "training.loss_curve: expected an array or null, found 3"},
        {"a best epoch past the last", set("/training/best_epoch", 400), nullptr,
         "training.best_epoch: expected an epoch below epochs_run " +
             std::to_string(json::parse(good)["training"]["epochs_run"].get<int>()) + ", found 400"},
        {"a best loss without its epoch", set("/training/best_epoch", nullptr), nullptr,
         "training.best_validation_loss: present, but best_epoch is null"},
        {"no samples seen", erase("/training", "samples_seen"), nullptr, "training.samples_seen: missing"},
        {"tol below 0", set("/settings/tol", -1), nullptr, "settings: Classifier: tol must be a finite number in [0, 1000000]"},
        {"no n_iter_no_change", erase("/settings", "n_iter_no_change"), nullptr, "settings.n_iter_no_change: missing"},
    };
    expect_faults(good, cases);
}
