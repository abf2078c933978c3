// io::replace_file: puts a whole text into a file so that a reader sees either the old file
// or the complete new one, never a part. The text goes to a temporary file beside the target
// (same folder, so the same file system), which is flushed, synced and closed, each step
// checked, and only then renamed over the target. Any failure removes the temporary and
// throws std::runtime_error with a one-line message; the target is left as it was.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace io {

namespace detail {

inline std::runtime_error write_error(const std::string& path, int error_number) {
    return std::runtime_error("cannot write " + path + ": " + std::strerror(error_number));
}

// A new, empty file beside path: "dir/name" gets "dir/.name.XXXXXX", a hidden name made
// unique by mkstemp, whose descriptor is returned with the name it was given.
inline int create_temporary(const std::string& path, std::string& temporary) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::string pattern = path.substr(0, name_start) + "." + path.substr(name_start) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw write_error(path, errno);
    temporary = name.data();
    return fd;
}

}  // namespace detail

// Fails as replace_file would when the folder of path takes no new file (missing, not a folder,
// not writable): a program checks its output this way before long work, not after it.
inline void check_writable(const std::string& path) {
    std::string temporary;
    ::close(detail::create_temporary(path, temporary));
    ::unlink(temporary.c_str());
}

inline void replace_file(const std::string& path, const std::string& text) {
    std::string temporary;
    const int fd = detail::create_temporary(path, temporary);

    // mkstemp creates the file private to its owner; the picture gets the usual permissions
    // of a new file, 0666 less the process's umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));

    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        const int error_number = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        throw detail::write_error(path, error_number);
    }
    // A write error may show at fwrite, at the flush of the buffer, at fsync or only at close.
    errno = 0;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = written && std::fflush(file) == 0;
    written = written && ::fsync(::fileno(file)) == 0;
    int error_number = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && !closed) error_number = errno;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        throw detail::write_error(path, error_number != 0 ? error_number : EIO);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error_number = errno;
        ::unlink(temporary.c_str());
        throw detail::write_error(path, error_number);
    }
}

}  // namespace io
