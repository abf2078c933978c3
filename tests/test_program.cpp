// The training program as a user runs it: twelve well-formed lines on standard output, the
// learning rates that depend on no random draw, accuracies that are counts of 300, a network
// that learns, nothing on standard error, whatever its arguments and the runtime's settings;
// lost output reported with status 1, never 0; and a reader that leaves early ends it by SIGPIPE.
#include <csignal>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.hpp"
#include "test_support.hpp"
#include "training_run.hpp"

namespace {

using process::Output;
using process::with_arguments;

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

bool is_printed_accuracy(const std::string& text) {
    static const std::set<std::string> all = [] {
        std::set<std::string> texts;
        for (int k = 0; k <= 300; ++k) texts.insert(printed(static_cast<float>(k) / 300.0f));
        return texts;
    }();
    return all.count(text) == 1;
}

// The value after "name: " when the whole field is that, else "".
std::string field_value(const std::string& field, const std::string& name) {
    const std::string prefix = name + ": ";
    return field.rfind(prefix, 0) == 0 ? field.substr(prefix.size()) : "";
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma = line.find(", "); comma != std::string::npos; comma = line.find(", ", start)) {
        fields.push_back(line.substr(start, comma - start));
        start = comma + 2;
    }
    fields.push_back(line.substr(start));
    return fields;
}

double positive_number(const std::string& text) {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    return used == text.size() ? value : -1.0;
}

// "epoch: N, acc: A, loss: L, lr: R" for N = 0, 100, ..., 1000, then "validation, acc: A, loss: L".
void expect_the_report(const std::string& out) {
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const auto lines = process::lines(out);
    ASSERT_EQ(lines.size(), 12u) << out;
    std::string final_accuracy;
    for (unsigned long i = 0; i < 11; ++i) {
        SCOPED_TRACE(lines[i]);
        const auto fields = fields_of(lines[i]);
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields[0], "epoch: " + std::to_string(i * 100));
        EXPECT_TRUE(is_printed_accuracy(field_value(fields[1], "acc")));
        EXPECT_GT(positive_number(field_value(fields[2], "loss")), 0.0);
        EXPECT_EQ(field_value(fields[3], "lr"), printed_learning_rate(i * 100));
        final_accuracy = field_value(fields[1], "acc");
    }
    // Over many seeds the last training accuracy lies between about 0.8 and 0.97.
    EXPECT_GT(positive_number(final_accuracy), 0.7);

    const auto fields = fields_of(lines[11]);
    ASSERT_EQ(fields.size(), 3u) << lines[11];
    EXPECT_EQ(fields[0], "validation");
    EXPECT_TRUE(is_printed_accuracy(field_value(fields[1], "acc"))) << lines[11];
    EXPECT_GT(positive_number(field_value(fields[2], "loss")), 0.0) << lines[11];
}

TEST(Program, PrintsTwelveLinesAndExitsZero) {
    const process::Result run = process::run(program);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    expect_the_report(run.out);
}

struct Environment_Case {
    const char* name;
    process::Options options;
    bool runtime_may_complain = false;  // the OpenMP runtime may say a word of its own about a setting
};

std::vector<std::string> many_arguments() {
    std::vector<std::string> arguments;
    for (int i = 0; i < 2000; ++i) arguments.push_back("--arg" + std::to_string(i));
    return arguments;
}

process::Options with_variables(std::vector<std::pair<std::string, std::string>> variables) {
    process::Options options;
    options.variables = std::move(variables);
    return options;
}

process::Options with_streams(Output output, bool input_closed) {
    process::Options options;
    options.output = output;
    options.input_closed = input_closed;
    return options;
}

// Arguments are ignored, the runtime's settings only decide the team, and where standard
// output cannot be written the program says so and exits 1. The cases run one after another
// in one test, so they never compete for the machine's cores.
TEST(Program, SurvivesItsEnvironment) {
    process::Options full_with_everything = with_streams(Output::full, true);
    full_with_everything.arguments = {"x"};
    full_with_everything.variables = {{"OMP_NUM_THREADS", "3"}};
    process::Options sigpipe_ignored = with_streams(Output::broken_pipe, false);
    sigpipe_ignored.sigpipe_ignored = true;  // the write fails with EPIPE instead
    const Environment_Case cases[] = {
        {"one_thread", with_variables({{"OMP_NUM_THREADS", "1"}})},
        {"sixty_four_threads", with_variables({{"OMP_NUM_THREADS", "64"}})},
        {"threads_not_a_number", with_variables({{"OMP_NUM_THREADS", "abc"}}), true},
        {"threads_negative", with_variables({{"OMP_NUM_THREADS", "-3"}}), true},
        {"threads_zero", with_variables({{"OMP_NUM_THREADS", "0"}}), true},
        {"dynamic_teams", with_variables({{"OMP_DYNAMIC", "true"}, {"OMP_NUM_THREADS", "8"}})},
        {"help_and_version", with_arguments({"--help", "-h", "--version", "-"})},
        {"empty_and_odd_bytes", with_arguments({"", " ", "\xff\xfe", "epoch: 5", "%s%n", "-1", "--epochs=3"})},
        {"long_argument", with_arguments({std::string(100000, 'x')})},
        {"many_arguments", with_arguments(many_arguments())},
        {"input_closed", with_streams(Output::captured, true)},
        {"output_closed", with_streams(Output::closed, false)},
        {"output_full", with_streams(Output::full, false)},
        {"output_full_input_closed_with_arguments", full_with_everything},
        {"output_broken_pipe_sigpipe_ignored", sigpipe_ignored},
    };
    for (const Environment_Case& c : cases) {
        SCOPED_TRACE(c.name);
        const process::Result run = process::run(program, c.options);
        ASSERT_NE(run.exit_status, -1) << "ended by a signal\n" << run.err;
        const auto err_lines = process::lines(run.err);
        if (c.options.output == Output::captured) {
            EXPECT_EQ(run.exit_status, 0) << run.err;
            expect_the_report(run.out);
            for (const std::string& line : err_lines) {
                // Only the runtime's own word about a rejected setting may appear, never the program's.
                EXPECT_TRUE(c.runtime_may_complain && (line.empty() || line.find("OMP_NUM_THREADS") != std::string::npos))
                    << line;
            }
        } else {
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.err, "spiralnet_train: could not write to standard output\n");
        }
    }
}

// `spiralnet_train | head -1`: once the reader has gone, the next write ends the program by
// SIGPIPE, as it ends any Unix tool (a shell reports status 141, 128 + 13), without a message.
TEST(Program, ReaderThatLeftEndsItBySigpipe) {
    const process::Result run = process::run(program, with_streams(Output::broken_pipe, false));
    EXPECT_EQ(run.exit_status, -1);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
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

    // An allocation the machine could not serve is said in words, not as "std::bad_alloc".
    std::ostringstream full, full_err;
    EXPECT_EQ(training::run_program("name", [](std::ostream&) { throw std::bad_alloc(); }, full, full_err), 1);
    EXPECT_EQ(full_err.str(), "name: out of memory\n");

    std::ostringstream fine, fine_err;
    EXPECT_EQ(training::run_program("name", [](std::ostream& o) { o << "done\n"; }, fine, fine_err), 0);
    EXPECT_EQ(fine_err.str(), "");
}

}  // namespace
