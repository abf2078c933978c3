// io::replace_file: puts a whole text into a file so that a reader sees either the old file
// or the complete new one, never a part; io::replace_files does it for several files at once.
// The text goes to a temporary file beside the target (same folder, so the same file system),
// which is flushed, synced and closed, each step checked, and only then renamed over the
// target. Any failure removes the temporary and throws std::runtime_error with a one-line
// message; the target is left as it was. A target that exists must be a regular file: renamed
// over, a folder, a device or a pipe would be replaced by the text instead of receiving it. The
// new file keeps the permission bits of the one it replaces (a private model stays private);
// like any replacement by renaming, it is a new file, so a hard link to the old one keeps the
// old text.
//
// The temporary of "dir/name" is "dir/.name.XXXXXX.partial": hidden, and named for what it is.
// A process killed while writing (SIGKILL, a power cut) leaves its temporary behind. Each
// successful replacement of a target removes the temporaries of that target older than a day
// (a regular file of this user, by that exact name pattern): a day-old one belongs to no write
// still running, and a file of any other name or owner is never touched.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace io {

namespace detail {

inline std::runtime_error write_error(const std::string& path, int error_number) {
    return std::runtime_error("cannot write " + path + ": " + std::strerror(error_number));
}

constexpr const char* temporary_suffix = ".partial";
constexpr std::time_t stale_seconds = 24 * 60 * 60;

// "dir/" and "name" of "dir/name".
inline std::size_t name_start(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// A new, empty file beside path: "dir/name" gets "dir/.name.XXXXXX.partial", a hidden name made
// unique by mkstemps, whose descriptor is returned with the name it was given.
inline int create_temporary(const std::string& path, std::string& temporary) {
    const std::size_t start = name_start(path);
    const std::string pattern = path.substr(0, start) + "." + path.substr(start) + ".XXXXXX" + temporary_suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(temporary_suffix)));
    if (fd < 0) throw write_error(path, errno);
    temporary = name.data();
    return fd;
}

// Whether entry is ".name.XXXXXX.partial", six letters or digits in place of the X's, as
// mkstemps makes them.
inline bool is_temporary_of(const std::string& entry, const std::string& name) {
    const std::string head = "." + name + ".";
    const std::size_t suffix = std::strlen(temporary_suffix);
    if (entry.size() != head.size() + 6 + suffix || entry.compare(0, head.size(), head) != 0 ||
        entry.compare(head.size() + 6, suffix, temporary_suffix) != 0) {
        return false;
    }
    for (std::size_t i = head.size(); i < head.size() + 6; ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Removes the temporaries of path older than a day that this user left (see the top). Tidying
// only: whatever fails here is no failure of the write that succeeded.
inline void remove_stale_temporaries(const std::string& path) {
    const std::size_t start = name_start(path);
    const std::string folder = start == 0 ? "." : path.substr(0, start);
    const std::string name = path.substr(start);
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(directory)) {
        const std::string entry_name = entry->d_name;
        if (!is_temporary_of(entry_name, name)) continue;
        struct stat status {};
        if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && now - status.st_mtime > stale_seconds) {
            ::unlinkat(::dirfd(directory), entry->d_name, 0);
        }
    }
    ::closedir(directory);
}

}  // namespace detail

// Fails as replace_file would when the folder of path takes no new file (missing, not a folder,
// not writable): a program checks its output this way before long work, not after it.
inline void check_writable(const std::string& path) {
    std::string temporary;
    ::close(detail::create_temporary(path, temporary));
    ::unlink(temporary.c_str());
}

namespace detail {

// Fails when path names an existing folder or anything but a regular file.
inline void check_target(const std::string& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return;
    if (S_ISDIR(target.st_mode)) throw std::runtime_error("cannot write " + path + ": it is a folder");
    if (!S_ISREG(target.st_mode)) throw std::runtime_error("cannot write " + path + ": it is not a regular file");
}

// The text in a new temporary beside path, flushed, synced and closed; its name is returned.
// On a failure the temporary is removed.
inline std::string write_temporary(const std::string& path, const std::string& text) {
    check_target(path);
    std::string temporary;
    const int fd = create_temporary(path, temporary);

    // mkstemps creates the file private to its owner. It gets the permission bits of the file it
    // replaces, or those of a new file, 0666 less the process's umask.
    struct stat target {};
    mode_t mode = 0;
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        mode = target.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = static_cast<mode_t>(0666 & ~mask);
    }
    ::fchmod(fd, mode);

    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        const int error_number = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        throw write_error(path, error_number);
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
        throw write_error(path, error_number != 0 ? error_number : EIO);
    }
    return temporary;
}

// The written temporary renamed over path; on a failure it is removed.
inline void put_in_place(const std::string& temporary, const std::string& path) {
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        throw write_error(path, error_number);
    }
    remove_stale_temporaries(path);
}

}  // namespace detail

inline void replace_file(const std::string& path, const std::string& text) {
    detail::put_in_place(detail::write_temporary(path, text), path);
}

// Each (path, text) as replace_file puts it, the files together: every text is written to its
// temporary before any temporary is renamed, so a failure to write one (a full disk, a folder
// gone) leaves every target as it was. Only a rename that fails after others leaves those done.
inline void replace_files(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> temporaries;
    temporaries.reserve(files.size());  // so that no temporary written goes unrecorded
    try {
        for (const auto& [path, text] : files) temporaries.push_back(detail::write_temporary(path, text));
    } catch (...) {
        for (const std::string& temporary : temporaries) ::unlink(temporary.c_str());
        throw;
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
        try {
            detail::put_in_place(temporaries[f], files[f].first);
        } catch (...) {
            for (std::size_t later = f + 1; later < files.size(); ++later) ::unlink(temporaries[later].c_str());
            throw;
        }
    }
}

}  // namespace io
