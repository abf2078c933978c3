// spiralnet_train: trains a small network on a three-arm spiral and reports its progress.
// It takes no input; command-line arguments are ignored.
#include <exception>
#include <iostream>

#include "training_run.hpp"  // training::run_training

int main() {
    try {
        training::run_training(std::cout);
    } catch (const std::exception& error) {
        std::cerr << "spiralnet_train: " << error.what() << '\n';
        return 1;
    }
    // Every line was flushed as it was written; a stream that failed lost some of them.
    if (!std::cout) {
        std::cerr << "spiralnet_train: could not write to standard output\n";
        return 1;
    }
    return 0;
}
