// spiralnet export and spiralnet inspect as a user runs them. The exported C header is compiled
// by gcc and by clang, warning-free at the strictest C99 settings, and a program built from it
// prints for every row of the shipped tables the bytes `spiralnet predict --probabilities`
// prints (a regressor's: `spiralnet predict`); inspect prints the README's summaries; every
// mistake gets its status and one line, with nothing written. (The ONNX file is run by ONNX's
// checker, OpenCV and numpy in python/tests/test_export.py.)
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "io/model_file.hpp"  // io::load_model_file
#include "io/version.hpp"     // io::spiralnet_version
#include "tests/files.hpp"    // read_file, write_file
#include "tests/process.hpp"  // process::run

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string program = SPIRALNET_PATH;
const std::string data_dir = SPIRALNET_DATA_DIR;

process::Result spiralnet(std::vector<std::string> arguments) {
    process::Options options = process::with_arguments(std::move(arguments));
    options.variables = {{"OMP_NUM_THREADS", "1"}};
    return process::run(program, options);
}

// A fresh folder for each test, removed afterwards, and the model files trained into it.
class Export : public ::testing::Test {
protected:
    fs::path folder;

    void SetUp() override {
        char pattern[] = "/tmp/spiralnet-export-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string in_folder(const std::string& name) const { return (folder / name).string(); }

    std::string fit(const std::string& table, const std::string& name, std::vector<std::string> options) const {
        std::vector<std::string> arguments{"fit", data_dir + "/" + table, "--model", in_folder(name), "--seed", "1"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const process::Result result = spiralnet(arguments);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return in_folder(name);
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

struct Compiler {
    const char* name;
    std::string path;  // "" when the build found none
};

// Each case: a shipped table and the fit's options, for one and two hidden layers, a model
// without standardisation, and regressors of two targets.
struct Header_Case {
    const char* name;
    const char* table;
    std::vector<std::string> options;
    std::string second_target;  // a regression's: dropped from the table predicted, which reads only the first
};

// The CSV text without the column named `column` (fields without quotes).
std::string without_column(const std::string& text, const std::string& column) {
    std::string out;
    std::size_t dropped = std::string::npos;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        std::vector<std::string> fields;
        for (std::size_t at = start;;) {
            const std::size_t comma = std::min(text.find(',', at), end);
            fields.push_back(text.substr(at, comma - at));
            if (comma == end) break;
            at = comma + 1;
        }
        if (dropped == std::string::npos) {
            dropped = static_cast<std::size_t>(std::find(fields.begin(), fields.end(), column) - fields.begin());
        }
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (f != dropped) out += (out.empty() || out.back() == '\n' ? "" : ",") + fields[f];
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

TEST_F(Export, TheCHeaderCompilesCleanlyAndPrintsThePredictionsBytes) {
    const std::vector<Compiler> compilers = {{"gcc", SPIRALNET_GCC}, {"clang", SPIRALNET_CLANG}};
    const std::vector<Header_Case> cases = {
        {"iris", "iris.csv", {"--epochs", "200"}, ""},
        {"wine, two hidden layers", "wine.csv", {"--epochs", "100", "--hidden", "16,8"}, ""},
        {"iris, not standardised", "iris.csv", {"--epochs", "100", "--no-standardize", "--hidden", "5"}, ""},
        {"wine, regression", "wine.csv", {"--task", "regression", "--target", "alcohol,proline", "--hidden", "16,8"}, "proline"},
        {"wine, regression, not standardised", "wine.csv",
         {"--task", "regression", "--target", "alcohol,proline", "--epochs", "100", "--no-standardize"}, "proline"},
    };
    for (const Header_Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string model = fit(c.table, "model.json", c.options);
        const process::Result exported = spiralnet({"export", "--model", model, "--c-header", in_folder("model.h")});
        ASSERT_EQ(exported.exit_status, 0) << exported.err;
        EXPECT_EQ(exported.out, "C header written to " + in_folder("model.h") + " (model_predict)\n");
        const bool regression = !c.second_target.empty();
        const std::string table = in_folder("table.csv");
        write_file(table, regression ? without_column(read_file(data_dir + "/" + c.table), c.second_target)
                                     : read_file(data_dir + "/" + c.table));
        const process::Result predicted = spiralnet(regression ? std::vector<std::string>{"predict", "--model", model, table}
                                                               : std::vector<std::string>{"predict", "--model", model,
                                                                                          table, "--probabilities"});
        ASSERT_EQ(predicted.exit_status, 0) << predicted.err;
        for (const Compiler& compiler : compilers) {
            SCOPED_TRACE(compiler.name);
            ASSERT_NE(compiler.path, "") << compiler.name << " was not found (scripts/ensure-packages test installs it)";
            const std::string binary = in_folder(std::string("program-") + compiler.name);
            const process::Result built = process::run(
                compiler.path, process::with_arguments({"-std=c99", "-Wall", "-Wextra", "-pedantic", "-O2",
                                                        "-ffp-contract=off", "-I", folder.string(), C_HEADER_PROGRAM,
                                                        "-o", binary, "-lm"}));
            ASSERT_EQ(built.exit_status, 0) << built.err;
            EXPECT_EQ(built.err, "");  // not a single warning
            const process::Result run = process::run(binary, process::with_arguments({table}));
            ASSERT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(run.out, predicted.out);
            // NaN features give NaN outputs, which the header reports as -1, not as a class or a prediction.
            const std::string text = read_file(table);
            std::string nan_row = "nan";
            for (int f = 0; f < 40; ++f) nan_row += ",nan";
            write_file(in_folder("nan.csv"), text.substr(0, text.find('\n') + 1) + nan_row + "\n");
            EXPECT_EQ(process::run(binary, process::with_arguments({in_folder("nan.csv")})).exit_status, 3);
        }
    }
}

struct Summary_Case {
    const char* opening;  // the README's words before the summary's block
    const char* table;
    std::string model;  // the file's name, as the README's summary shows it
    std::vector<std::string> options;
};

// The summaries as the README shows them, for the models its commands train.
TEST_F(Export, InspectPrintsTheReadmesSummaries) {
    const std::string readme = read_file(README);
    const std::vector<Summary_Case> cases = {
        {"prints a short summary:", "iris.csv", "iris.json", {"--validation-fraction", "0"}},
        {"it shows its targets\nand their scaling:", "wine.csv", "wine.json",
         {"--task", "regression", "--target", "alcohol,proline", "--validation-fraction", "0"}},
    };
    for (const Summary_Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string opening = c.opening + std::string("\n\n```\n");
        const std::size_t start = readme.find(opening);
        ASSERT_NE(start, std::string::npos);
        const std::size_t end = readme.find("```", start + opening.size());
        std::string expected = readme.substr(start + opening.size(), end - start - opening.size());
        const std::string model = fit(c.table, c.model, c.options);
        expected.replace(expected.find(c.model), c.model.size(), model);
        const process::Result summary = spiralnet({"inspect", model});
        ASSERT_EQ(summary.exit_status, 0) << summary.err;
        EXPECT_EQ(summary.out, expected);
    }
    const std::string model = in_folder("iris.json");

    // --json: the same facts as the loader reads them, the floats in digits that read back.
    const process::Result json = spiralnet({"inspect", model, "--json"});
    ASSERT_EQ(json.exit_status, 0) << json.err;
    const nlohmann::json object = nlohmann::json::parse(json.out);
    const model::Trained_Model loaded = io::load_model_file(model);
    EXPECT_EQ(object["widths"], nlohmann::json(loaded.classifier.widths()));
    EXPECT_EQ(object["parameters"], 515);
    EXPECT_EQ(object["feature_names"], nlohmann::json(loaded.feature_names));
    EXPECT_EQ(object["class_labels"], nlohmann::json(loaded.class_labels));
    EXPECT_EQ(object["label_name"], "species");
    EXPECT_EQ(object["seed"], 1);
    EXPECT_EQ(object["writer_version"], io::spiralnet_version);
    EXPECT_EQ(object["settings"]["learning_rate"].dump(), "0.001");
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(static_cast<float>(object["standardization"]["scale"][c].get<double>()),
                  loaded.classifier.network.standardization.scale[c]);
    }
    // A file without its writer's version, and one of version 1, which did not record it: inspect
    // names the version of the file it reads.
    std::string older = read_file(model);
    const std::size_t writer = older.find("  \"writer_version\"");
    ASSERT_NE(writer, std::string::npos);
    older.erase(writer, older.find('\n', writer) + 1 - writer);
    write_file(in_folder("older.json"), older);
    EXPECT_THAT(spiralnet({"inspect", in_folder("older.json")}).out,
                StartsWith("model file: " + in_folder("older.json") +
                           " (spiralnet-model version 3, written by a spiralnet that did not record its version)\n"));
    EXPECT_EQ(nlohmann::json::parse(spiralnet({"inspect", in_folder("older.json"), "--json"}).out)["writer_version"],
              nullptr);
    const std::string version_1 = std::string(SPIRALNET_FIXTURE_DIR) + "/iris_version_1.json";
    EXPECT_THAT(spiralnet({"inspect", version_1}).out,
                StartsWith("model file: " + version_1 +
                           " (spiralnet-model version 1, written by a spiralnet that did not record its version)\n"));
    EXPECT_EQ(nlohmann::json::parse(spiralnet({"inspect", version_1, "--json"}).out)["version"], 1);

    // A regressor's: its targets and their scaling, and nothing of a classifier's.
    const nlohmann::json regression = nlohmann::json::parse(spiralnet({"inspect", in_folder("wine.json"), "--json"}).out);
    const model::Trained_Model regressor = io::load_model_file(in_folder("wine.json"));
    EXPECT_EQ(regression["task"], "regression");
    EXPECT_EQ(regression["target_names"], nlohmann::json({"alcohol", "proline"}));
    EXPECT_FALSE(regression.contains("label_name") || regression.contains("class_labels"));
    for (std::size_t t = 0; t < 2; ++t) {
        EXPECT_EQ(static_cast<float>(regression["target_standardization"]["mean"][t].get<double>()),
                  regressor.regressor.head.target_scaling.mean[t]);
        EXPECT_EQ(static_cast<float>(regression["target_standardization"]["scale"][t].get<double>()),
                  regressor.regressor.head.target_scaling.scale[t]);
    }

    const std::string raw = fit("iris.csv", "raw.json", {"--no-standardize", "--epochs", "5"});
    EXPECT_EQ(nlohmann::json::parse(spiralnet({"inspect", raw, "--json"}).out)["standardization"], nullptr);
    EXPECT_THAT(spiralnet({"inspect", raw}).out,
                HasSubstr("\nstandardization: none (the features are used as they are)\n"));
    const std::string raw_regressor = fit("wine.csv", "raw-wine.json", {"--task", "regression", "--target", "alcohol",
                                                                       "--no-standardize", "--epochs", "5"});
    EXPECT_EQ(nlohmann::json::parse(spiralnet({"inspect", raw_regressor, "--json"}).out)["target_standardization"],
              nullptr);
    EXPECT_THAT(spiralnet({"inspect", raw_regressor}).out,
                HasSubstr("\ntarget scaling: none (the targets are learnt as they are)\n"));
}

struct Mistake {
    const char* name;
    std::vector<std::string> arguments;  // after "export --model MODEL" ("" for no --model)
    int status;
    std::string message;  // the whole of standard error; MODEL and FOLDER stand for the paths
};

// Each mistake ends with its status and one line, and leaves the folder as it was.
TEST_F(Export, MistakesEndWithTheirStatusAndWriteNothing) {
    const std::string model = fit("iris.csv", "iris.json", {"--epochs", "5"});
    write_file(in_folder("broken.json"), read_file(model).substr(0, 100));
    const std::vector<Mistake> mistakes = {
        {"no output", {}, 2, "spiralnet: export: give --onnx FILE, --c-header FILE or both (see --help)\n"},
        {"not a C identifier", {"--c-header", "FOLDER/m.h", "--name", "9lives"}, 2,
         "spiralnet: --name: '9lives' is not a C identifier (see --help)\n"},
        {"a reserved name", {"--c-header", "FOLDER/m.h", "--name", "__model"}, 2,
         "spiralnet: --name: '__model' is not a C identifier (see --help)\n"},
        {"--name without a header", {"--onnx", "FOLDER/m.onnx", "--name", "iris"}, 2,
         "spiralnet: --name requires --c-header (see --help)\n"},
        {"standard output for a file", {"--onnx", "-"}, 2,
         "spiralnet: --onnx: takes a file name, not - (standard input or output); ./- names a file called - (see "
         "--help)\n"},
        {"one file for both", {"--onnx", "FOLDER/m", "--c-header", "FOLDER/m"}, 2,
         "spiralnet: export: --onnx and --c-header name the same file (see --help)\n"},
        {"one file for both, by two names", {"--onnx", "FOLDER/m", "--c-header", "FOLDER/./m"}, 2,
         "spiralnet: export: --onnx and --c-header name the same file (see --help)\n"},
        {"an output folder that is missing", {"--onnx", "FOLDER/m.onnx", "--c-header", "FOLDER/no/m.h"}, 1,
         "spiralnet: cannot write FOLDER/no/m.h: No such file or directory\n"},
    };
    const std::vector<std::string> before = entries();
    const auto with_paths = [&](std::string text) {
        for (std::size_t at; (at = text.find("FOLDER")) != std::string::npos;) text.replace(at, 6, folder.string());
        return text;
    };
    for (const Mistake& mistake : mistakes) {
        SCOPED_TRACE(mistake.name);
        std::vector<std::string> arguments{"export", "--model", model};
        for (const std::string& argument : mistake.arguments) arguments.push_back(with_paths(argument));
        const process::Result result = spiralnet(arguments);
        EXPECT_EQ(result.exit_status, mistake.status);
        EXPECT_EQ(result.err, with_paths(mistake.message));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entries(), before);
    }

    // A bad model file gets the loader's line, from export and from inspect alike.
    const std::string loader_message = [&] {
        try {
            io::load_model_file(in_folder("broken.json"));
        } catch (const io::Model_Error& error) {
            return std::string("spiralnet: ") + error.what() + "\n";
        }
        return std::string("loaded");
    }();
    EXPECT_THAT(loader_message, StartsWith("spiralnet: " + in_folder("broken.json") + ": not JSON: "));
    const std::vector<std::vector<std::string>> readers = {
        {"export", "--model", in_folder("broken.json"), "--onnx", in_folder("m.onnx")},
        {"inspect", in_folder("broken.json")},
        {"inspect", in_folder("broken.json"), "--json"},
    };
    for (const std::vector<std::string>& reader : readers) {
        SCOPED_TRACE(reader[0]);
        const process::Result result = spiralnet(reader);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, loader_message);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entries(), before);
    }
    const process::Result missing = spiralnet({"inspect", in_folder("none.json")});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err, "spiralnet: cannot read " + in_folder("none.json") + ": No such file or directory\n");
}

// Written beside the target and renamed: an existing file is replaced whole, with the usual
// permissions of a new file, and no temporary is left.
TEST_F(Export, BothFilesReplaceTheirTargetsWhole) {
    const std::string model = fit("iris.csv", "iris.json", {"--epochs", "5"});
    write_file(in_folder("m.onnx"), "old");
    const process::Result result =
        spiralnet({"export", "--model", model, "--onnx", in_folder("m.onnx"), "--c-header", in_folder("m.h")});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "ONNX model written to " + in_folder("m.onnx") + "\nC header written to " + in_folder("m.h") +
                              " (model_predict)\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"iris.json", "m.h", "m.onnx"}));
    EXPECT_GT(fs::file_size(in_folder("m.onnx")), 515u * 4u);
    EXPECT_EQ(fs::status(in_folder("m.h")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The same model gives the same bytes.
    const std::string onnx = read_file(in_folder("m.onnx")), header = read_file(in_folder("m.h"));
    ASSERT_EQ(spiralnet({"export", "--model", model, "--onnx", in_folder("m.onnx"), "--c-header", in_folder("m.h")})
                  .exit_status,
              0);
    EXPECT_EQ(read_file(in_folder("m.onnx")), onnx);
    EXPECT_EQ(read_file(in_folder("m.h")), header);
}

}  // namespace
