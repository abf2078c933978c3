// The files a program is about to write, checked before the work whose result they take: a
// name that cannot be a file, two outputs that are one file, a target that is a folder or a
// device, a folder that takes no new file. The checks of the names alone are mistakes of the
// command line (output_name_mistake, same_output); the others look at the file system and throw
// std::runtime_error with the message replace_file would give later (check_output_file).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "io/replace_file.hpp"  // io::check_writable, detail::check_target

namespace io {

// What is wrong with the name of an output file by its text alone, or nothing: it is empty, ends
// in '/' (a folder's name), or names "." or "..".
inline std::optional<std::string> output_name_mistake(const std::string& path) {
    if (path.empty()) return std::string("the file name is empty");
    if (path.back() == '/') return "'" + path + "' names a folder, not a file";
    const std::filesystem::path name = std::filesystem::path(path).filename();
    if (name == "." || name == "..") return "'" + path + "' names a folder, not a file";
    return std::nullopt;
}

// Whether two output names are one file: the same path once normalised (with the symbolic links
// of its existing part resolved), or two names of one existing file (a hard link).
inline bool same_output(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
    std::error_code error_a, error_b;
    const fs::path resolved_a = fs::weakly_canonical(a, error_a), resolved_b = fs::weakly_canonical(b, error_b);
    if (!error_a && !error_b && resolved_a == resolved_b) return true;
    struct stat file_a {}, file_b {};
    return ::stat(a.c_str(), &file_a) == 0 && ::stat(b.c_str(), &file_b) == 0 && file_a.st_dev == file_b.st_dev &&
           file_a.st_ino == file_b.st_ino;
}

// Fails, as writing path would, when path names an existing folder or anything but a regular
// file, or when its folder takes no new file.
inline void check_output_file(const std::string& path) {
    detail::check_target(path);
    check_writable(path);
}

}  // namespace io
