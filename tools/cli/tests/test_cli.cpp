// spiralnet as a user runs it: training on the shipped tables reaches the accuracy it should,
// the model file depends on the seed alone (not on the team, nor on how the team was chosen),
// predictions read back to the bits of the loaded model, and every mistake gets its status and
// one line, with nothing written or lost.
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/files.hpp"  // read_file, write_file
#include "io/csv_table.hpp"    // io::read_prediction_table
#include "io/model_file.hpp"   // io::load_model_file
#include "io/version.hpp"      // io::spiralnet_version
#include "model/training_settings.hpp"  // model::for_each_setting
#include "network/spiral_data.hpp"  // create_spital_data
#include "tests/process.hpp"   // process::run

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_files::read_file;
using test_files::write_file;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;

// The two macros are not defined in this file, so the build has to pass them as string literals.
// Every test starts the binary named here by this path, not one found through PATH.
const std::string program = SPIRALNET_PATH;
const std::string data_dir = SPIRALNET_DATA_DIR;

// A fresh folder for one test, removed afterwards.
class Cli : public ::testing::Test {
protected:
    // Set by SetUp to an absolute path under /tmp, so the names built from it stay valid for a
    // program started in another working directory.
    fs::path folder;

    // GoogleTest builds a new fixture for each test, so no test sees the files of another, and the
    // folder's unique name keeps tests that run at the same time apart.
    void SetUp() override {
        // mkdtemp writes the name it picked over the six X in place, so this has to be a writable
        // array; a pointer to the string literal would not do.
        char pattern[] = "/tmp/spiralnet-cli-XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with an
        // unset folder.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    // Runs after a failed ASSERT in the test body too, so a failing test leaves no folder behind;
    // to look at its files, this line has to be disabled for a while.
    void TearDown() override { fs::remove_all(folder); }

    // Joins without normalising: "./m.json" becomes folder/./m.json and "out/" keeps its slash.
    // The tests use this to name one file by two spellings, and to hand the program a name that
    // can only be a folder.
    std::string in_folder(const std::string& name) const { return (folder / name).string(); }

    // The names directly in the folder, without descending, so what lies in a subfolder has to be
    // checked apart. Comparing this list with the expected one shows both that no output was made
    // and that no temporary file stayed.
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // directory_iterator gives the entries in no particular order; sorted by byte value they
        // can be compared with a written-out list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The lines a table of every fifth row (the test part) and of the others (the training
    // part) of a shipped table.
    void split_table(const std::string& name, const std::string& training, const std::string& test) const {
        // Reads the shipped table line by line and writes two tables with the same header into the
        // test's folder. Taking every fifth row instead of the last fifth matters for a table such
        // as iris, whose rows come grouped by class: a cut at the end would leave a whole class
        // out of the test part.
        std::istringstream in(read_file(data_dir + "/" + name));
        std::string header, line, training_text, test_text;
        std::getline(in, header);
        training_text = test_text = header + "\n";
        // The conditional yields a reference to one of the two strings, so += appends to the
        // chosen one. Rows count from 0 after the header: 0, 5, 10 and so on go to the test part,
        // which makes 30 test and 120 training rows of iris's 150.
        for (int row = 0; std::getline(in, line); ++row) (row % 5 == 0 ? test_text : training_text) += line + "\n";
        write_file(in_folder(training), training_text);
        write_file(in_folder(test), test_text);
    }
};

// OMP_NUM_THREADS is left out unless the test sets it: the program then chooses its team.
process::Result run(std::vector<std::string> arguments, std::vector<std::pair<std::string, std::string>> variables = {},
                    std::optional<std::string> input = std::nullopt, const std::string& working_directory = "") {
    // Starts the program and hands back its status and both streams. A status other than 0 is no
    // failure here, as many tests expect one; the caller has to check it.
    process::Options options = process::with_arguments(std::move(arguments));
    options.variables = std::move(variables);
    // A value inherited from the shell or the test runner would fix the team and silence the line
    // about the choice. A test that passes the variable in `variables` has it both unset and set,
    // and relies on the set value being the one the program sees.
    options.unset = {"OMP_NUM_THREADS"};
    options.input = std::move(input);
    options.working_directory = working_directory;
    return process::run(program, options);
}

// The value after "accuracy: " in evaluate's first line.
double evaluated_accuracy(const std::string& report) {
    // Reads the number by position: std::stod stops at the first character that cannot belong to
    // it, so "accuracy: 0.967 (29 of 30 rows)" gives 0.967. The check is an EXPECT because ASSERT
    // returns without a value and is allowed in void functions only. A report of another form
    // fails here and may then make substr or stod throw, which GoogleTest reports as a failure
    // too.
    const std::string prefix = "accuracy: ";
    EXPECT_THAT(report, StartsWith(prefix));
    return std::stod(report.substr(prefix.size()));
}

// Two paths to a score are checked for each table: a split made by the test, fitted and evaluated
// by two runs that share only the model file, and the program's own held-out part, read from fit's
// summary.
TEST_F(Cli, FitThenEvaluateReachesTheAccuracyOfTheUsualTools) {
    for (const std::string table : {"iris", "wine"}) {
        SCOPED_TRACE(table);
        split_table(table + ".csv", table + "-train.csv", table + "-test.csv");
        const std::string model = in_folder(table + ".json");
        // The test part is already set aside in its own table, so a fraction of 0 lets the fit
        // train on all rows it is given. The fixed seed makes the accuracy below the same at each
        // run.
        const process::Result fit = run({"fit", in_folder(table + "-train.csv"), "--model", model, "--seed", "1",
                                         "--validation-fraction", "0"});
        ASSERT_EQ(fit.exit_status, 0) << fit.err;
        EXPECT_THAT(fit.out, StartsWith("seed: 1\nepoch: 0, loss: "));
        EXPECT_THAT(fit.out, HasSubstr("model written to " + model + " (seed 1)\n"));
        const process::Result evaluate = run({"evaluate", "--model", model, in_folder(table + "-test.csv")});
        ASSERT_EQ(evaluate.exit_status, 0) << evaluate.err;
        // On iris's 30 test rows 0.93 means at most two mistakes: 28 right is 0.933, 27 is 0.900.
        // Wine has 178 rows and so 36 test rows, where 34 right is 0.944 and 33 is 0.917.
        EXPECT_GE(evaluated_accuracy(evaluate.out), 0.93) << evaluate.out;
        EXPECT_THAT(evaluate.out, HasSubstr("confusion matrix (rows: true class, columns: predicted class)\n"));

        // The part that fit holds out by itself (a fifth of each class) is scored as well.
        const process::Result held_out = run({"fit", data_dir + "/" + table + ".csv", "--model", model, "--seed", "1"});
        ASSERT_EQ(held_out.exit_status, 0) << held_out.err;
        const std::size_t at = held_out.out.find("validation accuracy: ");
        ASSERT_NE(at, std::string::npos) << held_out.out;
        // 21 is the length of "validation accuracy: ", so the number starts right after the label;
        // changing the label in the search above means changing this count as well.
        EXPECT_GE(std::stod(held_out.out.substr(at + 21)), 0.93) << held_out.out;
    }
}

// No seed is given to the first fit, so the program draws one itself; printing it is what makes
// such a run repeatable.
TEST_F(Cli, TheHeldOutPartIsScoredAndTheSeedIsAlwaysPrinted) {
    const process::Result fit = run({"fit", data_dir + "/iris.csv", "--model", in_folder("iris.json")});
    ASSERT_EQ(fit.exit_status, 0) << fit.err;
    EXPECT_THAT(fit.out, StartsWith("seed: "));
    EXPECT_THAT(fit.out, HasSubstr(", val_acc: "));
    EXPECT_THAT(fit.out, HasSubstr(", validation accuracy: "));
    // 4-64-3 are iris's four features, the default hidden layer of 64 and its three classes; 30 is
    // a fifth of the 150 rows and 1000 the default number of epochs. A change of a default shows
    // up here.
    EXPECT_THAT(fit.out, HasSubstr("trained 4-64-3 on 150 rows (30 held out) for 1000 epochs"));
    // With a row of each class nothing can be held out, and the summary says so.
    write_file(in_folder("two.csv"), "a,b,label\n1,2,x\n3,4,y\n");
    // Each class has a single row, so holding one out would leave the class untrained; the fit has
    // to go on without a held-out part instead of failing.
    const process::Result two = run({"fit", in_folder("two.csv"), "--model", in_folder("two.json"), "--epochs", "2"});
    ASSERT_EQ(two.exit_status, 0) << two.err;
    EXPECT_THAT(two.out, HasSubstr("trained 2-64-2 on 2 rows (none held out: too few rows) for 2 epochs"));
    EXPECT_THAT(two.out, Not(HasSubstr("val_acc")));
    // The printed seed repeats the run, byte for byte.
    const std::string seed = fit.out.substr(6, fit.out.find('\n') - 6);
    const process::Result again = run({"fit", data_dir + "/iris.csv", "--model", in_folder("again.json"), "--seed", seed});
    ASSERT_EQ(again.exit_status, 0) << again.err;
    // Two files of different names, written at different times, have to be equal byte for byte, so
    // a model file may hold neither its own name nor the time of the fit.
    EXPECT_EQ(read_file(in_folder("again.json")), read_file(in_folder("iris.json")));
}

TEST_F(Cli, TheModelFileDependsOnTheSeedAloneNotOnTheTeam) {
    // The list ends with --model without a value, because fit_to appends the file name as the next
    // argument; an option added here has to go before it. With mini-batches of 32 the 60 epochs
    // make hundreds of steps, enough for Team_Chooser to try several teams: it takes one untimed
    // step and then five for each team.
    const std::vector<std::string> fit = {"fit", data_dir + "/wine.csv", "--seed", "5", "--hidden", "16,8",
                                          "--epochs", "60", "--batch-size", "32", "--model"};
    // Fits once more with the same settings, adds `extra` after the file name, and returns the
    // text of the model file. The status is checked with EXPECT since the lambda returns a value.
    const auto fit_to = [&](const std::string& name, std::vector<std::string> extra,
                            std::vector<std::pair<std::string, std::string>> variables) {
        std::vector<std::string> arguments = fit;
        arguments.push_back(in_folder(name));
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const process::Result result = run(arguments, variables);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return read_file(in_folder(name));
    };
    const std::string one = fit_to("one.json", {}, {{"OMP_NUM_THREADS", "1"}});
    EXPECT_EQ(fit_to("four.json", {}, {{"OMP_NUM_THREADS", "4"}}), one);
    EXPECT_EQ(fit_to("option.json", {"--threads", "3"}, {}), one);
    // Neither the option nor the variable is given here, so the team changes while the fit is
    // running, from trial to trial. This is the case that would show a result depending on the
    // number of threads at some steps only.
    EXPECT_EQ(fit_to("chosen.json", {}, {}), one);
    // The control for the comparisons above: another seed has to change the file.
    EXPECT_NE(fit_to("other.json", {"--seed", "6"}, {}), one);
}

// A table of two features and two targets of known functions: 200 rows to train on, 100 fresh.
void write_regression_tables(const std::string& training, const std::string& fresh) {
    // Both tables come from one engine with a fixed seed, so the rows are the same at each run of
    // a given standard library, and the fresh rows continue the sequence instead of repeating the
    // training rows.
    std::mt19937 engine(17);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    for (const auto& [path, rows] : {std::pair<std::string, int>{training, 200}, {fresh, 100}}) {
        std::string text = "u,v,sum,wave\n";
        for (int r = 0; r < rows; ++r) {
            // Two declarators in one statement are evaluated in order, so u is drawn before v.
            const float u = coordinate(engine), v = coordinate(engine);
            // The targets lie on unlike scales: sum = u + 2v stays within -3 and 3, wave = 50 + 10
            // sin(3u) within 40 and 60. For u = 0.5 and v = -0.25 the row has sum 0 and wave about
            // 59.97. Without scaling of the targets the larger one would dominate a shared loss.
            text += std::to_string(u) + "," + std::to_string(v) + "," + std::to_string(u + 2 * v) + "," +
                    std::to_string(50 + 10 * std::sin(3 * u)) + "\n";
        }
        write_file(path, text);
    }
}

// A regression of two targets learns them, its file depends on the seed alone, evaluate gives
// each target's errors, and predict writes one column per target in digits that read back to
// the loaded model's bits.
TEST_F(Cli, ARegressionFitsItsTargetsAndPredictsTheirBits) {
    write_regression_tables(in_folder("train.csv"), in_folder("fresh.csv"));
    const std::vector<std::string> fit = {"fit", in_folder("train.csv"), "--task", "regression", "--target", "sum,wave",
                                          "--seed", "3", "--epochs", "400", "--learning-rate", "0.01", "--model"};
    // Returns the printed report and the model file's text. Only the texts of the files are
    // compared between teams, since the report holds the duration of the fit.
    const auto fit_to = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> variables) {
        std::vector<std::string> arguments = fit;
        arguments.push_back(in_folder(name));
        const process::Result result = run(arguments, variables);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return std::make_pair(result.out, read_file(in_folder(name)));
    };
    const auto [report, one] = fit_to("one.json", {{"OMP_NUM_THREADS", "1"}});
    // The first 2 counts u and v alone: both targets, sum and wave, have left the features, and
    // the last 2 is one output for each of them. 40 is the held-out fifth of 200 rows.
    EXPECT_THAT(report, HasSubstr("trained 2-64-2 on 200 rows (40 held out) for 400 epochs"));
    EXPECT_THAT(report, HasSubstr("final training r2: "));
    // A team of 3 splits the rows into uneven parts, which a team of 4 or 2 may not do, so both
    // are compared with the file of one thread.
    for (const char* threads : {"3", "4"}) EXPECT_EQ(fit_to(std::string("team") + threads + ".json", {{"OMP_NUM_THREADS", threads}}).second, one);

    const process::Result evaluated = run({"evaluate", "--model", in_folder("one.json"), in_folder("fresh.csv")});
    ASSERT_EQ(evaluated.exit_status, 0) << evaluated.err;
    const std::vector<std::string> lines = process::lines(evaluated.out);
    // The row count, a line not checked here, the heading and one line for each target. ASSERT is
    // needed because the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u) << evaluated.out;
    EXPECT_EQ(lines[0], "rows: 100");
    EXPECT_EQ(lines[2], "target         R^2         MAE        RMSE");
    for (const std::size_t t : {3u, 4u}) {
        std::istringstream row(lines[t]);
        std::string name;
        double r2 = 0;
        row >> name >> r2;
        EXPECT_GT(r2, 0.95) << lines[t];
    }

    // inspect tells the task and the targets (the summary itself is tested beside export).
    const process::Result inspected = run({"inspect", in_folder("one.json")});
    EXPECT_EQ(inspected.exit_status, 0) << inspected.err;
    EXPECT_THAT(inspected.out, HasSubstr("\ntask: regression\n"));

    // The features and the first target (which predict ignores) of the fresh rows.
    std::istringstream fresh(read_file(in_folder("fresh.csv")));
    // Cutting each line at its last comma drops the wave column, from the header too:
    // "u,v,sum,wave" becomes "u,v,sum". The first target stays in, which shows that predict
    // accepts and ignores it.
    std::string line, features_text;
    while (std::getline(fresh, line)) features_text += line.substr(0, line.rfind(',')) + "\n";
    write_file(in_folder("features.csv"), features_text);
    const process::Result predicted = run({"predict", "--model", in_folder("one.json"), in_folder("features.csv")});
    ASSERT_EQ(predicted.exit_status, 0) << predicted.err;
    // A table of the training table's kind, every target column in it, is scored alike.
    const process::Result with_targets = run({"predict", "--model", in_folder("one.json"), in_folder("fresh.csv")});
    EXPECT_EQ(with_targets.exit_status, 0) << with_targets.err;
    EXPECT_EQ(with_targets.out, predicted.out);
    // The expected numbers come from the library in this process, from the same model file and the
    // same table, and so do not pass through the program's printing. What is compared below is
    // therefore the text that predict wrote.
    const model::Trained_Model loaded = io::load_model_file(in_folder("one.json"));
    const io::Prediction_Table table =
        io::read_prediction_table(in_folder("features.csv"), loaded.feature_names, "sum", false, io::Csv_Options{});
    const utils::Matrix<float> expected = loaded.regressor.predict(table.features);
    const std::vector<std::string> rows = process::lines(predicted.out);
    // A header and 100 rows; ASSERT because rows[r + 1] is read for each row of the matrix.
    ASSERT_EQ(rows.size(), 101u);
    EXPECT_EQ(rows[0], "sum,wave");
    for (std::size_t r = 0; r < expected.rows(); ++r) {
        const std::string& text = rows[r + 1];
        const std::size_t comma = text.find(',');
        float first = 0, second = 0;
        // std::from_chars takes an explicit end, so each field is parsed in place without being
        // cut out, and it ignores the locale. It reads to the nearest float, which is what makes a
        // short decimal form enough to give the bits back.
        std::from_chars(text.data(), text.data() + comma, first);
        std::from_chars(text.data() + comma + 1, text.data() + text.size(), second);
        // Comparing bytes is stricter than ==, which takes 0 and -0 for equal.
        EXPECT_EQ(std::memcmp(&first, &expected(r, 0), sizeof first), 0) << text;
        EXPECT_EQ(std::memcmp(&second, &expected(r, 1), sizeof second), 0) << text;
    }
}

// Without --threads or OMP_NUM_THREADS, fit says which team it chose by timing its steps;
// predict and evaluate time their chunks of rows and say it with -v only (by default their
// standard error is empty). A team the user sets is not chosen, nor told.
TEST_F(Cli, TheTeamIsChosenByTimingUnlessTheUserSetsIt) {
    const std::string iris = data_dir + "/iris.csv", model = in_folder("m.json");
    // The model for the predict and evaluate rows below. Its quality does not matter, so 50 epochs
    // do.
    ASSERT_EQ(run({"fit", iris, "--model", model, "--epochs", "50", "-q"}).exit_status, 0);
    const std::vector<std::pair<std::string, std::string>> two = {{"OMP_NUM_THREADS", "2"}};
    // A regular expression tied to both ends of the text: one line, with nothing before or after
    // it on standard error. The team's size is left open, as it depends on the machine.
    const std::string fit_line = "^spiralnet: team of [0-9]+ threads?, chosen by timing the first steps\n$";
    // The brackets are escaped because this is a regular expression as well. Iris's 150 rows give
    // too few chunks for a single measurement, so the program stays at one thread, and this line
    // is the same on any machine.
    const std::string chunks_line = "spiralnet: team of 1 thread \\(too few chunks to measure\\), chosen by timing "
                                    "the first chunks\n";
    // One row for each command: its arguments, its environment and what standard error has to look
    // like. Matcher as the type lets rows demand an empty text, a pattern or the absence of a
    // phrase.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> variables;
        Matcher<const std::string&> err;
    } cases[] = {
        {{"fit", iris, "--model", in_folder("f.json"), "--epochs", "50"}, {}, ContainsRegex(fit_line)},
        {{"fit", iris, "--model", in_folder("f.json"), "--epochs", "50"}, two, IsEmpty()},
        {{"fit", iris, "--model", in_folder("f.json"), "--epochs", "50", "--threads", "2"}, {}, IsEmpty()},
        {{"predict", "--model", model, iris}, {}, IsEmpty()},
        {{"predict", "--model", model, iris, "-v"}, {}, ContainsRegex("\n" + chunks_line)},
        {{"predict", "--model", model, iris, "-v"}, two, Not(HasSubstr("team of"))},
        {{"predict", "--model", model, iris, "-v", "--threads", "2"}, {}, Not(HasSubstr("team of"))},
        {{"evaluate", "--model", model, iris}, {}, IsEmpty()},
        {{"evaluate", "--model", model, iris, "-v"}, {}, ContainsRegex("\n" + chunks_line)},
        {{"evaluate", "--model", model, iris, "-v", "--threads", "2"}, {}, Not(HasSubstr("team of"))},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += " " + argument;
        // `two` is the only environment used in the table, so the trace can name it in fixed
        // words; a row with other variables would need this text changed.
        SCOPED_TRACE("spiralnet" + shown + (c.variables.empty() ? "" : " with OMP_NUM_THREADS=2"));
        const process::Result result = run(c.arguments, c.variables);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_THAT(result.err, c.err);
    }
}

// A table of `rows` rows of `features` number columns and a class column of 0, 1 or 2 (which a
// regression may take as its target).
void write_wide_table(const std::string& path, std::size_t rows, std::size_t features) {
    // The seed is fixed, so both models and all teams work on the same table.
    std::mt19937 engine(23);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::string text;
    for (std::size_t f = 0; f < features; ++f) text += "f" + std::to_string(f + 1) + ",";
    text += "class\n";
    for (std::size_t r = 0; r < rows; ++r) {
        float first = 0.0f;
        for (std::size_t f = 0; f < features; ++f) {
            const float x = value(engine);
            // The class depends on the first feature alone; the other columns only add work to
            // each row.
            if (f == 0) first = x;
            text += std::to_string(x) + ",";
        }
        // The limits of -0.7 and 0.7 cut the range from -2 to 2 into shares of 32.5, 35 and 32.5
        // percent, so the three classes are about equally common; a first feature of 0.3 gives
        // class 1. The line end is a std::string because two character pointers cannot be added.
        text += (first < -0.7f ? "0" : first < 0.7f ? "1" : "2") + std::string("\n");
    }
    write_file(path, text);
}

// Predictions are the same bytes at one thread, at four and at the team chosen by timing, for
// a classifier and a regressor; so is evaluate's report. The chunks of rows of this table and
// network are long enough to be timed, and many enough that the chooser tries teams and
// predicts the rows after its trials on the team it chose.
TEST_F(Cli, PredictionsAreTheSameBytesForEveryTeam) {
    // Each model is fitted once, at one thread, and then used with three teams; only predict and
    // evaluate are under test, so one epoch of training is enough.
    const std::string table = in_folder("wide.csv");
    write_wide_table(table, 16000, 64);
    // `fit` and `predict` hold what the two models need beyond the shared arguments. The regressor
    // names the class column as its target, whose 0, 1 and 2 are then read as numbers.
    const struct {
        const char* name;
        std::vector<std::string> fit;
        std::vector<std::string> predict;
    } models[] = {
        {"classifier", {}, {"--probabilities"}},
        {"regressor", {"--task", "regression", "--target", "class"}, {}},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.name);
        const std::string model = in_folder(std::string(m.name) + ".json");
        std::vector<std::string> fit = {"fit", table, "--model", model, "--hidden", "1024", "--epochs", "1",
                                        "--batch-size", "500", "--seed", "2", "--threads", "1", "-q"};
        fit.insert(fit.end(), m.fit.begin(), m.fit.end());
        ASSERT_EQ(run(fit).exit_status, 0);
        // Filled by the first team in the list below, which is one thread; the results of the
        // other teams are compared with it. The order of that list therefore matters.
        std::optional<process::Result> one_predicted, one_evaluated;
        // The empty list stands for no --threads option. As run() unsets OMP_NUM_THREADS as well,
        // the program then chooses the team by timing.
        for (const std::vector<std::string>& team : {std::vector<std::string>{"--threads", "1"}, {"--threads", "4"}, {}}) {
            SCOPED_TRACE(team.empty() ? "chosen by timing" : "--threads " + team.back());
            std::vector<std::string> predict = {"predict", "--model", model, table};
            predict.insert(predict.end(), m.predict.begin(), m.predict.end());
            predict.insert(predict.end(), team.begin(), team.end());
            std::vector<std::string> evaluate = {"evaluate", "--model", model, table};
            evaluate.insert(evaluate.end(), team.begin(), team.end());
            const process::Result predicted = run(predict), evaluated = run(evaluate);
            ASSERT_EQ(predicted.exit_status, 0) << predicted.err;
            ASSERT_EQ(evaluated.exit_status, 0) << evaluated.err;
            // Has to hold for the chosen team too: without -v the choice is not reported.
            EXPECT_EQ(predicted.err, "");
            if (!one_predicted) {
                EXPECT_EQ(process::lines(predicted.out).size(), 16001u);
                one_predicted = predicted;
                one_evaluated = evaluated;
            }
            // A plain comparison in EXPECT_TRUE keeps a failure short; EXPECT_EQ would print two
            // texts of 16001 lines each.
            EXPECT_TRUE(predicted.out == one_predicted->out) << "the predictions differ";
            EXPECT_EQ(evaluated.out, one_evaluated->out);
        }
    }
}

// --threads takes fit's values and gives fit's messages: a whole number from 1 to 4096, else
// status 2 and one line, before the model or the table is read (neither exists).
TEST_F(Cli, TheThreadsOptionIsCheckedBeforeAnyWork) {
    // Neither file exists, so a command that opened one before checking the option would report a
    // missing file with status 1 instead of the message expected below.
    const std::string model = in_folder("missing.json"), table = in_folder("missing.csv");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"fit", table, "--model", model}, {"predict", "--model", model, table},
          {"evaluate", "--model", model, table}}) {
        // Both sides of the range are covered, 0 and 4097, and texts that a lenient parser would
        // accept in part or in another base: 1.5 as 1, 0x10 as 16.
        for (const std::string threads : {"0", "-1", "two", "1.5", "4097", "0x10", ""}) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--threads", threads});
            SCOPED_TRACE(command.front() + " --threads " + threads);
            const process::Result result = run(arguments);
            EXPECT_EQ(result.exit_status, 2);
            EXPECT_EQ(result.err, "spiralnet: --threads: needs a whole number from 1 to 4096, not '" + threads + "' (see --help)\n");
            EXPECT_EQ(result.out, "");
        }
    }
    // Checked once after all commands, fit among them: a refused fit has not even created its
    // model file.
    EXPECT_TRUE(folder_entries().empty());
}

// The probabilities that predict prints read back to the bits of the loaded model's.
TEST_F(Cli, PredictionsAreTheBitsOfTheLoadedModel) {
    const std::string model = in_folder("wine.json");
    ASSERT_EQ(run({"fit", data_dir + "/wine.csv", "--model", model, "--seed", "3", "--epochs", "100"}).exit_status, 0);
    const process::Result predicted = run({"predict", "--model", model, data_dir + "/wine.csv", "--probabilities"});
    ASSERT_EQ(predicted.exit_status, 0) << predicted.err;
    const std::vector<std::string> lines = process::lines(predicted.out);
    // The header and wine's 178 rows; the loop below indexes the lines by row.
    ASSERT_EQ(lines.size(), 179u);
    EXPECT_EQ(lines[0], "cultivar,p(1),p(2),p(3)");

    // The same file and table go through the library in this process, so the expected values are
    // floats that were never turned into text.
    const model::Trained_Model loaded = io::load_model_file(model);
    const io::Prediction_Table table = io::read_prediction_table(data_dir + "/wine.csv", loaded.feature_names,
                                                                 loaded.label_name, false, io::Csv_Options{});
    const utils::Matrix<float> probabilities = loaded.classifier.predict_proba(table.features);
    const utils::Vector<long> classes = loaded.classifier.predict(table.features);
    for (std::size_t r = 0; r < probabilities.rows(); ++r) {
        std::vector<std::string> fields;
        std::stringstream line(lines[r + 1]);
        // Splitting at each comma is enough here, since neither the labels 1, 2 and 3 nor the
        // numbers need quotes.
        for (std::string field; std::getline(line, field, ',');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 4u);
        // predict gives the index of a class; the printed field is the label text that the model
        // file holds at that index.
        EXPECT_EQ(fields[0], loaded.class_labels[static_cast<std::size_t>(classes[r])]);
        for (std::size_t c = 0; c < 3; ++c) {
            float value = 0.0f;
            std::from_chars(fields[c + 1].data(), fields[c + 1].data() + fields[c + 1].size(), value);
            // Equality of the bytes, not nearness: a digit too few in the printed probability
            // would show up here.
            EXPECT_EQ(std::memcmp(&value, &probabilities(r, c), sizeof value), 0) << "row " << r << " class " << c;
        }
    }
}

// Columns are matched by name: another order gives the same predictions, a label column is
// ignored, an unknown column is refused.
// The predictions of model files of older versions are the text the program that wrote them
// printed (tests/fixtures/README.md says how each was made); and the fit that made each, run
// again with today's defaults (no penalty, no early stopping), trains the same bits.
TEST_F(Cli, ModelFilesOfOlderVersionsPredictAsTheyDid) {
    // Two things are checked for each fixture: the stored model still predicts the stored text,
    // and a new fit with the recorded options predicts it as well.
    const std::string fixtures = SPIRALNET_FIXTURE_DIR;
    struct Fixture {
        // The stem of two files in the fixture folder: the model in <stem>.json and the expected
        // output in <stem>_predictions.csv. A new fixture needs both, and the options that made
        // it.
        const char* model;
        const char* data;
        bool probabilities;
        std::vector<std::string> fit_options;
    };
    const Fixture cases[] = {
        {"iris_version_1", "iris.csv", true, {"--seed", "2", "--hidden", "8", "--epochs", "60"}},
        {"wine_version_1", "wine.csv", true,
         {"--seed", "3", "--hidden", "8,4", "--epochs", "40", "--batch-size", "32", "--decay", "0.001"}},
        {"wine_regression_version_2", "wine.csv", false,
         {"--task", "regression", "--target", "alcohol,proline", "--seed", "5", "--hidden", "8", "--epochs", "40"}},
    };
    for (const Fixture& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string expected = read_file(fixtures + "/" + c.model + "_predictions.csv");
        // The predictions of one model file for this fixture's table. It is used for the stored
        // model and the refitted one, so both are compared with the same text.
        const auto predictions_of = [&](const std::string& model) {
            std::vector<std::string> line{"predict", "--model", model, data_dir + "/" + c.data};
            if (c.probabilities) line.push_back("--probabilities");
            const process::Result result = run(line);
            EXPECT_EQ(result.exit_status, 0) << result.err;
            return result.out;
        };
        EXPECT_EQ(predictions_of(fixtures + "/" + c.model + ".json"), expected);
        // The new fit is compared by its predictions, not by its file: today's program records
        // more in a model file than the versions that wrote the fixtures.
        std::vector<std::string> fit{"fit", data_dir + "/" + c.data, "--model", in_folder("refit.json"), "--quiet"};
        fit.insert(fit.end(), c.fit_options.begin(), c.fit_options.end());
        ASSERT_EQ(run(fit).exit_status, 0);
        EXPECT_EQ(predictions_of(in_folder("refit.json")), expected);
    }
}

// The fit's settings options are the rows of the settings table: each one is in --help, what
// it sets is what the model file records, and --decay is --learning-rate-decay.
TEST_F(Cli, TheSettingsOptionsAreTheTablesRows) {
    // Walks the table of settings instead of a list written here, so an option added to the table
    // and missing from the help fails without a change to this test.
    const process::Result help = run({"fit", "--help"});
    // The lambda is generic, so it also serves rows of different types.
    model::for_each_setting([&](const auto& row) {
        // Some settings have no option of their own and are marked by an empty text. They are
        // skipped, as an empty text is found in any help and would prove nothing.
        if (*row.option != '\0') {
            EXPECT_THAT(help.out, HasSubstr(row.option)) << row.name;
        }
    });
    const std::string iris = data_dir + "/iris.csv";
    const std::vector<std::string> fit{"fit", iris, "--seed", "4", "--epochs", "30", "--batch-size", "32", "--quiet"};
    // Appends the options after the shared ones and returns the model file's text, so that two
    // spellings of one option can be compared by their files.
    const auto fit_to = [&](const std::string& name, std::vector<std::string> options) {
        std::vector<std::string> line = fit;
        line.insert(line.end(), {"--model", in_folder(name)});
        line.insert(line.end(), options.begin(), options.end());
        const process::Result result = run(line);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return read_file(in_folder(name));
    };
    // Two names for one setting have to give equal files; a difference would mean that one of them
    // was dropped or read otherwise.
    EXPECT_EQ(fit_to("old.json", {"--decay", "0.002"}), fit_to("new.json", {"--learning-rate-decay", "0.002"}));
    // Sets values that differ from the defaults seen elsewhere in these tests, such as 64 hidden
    // units and 10 epochs without improvement, so an option that was parsed and then lost would
    // show in the checks below.
    fit_to("all.json", {"--hidden", "5,3", "--learning-rate", "0.01", "--learning-rate-decay", "0.002",
                        "--validation-fraction", "0.97", "--no-standardize", "--alpha", "0.25", "--early-stopping",
                        "--n-iter-no-change", "3", "--tol", "0.01"});
    // A penalised fit's lines say which loss they show.
    const process::Result penalised =
        run({"fit", iris, "--model", in_folder("alpha.json"), "--seed", "4", "--epochs", "2", "--alpha", "0.25"});
    EXPECT_THAT(penalised.out, HasSubstr("epoch: 0, loss (with L2 penalty): "));
    EXPECT_THAT(run({"fit", iris, "--model", in_folder("plain.json"), "--seed", "4", "--epochs", "2"}).out,
                HasSubstr("epoch: 0, loss: "));
    const model::Trained_Model trained = io::load_model_file(in_folder("all.json"));
    // A reference into `trained`, which has to outlive it.
    const model::Training_Settings& s = trained.settings();
    EXPECT_EQ(s.hidden, (std::vector<std::size_t>{5, 3}));
    EXPECT_EQ(s.epochs, 30u);
    // The rates and alpha are compared as floats, the fraction and tol as doubles: 0.01f and 0.01
    // are different numbers, so the suffix of each literal has to follow the type of its field.
    EXPECT_EQ(s.learning_rate, 0.01f);
    EXPECT_EQ(s.learning_rate_decay, 0.002f);
    EXPECT_EQ(s.batch_size, 32u);
    EXPECT_EQ(s.validation_fraction, 0.97);  // the library's range, [0, 1), is the command line's
    EXPECT_FALSE(s.standardize);
    EXPECT_EQ(s.alpha, 0.25f);
    EXPECT_TRUE(s.early_stopping);
    EXPECT_EQ(s.n_iter_no_change, 3u);
    EXPECT_EQ(s.tol, 0.01);
}

TEST_F(Cli, PredictMatchesColumnsByName) {
    const std::string model = in_folder("iris.json");
    ASSERT_EQ(run({"fit", data_dir + "/iris.csv", "--model", model, "--seed", "2", "--epochs", "50"}).exit_status, 0);
    const std::string reordered = in_folder("reordered.csv");
    // The two flowers of this table are those of original.csv with the columns in another order
    // and no label column.
    write_file(reordered, "petal_width,sepal_length,petal_length,sepal_width\n0.2,5.1,1.4,3.5\n2.3,6.7,5.2,3.0\n");
    const std::string original = in_folder("original.csv");
    // The labels x and y are no classes of the model. They do no harm, since predict ignores the
    // label column.
    write_file(original, "sepal_length,sepal_width,petal_length,petal_width,species\n5.1,3.5,1.4,0.2,x\n6.7,3.0,5.2,2.3,y\n");
    const process::Result a = run({"predict", "--model", model, reordered, "--probabilities"});
    const process::Result b = run({"predict", "--model", model, original, "--probabilities"});
    ASSERT_EQ(a.exit_status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    const std::string unlabelled = in_folder("unlabelled.csv");
    // An empty label, as in a table still to be labelled, has to be accepted as well; the features
    // are held to be numbers, the label column is not.
    write_file(unlabelled, "sepal_length,sepal_width,petal_length,petal_width,species\n5.1,3.5,1.4,0.2,\n6.7,3.0,5.2,2.3,\n");
    const process::Result c = run({"predict", "--model", model, unlabelled, "--probabilities"});
    ASSERT_EQ(c.exit_status, 0) << c.err;
    EXPECT_EQ(c.out, a.out);
    EXPECT_THAT(a.out, StartsWith("species,p(setosa),p(versicolor),p(virginica)\nsetosa,"));

    // The extra column is neither a feature nor the label column, so it cannot be told from a
    // mistake, and the table is refused by the name of that column.
    write_file(in_folder("extra.csv"), "sepal_length,sepal_width,petal_length,petal_width,colour\n5.1,3.5,1.4,0.2,red\n");
    const process::Result extra = run({"predict", "--model", model, in_folder("extra.csv")});
    EXPECT_EQ(extra.exit_status, 1);
    EXPECT_THAT(extra.err, StartsWith("spiralnet: "));
    EXPECT_THAT(extra.err, HasSubstr("colour"));
    EXPECT_EQ(std::count(extra.err.begin(), extra.err.end(), '\n'), 1);
    EXPECT_EQ(extra.out, "");
}

TEST_F(Cli, SpiralWritesTheDataSetOfTheTrainingProgram) {
    const process::Result spiral = run({"spiral", "--points", "5", "--classes", "2", "--seed", "7"});
    ASSERT_EQ(spiral.exit_status, 0) << spiral.err;
    const std::vector<std::string> lines = process::lines(spiral.out);
    // A header, then 5 points for each of 2 classes.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "x,y,class");
    // Seeding this process's generator with the number given to --seed makes the library draw the
    // same points here. It has to come right before the data are created, as any other draw would
    // shift the sequence.
    utils::rng().seed(7);
    utils::Matrix<float> X;
    utils::Matrix<long> y;
    neural_networks::create_spital_data(5, 2, X, y);
    write_file(in_folder("spiral.csv"), spiral.out);
    const io::Training_Table table = io::read_training_table(in_folder("spiral.csv"), "class", io::Csv_Options{});
    // The points went through decimal text and back, so equal bytes show that the program printed
    // enough digits. The length is taken from X, the expected side.
    EXPECT_EQ(std::memcmp(table.features.data.data(), X.data.data(), X.data.size() * sizeof(float)), 0);
    // The training table keeps labels as text, in the order of the rows: first the 5 points of
    // class 0, then those of class 1.
    EXPECT_EQ(table.labels, (std::vector<std::string>{"0", "0", "0", "0", "0", "1", "1", "1", "1", "1"}));
    // The table trains like any other, and its picture has the regions of two features.
    const process::Result fit = run({"fit", in_folder("spiral.csv"), "--model", in_folder("s.json"), "--epochs", "5",
                                     "--picture", in_folder("s.svg")});
    EXPECT_EQ(fit.exit_status, 0) << fit.err;
    const std::string picture = read_file(in_folder("s.svg"));
    EXPECT_THAT(picture, StartsWith("<?xml"));
    // 2-64-2 here: two coordinates, the default hidden layer and two classes. The title is
    // followed by a seed that was not fixed, so the match stops before it.
    EXPECT_THAT(picture, HasSubstr("<title>What the 2-64-2 network learned from spiral.csv (seed "));
    EXPECT_THAT(picture, HasSubstr("<g id=\"regions\""));
    EXPECT_THAT(picture, HasSubstr("Training loss and accuracy, epochs 0 to 4</text>"));
}

// Every length of a run gets its picture: the epoch axis of a few epochs once stepped by 0.
TEST_F(Cli, APictureIsDrawnForEveryNumberOfEpochs) {
    write_file(in_folder("spiral.csv"), run({"spiral", "--points", "20", "--seed", "3"}).out);
    for (int epochs = 1; epochs <= 12; ++epochs) {
        SCOPED_TRACE(std::to_string(epochs) + " epochs");
        // One table of two features, whose picture has decision regions, and one of four, whose
        // picture has curves alone, so both layouts are drawn for each number of epochs.
        for (const std::string& table : {in_folder("spiral.csv"), data_dir + "/iris.csv"}) {
            const process::Result fit = run({"fit", table, "--model", in_folder("m.json"), "--seed", "1", "--epochs",
                                             std::to_string(epochs), "--picture", in_folder("p.svg"), "--threads", "1"});
            ASSERT_EQ(fit.exit_status, 0) << fit.err;
            // Epochs count from 0, so a fit of 12 ends at 11 and a fit of one epoch has an axis
            // from 0 to 0, the narrowest case.
            EXPECT_THAT(read_file(in_folder("p.svg")),
                        HasSubstr("Training loss and accuracy, epochs 0 to " + std::to_string(epochs - 1) + "</text>"));
        }
    }
}

// The replay page of a fit is one self-contained file, written beside the model; the browser
// tests (tools/plot/browser_tests) check what it shows.
TEST_F(Cli, FitWritesTheReplayPageAndTheSameReportAsWithout) {
    const std::vector<std::string> fit{"fit", data_dir + "/iris.csv", "--model", in_folder("r.json"), "--epochs", "20",
                                       "--seed", "4", "--threads", "1"};
    // The reference run without the page. Its model is read before the second run, which writes to
    // the same file.
    const process::Result without = run(fit);
    ASSERT_EQ(without.exit_status, 0) << without.err;
    const std::string model = read_file(in_folder("r.json"));
    std::vector<std::string> with = fit;
    with.insert(with.end(), {"--replay", in_folder("r.html")});
    const process::Result result = run(with);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The timing in the summary line differs from run to run.
    const auto without_time = [](const std::string& out) {
        const std::size_t at = out.find(" epochs in ");
        return out.substr(0, at) + out.substr(out.find(" s\n", at));
    };
    EXPECT_EQ(without_time(result.out), without_time(without.out));
    // Recording the replay must not change the training: the model written beside the page equals
    // the one of the plain fit.
    EXPECT_EQ(read_file(in_folder("r.json")), model);
    const std::string page = read_file(in_folder("r.html"));
    EXPECT_THAT(page, StartsWith("<!DOCTYPE html>"));
    EXPECT_THAT(page, HasSubstr("<title>The 4-64-3 network learning iris.csv (seed 4)</title>"));
    EXPECT_THAT(page, HasSubstr("\"map\":false"));
}

TEST_F(Cli, APictureOfOtherThanTwoFeaturesHasCurvesAlone) {
    // Iris has four features and so no plane to draw regions in; the picture has to say so in
    // words instead of leaving a gap.
    ASSERT_EQ(run({"fit", data_dir + "/iris.csv", "--model", in_folder("i.json"), "--epochs", "20", "--picture",
                   in_folder("i.svg")}).exit_status, 0);
    const std::string picture = read_file(in_folder("i.svg"));
    EXPECT_THAT(picture, HasSubstr("<path id=\"loss-curve\""));
    EXPECT_THAT(picture, Not(HasSubstr("<g id=\"regions\"")));
    EXPECT_THAT(picture, HasSubstr("Decision regions are drawn for tables of two features."));
}

// A regression's picture: the loss curve, and the fitted curve over the points for one feature
// and one target only.
TEST_F(Cli, ARegressionsPictureHasItsFittedCurveForOneFeatureAndOneTarget) {
    write_regression_tables(in_folder("train.csv"), in_folder("fresh.csv"));
    // Neither choice is a case of one feature and one target: "wave" alone leaves u, v and sum as
    // three features, and "sum,wave" leaves two features but has two targets.
    for (const std::string targets : {"wave", "sum,wave"}) {
        std::vector<std::string> arguments = {"fit", in_folder("train.csv"), "--task", "regression", "--epochs", "20",
                                              "--model", in_folder("r.json"), "--picture", in_folder("r.svg"),
                                              "--target", targets};
        ASSERT_EQ(run(arguments).exit_status, 0);
        const std::string picture = read_file(in_folder("r.svg"));
        EXPECT_THAT(picture, HasSubstr("<path id=\"loss-curve\""));
        EXPECT_THAT(picture, Not(HasSubstr("<path id=\"fitted-curve\"")));
        EXPECT_THAT(picture, HasSubstr("The fitted curve is drawn for one feature and one target."));
    }
    // No --target is given, so y, the last column, is the target and x the single feature, which
    // is the one case with a fitted curve.
    write_file(in_folder("one.csv"), "x,y\n0,1\n1,3\n2,5\n3,7.5\n4,9\n");
    ASSERT_EQ(run({"fit", in_folder("one.csv"), "--task", "regression", "--epochs", "3", "--model", in_folder("o.json"),
                   "--picture", in_folder("o.svg")}).exit_status, 0);
    const std::string picture = read_file(in_folder("o.svg"));
    EXPECT_THAT(picture, HasSubstr("<path id=\"fitted-curve\""));
    EXPECT_THAT(picture, HasSubstr("The fitted curve over the 5 rows of the table"));
}

// Mistakes on the command line: status 2 and one line, before any file is read or written.
TEST_F(Cli, UsageMistakesEndWithStatusTwoBeforeAnyWork) {
    const std::string model = in_folder("m.json");
    const std::string iris = data_dir + "/iris.csv";
    const std::string missing = in_folder("missing.csv");
    // Rows with `missing` show the order of the checks: had the table been opened first, the run
    // would end with status 1 and name the table. The rows also sit at the edges of ranges: the
    // seed 4294967296 is one above the largest 32-bit number, and 100000001 epochs one above the
    // limit. Names that differ in spelling only, such as ./sub/../m.json and m.json, count as one
    // file although sub does not exist.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"train"},
        {"fit", iris},
        {"fit", "--model", model},
        {"fit", iris, "--model", model, "--epochs", "0"},
        {"fit", iris, "--model", model, "--epochs", "ten"},
        {"fit", iris, "--model", model, "--hidden", "64,0"},
        {"fit", iris, "--model", model, "--hidden", "64,,8"},
        {"fit", iris, "--model", model, "--seed", "-1"},
        {"fit", iris, "--model", model, "--seed", "4294967296"},
        {"fit", iris, "--model", model, "--validation-fraction", "1"},
        {"fit", iris, "--model", model, "--learning-rate", "-0.1"},
        // Options and output names are checked before the table is read: it does not exist.
        {"fit", missing, "--model", model, "--learning-rate", "nan"},
        {"fit", missing, "--model", model, "--learning-rate", "inf"},
        {"fit", missing, "--model", model, "--learning-rate", "-1e-9"},
        {"fit", missing, "--model", model, "--decay", "nan"},
        {"fit", missing, "--model", model, "--decay", "-1"},
        {"fit", missing, "--model", model, "--learning-rate-decay", "inf"},
        {"fit", missing, "--model", model, "--alpha", "-0.5"},
        {"fit", missing, "--model", model, "--tol", "nan"},
        {"fit", missing, "--model", model, "--n-iter-no-change", "0"},
        {"fit", missing, "--model", model, "--epochs", "100000001"},
        {"fit", missing, "--model", model, "--early-stopping", "yes"},
        {"fit", missing, "--model", model, "--validation-fraction", "nan"},
        {"fit", missing, "--model", model, "--picture", model},
        {"fit", missing, "--model", model, "--picture", in_folder("./sub/../m.json")},
        {"fit", missing, "--model", in_folder("out/")},
        {"fit", missing, "--model", in_folder("..")},
        {"fit", missing, "--model", ""},
        {"fit", missing, "--model", model, "--picture", ""},
        // An empty name would read as the option not given.
        {"fit", missing, "--model", model, "--label", ""},
        {"fit", missing, "--model", model, "--weights", ""},
        {"fit", missing, "--model", model, "--validation", ""},
        {"fit", missing, "--resume", ""},
        {"evaluate", "--model", model, missing, "--label", ""},
        {"fit", missing, "--model", model, "--replay", in_folder("./m.json")},
        {"fit", missing, "--model", model, "--replay", in_folder("out/")},
        {"predict", "--model", model, missing, "--output", model},
        {"predict", "--model", model, missing, "--output", missing},
        {"predict", "--model", model, missing, "--output", in_folder("out/")},
        {"fit", iris, "--model", model, "--batch-size", "0"},
        {"fit", iris, "--model", model, "--threads", "0"},
        {"fit", iris, "--model", model, "--report-every", "0"},
        {"fit", iris, "--model", model, "--colour"},
        {"fit", iris, "--model", model, "--task", "clustering"},
        {"fit", iris, "--model", model, "--target", "species"},
        {"fit", iris, "--model", model, "--task", "regression", "--label", "species"},
        {"fit", iris, "--model", model, "--task", "regression", "--target", "a,,b"},
        {"fit", iris, "--model", model, "--task", "regression", "--target", "a,a"},
        {"fit", iris, "--model", model, "--replay", model},
        {"fit", iris, "--model", model, "--picture", "p.svg", "--replay", "./p.svg"},
        {"fit", iris, "--model", model, "--task", "regression", "--replay", "r.html"},
        {"predict", iris},
        {"evaluate", "--model", model},
        {"spiral", "--points", "0"},
        {"spiral", "extra"},
    };
    for (const auto& arguments : cases) {
        std::string shown;
        for (const auto& argument : arguments) shown += " " + argument;
        SCOPED_TRACE("spiralnet" + shown);
        const process::Result result = run(arguments);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_THAT(result.err, StartsWith("spiralnet: "));
        EXPECT_THAT(result.err, HasSubstr("(see --help)"));
        // One line end in all of standard error means one line, without a usage text after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
        // Checked after each row, so a file made by one command is not blamed on a later one.
        EXPECT_TRUE(folder_entries().empty());
    }
    // Help is an answer, not a mistake: it goes to standard output with status 0.
    const process::Result help = run({"fit", "--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_THAT(help.out, HasSubstr("--validation-fraction"));
}

// The value after `key` in a report, or NaN when it has none.
double value_after(const std::string& report, const std::string& key) {
    // Takes the first occurrence of the key. NaN is the answer for a missing one because any
    // comparison with it is false, so a check with EXPECT_GE or EXPECT_NEAR fails instead of
    // passing on a made-up number.
    const std::size_t at = report.find(key);
    return at == std::string::npos ? std::nan("") : std::stod(report.substr(at + key.size()));
}

// Early stopping on the shipped iris table at rate 0.03, where 1000 epochs over-fit (training
// loss near 1e-4): the epoch it keeps scores at least as well on the held-out rows as the last
// epoch of the whole fit does on the same rows (the split is the seed's first draw), for seeds
// 1 to 5; the report and the model file name that epoch and why the fit stopped.
TEST_F(Cli, EarlyStoppingKeepsAnEpochNoWorseThanTheLast) {
    // Several seeds, because a single split could favour the kept epoch by chance.
    for (const std::string seed : {"1", "2", "3", "4", "5"}) {
        SCOPED_TRACE("seed " + seed);
        const std::vector<std::string> fit{"fit", data_dir + "/iris.csv", "--learning-rate", "0.03", "--seed", seed,
                                           "--threads", "1", "--validation-fraction", "0.1"};
        // Both fits start from the same arguments, seed and fraction included, so they hold out
        // the same rows and their two accuracies can be compared.
        std::vector<std::string> stopping = fit, whole = fit;
        stopping.insert(stopping.end(), {"--model", in_folder("stopped.json"), "--early-stopping"});
        whole.insert(whole.end(), {"--model", in_folder("whole.json")});
        const process::Result stopped = run(stopping);
        const process::Result all = run(whole);
        ASSERT_EQ(stopped.exit_status, 0) << stopped.err;
        ASSERT_EQ(all.exit_status, 0) << all.err;
        EXPECT_GE(value_after(stopped.out, "validation accuracy: "), value_after(all.out, "validation accuracy: "))
            << stopped.out << all.out;

        const json file = json::parse(read_file(in_folder("stopped.json")));
        const json& training = file["training"];
        const auto best = training["best_epoch"].get<unsigned long>();
        // Epochs are numbered from 0, so the last one is the number of epochs run less one; the
        // checks below use this number in the report and last + 1 for lengths.
        const auto last = training["epochs_run"].get<unsigned long>() - 1;
        EXPECT_EQ(training["stopped"], "no improvement for 10 epochs");
        EXPECT_GE(last, 10u);  // ten epochs without a fall of more than tol, in which a smaller fall may still be kept
        EXPECT_LE(best, last);
        EXPECT_THAT(stopped.out, HasSubstr("trained 4-64-3 on 150 rows (15 held out) for " + std::to_string(last + 1) +
                                           " of 1000 epochs in "));
        // The report and the file are written from the same course of training, so the numbers
        // parsed from the file have to appear in the text.
        EXPECT_THAT(stopped.out, HasSubstr("\nstopped after epoch " + std::to_string(last) +
                                           ": no improvement for 10 epochs\nbest epoch: " + std::to_string(best) +
                                           ", val_loss: "));
        // The last epoch's line is printed, whatever --report-every says, and every line has the held-out loss.
        EXPECT_THAT(stopped.out, HasSubstr("\nepoch: " + std::to_string(last) + ", loss: "));
        // A line in which lr follows acc directly would be one without the held-out loss between
        // them; no such line may be there.
        EXPECT_THAT(stopped.out, Not(ContainsRegex("epoch: [0-9]+, loss: [^\n]*, acc: [0-9.e-]+, lr")));
        EXPECT_EQ(training["validation_scores"].size(), last + 1);
        EXPECT_EQ(training["loss_curve"].size(), last + 1);
        // Each epoch goes over the rows that train: 150 less the 15 held out is 135.
        EXPECT_EQ(training["samples_seen"], (last + 1) * 135);
        EXPECT_TRUE(file["settings"]["early_stopping"].get<bool>());
        // A stream prints six significant digits unless told otherwise, as the report does, so the
        // loss read from the file is turned into the same short text. The comma after it in the
        // search below makes sure that the whole number matched and not just its beginning.
        std::ostringstream best_loss;  // as the report prints a float
        best_loss << training["best_validation_loss"].get<float>();
        EXPECT_THAT(stopped.out, HasSubstr("best epoch: " + std::to_string(best) + ", val_loss: " + best_loss.str() + ","));
    }
}

// A validation table takes the place of the share held out: every epoch is scored on its rows,
// and the scores the summary gives are those of the network the model file holds.
TEST_F(Cli, AValidationTableIsTheHeldOutPart) {
    // 120 rows to train on and 30 to validate with, both with iris's header; the second table is
    // used once by the fit and once by evaluate.
    split_table("iris.csv", "train.csv", "test.csv");
    const std::string model = in_folder("m.json");
    const process::Result fit = run({"fit", in_folder("train.csv"), "--model", model, "--validation", in_folder("test.csv"),
                                     "--early-stopping", "--learning-rate", "0.03", "--seed", "3", "--threads", "1"});
    ASSERT_EQ(fit.exit_status, 0) << fit.err;
    EXPECT_THAT(fit.out, HasSubstr("trained 4-64-3 on 120 rows (30 rows of " + in_folder("test.csv") + " held out) for "));
    const process::Result evaluate = run({"evaluate", "--model", model, in_folder("test.csv")});
    ASSERT_EQ(evaluate.exit_status, 0) << evaluate.err;
    // evaluate rounds to three decimals, so the two may differ by half a unit of the third: 29 of
    // 30 is 0.96667 in full and 0.967 when rounded, 0.00033 apart.
    EXPECT_NEAR(evaluated_accuracy(evaluate.out), value_after(fit.out, "validation accuracy: "), 5e-4);  // evaluate's 3 digits
    // With a table given, no share of the training rows is held out, and the file records that as
    // a fraction of 0.
    EXPECT_EQ(json::parse(read_file(model))["settings"]["validation_fraction"], 0);

    // Without early stopping the table is scored at each report, as the share would be; a
    // regression takes one too.
    const process::Result reported = run({"fit", in_folder("train.csv"), "--model", model, "--validation",
                                          in_folder("test.csv"), "--epochs", "5", "--seed", "3", "--threads", "1"});
    ASSERT_EQ(reported.exit_status, 0) << reported.err;
    EXPECT_THAT(reported.out, HasSubstr("epoch: 4, loss: "));
    EXPECT_THAT(reported.out, HasSubstr(", val_acc: "));
    write_regression_tables(in_folder("r-train.csv"), in_folder("r-fresh.csv"));
    // Only wave is a target, so sum stays among the features, in the training table and in the
    // validation table alike.
    const process::Result regression = run({"fit", in_folder("r-train.csv"), "--task", "regression", "--target", "wave",
                                            "--model", model, "--validation", in_folder("r-fresh.csv"), "--early-stopping",
                                            "--threads", "1", "--seed", "2", "--epochs", "50"});
    ASSERT_EQ(regression.exit_status, 0) << regression.err;
    EXPECT_THAT(regression.out, HasSubstr(", val_r2: "));
    EXPECT_THAT(regression.out, HasSubstr("\nbest epoch: "));

    // A table that is not one of the training table's kind is refused by its file, before training.
    write_file(in_folder("other.csv"), "sepal_width,sepal_length,petal_length,petal_width,species\n3.5,5.1,1.4,0.2,setosa\n");
    write_file(in_folder("unknown.csv"),
               "sepal_length,sepal_width,petal_length,petal_width,species\n5.1,3.5,1.4,0.2,setosa\n5,3,1,0.2,daisy\n");
    // 3e38 is a finite float, below the limit of about 3.4e38, so reading it succeeds. Dividing it
    // by a spread smaller than about 0.88, as sepal_width has, takes it over the limit, which is
    // found only when the row is scaled.
    write_file(in_folder("far.csv"),
               "sepal_length,sepal_width,petal_length,petal_width,species\n5.1,3.5,1.4,0.2,setosa\n5,3e38,1,0.2,setosa\n");
    const struct {
        std::string table;
        std::string message;
    } faults[] = {
        {in_folder("other.csv"), in_folder("other.csv") + ": the columns of a validation table are the training table's "
                                 "('sepal_length', 'sepal_width', 'petal_length', 'petal_width', 'species'), in that order"},
        {in_folder("unknown.csv"), in_folder("unknown.csv") + ": data row 2: the label 'daisy' is not a class of the training table"},
        {in_folder("far.csv"), in_folder("far.csv") + ": data row 2, column 'sepal_width': not a finite number once standardised"},
        {in_folder("absent.csv"), in_folder("absent.csv") + ": cannot open: No such file or directory"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.table);
        const process::Result refused = run({"fit", in_folder("train.csv"), "--model", in_folder("refused.json"),
                                             "--validation", fault.table, "--early-stopping", "--threads", "1"});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_EQ(refused.err, "spiralnet: " + fault.message + "\n");
        // A name that no earlier run has used, so a file there could only come from the refused
        // fit.
        EXPECT_FALSE(fs::exists(in_folder("refused.json")));
    }
}

// The picture of an early-stopped fit draws the held-out curves over every epoch run and marks
// the epoch kept where the model file says, for both tasks.
TEST_F(Cli, APictureOfAnEarlyStoppedFitShowsTheHeldOutCurvesAndTheEpochKept) {
    write_regression_tables(in_folder("train.csv"), in_folder("fresh.csv"));
    // Each row starts with the table, which also names the case in the trace, and goes on with the
    // options of its task. The regression comes last, and the check after the loop relies on that.
    const std::vector<std::vector<std::string>> fits = {
        {data_dir + "/iris.csv", "--learning-rate", "0.03"},
        {in_folder("train.csv"), "--task", "regression", "--target", "wave", "--learning-rate", "0.01"},
    };
    for (const auto& fit : fits) {
        SCOPED_TRACE(fit.front());
        std::vector<std::string> arguments{"fit"};
        arguments.insert(arguments.end(), fit.begin(), fit.end());
        arguments.insert(arguments.end(), {"--model", in_folder("m.json"), "--picture", in_folder("p.svg"),
                                           "--early-stopping", "--seed", "3", "--threads", "1"});
        const process::Result result = run(arguments);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const json training = json::parse(read_file(in_folder("m.json")))["training"];
        const auto best = training["best_epoch"].get<unsigned long>();
        const auto last = training["epochs_run"].get<unsigned long>() - 1;
        // The position below divides by `last`, so a fit of a single epoch has to stop the test
        // here.
        ASSERT_GT(last, 0u);
        const std::string picture = read_file(in_folder("p.svg"));
        char kept[96];
        // The epoch axis runs from x = 620 at epoch 0 to x = 1000 at the last epoch. An epoch 30
        // kept out of a last epoch 40 is drawn at 620 + 0.75 * 380 = 905.00. The two decimals have
        // to match those of the picture, as the comparison is one of text.
        std::snprintf(kept, sizeof kept, "<path id=\"kept-epoch\" d=\"M%.2f 80.00V540.00\"",
                      620.0 + static_cast<double>(best) / static_cast<double>(last) * 380.0);
        EXPECT_THAT(picture, HasSubstr(kept));
        EXPECT_THAT(picture, HasSubstr(">kept: epoch " + std::to_string(best) + "</text>"));
        EXPECT_THAT(picture, HasSubstr("<path id=\"validation-loss-curve\""));
        EXPECT_THAT(picture, HasSubstr(">held-out loss</text>"));
        // One point of each curve per epoch run.
        const std::size_t start = picture.find("<path id=\"validation-loss-curve\"");
        // Only this path element is cut out, up to its closing mark, so the lines of other curves
        // are not counted.
        const std::string curve = picture.substr(start, picture.find("/>", start) - start);
        // The path moves to its first point with M and draws a line with L to each further one, so
        // a curve of last + 1 points has `last` letters L. The id in the same text holds no
        // capital L.
        EXPECT_EQ(std::count(curve.begin(), curve.end(), 'L'), static_cast<std::ptrdiff_t>(last));
    }
    // Reads the picture that the last round of the loop left, the one of the regression.
    EXPECT_THAT(read_file(in_folder("p.svg")), HasSubstr("validation loss of the epoch kept: "));
}

// The README's picture of early stopping is this program's, byte for byte; the README's command
// makes it again.
TEST_F(Cli, TheReadmesEarlyStoppingPictureIsTheProgramsOwn) {
    // No team is given, so the picture also has to be independent of the team the program chooses.
    // After an intended change to the drawing, the stored picture has to be made again with these
    // options, or this test fails.
    const process::Result fit = run({"fit", data_dir + "/iris.csv", "--model", in_folder("iris.json"), "--seed", "3",
                                     "--learning-rate", "0.03", "--early-stopping", "--picture", in_folder("p.svg")});
    ASSERT_EQ(fit.exit_status, 0) << fit.err;
    EXPECT_EQ(read_file(in_folder("p.svg")), read_file(data_dir + "/../docs/iris_early_stopping.svg"));
}

// A whole number is read in decimal, leading zeros and all: the command line's parser alone
// would have read 010 as octal, 8 epochs.
TEST_F(Cli, WholeNumbersAreDecimal) {
    const process::Result fit = run({"fit", data_dir + "/iris.csv", "--model", in_folder("m.json"), "--epochs", "010",
                                     "--report-every", "0010", "--seed", "1"});
    ASSERT_EQ(fit.exit_status, 0) << fit.err;
    EXPECT_THAT(fit.out, HasSubstr(" for 10 epochs in "));
    // Reports come every 10 epochs, starting with epoch 0, and the last epoch is reported as well.
    // Ten epochs therefore end with a line for epoch 9, where eight would have ended with epoch 7.
    EXPECT_THAT(fit.out, HasSubstr("\nepoch: 0, "));
    EXPECT_THAT(fit.out, HasSubstr("\nepoch: 9, "));
    EXPECT_THAT(fit.out, Not(HasSubstr("\nepoch: 7, ")));
}

// What the line of a mistake quotes of the command line has its control characters escaped: a
// newline in a value would make it two lines, an escape sequence would reach the terminal.
TEST_F(Cli, AMistakeIsOneLineWhateverWasTyped) {
    const std::string table = in_folder("missing.csv"), model = in_folder("m.json");
    // The value holds a real line end; the expected message has a backslash and an n in its place,
    // which keeps it to one line.
    const process::Result value = run({"fit", table, "--model", model, "--epochs", "1\n2"});
    EXPECT_EQ(value.exit_status, 2);
    EXPECT_EQ(value.err, "spiralnet: --epochs: needs a whole number from 1 to 100000000, not '1\\n2' (see --help)\n");
    // The escape character is quoted as \x1B, in capital digits. In the source the hexadecimal
    // escape ends at the bracket, which is no hexadecimal digit.
    const process::Result option = run({"fit", table, "--model", model, "--epochs\x1b[2J"});
    EXPECT_EQ(option.exit_status, 2);
    EXPECT_EQ(option.err, "spiralnet: unknown option '--epochs\\x1B[2J' (see --help)\n");
}

// Early stopping's options, each mistake with its line and status 2, before the table is read.
TEST_F(Cli, EarlyStoppingsOptionsAreCheckedBeforeAnyWork) {
    const std::string model = in_folder("m.json");
    const std::string missing = in_folder("missing.csv");
    // The options of one fit and the message they have to give, without the program's name before
    // it and the hint after it, which the loop adds. 18446744073709551615 is the largest 64-bit
    // number, and the row with one more shows that the value is refused instead of wrapping round
    // to 0.
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--n-iter-no-change", "5"}, "--n-iter-no-change: is a setting of early stopping; add --early-stopping"},
        {{"--tol", "0.01"}, "--tol: is a setting of early stopping; add --early-stopping"},
        {{"--early-stopping", "--n-iter-no-change", "0"},
         "--n-iter-no-change: needs a whole number from 1 to 18446744073709551615, not '0'"},
        {{"--early-stopping", "--n-iter-no-change", "18446744073709551616"},
         "--n-iter-no-change: needs a whole number from 1 to 18446744073709551615, not '18446744073709551616'"},
        {{"--early-stopping", "--tol", "-1"}, "--tol: needs a finite number in [0, 1000000], not '-1'"},
        {{"--early-stopping", "--tol", "nan"}, "--tol: needs a finite number in [0, 1000000], not 'nan'"},
        {{"--early-stopping", "--validation-fraction", "0"},
         "--early-stopping: needs held-out rows: a --validation-fraction above 0, or --validation FILE"},
        {{"--validation", data_dir + "/iris.csv", "--validation-fraction", "0.1"},
         "--validation: gives the held-out rows; --validation-fraction cannot be given with it"},
        {{"--validation", in_folder("./m.json")}, "--validation: names an output of the fit, '" + model + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments{"fit", missing, "--model", model};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const process::Result result = run(arguments);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.err, "spiralnet: " + c.message + " (see --help)\n");
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(folder_entries().empty());
    }
    // Standard input can be read only once, so it cannot be the training table and the validation
    // table in the same fit.
    const process::Result both = run({"fit", "-", "--model", model, "--validation", "-"}, {}, std::string("a,b\n1,x\n"));
    EXPECT_EQ(both.exit_status, 2);
    EXPECT_EQ(both.err, "spiralnet: --validation: cannot read standard input: it is the training table (see --help)\n");
}

// An output never takes the place of what it is made from: a fit's table, an export's model.
// Such a line is a usage mistake (status 2), found before anything is read or written. An
// export to a pipe is refused, not replaced by a file.
TEST_F(Cli, AnOutputNeverTakesThePlaceOfWhatItIsMadeFrom) {
    // other is named by some of the rows but must not come into being; the list of entries below
    // leaves it out.
    const std::string table = in_folder("t.csv"), model = in_folder("m.json"), other = in_folder("n.json");
    write_file(table, read_file(data_dir + "/iris.csv"));
    ASSERT_EQ(run({"fit", table, "--model", model, "--epochs", "5"}).exit_status, 0);
    // Taken before the refused commands, to show after each of them that neither file was changed.
    const std::string table_text = read_file(table), model_text = read_file(model);
    // The spelling with ./ names the same file as the plain one, and the message gives the name of
    // the file that is read, not the spelling of the output.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"fit", table, "--model", table}, "--model: names the file it reads, '" + table + "'"},
        {{"fit", table, "--model", other, "--picture", in_folder("./t.csv")}, "--picture: names the file it reads, '" + table + "'"},
        {{"fit", table, "--model", other, "--replay", table}, "--replay: names the file it reads, '" + table + "'"},
        {{"export", "--model", model, "--onnx", model}, "export: --onnx names the file it reads, '" + model + "'"},
        {{"export", "--model", model, "--c-header", in_folder("./m.json")},
         "export: --c-header names the file it reads, '" + model + "'"},
    };
    const std::vector<std::string> entries = {"m.json", "t.csv"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const process::Result result = run(c.arguments);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.err, "spiralnet: " + c.message + " (see --help)\n");
        EXPECT_EQ(read_file(table), table_text);
        EXPECT_EQ(read_file(model), model_text);
        EXPECT_EQ(folder_entries(), entries);
    }
    const std::string pipe = in_folder("pipe");
    // Opening a pipe for writing waits until someone reads from it, so an export that just opened
    // its output would hang here. Replacing it by renaming a finished file would turn the pipe
    // into a plain file, which the last check would show.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const process::Result to_pipe = run({"export", "--model", model, "--c-header", pipe});
    EXPECT_EQ(to_pipe.exit_status, 1);
    EXPECT_EQ(to_pipe.err, "spiralnet: cannot write " + pipe + ": it is not a regular file\n");
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// Without early stopping a fit is today's: the fit that wrote the version 1 fixture writes its
// parameters, scaling and names again, bit for bit, with the record of its course added.
TEST_F(Cli, WithoutEarlyStoppingTheModelIsTodays) {
    const std::string model = in_folder("m.json");
    const process::Result fit = run({"fit", data_dir + "/iris.csv", "--model", model, "--seed", "2", "--hidden", "8",
                                     "--epochs", "60", "--threads", "1"});
    ASSERT_EQ(fit.exit_status, 0) << fit.err;
    json written = json::parse(read_file(model));
    const json& training = written["training"];
    EXPECT_EQ(training["stopped"], "all epochs done");
    EXPECT_EQ(training["epochs_run"], 60);
    // 120 rows of iris train, as a fifth of 150 is held out, and each of the 60 epochs goes over
    // all of them: 7200.
    EXPECT_EQ(training["samples_seen"], 60 * 120);
    // Without early stopping no epoch is singled out and the held-out rows are not scored at each
    // one; the file says so with null instead of leaving the keys out.
    EXPECT_TRUE(training["best_epoch"].is_null());
    EXPECT_TRUE(training["validation_scores"].is_null());
    EXPECT_EQ(training["loss_curve"].size(), 60u);
    const json fixture = json::parse(read_file(std::string(SPIRALNET_FIXTURE_DIR) + "/iris_version_1.json"));
    // Only these keys are compared, since the newer file has more. Reading a key from a const json
    // object requires that it is there, so a key added to this list has to exist in the fixture.
    for (const char* key : {"widths", "feature_names", "label_name", "class_labels", "seed", "standardization", "layers"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(written[key], fixture[key]);  // parsed as JSON: every float in the digits of its bits
    }
}

// Failures at work: status 1, one line naming what and where, and an older model file intact.
TEST_F(Cli, FailuresEndWithStatusOneAndLoseNothing) {
    // The model of this first fit stands for one the user already has. Nearly all the failing
    // commands below are aimed at it or read it, and it has to keep its bytes through all of them.
    const std::string model = in_folder("m.json");
    ASSERT_EQ(run({"fit", data_dir + "/iris.csv", "--model", model, "--epochs", "5"}).exit_status, 0);
    const std::string older = read_file(model);
    write_file(in_folder("word.csv"), "a,b,label\n1,2,x\n3,oops,y\n");
    write_file(in_folder("one-class.csv"), "a,b,label\n1,2,x\n3,4,x\n");
    write_file(in_folder("broken.json"), "{\"format\": ");
    fs::create_directory(in_folder("outdir"));
    write_file(in_folder("overflowing.csv"), "sepal_length,sepal_width,petal_length,petal_width\n5.1,3.5,1.4,0.2\n3e38,1,1,1\n");
    write_file(in_folder("overflowing-labelled.csv"),
               "sepal_length,sepal_width,petal_length,petal_width,species\n5.1,3.5,1.4,0.2,setosa\n3e38,1,1,1,setosa\n");
    // Each number fits in a float, but the first column spans almost the whole range, so the fault
    // appears only once the values are scaled.
    write_file(in_folder("huge.csv"), "a,b,label\n3e38,2,x\n-3e38,4,y\n3e38,4,y\n1,1,x\n");
    // Targets of a tiny spread, and one near the float limit: held out, it cannot be scaled as
    // the training targets are.
    std::string tiny_targets = "a,y\n", far_target = "a,y\n5,3e38\n";
    // The targets are 0e-30, 1e-30 and 2e-30 in turn, with a spread below 1e-30. Dividing 3e38 by
    // that goes far beyond the float range.
    for (int r = 0; r < 40; ++r) tiny_targets += std::to_string(r) + "," + std::to_string(r % 3) + "e-30\n";
    write_file(in_folder("tiny-targets.csv"), tiny_targets);
    // The far row comes after 40 others, so it is data row 41, the number in the message expected
    // below. With another seed the split of the rows may differ, and with it what the fit reports.
    write_file(in_folder("tiny-and-far-targets.csv"), tiny_targets + "5,3e38\n");
    write_file(in_folder("far-target.csv"), far_target);
    // A continuous label column, and one of a class per row: each most likely a target.
    std::string continuous = "a,price\n", identifiers = "a,id\n";
    for (int r = 0; r < 50; ++r) {
        // r / 4 is a whole division, giving 0 to 12. A single row breaks the pattern: r = 7 gives
        // 1.25, and that one number is enough for the column to be taken for a continuous one.
        continuous += std::to_string(r) + "," + std::to_string(r / 4) + (r == 7 ? ".25\n" : "\n");
        // 50 different numbers from 1000 to 1049, all whole, so it is their count and not their
        // form that gives the column away.
        identifiers += std::to_string(r % 3) + "," + std::to_string(1000 + r) + "\n";
    }
    write_file(in_folder("continuous.csv"), continuous);
    write_file(in_folder("identifiers.csv"), identifiers);
    struct Case {
        std::vector<std::string> arguments;
        // A part that the one line on standard error has to contain: the file at fault and, where
        // there is one, the row, the column or the advice.
        std::string message_part;
    };
    // Where an output cannot be written the fit is given 100000000 epochs: if the program trained
    // first, the test would not come to an end in any sensible time.
    const std::vector<Case> cases = {
        {{"fit", in_folder("missing.csv"), "--model", model}, "missing.csv"},
        {{"fit", in_folder("word.csv"), "--model", model}, "'oops' is not a number"},
        {{"fit", in_folder("one-class.csv"), "--model", model},
         "one-class.csv: the label column 'label' has only one class ('x'); at least two are needed"},
        {{"fit", data_dir + "/iris.csv", "--model", model, "--label", "colour"}, "colour"},
        // A row beyond the float range once scaled is refused before training.
        {{"fit", in_folder("huge.csv"), "--model", model, "--seed", "1"},
         "huge.csv: data row 2, column 'a': not a finite number once standardised"},
        {{"fit", in_folder("tiny-and-far-targets.csv"), "--model", model, "--task", "regression", "--seed", "4"},
         "tiny-and-far-targets.csv: data row 41, column 'y': not a finite number once standardised"},
        {{"fit", in_folder("tiny-targets.csv"), "--model", model, "--task", "regression", "--validation",
          in_folder("far-target.csv")},
         "far-target.csv: data row 1, column 'y': not a finite number once standardised"},
        {{"fit", in_folder("continuous.csv"), "--model", model},
         "continuous.csv: the label column 'price' holds numbers that are not whole (such as '1.25'): to fit it as a "
         "continuous target use --task regression, or name the class column with --label"},
        {{"fit", in_folder("identifiers.csv"), "--model", model},
         "identifiers.csv: the label column 'id' has 50 classes in 50 rows (such as '1000'): to fit it as a continuous "
         "target use --task regression, or name the class column with --label"},
        {{"fit", in_folder("word.csv"), "--model", model, "--task", "regression"}, "'oops' is not a number"},
        {{"fit", in_folder("one-class.csv"), "--model", model, "--task", "regression"},
         "one-class.csv: row 1: column 'label': 'x' is not a number"},
        {{"fit", in_folder("continuous.csv"), "--model", model, "--task", "regression", "--target", "price,b"},
         "continuous.csv: no column named 'b'"},
        {{"fit", in_folder("continuous.csv"), "--model", model, "--task", "regression", "--target", "price,a"},
         "continuous.csv: no feature columns beside the target columns"},
        {{"fit", data_dir + "/iris.csv", "--model", in_folder("no/such/folder/m.json"), "--epochs", "5"},
         "no/such/folder/m.json"},
        {{"fit", data_dir + "/iris.csv", "--model", model, "--picture", in_folder("no/such/folder/m.svg")},
         "cannot write " + in_folder("no/such/folder/m.svg")},
        {{"fit", data_dir + "/iris.csv", "--model", model, "--replay", in_folder("no/such/folder/m.html")},
         "cannot write " + in_folder("no/such/folder/m.html")},
        // Outputs that cannot be written are found before the training.
        {{"fit", data_dir + "/iris.csv", "--model", in_folder("outdir"), "--epochs", "100000000"},
         "cannot write " + in_folder("outdir") + ": it is a folder"},
        {{"fit", data_dir + "/iris.csv", "--model", model, "--picture", in_folder("outdir"), "--epochs", "100000000"},
         "cannot write " + in_folder("outdir") + ": it is a folder"},
        {{"fit", data_dir + "/iris.csv", "--model", in_folder("word.csv/m.json"), "--epochs", "100000000"},
         "cannot write " + in_folder("word.csv/m.json") + ": Not a directory"},
        {{"fit", data_dir + "/iris.csv", "--model", "/dev/null", "--epochs", "100000000"},
         "cannot write /dev/null: it is not a regular file"},
        {{"predict", "--model", model, data_dir + "/iris.csv", "--output", in_folder("outdir")},
         "cannot write " + in_folder("outdir") + ": it is a folder"},
        // A row the network overflows on has no probabilities to report.
        {{"predict", "--model", model, in_folder("overflowing.csv")},
         "overflowing.csv: data row 2, column 'sepal_length': not a finite number once standardised"},
        {{"evaluate", "--model", model, in_folder("overflowing-labelled.csv")},
         "overflowing-labelled.csv: data row 2, column 'sepal_length': not a finite number once standardised"},
        {{"predict", "--model", in_folder("missing.json"), data_dir + "/iris.csv"}, "missing.json"},
        {{"predict", "--model", in_folder("broken.json"), data_dir + "/iris.csv"}, "broken.json"},
        {{"predict", "--model", model, data_dir + "/wine.csv"}, "wine.csv"},
        {{"evaluate", "--model", model, in_folder("word.csv")}, "word.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message_part);
        const process::Result result = run(c.arguments);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_THAT(result.err, StartsWith("spiralnet: "));
        EXPECT_THAT(result.err, HasSubstr(c.message_part));
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Checked after each row, also where the model is only read.
        EXPECT_EQ(read_file(model), older);
    }
    // In byte order, as folder_entries sorts: the hyphen comes before the full stop, so
    // overflowing-labelled.csv precedes overflowing.csv. A new file written above has to be added
    // here at its place.
    const std::vector<std::string> entries = {"broken.json", "continuous.csv", "far-target.csv", "huge.csv", "identifiers.csv",
                                              "m.json", "one-class.csv", "outdir", "overflowing-labelled.csv", "overflowing.csv",
                                              "tiny-and-far-targets.csv", "tiny-targets.csv", "word.csv"};
    EXPECT_EQ(folder_entries(), entries);
    // folder_entries does not look into subfolders, so a temporary file left in outdir needs a
    // check of its own.
    EXPECT_TRUE(fs::is_empty(in_folder("outdir")));

    // A write that fails half-way (as on a full disk) leaves the older file and no temporary.
    process::Options full = process::with_arguments({"fit", data_dir + "/iris.csv", "--model", model, "--epochs", "5"});
    full.unset = {"OMP_NUM_THREADS"};
    full.file_size_limit = 2000;  // room for the report, not for the model
    const process::Result result = process::run(program, full);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.err, HasSubstr("cannot write " + model));
    EXPECT_EQ(read_file(model), older);
    EXPECT_EQ(folder_entries(), entries);

    // The model and the replay page are put in place together: room for the model and not for
    // the page leaves the older model too.
    const std::string page = in_folder("r.html");
    process::Options no_room_for_the_page =
        process::with_arguments({"fit", data_dir + "/iris.csv", "--model", model, "--epochs", "6", "--replay", page});
    no_room_for_the_page.unset = {"OMP_NUM_THREADS"};
    // The limit has to stay between the two sizes. If the page shrinks below it nothing fails, and
    // if the model grows above it the failure is that of the model, which the check before this
    // one covers.
    no_room_for_the_page.file_size_limit = 40000;  // a model of 29 kB, a page of 50 kB
    const process::Result without_page = process::run(program, no_room_for_the_page);
    EXPECT_EQ(without_page.exit_status, 1);
    EXPECT_THAT(without_page.err, HasSubstr("cannot write " + page + ": File too large"));
    EXPECT_EQ(read_file(model), older);
    EXPECT_EQ(folder_entries(), entries);

    // Lost standard output is a failure too; fit finds it at its first line, before it trains.
    for (const process::Output output : {process::Output::full, process::Output::closed}) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"spiral"},
              std::vector<std::string>{"fit", data_dir + "/iris.csv", "--model", in_folder("new.json"), "--epochs",
                                       "100000000", "--threads", "1"}}) {
            SCOPED_TRACE(arguments[0]);
            process::Options lost = process::with_arguments(arguments);
            lost.output = output;
            const process::Result written = process::run(program, lost);
            EXPECT_EQ(written.exit_status, 1);
            EXPECT_EQ(written.err, "spiralnet: could not write to standard output\n");
            EXPECT_EQ(folder_entries(), entries);
        }
    }
}

// Ctrl-C or SIGTERM during a fit: it stops between two steps (this one would run for hours),
// writes nothing, leaves the older model as it was, and ends with the status of the signal.
TEST_F(Cli, ASignalStopsTheFitAndLeavesTheOlderModel) {
    const std::string model = in_folder("m.json");
    ASSERT_EQ(run({"fit", data_dir + "/iris.csv", "--model", model, "--epochs", "5"}).exit_status, 0);
    const std::string older = read_file(model);
    const std::string picture = in_folder("p.svg");
    // By convention a program ended by a signal reports 128 plus its number: SIGINT is 2 and gives
    // 130, SIGTERM is 15 and gives 143.
    struct Case {
        int signal_number;
        const char* name;
        int exit_status;
    };
    for (const Case& c : {Case{SIGINT, "SIGINT", 130}, Case{SIGTERM, "SIGTERM", 143}}) {
        SCOPED_TRACE(c.name);
        // "0" stands for no --batch-size option at all, so the full batch is used; the program
        // itself refuses the value 0. The two cases differ in how many steps an epoch has, and so
        // in where the signal can arrive.
        for (const char* batch : {"0", "16"}) {
            SCOPED_TRACE(std::string("batch size ") + batch);
            process::Options options = process::with_arguments({"fit", data_dir + "/iris.csv", "--model", model, "--epochs",
                                                                 "100000000", "--threads", "1", "--picture", picture});
            if (std::string(batch) != "0") options.arguments.insert(options.arguments.end(), {"--batch-size", batch});
            // The signal is sent when the line of epoch 0 appears, so the fit is certainly
            // training by then, without a guess at how long the start takes.
            options.signal_on_output = process::Options::Signal_On_Output{c.signal_number, "epoch: 0,"};
            const process::Result result = process::run(program, options);
            EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
            EXPECT_EQ(result.err, "spiralnet: fit stopped by " + std::string(c.name) + "; " + model + " was not written\n");
            EXPECT_EQ(read_file(model), older);
            // Neither the picture nor a temporary file is left beside the older model.
            EXPECT_EQ(folder_entries(), (std::vector<std::string>{"m.json"}));
        }
    }
}

// Ctrl-C at a fit that waits for its table on standard input: it ends without waiting for more
// input, and an input that ends with the Ctrl-C (which ends a `cat` writing the pipe too) is the
// stop's, not a table cut short.
TEST_F(Cli, ASignalStopsAFitWaitingForItsInput) {
    const std::string model = in_folder("m.json");
    ASSERT_EQ(run({"fit", data_dir + "/iris.csv", "--model", model, "--epochs", "5"}).exit_status, 0);
    const std::string older = read_file(model);
    // Ends in the middle of the first data row. Read as a whole table it would be a fault in the
    // data, with status 1, and this must not hide the stop.
    const std::string part_of_a_table = "sepal_length,sepal_width,petal_length,petal_width,species\n5.1,3.5";
    // When the input stays open the read has to be broken off by the signal; when it ends, the
    // read returns normally and the program has to notice the signal afterwards.
    for (const bool input_ends : {false, true}) {
        if (!input_ends && process::under_thread_sanitizer) continue;  // it holds the signal until the read returns
        for (const std::string& input : {std::string(), part_of_a_table}) {
            SCOPED_TRACE(std::string(input.empty() ? "nothing read" : "part of a table read") +
                         (input_ends ? ", the input ends" : ", the input stays open"));
            process::Options options = process::with_arguments({"fit", "-", "--model", model});
            options.input = input;
            options.signal_while_waiting = process::Options::Signal_While_Waiting{SIGINT, input_ends};
            const process::Result result = process::run(program, options);
            EXPECT_EQ(result.exit_status, 130) << result.err;
            EXPECT_EQ(result.err, "spiralnet: fit stopped by SIGINT; " + model + " was not written\n");
            EXPECT_EQ(read_file(model), older);
            EXPECT_EQ(folder_entries(), (std::vector<std::string>{"m.json"}));
        }
    }
}

// fit --resume: 300 epochs and then 700 more write the model file of 1000 in one go, byte for
// byte, for either task, full batch or mini-batches, with or without a held-out part, at one
// thread and at four; --model writes the resumed model elsewhere and leaves its file as it was.
TEST_F(Cli, AResumedFitWritesTheFileOfOneWholeFit) {
    // `resumed` has a default, so rows without extra options leave it out. The table has to be the
    // first element of `fit`, because the resumed run takes it from there and none of the other
    // options.
    struct Case {
        const char* name;
        std::vector<std::string> fit;  // the table, then the options of the first fit
        std::vector<std::string> resumed = {};  // what the resumed fit is given besides
    };
    // iris with a column of sample weights (0, 0.5, 1, 1.5, ...) after the features.
    std::istringstream iris_lines(read_file(data_dir + "/iris.csv"));
    std::string weighted_iris, line;
    for (std::size_t row = 0; std::getline(iris_lines, line); ++row) {
        const std::size_t label = line.rfind(',');
        // Row 0 is the header and gets the column's name. The rows after it get 0, 0.5, 1, 1.5 and
        // then 0 again, so some rows carry no weight at all.
        const std::string weight = row == 0 ? "w" : std::to_string(static_cast<double>((row - 1) % 4) * 0.5);
        // The weight goes in before the last comma: the second part of the line starts with that
        // comma and holds the label, which stays the last column.
        weighted_iris += line.substr(0, label) + "," + weight + line.substr(label) + "\n";
    }
    write_file(in_folder("weighted.csv"), weighted_iris);
    const Case cases[] = {  // the last is the regressor resumed once more below
        {"classifier, full batch, nothing held out", {data_dir + "/iris.csv", "--validation-fraction", "0"}},
        {"classifier, mini-batches, a held-out part", {data_dir + "/iris.csv", "--batch-size", "16"}},
        {"classifier of sample weights, mini-batches, a held-out part",
         {in_folder("weighted.csv"), "--weights", "w", "--batch-size", "16"}, {"--weights", "w"}},
        {"regressor of two targets, mini-batches, a held-out part",
         {data_dir + "/wine.csv", "--task", "regression", "--target", "alcohol,proline", "--batch-size", "32", "--hidden", "16"}},
    };
    const std::string whole = in_folder("whole.json"), part = in_folder("part.json");
    for (const Case& c : cases) {
        for (const std::string threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
            const std::vector<std::pair<std::string, std::string>> team = {{"OMP_NUM_THREADS", threads}};
            const auto fit = [&](const std::string& model, const std::string& epochs) {
                std::vector<std::string> arguments = {"fit"};
                arguments.insert(arguments.end(), c.fit.begin(), c.fit.end());
                arguments.insert(arguments.end(), {"--model", model, "--seed", "4", "--epochs", epochs, "-q"});
                const process::Result result = run(arguments, team);
                EXPECT_EQ(result.exit_status, 0) << result.err;
            };
            fit(whole, "1000");
            fit(part, "300");
            // Only the table, the model file and the number of epochs to add are given; seed,
            // batch size, hidden layers and task have to come from the file. The column of weights
            // is the exception and is named again.
            std::vector<std::string> resuming = {"fit", c.fit.front(), "--resume", part, "--epochs", "700"};
            resuming.insert(resuming.end(), c.resumed.begin(), c.resumed.end());
            const process::Result resumed = run(resuming, team);
            ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
            // The epochs go on counting where the first fit stopped, so the first line shown is
            // that of epoch 300.
            EXPECT_THAT(resumed.out, StartsWith("seed: 4\nepoch: 300, loss: "));
            EXPECT_THAT(resumed.out, HasSubstr(" for 700 more epochs (1000 in all) in "));
            EXPECT_THAT(resumed.out, HasSubstr("model written to " + part + " (seed 4)\n"));
            // Equal bytes mean that the state of the optimizer and of the random draws is taken up
            // exactly, and that the file does not tell a resumed fit from a whole one.
            EXPECT_EQ(read_file(part), read_file(whole));
        }
    }
    // The loops have ended with the regression on wine, so part.json is that model now and has to
    // be resumed with wine.csv; a case added at the end of the table would change this.
    const std::string before = read_file(part);
    const process::Result elsewhere = run({"fit", data_dir + "/wine.csv", "--resume", part, "--epochs", "5", "--model",
                                           in_folder("more.json"), "-q"});
    ASSERT_EQ(elsewhere.exit_status, 0) << elsewhere.err;
    EXPECT_EQ(read_file(part), before);
    // The 1000 epochs already done and the 5 added; the settings record the sum.
    EXPECT_EQ(io::load_model_file(in_folder("more.json")).settings().epochs, 1005u);
}

// What would not go on as the model was trained is refused in one line, and the model file
// stays as it was: options the file decides (status 2, before any file is read), a table of
// another kind, a file that keeps no state (status 1, before any training), an interruption.
TEST_F(Cli, AResumedFitRefusesWhatWouldNotGoOnAsTrained) {
    const std::string model = in_folder("m.json"), iris = data_dir + "/iris.csv";
    ASSERT_EQ(run({"fit", iris, "--model", model, "--seed", "2", "--epochs", "5", "-q"}).exit_status, 0);
    const std::string regressor = in_folder("r.json");
    ASSERT_EQ(run({"fit", data_dir + "/wine.csv", "--model", regressor, "--task", "regression", "--target", "alcohol,proline",
                   "--epochs", "5", "-q"})
                  .exit_status,
              0);
    const std::string weighted = in_folder("weighted.json");
    ASSERT_EQ(run({"fit", iris, "--model", weighted, "--weights", "sepal_width", "--epochs", "5", "-q"}).exit_status, 0);
    // The bytes of the three models before the refused runs, compared again at the end of the
    // test.
    const std::string older = read_file(model), older_regressor = read_file(regressor), older_weighted = read_file(weighted);
    const std::vector<std::string> files = {"m.json", "r.json"};

    // An option is refused for being given, not for its value: --seed 2 and --task classification
    // repeat what the model file holds and are turned down all the same.
    const std::vector<std::vector<std::string>> settings_of_the_file = {
        {"--learning-rate", "0.01"}, {"--learning-rate-decay", "0.1"},   {"--hidden", "8"},           {"--batch-size", "8"},
        {"--seed", "2"},             {"--no-standardize"}, {"--validation-fraction", "0"}, {"--task", "classification"},
        {"--label", "species"},      {"--picture", in_folder("p.svg")}, {"--replay", in_folder("r.html")},
        {"--alpha", "0.1"},
    };
    for (const auto& option : settings_of_the_file) {
        SCOPED_TRACE(option.front());
        std::vector<std::string> arguments = {"fit", iris, "--resume", model};
        arguments.insert(arguments.end(), option.begin(), option.end());
        const process::Result result = run(arguments);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.err, "spiralnet: " + option.front() +
                                  ": cannot be given with --resume: a resumed fit keeps the task, columns, settings and "
                                  "seed of its model file (--epochs gives the epochs to add) (see --help)\n");
        EXPECT_EQ(result.out, "");
    }

    const std::string iris_text = read_file(iris);
    // Replaces the first column name, which opens the file, by a shorter one and keeps the rest of
    // the text as it was.
    write_file(in_folder("renamed.csv"), "sepal_len" + iris_text.substr(std::string("sepal_length").size()));
    // Cuts the table before the first row of virginica: rfind goes back to the line end before
    // that word, and + 1 keeps it. This works because the rows of that class come last.
    write_file(in_folder("two-classes.csv"), iris_text.substr(0, iris_text.rfind('\n', iris_text.find("virginica")) + 1));
    // The fixture is copied so that a resume that wrongly wrote to its file would change the copy
    // and not the shipped one.
    fs::copy_file(std::string(SPIRALNET_FIXTURE_DIR) + "/iris_version_1.json", in_folder("old.json"));
    const std::string old_model = read_file(in_folder("old.json"));
    struct Failure {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The limit on epochs holds for the sum: 5 done and 99999996 more make 100000001, one too
    // many. Weights have to agree in both directions: a fit without them cannot get them later,
    // and one with them needs their column again.
    const Failure failures[] = {
        {{data_dir + "/wine.csv", "--resume", model}, "no column named 'species'"},
        {{in_folder("renamed.csv"), "--resume", model},
         "renamed.csv: its features 'sepal_len', 'sepal_width', 'petal_length', 'petal_width' are not the features "
         "'sepal_length', 'sepal_width', 'petal_length', 'petal_width' that " + model + " was trained on, in that order"},
        {{in_folder("two-classes.csv"), "--resume", model},
         "two-classes.csv: its classes 'setosa', 'versicolor' are not the classes 'setosa', 'versicolor', 'virginica' that " +
             model + " was trained on"},
        {{iris, "--resume", in_folder("old.json")},
         in_folder("old.json") + ": keeps no training state to resume from (written before fits recorded it)"},
        {{iris, "--resume", in_folder("missing.json")}, "cannot read " + in_folder("missing.json") + ": No such file or directory"},
        {{iris, "--resume", regressor}, "no column named 'alcohol'"},
        {{iris, "--resume", model, "--epochs", "99999996"},
         model + ": 5 epochs done and 99999996 more: Classifier: epochs must be a whole number in [1, 100000000]"},
        {{iris, "--resume", model, "--weights", "sepal_width"},
         model + ": was fitted with rows alike; --weights cannot be given with --resume"},
        {{iris, "--resume", weighted}, weighted + ": was fitted with sample weights; name their column again with --weights"},
    };
    for (const Failure& f : failures) {
        std::vector<std::string> arguments = {"fit"};
        arguments.insert(arguments.end(), f.arguments.begin(), f.arguments.end());
        SCOPED_TRACE(f.arguments.front() + " " + f.arguments.back());
        const process::Result result = run(arguments);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_THAT(result.err, AllOf(StartsWith("spiralnet: "), HasSubstr(f.message)));
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // Standard output need not be empty here, but it must not claim that a model was written.
        EXPECT_THAT(result.out, Not(HasSubstr("model written")));
    }
    EXPECT_EQ(read_file(in_folder("old.json")), old_model);

    // 99999990 more after the 5 done stays within the limit, so this fit is accepted and really
    // trains until the signal comes at the line of epoch 100.
    process::Options interrupted = process::with_arguments({"fit", iris, "--resume", model, "--epochs", "99999990", "--threads", "1"});
    interrupted.signal_on_output = process::Options::Signal_On_Output{SIGINT, "epoch: 100,"};
    const process::Result stopped = process::run(program, interrupted);
    EXPECT_EQ(stopped.exit_status, 130) << stopped.err;
    EXPECT_EQ(stopped.err, "spiralnet: fit stopped by SIGINT; " + model + " was not written\n");

    EXPECT_EQ(read_file(model), older);
    EXPECT_EQ(read_file(regressor), older_regressor);
    EXPECT_EQ(read_file(weighted), older_weighted);
}

// The text with every comma replaced by another delimiter (for tables without quoted fields).
std::string with_delimiter(std::string text, char delimiter) {
    // Takes the text by value and changes the copy, so the caller's text stays as it is. Commas
    // inside quotes are replaced too.
    std::replace(text.begin(), text.end(), ',', delimiter);
    return text;
}

// The command line as Unix users expect it, one row per behaviour: the command, what it reads on
// standard input, and its standard output, standard error and exit status. The program runs in
// the test's folder, so a file named "-" would show there.
TEST_F(Cli, BehavesAsUnixUsersExpect) {
    const std::string iris = data_dir + "/iris.csv";
    const std::string model = in_folder("m.json");
    // The reference for the whole table below; the row that fits from standard input repeats it
    // with the same seed and epochs, so that the two files can be compared afterwards.
    const process::Result fitted = run({"fit", iris, "--model", model, "--seed", "1", "--epochs", "50", "-q"});
    ASSERT_EQ(fitted.exit_status, 0) << fitted.err;
    const std::string iris_text = read_file(iris);
    // These two outputs are what the other ways of reading and writing the same table have to
    // reproduce, whether by pipe, by file or with another delimiter.
    const std::string predicted = run({"predict", "--model", model, iris}).out;
    const std::string probabilities = run({"predict", "--model", model, iris, "--probabilities"}).out;
    const std::vector<std::string> predicted_lines = process::lines(predicted);  // "species", then one label a row
    ASSERT_EQ(predicted_lines.size(), 151u);

    // The first three rows: with an id column, without header, with labels the model does not know.
    const std::vector<std::string> iris_lines = process::lines(iris_text);
    std::string ids = "id," + iris_lines[0] + "\n", no_header, unknown = iris_lines[0] + "\n", expected_ids = "id,species\n";
    for (std::size_t r = 1; r <= 3; ++r) {
        // The second id holds a comma and is written in quotes, and the expected output has the
        // same quotes, so it shows that a kept field is quoted again on the way out.
        const std::string id = r == 2 ? "\"b,2\"" : "r" + std::to_string(r);  // a quoted id keeps its quotes
        ids += id + "," + iris_lines[r] + "\n";
        expected_ids += id + "," + predicted_lines[r] + "\n";
        no_header += iris_lines[r] + "\n";
        // Keeps the features and the comma after them and puts a new label behind: setosa, x0 and
        // x1 for the three rows. One row is left to score, which is the "1 of 1 rows" in the
        // report.
        unknown += iris_lines[r].substr(0, iris_lines[r].rfind(',') + 1) + (r == 1 ? "setosa" : "x" + std::to_string(r % 2)) + "\n";
    }
    const std::string first_three = predicted_lines[0] + "\n" + predicted_lines[1] + "\n" + predicted_lines[2] + "\n" +
                                    predicted_lines[3] + "\n";
    write_file(in_folder("ids.csv"), ids);
    // The same table with tabs and a name ending in .tsv, for the row in which the delimiter
    // follows from the name.
    write_file(in_folder("iris.tsv"), with_delimiter(iris_text, '\t'));
    write_file(in_folder("unknown.csv"), unknown);
    std::string features_only;  // the first three rows without their label column
    for (const std::string& line : process::lines(no_header)) features_only += line.substr(0, line.rfind(',')) + "\n";

    struct Case {
        // `what` says in words which behaviour the row is about; it appears only in the trace of a
        // failure.
        std::string what;
        std::vector<std::string> arguments;
        // nullopt gives the program no text on standard input, for rows that read files only; a
        // row that passes "-" as its table has the table's text here.
        std::optional<std::string> input;
        Matcher<const std::string&> out;
        Matcher<const std::string&> err;
        int status;
    };
    const std::string version = std::string("spiralnet ") + io::spiralnet_version + "\n";
    // The end of the message shared by the options that need a real file name: a model or a
    // picture is put in place as a file, which a stream does not allow.
    const std::string named_file = "takes a file name, not - (standard input or output); ./- names a file called - (see --help)\n";
    // The rows run in order and in one folder, and some leave files behind: piped.json, out.csv
    // and the models q.json and v.json. In the row with semicolons the comma of the quoted id
    // becomes a semicolon as well, so the field "b;2" still holds its delimiter and stays in
    // quotes. Times and team sizes differ between machines, so the verbose rows match them with
    // patterns.
    const std::vector<Case> cases = {
        {"the version", {"--version"}, std::nullopt, Eq(version), IsEmpty(), 0},
        {"the version, after a command", {"fit", "--version"}, std::nullopt, Eq(version), IsEmpty(), 0},
        {"a command misspelt", {"prdict", "--model", model, iris}, std::nullopt, IsEmpty(),
         Eq("spiralnet: unknown command 'prdict'; did you mean 'predict'?\n"), 2},
        {"a command like none", {"train", iris}, std::nullopt, IsEmpty(), Eq("spiralnet: unknown command 'train' (see --help)\n"), 2},
        {"an option misspelt", {"fit", iris, "--model", in_folder("e.json"), "--epoch", "10"}, std::nullopt, IsEmpty(),
         Eq("spiralnet: unknown option '--epoch'; did you mean '--epochs'?\n"), 2},
        {"an option with its value attached", {"fit", iris, "--model", in_folder("e.json"), "--lerning-rate=0.1"}, std::nullopt,
         IsEmpty(), Eq("spiralnet: unknown option '--lerning-rate'; did you mean '--learning-rate'?\n"), 2},
        {"an option cut short", {"predict", "--model", model, iris, "--prob"}, std::nullopt, IsEmpty(),
         Eq("spiralnet: unknown option '--prob'; did you mean '--probabilities'?\n"), 2},
        {"an option like none", {"predict", "--model", model, iris, "--colour"}, std::nullopt, IsEmpty(),
         Eq("spiralnet: unknown option '--colour' (see --help)\n"), 2},
        {"fit from standard input", {"fit", "-", "--model", in_folder("piped.json"), "--seed", "1", "--epochs", "50", "-q"},
         iris_text, IsEmpty(), IsEmpty(), 0},
        {"predict from standard input", {"predict", "--model", model, "-"}, iris_text, Eq(predicted), IsEmpty(), 0},
        {"predict to standard output by name", {"predict", "--model", model, iris, "-o", "-"}, std::nullopt, Eq(predicted),
         IsEmpty(), 0},
        {"predict to a file", {"predict", "--model", model, iris, "--output", in_folder("out.csv")}, std::nullopt, IsEmpty(),
         IsEmpty(), 0},
        {"evaluate from standard input", {"evaluate", "--model", model, "-"}, iris_text, StartsWith("accuracy: "), IsEmpty(), 0},
        {"a bad row on standard input", {"predict", "--model", model, "-"}, iris_lines[0] + "\n1,2,x,4,setosa\n", IsEmpty(),
         Eq("spiralnet: standard input:2: column 'petal_length' (3): 'x' is not a number\n"), 1},
        {"no model read from standard input", {"predict", "--model", "-", iris}, iris_text, IsEmpty(),
         Eq("spiralnet: --model: " + named_file), 2},
        {"no model written to standard output", {"fit", iris, "--model", "-"}, std::nullopt, IsEmpty(),
         Eq("spiralnet: --model: " + named_file), 2},
        {"no picture written to standard output", {"fit", iris, "--model", model, "--picture", "-"}, std::nullopt, IsEmpty(),
         Eq("spiralnet: --picture: " + named_file), 2},
        {"a .tsv name means tab", {"predict", "--model", model, in_folder("iris.tsv"), "--probabilities"}, std::nullopt,
         Eq(with_delimiter(probabilities, '\t')), IsEmpty(), 0},
        {"a tab on standard input", {"predict", "--model", model, "-", "--delimiter", "tab", "--probabilities"},
         with_delimiter(iris_text, '\t'), Eq(with_delimiter(probabilities, '\t')), IsEmpty(), 0},
        {"a semicolon, quoted where a field holds one", {"predict", "--model", model, "-", "--delimiter", ";", "--keep", "id"},
         with_delimiter(ids, ';'), Eq(with_delimiter(expected_ids, ';')), IsEmpty(), 0},
        {"a tab table read as commas", {"predict", "--model", model, "-"}, with_delimiter(iris_lines[0], '\t') + "\n", IsEmpty(),
         StartsWith("spiralnet: standard input: no column named 'sepal_length' (columns: sepal_length\\tsepal_width"), 1},
        {"a delimiter that quotes", {"predict", "--model", model, iris, "--delimiter", "\""}, std::nullopt, IsEmpty(),
         Eq("spiralnet: --delimiter: a quote or a line end cannot separate fields (see --help)\n"), 2},
        {"a delimiter of two characters", {"predict", "--model", model, iris, "--delimiter", ";;"}, std::nullopt, IsEmpty(),
         Eq("spiralnet: --delimiter: needs one character (or \\t or tab for a tab), not ';;' (see --help)\n"), 2},
        {"an id column kept", {"predict", "--model", model, in_folder("ids.csv"), "--keep", "id"}, std::nullopt,
         Eq(expected_ids), IsEmpty(), 0},
        {"kept columns in their order, a feature among them",
         {"predict", "--model", model, in_folder("ids.csv"), "--keep", "petal_width,id"}, std::nullopt,
         StartsWith("petal_width,id,species\n0.2,r1," + predicted_lines[1] + "\n"), IsEmpty(), 0},
        {"an id column not kept", {"predict", "--model", model, in_folder("ids.csv")}, std::nullopt, IsEmpty(),
         Eq("spiralnet: " + in_folder("ids.csv") + ":1: column 'id' (1) is not one of the model's features\n"), 1},
        {"a kept column that is not there", {"predict", "--model", model, iris, "--keep", "id"}, std::nullopt, IsEmpty(),
         StartsWith("spiralnet: " + iris + ": no column named 'id' (columns: sepal_length, "), 1},
        {"a kept column named twice", {"predict", "--model", model, iris, "--keep", "id,id"}, std::nullopt, IsEmpty(),
         Eq("spiralnet: --keep: names the column 'id' twice (see --help)\n"), 2},
        {"no header, features and label by position", {"predict", "--model", model, "-", "--no-header"}, no_header,
         Eq(first_three), IsEmpty(), 0},
        {"no header, features alone by position", {"predict", "--model", model, "-", "--no-header"}, features_only,
         Eq(first_three), IsEmpty(), 0},
        {"no header, the label first by its number", {"evaluate", "--model", model, "-", "--no-header", "--label", "1"},
         "setosa,5.1,3.5,1.4,0.2\n", StartsWith("accuracy: "), IsEmpty(), 0},
        // A --label that numbers no column is refused, not taken for the last column.
        {"no header, a label numbering no column", {"evaluate", "--model", model, "-", "--no-header", "--label", "6"},
         "5.1,3.5,1.4,0.2,setosa\n", IsEmpty(),
         Eq("spiralnet: standard input: no column named '6' (columns: 1, 2, 3, 4, 5)\n"), 1},
        {"no header, a column too few", {"predict", "--model", model, "-", "--no-header"}, "5.1,3.5,1.4\n", IsEmpty(),
         Eq("spiralnet: standard input: a table without header is read by position: it needs 4 columns (the model's "
            "features) or 5 (and the label), found 3\n"),
         1},
        {"labels the model does not know", {"evaluate", "--model", model, in_folder("unknown.csv")}, std::nullopt,
         AllOf(StartsWith("accuracy: "), HasSubstr(" (1 of 1 rows)\n2 rows with labels the model does not know: 'x0', 'x1'\n\n")),
         IsEmpty(), 0},
        {"no label the model knows", {"evaluate", "--model", model, "-"}, iris_lines[0] + "\n5.1,3.5,1.4,0.2,x\n", IsEmpty(),
         Eq("spiralnet: standard input: 1 row with a label the model does not know: 'x'; no row is left to score\n"), 1},
        {"quiet", {"fit", iris, "--model", in_folder("q.json"), "--epochs", "20", "-q"}, std::nullopt, IsEmpty(), IsEmpty(), 0},
        {"quiet, an error still told", {"fit", iris, "--model", in_folder("q.json"), "--quiet", "--label", "colour"},
         std::nullopt, IsEmpty(), StartsWith("spiralnet: " + iris + ": no column named 'colour'"), 1},
        {"the team without its figures", {"fit", iris, "--model", in_folder("q.json"), "--epochs", "20"}, std::nullopt,
         StartsWith("seed: "), ContainsRegex("^spiralnet: team of [0-9]+ threads?, chosen by timing the first steps\n$"), 0},
        {"verbose", {"fit", iris, "--model", in_folder("v.json"), "--epochs", "20", "-v"}, std::nullopt, StartsWith("seed: "),
         ContainsRegex("^spiralnet: read: [0-9.]+ ms \\(150 rows of 4 features from .*iris.csv\\)\n"
                       "spiralnet: standardise: [0-9.]+ ms \\(and hold out the validation part\\)\n"
                       "spiralnet: team of [0-9]+ threads? \\((ms per step: 1: [0-9.]+.*|too few steps to measure)\\), chosen "
                       "by timing the first steps\n"
                       "spiralnet: fit: [0-9.]+ ms \\(20 epochs\\)\n"
                       "spiralnet: write: [0-9.]+ ms \\(.*v.json\\)\n$"),
         0},
        {"verbose predict", {"predict", "--model", model, iris, "--verbose"}, std::nullopt, Eq(predicted),
         ContainsRegex("^spiralnet: read: [0-9.]+ ms \\(150 rows\\)\n"
                       "spiralnet: team of 1 thread \\(too few chunks to measure\\), chosen by timing the first chunks\n"
                       "spiralnet: predict: [0-9.]+ ms\n"
                       "spiralnet: write: [0-9.]+ ms \\(standard output\\)\n$"),
         0},
        {"quiet and verbose at once", {"fit", iris, "--model", in_folder("q.json"), "-q", "-v"}, std::nullopt, IsEmpty(),
         Eq("spiralnet: --quiet excludes --verbose (see --help)\n"), 2},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += " " + argument;
        SCOPED_TRACE(c.what + ": spiralnet" + shown);
        // The working directory is the test's folder, so a program that took "-" for a file name
        // would create it there and the last check of this test would find it.
        const process::Result result = run(c.arguments, {}, c.input, folder.string());
        EXPECT_THAT(result.out, c.out);
        EXPECT_THAT(result.err, c.err);
        EXPECT_EQ(result.exit_status, c.status);
    }
    // What the rows above wrote: the same model from a pipe as from the file, every model file
    // naming its writer, the predictions in the file asked for, no file named "-".
    EXPECT_EQ(read_file(in_folder("piped.json")), read_file(model));
    EXPECT_THAT(read_file(model), HasSubstr("\n  \"writer_version\": \"" + std::string(io::spiralnet_version) + "\",\n"));
    // The row that used --output had to leave standard output empty; this shows that the
    // predictions went to the file instead, in the same bytes.
    EXPECT_EQ(read_file(in_folder("out.csv")), predicted);
    EXPECT_FALSE(fs::exists(in_folder("-")));
}

}  // namespace
