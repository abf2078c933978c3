// spiralnet_read_table: reads a data table with io::read_training_table and prints how fast.
//
//   spiralnet_read_table FILE [REPEATS]      (REPEATS defaults to 1)
//
// One line per read: the table's shape, the file's size, the seconds and the rate in MB/s
// (10^6 bytes of text per second). Run it under `/usr/bin/time -f %M` for the peak resident
// memory of one read; bench/make_table.py writes a table of the usual size.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "io/csv_table.hpp"  // io::read_training_table

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: spiralnet_read_table FILE [REPEATS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int repeats = argc == 3 ? std::atoi(argv[2]) : 1;
    if (repeats < 1) {
        std::fprintf(stderr, "spiralnet_read_table: REPEATS must be a positive count, not '%s'\n", argv[2]);
        return 2;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        std::fprintf(stderr, "spiralnet_read_table: cannot stat %s\n", path.c_str());
        return 1;
    }
    const double megabytes = static_cast<double>(status.st_size) / 1e6;
    try {
        for (int i = 0; i < repeats; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const io::Training_Table table = io::read_training_table(path, "", io::Csv_Options{});
            const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            std::printf("%zu x %zu, %.1f MB, %.3f s, %.1f MB/s\n", table.features.rows(), table.features.cols(),
                        megabytes, seconds.count(), megabytes / seconds.count());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "spiralnet_read_table: %s\n", error.what());
        return 1;
    }
    return 0;
}
