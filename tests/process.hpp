// Running a program as a user would, through the shell, and collecting what it wrote.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace process {

struct Result {
    int exit_status = -1;  // -1 if the program did not exit normally
    std::string out;       // standard output, unless the command sent it elsewhere
    std::string err;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh temporary file name; the file exists until removed.
inline std::string temporary_file() {
    char name[] = "/tmp/spiralnet_test_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    close(fd);
    return name;
}

// Runs command_line with sh. Standard error is collected; standard output too, unless
// stdout_redirect says where it goes instead (for example "> /dev/full" or ">&-").
inline Result run(const std::string& command_line, const std::string& stdout_redirect = "") {
    const std::string out_path = temporary_file(), err_path = temporary_file();
    const std::string out = stdout_redirect.empty() ? "> " + out_path : stdout_redirect;
    const int status = std::system((command_line + " " + out + " 2> " + err_path).c_str());
    Result result;
    if (status != -1 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return result;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

}  // namespace process
