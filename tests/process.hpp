// Running a program as a user would and collecting what it wrote: its arguments, environment
// variables, standard streams and working folder are the test's to choose.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace process {

// Whether the program runs under a sanitizer's runtime, as the test does (one build makes both).
// ThreadSanitizer holds a signal that arrives during a read() until the call returns; either
// runtime reserves more address space than a small limit allows.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool under_thread_sanitizer = true;
#elif defined(__has_feature)  // clang's
inline constexpr bool under_thread_sanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool under_thread_sanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
inline constexpr bool under_address_sanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool under_address_sanitizer = false;
#endif

// full: /dev/full, where every write fails; broken_pipe: a pipe whose reader has already gone,
// as after `| head -1` has read its line.
enum class Output { captured, closed, full, broken_pipe };

struct Options {
    std::vector<std::string> arguments;                          // after the program's name
    std::vector<std::pair<std::string, std::string>> variables;  // replacing any inherited value
    std::vector<std::string> unset;                              // inherited variables left out
    Output output = Output::captured;
    bool input_closed = false;                                   // otherwise /dev/null, or `input`
    std::optional<std::string> input;                            // standard input: a pipe that this text is written to
    std::string working_directory;                               // empty: the test's own
    std::optional<rlim_t> file_size_limit;                       // RLIMIT_FSIZE: writes fail as on a full disk
    std::optional<rlim_t> address_space_limit;                   // RLIMIT_AS: allocations beyond it fail
    bool sigpipe_ignored = false;                                // otherwise its default action, as a shell leaves it
    // A signal sent to the program once its standard output holds this text (as a user presses
    // Ctrl-C on seeing a line), if it has not ended by then.
    struct Signal_On_Output {
        int signal_number;
        std::string text;
    };
    std::optional<Signal_On_Output> signal_on_output;
    // A signal sent to the program once it has read all of `input` and waits for more (the writer
    // holds the pipe open), as a user presses Ctrl-C at a program reading a terminal. The input
    // then ends at once, as that Ctrl-C ends a `cat` writing the pipe too, or stays open until
    // the program ends (or, should it never end, is killed after 30 s).
    struct Signal_While_Waiting {
        int signal_number;
        bool input_ends;
    };
    std::optional<Signal_While_Waiting> signal_while_waiting;
};

inline Options with_arguments(std::vector<std::string> arguments) {
    Options options;
    options.arguments = std::move(arguments);
    return options;
}

struct Result {
    int wait_status = 0;
    int exit_status = -1;  // -1 if the program did not exit normally
    int signal = 0;        // the signal that ended the program, 0 if it exited
    std::string out;       // standard output, when captured
    std::string err;
};

inline std::string read_back(std::FILE* file) {
    std::string text;
    if (file == nullptr) return text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    return text;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

namespace detail {

inline std::vector<std::string> child_environment(const Options& options) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& variable : options.variables) replaced = replaced || text.rfind(variable.first + "=", 0) == 0;
        for (const auto& name : options.unset) replaced = replaced || text.rfind(name + "=", 0) == 0;
        if (!replaced) entries.push_back(text);
    }
    for (const auto& variable : options.variables) entries.push_back(variable.first + "=" + variable.second);
    return entries;
}

inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Waits for the text on the child's standard output (the file at out_fd), then sends the
// signal; true when the child ended first, its status in result.
inline bool signal_on_output(pid_t child, int out_fd, const Options::Signal_On_Output& when, Result& result) {
    std::string seen;
    for (;;) {
        if (waitpid(child, &result.wait_status, WNOHANG) == child) return true;
        char buffer[4096];
        const ssize_t got = pread(out_fd, buffer, sizeof buffer, static_cast<off_t>(seen.size()));
        if (got > 0) seen.append(buffer, static_cast<std::size_t>(got));
        if (seen.find(when.text) != std::string::npos) {
            kill(child, when.signal_number);
            return false;
        }
        if (got <= 0) usleep(5000);
    }
}

// True once the child is blocked reading its standard input (its system call, in /proc, is
// read(0, ...)); false when it ended first, its status in result.
inline bool wait_for_input_read(pid_t child, Result& result) {
    const std::string path = "/proc/" + std::to_string(child) + "/syscall";
    for (;;) {
        if (waitpid(child, &result.wait_status, WNOHANG) == child) return false;
        char call[32] = {};
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            const ssize_t got = read(fd, call, sizeof call - 1);
            close(fd);
            if (got > 0 && std::string(call).rfind("0 0x0 ", 0) == 0) return true;
        }
        usleep(5000);
    }
}

// Waits for the child to end, killing it after `seconds`; true when it ended.
inline bool wait_at_most(pid_t child, int seconds, Result& result) {
    for (int waited = 0; waited < seconds * 200; ++waited) {
        if (waitpid(child, &result.wait_status, WNOHANG) == child) return true;
        usleep(5000);
    }
    kill(child, SIGKILL);
    return waitpid(child, &result.wait_status, 0) == child;
}

}  // namespace detail

// Runs program (a path, not looked up) without a shell. Everything the child needs is prepared
// before fork, so that between fork and exec it makes only system calls: the test process may
// hold OpenMP threads.
inline Result run(const std::string& program, const Options& options = {}) {
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment = detail::child_environment(options);
    std::vector<char*> argv = detail::c_strings(arguments);
    std::vector<char*> envp = detail::c_strings(environment);
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    Result result;
    if (out_file == nullptr || err_file == nullptr) return result;
    const int out_fd = fileno(out_file), err_fd = fileno(err_file);
    // The read end is closed before the child starts, so its first write finds no reader.
    int pipe_ends[2] = {-1, -1};
    if (options.output == Output::broken_pipe) {
        if (pipe(pipe_ends) != 0) {
            std::fclose(out_file);
            std::fclose(err_file);
            return result;
        }
        close(pipe_ends[0]);
    }
    // The input goes through a pipe from a writer process of its own, as from `cat file |`: the
    // program then reads a stream of unknown size, and one that stops reading blocks no one.
    int input_ends[2] = {-1, -1};
    if (options.input && pipe(input_ends) != 0) {
        std::fclose(out_file);
        std::fclose(err_file);
        return result;
    }
    // The writer holds the input open until this pipe's end is closed.
    int hold_ends[2] = {-1, -1};
    if (options.signal_while_waiting && pipe(hold_ends) != 0) {
        std::fclose(out_file);
        std::fclose(err_file);
        return result;
    }
    std::fflush(nullptr);

    const pid_t writer = options.input ? fork() : -1;
    if (writer == 0) {
        close(input_ends[0]);
        if (hold_ends[1] != -1) close(hold_ends[1]);
        signal(SIGPIPE, SIG_DFL);  // a reader that has gone ends the writer
        const char* text = options.input->data();
        for (std::size_t left = options.input->size(); left > 0;) {
            const ssize_t written = write(input_ends[1], text, left);
            if (written <= 0) _exit(1);
            text += written;
            left -= static_cast<std::size_t>(written);
        }
        char ignored;
        if (hold_ends[0] != -1) while (read(hold_ends[0], &ignored, 1) > 0) {}  // until the end is closed
        _exit(0);
    }
    if (hold_ends[0] != -1) close(hold_ends[0]);
    const pid_t child = fork();
    if (child == 0) {
        if (hold_ends[1] != -1) close(hold_ends[1]);
        if (options.input) {
            dup2(input_ends[0], STDIN_FILENO);
            close(input_ends[0]);
            close(input_ends[1]);
        } else if (options.input_closed) {
            close(STDIN_FILENO);
        } else {
            dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
        }
        if (options.output == Output::closed) {
            close(STDOUT_FILENO);
        } else if (options.output == Output::full) {
            dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        } else if (options.output == Output::broken_pipe) {
            dup2(pipe_ends[1], STDOUT_FILENO);
            close(pipe_ends[1]);
        } else {
            dup2(out_fd, STDOUT_FILENO);
        }
        dup2(err_fd, STDERR_FILENO);
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(127);
        signal(SIGPIPE, options.sigpipe_ignored ? SIG_IGN : SIG_DFL);  // the test runner may ignore it
        umask(022);  // so the permissions of the files the program creates are predictable
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        }
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pipe_ends[1] != -1) close(pipe_ends[1]);
    if (options.input) {
        close(input_ends[0]);
        close(input_ends[1]);
    }
    bool ended = false;
    if (child > 0 && options.signal_on_output) ended = detail::signal_on_output(child, out_fd, *options.signal_on_output, result);
    if (child > 0 && options.signal_while_waiting) {
        ended = !detail::wait_for_input_read(child, result);
        if (!ended) {
            kill(child, options.signal_while_waiting->signal_number);
            if (options.signal_while_waiting->input_ends) {
                close(hold_ends[1]);
                hold_ends[1] = -1;
            }
            ended = detail::wait_at_most(child, 30, result);
        }
    }
    if (hold_ends[1] != -1) close(hold_ends[1]);
    if (child > 0 && (ended || waitpid(child, &result.wait_status, 0) == child)) {
        if (WIFEXITED(result.wait_status)) result.exit_status = WEXITSTATUS(result.wait_status);
        if (WIFSIGNALED(result.wait_status)) result.signal = WTERMSIG(result.wait_status);
    }
    if (writer > 0) waitpid(writer, nullptr, 0);
    result.out = read_back(out_file);
    result.err = read_back(err_file);
    std::fclose(out_file);
    std::fclose(err_file);
    return result;
}

}  // namespace process
