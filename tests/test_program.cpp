// The training program as a user runs it: twelve well-formed lines on standard output, the
// learning rates that depend on no random draw, accuracies that are counts of 300, a network
// that learns, nothing on standard error, arguments ignored, and lost output reported.
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "process.hpp"
#include "test_support.hpp"
#include "training_run.hpp"

namespace {

const std::string program = SPIRALNET_TRAIN_PATH;

template <typename T>
std::string printed(T value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The rate the progress line of epoch e shows: the one the previous step computed.
std::string printed_learning_rate(unsigned long epoch) {
    if (epoch == 0) return "1";
    return printed(1.0f * (1.0f / (1.0f + 0.001f * static_cast<float>(epoch - 1))));
}

const std::set<std::string>& printed_accuracies() {
    static const std::set<std::string> all = [] {
        std::set<std::string> texts;
        for (int k = 0; k <= 300; ++k) texts.insert(printed(static_cast<float>(k) / 300.0f));
        return texts;
    }();
    return all;
}

void expect_a_complete_report(const process::Result& run) {
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = process::lines(run.out);
    ASSERT_EQ(lines.size(), 12u) << run.out;
    EXPECT_EQ(run.out.back(), '\n');

    const std::regex progress("epoch: ([0-9]+), acc: ([^,]+), loss: ([^,]+), lr: (.+)");
    double final_accuracy = 0;
    for (unsigned long i = 0; i < 11; ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch field;
        ASSERT_TRUE(std::regex_match(lines[i], field, progress));
        EXPECT_EQ(field[1], std::to_string(i * 100));
        EXPECT_EQ(printed_accuracies().count(field[2]), 1u);
        EXPECT_GT(std::stod(field[3]), 0.0);
        EXPECT_EQ(field[4], printed_learning_rate(i * 100));
        final_accuracy = std::stod(field[2]);
    }
    // Over many seeds the last training accuracy lies between about 0.8 and 0.97.
    EXPECT_GT(final_accuracy, 0.7);

    std::smatch field;
    ASSERT_TRUE(std::regex_match(lines[11], field, std::regex("validation, acc: ([^,]+), loss: (.+)"))) << lines[11];
    EXPECT_EQ(printed_accuracies().count(field[1]), 1u);
    EXPECT_GT(std::stod(field[2]), 0.0);
}

TEST(Program, PrintsTwelveLinesAndExitsZero) {
    expect_a_complete_report(process::run(program));
}

TEST(Program, IgnoresItsArguments) {
    for (const char* arguments : {"--help", "-n 5 extra", "''", "--epochs=3 /dev/null"}) {
        SCOPED_TRACE(arguments);
        expect_a_complete_report(process::run(program + " " + arguments));
    }
}

// Output that cannot be written is a failure, never an exit status of 0.
TEST(Program, ReportsLostOutput) {
    const process::Result run = process::run(program, "> /dev/full");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "spiralnet_train: could not write to standard output\n");
}

// The frame around the run, in-process: a failure is one line on the error stream and
// status 1, with the lines written before it kept.
TEST(Program, FrameTurnsFailuresIntoStatusOne) {
    std::ostringstream out, err;
    const int thrown = training::run_program("name", [](std::ostream& o) {
        o << "first line" << std::endl;
        throw std::runtime_error("matmul: dimension mismatch");
    }, out, err);
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(out.str(), "first line\n");
    EXPECT_EQ(err.str(), "name: matmul: dimension mismatch\n");

    std::ostringstream lost, lost_err;
    const int failed = training::run_program("name", [](std::ostream& o) { o.setstate(std::ios::badbit); }, lost, lost_err);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(lost_err.str(), "name: could not write to standard output\n");

    std::ostringstream fine, fine_err;
    EXPECT_EQ(training::run_program("name", [](std::ostream& o) { o << "done\n"; }, fine, fine_err), 0);
    EXPECT_EQ(fine_err.str(), "");
}

}  // namespace
