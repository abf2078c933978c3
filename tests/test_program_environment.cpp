// The training program as a process in the environments a user or a scheduler may give it:
// OpenMP settings good and bad, arbitrary arguments, and standard streams that are closed or
// cannot be written. Where standard output is writable it gets the 12 report lines and the
// program exits 0; where it is not, the program says so in one line and exits 1, never 0.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

enum class Output { captured, closed, full };

struct Environment_Case {
    const char* name;
    std::vector<std::string> arguments;                        // after the program's name
    std::vector<std::pair<std::string, std::string>> variables;  // set for the child, replacing any inherited value
    Output output = Output::captured;
    bool input_closed = false;
    bool runtime_may_complain = false;  // the OpenMP runtime may write its own diagnostic about OMP_NUM_THREADS
};

struct Process_Result {
    int wait_status = 0;
    std::string out;
    std::string err;
};

// The contents of a temporary file the child wrote through its descriptor.
std::string read_back(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    return text;
}

// The child's environment: the test's own, with each named variable replaced.
std::vector<std::string> child_environment(const Environment_Case& c) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& variable : c.variables) replaced = replaced || text.rfind(variable.first + "=", 0) == 0;
        if (!replaced) entries.push_back(text);
    }
    for (const auto& variable : c.variables) entries.push_back(variable.first + "=" + variable.second);
    return entries;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs the program with the case's streams, arguments and variables. Everything the child needs
// is prepared before fork, so that between fork and exec it makes only system calls.
Process_Result run_program(const Environment_Case& c) {
    std::vector<std::string> arguments{SPIRALNET_TRAIN_PATH};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::vector<std::string> environment = child_environment(c);
    std::vector<char*> argv = c_strings(arguments);
    std::vector<char*> envp = c_strings(environment);

    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    if (out_file == nullptr || err_file == nullptr) ADD_FAILURE() << "no temporary file";
    const int out_fd = fileno(out_file);
    const int err_fd = fileno(err_file);
    std::fflush(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        if (c.input_closed) {
            close(STDIN_FILENO);
        } else {
            dup2(null_fd, STDIN_FILENO);
        }
        if (c.output == Output::closed) {
            close(STDOUT_FILENO);
        } else if (c.output == Output::full) {
            const int full_fd = open("/dev/full", O_WRONLY);
            dup2(full_fd, STDOUT_FILENO);
        } else {
            dup2(out_fd, STDOUT_FILENO);
        }
        dup2(err_fd, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    Process_Result result;
    if (pid < 0 || waitpid(pid, &result.wait_status, 0) != pid) ADD_FAILURE() << "could not run " << argv[0];
    result.out = read_back(out_file);
    result.err = read_back(err_file);
    std::fclose(out_file);
    std::fclose(err_file);
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The ", "-separated fields of a report line.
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

// "name: value" with a value the stream printed as a number.
bool is_number_field(const std::string& field, const std::string& name) {
    const std::string prefix = name + ": ";
    if (field.rfind(prefix, 0) != 0 || field.size() == prefix.size() || field[prefix.size()] == ' ') return false;
    const char* value = field.c_str() + prefix.size();
    char* end = nullptr;
    (void)std::strtod(value, &end);
    return *end == '\0';
}

// The 12 report lines: epochs 0 to 1000 by 100, then the validation line, every field a number.
void expect_report(const std::string& out) {
    ASSERT_FALSE(out.empty());
    EXPECT_EQ('\n', out.back());
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(12u, lines.size()) << out;
    for (std::size_t i = 0; i < 11; ++i) {
        const std::vector<std::string> fields = fields_of(lines[i]);
        ASSERT_EQ(4u, fields.size()) << lines[i];
        EXPECT_EQ("epoch: " + std::to_string(100 * i), fields[0]);
        EXPECT_TRUE(is_number_field(fields[1], "acc") && is_number_field(fields[2], "loss") &&
                    is_number_field(fields[3], "lr"))
            << lines[i];
    }
    const std::vector<std::string> fields = fields_of(lines[11]);
    ASSERT_EQ(3u, fields.size()) << lines[11];
    EXPECT_EQ("validation", fields[0]);
    EXPECT_TRUE(is_number_field(fields[1], "acc") && is_number_field(fields[2], "loss")) << lines[11];
}

// Where standard output is writable: exit 0 and the report; otherwise exit 1 and one line.
void expect_outcome(const Environment_Case& c) {
    const Process_Result result = run_program(c);
    ASSERT_TRUE(WIFEXITED(result.wait_status)) << "ended by signal " << WTERMSIG(result.wait_status) << "\n"
                                               << result.err;
    const std::vector<std::string> err_lines = lines_of(result.err);
    if (c.output == Output::captured) {
        EXPECT_EQ(0, WEXITSTATUS(result.wait_status)) << result.err;
        expect_report(result.out);
        for (const std::string& line : err_lines) {
            // Only the runtime's own word about a rejected setting may appear, never the program's.
            EXPECT_TRUE(c.runtime_may_complain && (line.empty() || line.find("OMP_NUM_THREADS") != std::string::npos))
                << line;
        }
    } else {
        EXPECT_EQ(1, WEXITSTATUS(result.wait_status));
        ASSERT_EQ(1u, err_lines.size()) << result.err;
        EXPECT_EQ("spiralnet_train: could not write to standard output", err_lines[0]);
    }
}

std::vector<std::string> many_arguments() {
    std::vector<std::string> arguments;
    for (int i = 0; i < 2000; ++i) arguments.push_back("--arg" + std::to_string(i));
    return arguments;
}

// The cases run one after another in one test, so they never compete for the machine's cores.
TEST(Program_Environment, ReportsOrFailsLoudly) {
    const Environment_Case cases[] = {
        Environment_Case{"one_thread", {}, {{"OMP_NUM_THREADS", "1"}}},
        Environment_Case{"sixty_four_threads", {}, {{"OMP_NUM_THREADS", "64"}}},
        Environment_Case{"threads_not_a_number", {}, {{"OMP_NUM_THREADS", "abc"}}, Output::captured, false, true},
        Environment_Case{"threads_negative", {}, {{"OMP_NUM_THREADS", "-3"}}, Output::captured, false, true},
        Environment_Case{"threads_zero", {}, {{"OMP_NUM_THREADS", "0"}}, Output::captured, false, true},
        Environment_Case{"dynamic_teams", {}, {{"OMP_DYNAMIC", "true"}, {"OMP_NUM_THREADS", "8"}}},
        Environment_Case{"help_and_version", {"--help", "-h", "--version", "-"}, {}},
        Environment_Case{"empty_and_odd_bytes", {"", " ", "\xff\xfe", "epoch: 5", "%s%n", "-1"}, {}},
        Environment_Case{"long_argument", {std::string(100000, 'x')}, {}},
        Environment_Case{"many_arguments", many_arguments(), {}},
        Environment_Case{"input_closed", {}, {}, Output::captured, true},
        Environment_Case{"output_closed", {}, {}, Output::closed},
        Environment_Case{"output_full", {}, {}, Output::full},
        Environment_Case{"output_full_input_closed_with_arguments", {"x"}, {{"OMP_NUM_THREADS", "3"}}, Output::full,
                         true},
    };
    for (const Environment_Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(c);
    }
}

}  // namespace
